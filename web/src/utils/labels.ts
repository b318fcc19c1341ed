import type {
  AuthType,
  DecisionVerdict,
  DeliveryStatus,
  MailProvider,
  MailboxStatus,
  RuleResult,
} from '@/api/types';
import type { TagTone } from '@tandrel/ui';

export { cloudAuthLabel, cloudAuthDesc } from '@tandrel/ui';

/**
 * The table's text for a value, else undefined. The tables are keyed by the generated unions, so
 * a value the native side adds fails the type check of a table that must name them all; a text
 * from an older or newer native side still finds nothing here.
 */
export function tableText<T extends object>(
  table: T,
  value: string | null | undefined,
): T[keyof T] | undefined {
  if (value === null || value === undefined || !Object.hasOwn(table, value)) return undefined;
  return (table as Readonly<Record<string, T[keyof T]>>)[value];
}

function lookup<K extends string>(table: Readonly<Record<K, string>>) {
  // Values the native side adds later still show, in their raw form.
  return (value?: string | null): string => {
    if (value === null || value === undefined) return '';
    return tableText(table, value) ?? value;
  };
}

export const ruleResultLabel = lookup<RuleResult>({
  allow: '允许',
  protect: '保护',
  block: '拦截',
});

export const decisionVerdictLabel = lookup<DecisionVerdict>({
  important: '重要',
  reminder: '提醒',
  low: '次要',
  none: '无',
});

export const accountStatusLabel = lookup<MailboxStatus>({
  connected: '已连接',
  paused: '已暂停',
  error: '异常',
});

// The mail providers and the model providers the settings screen offers (free texts).
export const providerLabel = lookup<MailProvider | 'openai_compatible' | 'local_heuristic'>({
  imap: 'IMAP',
  gmail: 'Gmail',
  outlook: 'Outlook',
  custom: '自定义',
  openai_compatible: 'OpenAI 兼容接口',
  local_heuristic: '本地规则引擎',
});

export const authTypeLabel = lookup<AuthType>({
  app_password: '应用专用密码',
  password: '密码',
  oauth: 'OAuth 授权',
});

export function deliveryStatusTone(status: DeliveryStatus): TagTone {
  switch (status) {
    case '已送达':
      return 'allow';
    case '投递失败':
      return 'block';
    case '待投递':
      return 'honey';
    case '已忽略':
      return 'default';
  }
}
