// Labels of the cloud authorization levels.

export const CLOUD_AUTH: Readonly<Record<string, { label: string; desc: string }>> = Object.freeze({
  C0: {
    label: '基础登录与同步',
    desc: '登录奥斯蒂凡账号，同步规则 / 提醒 / 设置等不含正文的数据；不可关闭',
  },
  C1: {
    label: '邮件元数据跨设备',
    desc: '把"哪封邮件何时收到 / 被哪条规则命中"同步到其他设备；不上传正文',
  },
  C2: {
    label: '哨兵临时读取正文',
    desc: '电脑离线时，云哨兵临时读取正文做判定；即用即弃，不落库、不进同步表',
  },
  C3: {
    label: '云端 AI 推断',
    desc: '把正文交给云端 AI 做提级 / 待办抽取；即用即弃，不落库、不训练',
  },
});

function known(code: string): boolean {
  return Object.prototype.hasOwnProperty.call(CLOUD_AUTH, code);
}

export function cloudAuthLabel(code?: string | null): string {
  if (!code) return '';
  return known(code) ? CLOUD_AUTH[code].label : code;
}

export function cloudAuthDesc(code?: string | null): string {
  if (!code) return '';
  return known(code) ? CLOUD_AUTH[code].desc : '';
}
