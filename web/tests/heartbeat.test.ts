import { describe, expect, it } from 'vitest';
import type { AuditEntryDto, CloudSyncReportDto, CloudSyncState } from '@/api/types';
import {
  actionRowTone,
  formatRelative,
  heartbeatText,
  sentinelActionRows,
} from '@/utils/heartbeat';
import { decisionCsv, decisionCsvName } from '@/utils/decisionCsv';
import { csvCell } from '@/utils/exports';
import { threadRefreshNotice, threadRetryNotice } from '@/utils/threadNotices';

const NOW = Date.parse('2026-05-15T08:00:00Z');
const report = (state: CloudSyncState, lastSyncedMs: number | null, error: string | null = null) =>
  ({ state, kinds: [], lastSyncedMs, error }) satisfies CloudSyncReportDto;

describe('the heartbeat banner', () => {
  it.each([
    [
      'cloud on, no report yet',
      true,
      null,
      'ok',
      '哨兵替你看着 · 等待首次心跳',
      '哨兵已就绪（等待首条事件）',
    ],
    [
      'synced a minute ago',
      true,
      report('synced', NOW - 60_000),
      'ok',
      '哨兵替你看着 · 心跳 1 分钟前',
      '本地为准 + 云协同',
    ],
    [
      'stale 90 s ago',
      true,
      report('stale', NOW - 90_000),
      'warn',
      '哨兵心跳滞后',
      '上次心跳 1 分钟前 · 桌面在线时会重新接管',
    ],
    ['stale without a time', true, report('stale', null), 'warn', '哨兵心跳滞后', '上次同步未完成'],
    [
      'disconnected, empty error',
      true,
      report('disconnected', NOW, ''),
      'bad',
      '哨兵已断连',
      '请检查网络或重新登录奥斯蒂凡账号',
    ],
    [
      'disconnected with an error',
      true,
      report('disconnected', NOW, 'token expired'),
      'bad',
      '哨兵已断连',
      'token expired',
    ],
    [
      'cloud off overrides the report',
      false,
      report('disconnected', NOW, 'x'),
      'off',
      '开启云哨兵以查看接管状态',
      null,
    ],
  ] as const)('%s', (_name, cloudOn, r, tone, headline, detail) => {
    const text = heartbeatText(cloudOn, r, formatRelative(r?.lastSyncedMs ?? null, NOW));
    expect(text.tone).toBe(tone);
    expect(text.headline).toBe(headline);
    if (detail !== null) expect(text.detail).toBe(detail);
    else expect(text.detail).toContain('邮箱账户');
  });

  it.each([
    [null, ''],
    [0, ''],
    [NOW + 5_000, '刚刚'],
    [NOW - 500, '1 秒前'],
    [NOW - 59_999, '59 秒前'],
    [NOW - 3_599_999, '59 分钟前'],
    [NOW - 3_600_000, '1 小时前'],
    [NOW - 86_400_000 * 3, '3 天前'],
  ])('formatRelative(%j) is %j', (ms, text) => {
    expect(formatRelative(ms, NOW)).toBe(text);
  });
});

describe('the action summary', () => {
  const entry = (id: string, category: string, action: string, target = ''): AuditEntryDto => ({
    id,
    time: '08:00',
    createdAt: '2026-05-15T08:00:00Z',
    category,
    action,
    emphasis: '',
    target,
  });

  it('keeps the six newest entries about the cloud or the sentinel, a target mention included', () => {
    const audit = [
      entry('a', '系统', '保存设置'),
      entry('b', '通知', 'notified', 'Cloud lease renewed'),
      ...Array.from({ length: 7 }, (_, i) => entry(`s${i}`, '哨兵', `动作 ${i}`)),
    ];
    expect(sentinelActionRows(audit).map((e) => e.id)).toEqual(['b', 's0', 's1', 's2', 's3', 's4']);
  });

  it.each([
    ['sent then failed', 'block'],
    ['bubble blocked', 'block'],
    ['lease stale', 'protect'],
    ['心跳滞后', 'protect'],
    ['mail sent', 'allow'],
    ['已接管', 'allow'],
    ['heartbeat', 'info'],
  ])('the action %j takes the tone %s', (action, tone) => {
    expect(actionRowTone(action)).toBe(tone);
  });
});

describe('the decision CSV', () => {
  it.each([
    ['=SUM(A1)', `"'=SUM(A1)"`],
    ['+1', `"'+1"`],
    ['-2', `"'-2"`],
    ['@cmd', `"'@cmd"`],
    ['\tx', `"'\tx"`],
    ['\rx', `"'\rx"`],
    ['say "hi"', `"say ""hi"""`],
    [null, '""'],
    ['a=b', '"a=b"'],
  ])('the cell %j is written %s', (value, cell) => {
    expect(csvCell(value)).toBe(cell);
  });

  it('writes the raw values under the Chinese header: enum values and local RFC 3339 times', () => {
    const row: Parameters<typeof decisionCsv>[0][number] = {
      resolvedAt: null,
      createdAt: '2026-05-15T08:00:00.123456789Z',
      status: 'pending',
      urgency: 'urgent',
      askText: '确认"报价"',
      subject: null,
      from: '王总 <wang@example.com>',
      evidenceExcerpt: '=HYPERLINK("x")',
    };
    const text = decisionCsv([
      row,
      { ...row, status: 'resolved', urgency: 'normal', resolvedAt: '2026-05-16T23:30:05Z' },
      { ...row, status: 'dismissed', urgency: 'low', resolvedAt: 'not a time' },
    ]);
    // The tests run in Asia/Shanghai (UTC+8).
    expect(text).toBe(
      '\uFEFF时间,状态,紧急程度,事项,邮件主题,发件人,原文摘录\n' +
        '"2026-05-15T16:00:00+08:00","pending","urgent","确认""报价""","","王总 <wang@example.com>","\'=HYPERLINK(""x"")"\n' +
        '"2026-05-17T07:30:05+08:00","resolved","normal","确认""报价""","","王总 <wang@example.com>","\'=HYPERLINK(""x"")"\n' +
        '"not a time","dismissed","low","确认""报价""","","王总 <wang@example.com>","\'=HYPERLINK(""x"")"',
    );
  });

  it('names the file after the tab and the local time', () => {
    const at = new Date('2026-05-15T08:09:10.123Z');
    expect(decisionCsvName('pending', at)).toBe('坦德尔-待处理-2026-05-15T16-09-10+0800.csv');
    expect(decisionCsvName('history', at)).toBe('坦德尔-历史-2026-05-15T16-09-10+0800.csv');
  });
});

describe('thread-line notices', () => {
  const summary = (
    succeededCount: number,
    noThreadLineCount: number,
    clusterTotal: number,
    failedCount: number,
    lastError: string | null = null,
  ) => ({
    archivedCount: 0,
    clusterTotal,
    succeededCount,
    failedCount,
    noThreadLineCount,
    lastError,
  });
  it.each([
    [summary(0, 0, 0, 0), '主线刷新：暂无 ≥2 封同主题候选簇'],
    [summary(3, 2, 5, 0), '主线刷新：3 条主线已更新，2 组暂无主线'],
    [summary(1, 0, 0, 1), '主线刷新：成功 1 / 暂无主线 0 / 0 簇，失败 1'],
  ])('a refresh of %j reads %s', (s, text) => {
    expect(threadRefreshNotice(s)).toBe(text);
  });
  it.each([
    [summary(1, 1, 1, 0), '主线重试成功'],
    [summary(0, 1, 1, 0), '这组邮件暂无可整理主线'],
    [summary(0, 0, 1, 1), '主线重试失败：稍后再试'],
    [summary(0, 0, 1, 1, 'model down'), '主线重试失败：model down'],
  ])('a retry of %j reads %s', (s, text) => {
    expect(threadRetryNotice(s)).toBe(text);
  });
});
