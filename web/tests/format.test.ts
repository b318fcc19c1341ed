import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  formatBytes,
  formatCount,
  formatDecimal,
  formatDurationSeconds,
  formatInteger,
  formatMoneyCents,
  formatMoneyMicros,
  formatMoneyMicrosPrecise,
  formatPercent,
  formatPercentDelta,
  formatPercentInt,
  formatRelativeTime,
  formatTokenCount,
} from '@/utils/formatters';
import {
  accountStatusLabel,
  authTypeLabel,
  cloudAuthDesc,
  cloudAuthLabel,
  decisionVerdictLabel,
  deliveryStatusTone,
  providerLabel,
  ruleResultLabel,
} from '@/utils/labels';
import { fullMailTimestamp, localDayDiff, monthDayMinute, smartMailTime } from '@/utils/datetime';
import { localTimestamp } from '@/ui/format';
import { stamp } from '@/utils/exports';
import { TANDCHAT_SUGGESTIONS } from '@/utils/tandchat';

type Case = [fn: (v: never) => string, input: unknown, expected: string];

describe('number formatting', () => {
  const cases: Case[] = [
    [formatInteger, 1234567, '1,234,567'],
    [formatInteger, -1234.9, '-1,234'],
    [formatInteger, -0.4, '0'],
    [formatInteger, undefined, '0'],
    [formatTokenCount, 999, '999'],
    [formatTokenCount, 1000, '1 千'],
    [formatTokenCount, 1234, '1.23 千'],
    [formatTokenCount, 12345, '12.3 千'],
    [formatTokenCount, 123456, '123 千'],
    [formatTokenCount, 999_499, '999 千'],
    [formatTokenCount, 999_500, '1 百万'],
    [formatTokenCount, 1_234_567, '1.23 百万'],
    [formatTokenCount, 99_950_000, '1 亿'],
    [formatTokenCount, 123_456_789, '1.23 亿'],
    [formatTokenCount, 1_000_000_000_000, '10000 亿'],
    [formatTokenCount, -5, '0'],
    [formatTokenCount, 'abc', '0'],
    [formatCount, 999_500, '1 百万'],
    [formatDecimal, 2, '2.0'],
    [formatDecimal, -1.25, '-1.3'],
    [formatPercent, 0, '0%'],
    [formatPercent, 1, '100%'],
    [formatPercent, 0.943, '94.3%'],
    [formatPercent, 0.9999, '100.0%'],
    [formatPercent, 1.5, '150.0%'],
    [formatPercent, -0.2, '0%'],
    [formatPercentInt, 0.734, '73%'],
    [formatPercentInt, 0.735, '74%'],
    [formatPercentInt, -1, '0%'],
    [formatPercentDelta, 0.032, '+3.2%'],
    [formatPercentDelta, -0.015, '-1.5%'],
    [formatPercentDelta, 0, '0.0%'],
    [formatPercentDelta, 0.0001, '+0.0%'],
    [formatPercentDelta, -0.0001, '-0.0%'],
    [formatMoneyMicros, 0, '0.00 元'],
    [formatMoneyMicros, 1_234_567, '1.23 元'],
    [formatMoneyMicros, 9_999_999_999, '10000.00 元'],
    [formatMoneyMicros, 15_000_000_000, '1.5 万元'],
    [formatMoneyMicros, 100_000_000_000_000, '1 亿元'],
    [formatMoneyMicros, -10, '0.00 元'],
    [formatMoneyMicrosPrecise, 0, '0 元'],
    [formatMoneyMicrosPrecise, 0.5, '0 元'],
    [formatMoneyMicrosPrecise, 2_500_000, '2.50 元'],
    [formatMoneyMicrosPrecise, 12_345, '0.0123 元'],
    [formatMoneyMicrosPrecise, 1, '0.000001 元'],
    [formatMoneyMicrosPrecise, 5000, '0.005 元'],
    [formatMoneyCents, 150, '1.50 元'],
    [formatMoneyCents, 1_000_000, '1 万元'],
    [formatBytes, 1023, '1023 B'],
    [formatBytes, 1024, '1 KB'],
    [formatBytes, 1536, '1.5 KB'],
    [formatBytes, 10_840, '11 KB'],
    [formatBytes, 1_048_575, '1024 KB'],
    [formatBytes, 1_048_576, '1 MB'],
    [formatBytes, 1024 ** 5, '1024 TB'],
    [formatBytes, null, '0 B'],
    [formatDurationSeconds, 59, '59 秒'],
    [formatDurationSeconds, 60, '1 分钟'],
    [formatDurationSeconds, 90, '1.5 分钟'],
    [formatDurationSeconds, 125, '2.08 分钟'],
    [formatDurationSeconds, 599, '9.98 分钟'],
    [formatDurationSeconds, 600, '10 分钟'],
    [formatDurationSeconds, 3599, '1 小时'],
    [formatDurationSeconds, 86_399, '1 天'],
    [formatDurationSeconds, 30 * 86_400, '30 天'],
    [formatDurationSeconds, -3, '0 秒'],
  ];
  it.each(cases)('%o(%o) gives %s', (fn, input, expected) => {
    expect(fn(input as never)).toBe(expected);
  });

  it('formatDecimal takes a count of decimals', () => {
    expect(formatDecimal(2.345, 2)).toBe('2.35');
    expect(formatDecimal(7, 0)).toBe('7');
  });
});

describe('times in the local zone', () => {
  // 2026-05-15 12:00 in the tests' fixed zone (UTC+8).
  const NOW = Date.parse('2026-05-15T12:00:00+08:00');
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(NOW);
  });
  afterEach(() => vi.useRealTimers());

  it.each([
    ['2026-05-15T11:59:01+08:00', '刚刚'],
    ['2026-05-15T03:59:30Z', '刚刚'],
    ['2026-05-15T11:55:00+08:00', '5 分钟前'],
    ['2026-05-15T08:30:00+08:00', '3 小时前'],
    ['2026-05-14T06:00:00+08:00', '昨天'],
    ['2026-05-12T09:00:00+08:00', '3 天前'],
    ['2026-05-07T12:00:00+08:00', '2026-05-07'],
    ['2026-05-16T00:00:00+08:00', '2026-05-16'],
    ['', ''],
    ['not a time', ''],
    [undefined, ''],
  ])('formatRelativeTime(%o) gives %o', (input, expected) => {
    expect(formatRelativeTime(input)).toBe(expected);
  });

  it('formatRelativeTime takes epoch milliseconds and an explicit reference time', () => {
    expect(formatRelativeTime(NOW - 2 * 3600_000)).toBe('2 小时前');
    expect(formatRelativeTime(NOW, NOW + 90_000)).toBe('1 分钟前');
  });

  it.each([
    ['2026-05-15T20:30:00+08:00', '20:30'],
    // A later day carries its date: two deadlines at 02:00 on different days differ.
    ['2026-05-16T02:00:00+08:00', '05-16 02:00'],
    ['2026-05-17T02:00:00+08:00', '05-17 02:00'],
    ['2027-01-03T09:05:00+08:00', '2027-01-03 09:05'],
    ['2026-05-15T00:30:00Z', '08:30'],
    ['2026-05-14T23:59:00+08:00', '昨天'],
    ['2026-05-12T10:00:00+08:00', '3 天前'],
    ['2026-03-02T10:00:00+08:00', '03-02'],
    ['2025-12-31T10:00:00+08:00', '2025-12-31'],
    ['garbage', ''],
    [null, ''],
  ])('smartMailTime(%o) gives %o', (input, expected) => {
    expect(smartMailTime(input)).toBe(expected);
  });

  it('fullMailTimestamp and monthDayMinute write the local date and time', () => {
    expect(fullMailTimestamp('2026-05-15T00:30:00Z')).toBe('2026-05-15 08:30');
    expect(fullMailTimestamp('')).toBe('');
    // 19:37 UTC is 03:37 the next day in the tests' zone.
    expect(monthDayMinute('2026-05-15T19:37:00Z')).toBe('05-16 03:37');
    expect(monthDayMinute('garbage')).toBe('');
  });
});

describe('day labels across a daylight-saving change', () => {
  // Berlin moves its clocks forward on 2026-03-29: the day is 23 hours long, so the local
  // midnights a week apart are 167 hours apart, not 168.
  let zone: string | undefined;
  beforeEach(() => {
    zone = process.env.TZ;
    process.env.TZ = 'Europe/Berlin';
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
    process.env.TZ = zone;
  });

  it.each([
    // now, mail time, label
    ['2026-03-30T10:00:00+02:00', '2026-03-29T09:00:00+02:00', '昨天'],
    ['2026-03-30T10:00:00+02:00', '2026-03-28T09:00:00+01:00', '2 天前'],
    ['2026-04-02T10:00:00+02:00', '2026-03-27T09:00:00+01:00', '6 天前'],
    ['2026-04-02T10:00:00+02:00', '2026-03-26T09:00:00+01:00', '03-26'],
    // Back to standard time on 2026-10-25: a 25-hour day must not count twice.
    ['2026-10-26T10:00:00+01:00', '2026-10-25T09:00:00+01:00', '昨天'],
    ['2026-03-28T10:00:00+01:00', '2026-03-30T09:00:00+02:00', '03-30 09:00'],
  ])('at %s, smartMailTime(%s) gives %s', (now, input, expected) => {
    vi.setSystemTime(Date.parse(now));
    expect(smartMailTime(input)).toBe(expected);
  });

  it('localDayDiff counts calendar days whatever the length of the days between', () => {
    const d = (text: string) => new Date(text);
    expect(localDayDiff(d('2026-03-28T23:30:00+01:00'), d('2026-03-30T00:10:00+02:00'))).toBe(2);
    expect(localDayDiff(d('2026-10-24T00:00:00+02:00'), d('2026-10-25T23:59:00+01:00'))).toBe(1);
    expect(localDayDiff(d('2026-03-30T08:00:00+02:00'), d('2026-03-29T08:00:00+02:00'))).toBe(-1);
  });
});

describe('labels', () => {
  it.each([
    [ruleResultLabel, 'block', '拦截'],
    [ruleResultLabel, 'quarantine', 'quarantine'],
    [decisionVerdictLabel, 'low', '次要'],
    [accountStatusLabel, 'paused', '已暂停'],
    [providerLabel, 'openai_compatible', 'OpenAI 兼容接口'],
    [providerLabel, 'local_heuristic', '本地规则引擎'],
    [authTypeLabel, 'app_password', '应用专用密码'],
    [authTypeLabel, 'constructor', 'constructor'],
    [cloudAuthLabel, 'C2', '哨兵临时读取正文'],
    [cloudAuthLabel, 'C9', 'C9'],
    [cloudAuthLabel, undefined, ''],
    [cloudAuthDesc, 'C9', ''],
    [deliveryStatusTone, '已送达', 'allow'],
    [deliveryStatusTone, '投递失败', 'block'],
    [deliveryStatusTone, '待投递', 'honey'],
    [deliveryStatusTone, '已忽略', 'default'],
  ] as Array<[(v?: string) => string, string | undefined, string]>)(
    '%o(%o) gives %o',
    (fn, input, expected) => {
      expect(fn(input)).toBe(expected);
    },
  );

  it('keeps the ASCII quotation marks of the C1 description', () => {
    expect(cloudAuthDesc('C1')).toBe(
      '把"哪封邮件何时收到 / 被哪条规则命中"同步到其他设备；不上传正文',
    );
  });

  it('offers the four chat starters in order, read-only', () => {
    expect(TANDCHAT_SUGGESTIONS).toEqual([
      '盯一件事',
      '这周哪些没决定的事',
      '王总最近回我了吗',
      '起草一封回复',
    ]);
    expect(Object.isFrozen(TANDCHAT_SUGGESTIONS)).toBe(true);
  });
});

describe('local stamps east and west of UTC', () => {
  let zone: string | undefined;
  beforeEach(() => {
    zone = process.env.TZ;
  });
  afterEach(() => {
    process.env.TZ = zone;
  });

  it.each([
    [
      'Asia/Shanghai',
      '2026-12-27T21:55:00Z',
      '2026-12-28T05:55:00+08:00',
      '2026-12-28T05-55-00+0800',
    ],
    [
      'America/New_York',
      '2026-01-16T02:30:00Z',
      '2026-01-15T21:30:00-05:00',
      '2026-01-15T21-30-00-0500',
    ],
    [
      'America/New_York',
      '2026-07-16T02:30:00Z',
      '2026-07-15T22:30:00-04:00',
      '2026-07-15T22-30-00-0400',
    ],
    [
      'Asia/Kolkata',
      '2026-03-01T20:00:00Z',
      '2026-03-02T01:30:00+05:30',
      '2026-03-02T01-30-00+0530',
    ],
    ['UTC', '2026-03-01T20:00:00.250Z', '2026-03-01T20:00:00+00:00', '2026-03-01T20-00-00+0000'],
  ])('in %s, %s is %s, and %s in a file name', (tz, instant, text, fileStamp) => {
    process.env.TZ = tz;
    const at = new Date(instant);
    expect(localTimestamp(at)).toBe(text);
    expect(new Date(localTimestamp(at)).getTime()).toBe(Math.floor(at.getTime() / 1000) * 1000);
    expect(stamp(at)).toBe(fileStamp);
  });
});
