import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia, type Pinia } from 'pinia';
import MailPreviewModal from '@/components/MailPreviewModal.vue';
import { resetChannelForTests } from '@/api/shell/core';
import type { DecisionRowDto } from '@/api/types';
import { installMockShell, type MockShell } from './mockShell';
import { row, snapshotWith } from './fixtures/snapshot';
import { allStores } from './allStores';

let shell: MockShell;
let pinia: Pinia;
let wrapper: VueWrapper | null = null;

beforeEach(() => {
  resetChannelForTests();
  shell = installMockShell(window);
  pinia = createPinia();
  setActivePinia(pinia);
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  vi.restoreAllMocks();
  delete window.__TANDREL_INTERNALS__;
});

async function open(whole: DecisionRowDto) {
  shell.results.cmd_get_decision = whole;
  const store = allStores();
  // The list's row carries the sender as the whole row does.
  store.snapshot.snapshot = snapshotWith({
    decisions: [row(whole.id, { from: whole.from, fromName: whole.fromName })],
  });
  wrapper = mount(MailPreviewModal, { global: { plugins: [pinia] } });
  store.mail.setPreview(whole.id);
  await vi.waitFor(() => expect(store.mail.openedRow(whole.id)).not.toBeNull());
  await wrapper.vm.$nextTick();
  return wrapper;
}

describe('mail preview notes', () => {
  const notes = ['正文过长，只保存了前 2 MB 的文字', '附件过多，另有 6 个未列出'];

  it.each([
    ['a text body', { bodyText: '第一行' }],
    ['an HTML body', { bodyText: 'html', bodyHtml: '<p>html</p>' }],
  ])('says what %s does not show whole, above it', async (_name, body) => {
    const w = await open(row('evt_n', { ...body, bodyNotes: notes }));
    const shown = w.find('.mail-modal-notes');
    expect(shown.exists()).toBe(true);
    expect(shown.findAll('div').map((d) => d.text())).toEqual(notes);
    // Before the body, so that it is read first.
    const html = w.html();
    expect(html.indexOf('mail-modal-notes')).toBeLessThan(html.indexOf('mail-modal-body'));
  });

  it('shows no notes for a mail that has none', async () => {
    const w = await open(row('evt_plain', { bodyText: '正文' }));
    expect(w.find('.mail-modal-notes').exists()).toBe(false);
  });
});

describe('what the preview says of a forged sender and a disguised attachment', () => {
  it('shows the address the sender line really holds and the hidden characters of a name', async () => {
    const w = await open(
      row('evt_forged', {
        from: '"CEO <ceo@corp.example>" <attacker@evil.example>',
        fromName: 'CEO <ceo@corp.example>',
        bodyText: '请立即付款',
        bodyAttachments: [
          {
            id: 'att_1',
            filename: 'invoice\u202Efdp.exe',
            mimeType: 'application/octet-stream',
            sizeBytes: 1024,
            partPath: '1',
          },
        ],
      }),
    );
    const meta = w.find('.mail-modal-meta').text();
    expect(meta).toContain('"CEO <ceo@corp.example>" <attacker@evil.example>');
    expect(meta).not.toContain('<ceo@corp.example> <ceo@corp.example>');
    const name = w.find('.attachment-name');
    expect(name.text()).toBe('invoiceU+202Efdp.exe');
    expect(name.find('.attachment-hidden-char').text()).toBe('U+202E');
    expect(name.attributes('title')).toBe('invoice[U+202E]fdp.exe');
  });
});
