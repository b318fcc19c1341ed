// The notices of a thread-line refresh and of one retry, from the summary the native side
// returns. Failed clusters are reported here, as a notice, not as an error.

import type { ThreadRefreshSummaryDto } from '@/api/types';

export function threadRefreshNotice(s: ThreadRefreshSummaryDto): string {
  if (s.failedCount > 0) {
    return `主线刷新：成功 ${s.succeededCount} / 暂无主线 ${s.noThreadLineCount} / ${s.clusterTotal} 簇，失败 ${s.failedCount}`;
  }
  if (s.clusterTotal === 0) return '主线刷新：暂无 ≥2 封同主题候选簇';
  return `主线刷新：${s.succeededCount} 条主线已更新，${s.noThreadLineCount} 组暂无主线`;
}

export function threadRetryNotice(s: ThreadRefreshSummaryDto): string {
  if (s.succeededCount > 0) return '主线重试成功';
  if (s.noThreadLineCount > 0) return '这组邮件暂无可整理主线';
  return `主线重试失败：${s.lastError ?? '稍后再试'}`;
}
