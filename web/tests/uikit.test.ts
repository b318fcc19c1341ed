import { describe, expect, it } from 'vitest';
import { mount } from '@vue/test-utils';
import { defineComponent, h, ref } from 'vue';
import { ConfirmDialog, UiIcon, MetricTile, PATHS, UiSwitch, UiTag } from '@tandrel/ui';

describe('UiIcon', () => {
  it('draws the named path, 16 px by default', () => {
    const w = mount(UiIcon, { props: { name: 'check' } });
    const svg = w.find('svg');
    expect([svg.attributes('width'), svg.attributes('height'), svg.attributes('viewBox')]).toEqual([
      '16',
      '16',
      '0 0 16 16',
    ]);
    expect(w.find('path').attributes('d')).toBe(PATHS.check);
  });

  it('takes its place at the requested size but draws nothing for an unknown name', () => {
    const w = mount(UiIcon, { props: { name: 'no-such-icon', size: 24 } });
    expect(w.find('svg').attributes('width')).toBe('24');
    expect(w.find('path').attributes('d') ?? '').toBe('');
  });

  it("holds the 24 icons of the set, the export button's download among them", () => {
    expect(Object.keys(PATHS)).toHaveLength(24);
    expect(PATHS.download).not.toBe('');
  });
});

describe('UiTag', () => {
  it.each([
    [undefined, 'tag'],
    ['default', 'tag'],
    ['block', 'tag block'],
    ['solid', 'tag solid'],
  ] as const)('tone %o gives the classes "%s"', (tone, classes) => {
    const w = mount(UiTag, { props: { tone }, slots: { default: '已送达' } });
    expect(w.classes().join(' ')).toBe(classes);
    expect(w.text()).toBe('已送达');
  });
});

describe('UiSwitch', () => {
  // A parent whose own click handler must never see the switch's clicks.
  function inParent(props: { on: boolean; disabled?: boolean }) {
    const parentClicks = ref(0);
    const toggles = ref(0);
    const w = mount(
      defineComponent(
        () => () =>
          h('div', { onClick: () => parentClicks.value++ }, [
            h(UiSwitch, { ...props, onToggle: () => toggles.value++ }),
          ]),
      ),
    );
    return { w, sw: w.find('.switch'), parentClicks, toggles };
  }

  it('reports click, Space and Enter as toggles, swallowing the click and the keys', async () => {
    const { sw, parentClicks, toggles } = inParent({ on: false });
    await sw.trigger('click');
    const space = new KeyboardEvent('keydown', { key: ' ', cancelable: true });
    const enter = new KeyboardEvent('keydown', { key: 'Enter', cancelable: true });
    sw.element.dispatchEvent(space);
    sw.element.dispatchEvent(enter);
    expect(toggles.value).toBe(3);
    expect(parentClicks.value).toBe(0);
    expect([space.defaultPrevented, enter.defaultPrevented]).toEqual([true, true]);
    // Controlled: the switch shows what it is told.
    expect(sw.classes()).not.toContain('on');
    expect(sw.attributes('aria-checked')).toBe('false');
  });

  it('while disabled stays focusable and swallows everything, emitting nothing', async () => {
    const { sw, parentClicks, toggles } = inParent({ on: true, disabled: true });
    await sw.trigger('click');
    const space = new KeyboardEvent('keydown', { key: ' ', cancelable: true });
    sw.element.dispatchEvent(space);
    expect(toggles.value).toBe(0);
    expect(parentClicks.value).toBe(0);
    expect(space.defaultPrevented).toBe(true);
    expect(sw.attributes('tabindex')).toBe('0');
    expect(sw.attributes('aria-disabled')).toBe('true');
    expect(sw.classes()).toEqual(['switch', 'on', 'disabled']);
  });

  it('carries no aria-disabled while enabled', () => {
    expect(mount(UiSwitch, { props: { on: true } }).attributes('aria-disabled')).toBeUndefined();
  });
});

describe('MetricTile', () => {
  it('shows a skeleton instead of the value while pending, and marks itself busy', () => {
    const w = mount(MetricTile, { props: { label: '扫描', value: 0, pending: true } });
    expect(w.attributes('aria-busy')).toBe('true');
    expect(w.find('.metric-value').exists()).toBe(false);
    expect(w.find('.metric-skeleton').attributes('aria-hidden')).toBe('true');
  });

  it('shows a real zero once loaded, with tone and size classes', () => {
    const w = mount(MetricTile, { props: { value: 0, tone: 'bad', size: 'lg', flat: true } });
    expect(w.find('.metric-value').text()).toBe('0');
    expect(w.attributes('aria-busy')).toBeUndefined();
    expect(w.classes()).toEqual(['metric-tile', 'tone-bad', 'size-lg', 'flat']);
  });

  it('has no label line and no note line without their texts or slots', () => {
    const w = mount(MetricTile, { props: { value: '1.23 千' } });
    expect(w.find('.metric-label').exists()).toBe(false);
    expect(w.find('.metric-sub').exists()).toBe(false);
    const slotted = mount(MetricTile, {
      props: { value: 1 },
      slots: { 'label-extra': '<i>!</i>', sub: '较上月 +2' },
    });
    expect(slotted.find('.metric-label').html()).toContain('<i>!</i>');
    expect(slotted.find('.metric-sub').text()).toBe('较上月 +2');
  });
});

describe('ConfirmDialog', () => {
  const base = { open: true, title: '删除邮箱', message: '确定删除？' };

  it('renders nothing while closed', () => {
    const w = mount(ConfirmDialog, { props: { ...base, open: false } });
    expect(w.find('.confirm-mask').exists()).toBe(false);
  });

  it('falls back to 确定 and 取消 for empty labels, and emits confirm and cancel', async () => {
    const w = mount(ConfirmDialog, { props: { ...base, confirmLabel: '', cancelLabel: '' } });
    const [close, cancel, ok] = w.findAll('button');
    expect([cancel.text(), ok.text()]).toEqual(['取消', '确定']);
    await ok.trigger('click');
    await cancel.trigger('click');
    await close.trigger('click');
    await w.find('.confirm-panel').trigger('click');
    expect(w.emitted('confirm')).toHaveLength(1);
    expect(w.emitted('cancel')).toHaveLength(2);
    await w.find('.confirm-mask').trigger('click');
    expect(w.emitted('cancel')).toHaveLength(3);
    const panel = w.find('[role="alertdialog"]');
    expect(panel.attributes('aria-modal')).toBe('true');
    expect(w.find(`#${panel.attributes('aria-labelledby')}`).text()).toBe('删除邮箱');
  });

  it('while busy reads 处理中…, disables its buttons and ignores the mask', async () => {
    const w = mount(ConfirmDialog, {
      props: { ...base, confirmLabel: '删除', tone: 'danger', busy: true, detail: '不可撤销' },
    });
    const buttons = w.findAll('button');
    expect(buttons.map((b) => b.attributes('disabled') !== undefined)).toEqual([true, true, true]);
    expect(buttons[2].text()).toBe('处理中…');
    await w.find('.confirm-mask').trigger('click');
    expect(w.emitted('cancel')).toBeUndefined();
    expect(w.find('.confirm-detail').text()).toBe('不可撤销');
  });

  it('offers a third choice only when it has a label', async () => {
    expect(mount(ConfirmDialog, { props: base }).findAll('button')).toHaveLength(3);
    const w = mount(ConfirmDialog, {
      props: { ...base, confirmLabel: '保存草稿', cancelLabel: '继续编辑', altLabel: '不保存' },
    });
    const [, cancel, alt, ok] = w.findAll('button');
    expect([cancel.text(), alt.text(), ok.text()]).toEqual(['继续编辑', '不保存', '保存草稿']);
    await alt.trigger('click');
    expect([w.emitted('alt'), w.emitted('cancel'), w.emitted('confirm')]).toEqual([
      [[]],
      undefined,
      undefined,
    ]);
  });
});
