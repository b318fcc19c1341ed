import { beforeEach, describe, expect, it } from 'vitest';
import { mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import OnboardingGuide from '@/components/OnboardingGuide.vue';
import { FIRST_RUN_KEY } from '@/stores/navigation';
import { allStores } from './allStores';

describe('first-run screen', () => {
  beforeEach(() => {
    localStorage.clear();
    setActivePinia(createPinia());
  });

  it('lays out the three numbered steps', () => {
    const w = mount(OnboardingGuide);
    expect(w.findAll('.onboarding-step strong').map((s) => s.text())).toEqual([
      '添加 IMAP 邮箱',
      '配置模型档位',
      '确认建议',
    ]);
    expect(w.findAll('.step-no').map((s) => s.text())).toEqual(['1', '2', '3']);
  });

  it.each([
    ['添加邮箱', 'accounts'],
    ['配置 AI', 'settings'],
    ['先看看主控', 'sentinel'],
  ])('%s completes first-run set-up for good and opens %s', async (label, screen) => {
    const store = allStores();
    store.navigation.setScreen('audit');
    const w = mount(OnboardingGuide);
    const button = w.findAll('button').find((b) => b.text() === label)!;
    expect(button.attributes('type')).toBe('button');
    await button.trigger('click');
    expect(store.navigation.screen).toBe(screen);
    expect(store.navigation.firstRunCompleted).toBe(true);
    expect(localStorage.getItem(FIRST_RUN_KEY)).toBe('1');
  });
});
