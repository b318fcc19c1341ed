import type { TagTone } from '@tandrel/ui';

export { cloudAuthLabel, cloudAuthDesc } from '@tandrel/ui';

function lookup(table: Readonly<Record<string, string>>) {
  // Values the native side adds later still show, in their raw form.
  return (value?: string | null): string => {
    if (value === null || value === undefined) return '';
    return Object.prototype.hasOwnProperty.call(table, value) ? table[value] : value;
  };
}

export const ruleResultLabel = lookup({ allow: '允许', protect: '保护', block: '拦截' });

export const decisionVerdictLabel = lookup({
  important: '重要',
  reminder: '提醒',
  low: '次要',
  none: '无',
});

export const accountStatusLabel = lookup({ connected: '已连接', paused: '已暂停', error: '异常' });

export const providerLabel = lookup({
  imap: 'IMAP',
  gmail: 'Gmail',
  outlook: 'Outlook',
  custom: '自定义',
  openai_compatible: 'OpenAI 兼容接口',
  local_heuristic: '本地规则引擎',
});

export const authTypeLabel = lookup({
  app_password: '应用专用密码',
  password: '密码',
  oauth: 'OAuth 授权',
});

export function deliveryStatusTone(status?: string | null): TagTone {
  switch (status) {
    case '已送达':
      return 'allow';
    case '投递失败':
      return 'block';
    case '待投递':
      return 'honey';
    default:
      return 'default';
  }
}
