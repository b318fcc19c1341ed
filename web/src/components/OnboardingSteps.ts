// The first-run screen's ways on and the steps it lays out.

import type { ScreenId } from '@/stores/navigation';

export interface OnboardingAction {
  label: string;
  target: ScreenId;
  primary: boolean;
  icon: string | null;
  /** The accounts screen opens with the mailbox form, which is what the button is for. */
  mailboxForm?: boolean;
}

export const ONBOARDING_ACTIONS: readonly OnboardingAction[] = [
  { label: '添加邮箱', target: 'accounts', primary: true, icon: 'send', mailboxForm: true },
  { label: '配置 AI', target: 'settings', primary: false, icon: 'settings' },
  { label: '先看看主控', target: 'sentinel', primary: false, icon: null },
];

export const ONBOARDING_STEPS: readonly { title: string; text: string }[] = [
  { title: '添加 IMAP 邮箱', text: '同步最近邮件，生成首扫摘要和发件人建议。' },
  { title: '配置模型档位', text: '高级模型和快速模型的接口决定分类、主线和雀语能力。' },
  { title: '确认建议', text: '规则、记忆和正文访问都会进入审批，不会静默生效。' },
];
