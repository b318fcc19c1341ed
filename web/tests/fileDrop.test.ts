import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFileDropGuard } from '@/utils/fileDrop';

// jsdom has no drag events: an event carrying the data a drag brings, by type.
function drag(
  type: string,
  data: Record<string, string>,
  relatedTarget: EventTarget | null = null,
) {
  const ev = new Event(type, { bubbles: true, cancelable: true });
  const transfer = {
    types: Object.keys(data),
    dropEffect: 'copy',
    getData: (t: string) => data[t] ?? '',
  };
  Object.defineProperty(ev, 'dataTransfer', { value: transfer });
  Object.defineProperty(ev, 'relatedTarget', { value: relatedTarget });
  return ev as DragEvent;
}

// A file from a file manager, as a browser that names files reports it, and as WebKit does:
// the address list held back from the page, the link it makes naming the file.
const FILES = { Files: '', 'text/uri-list': 'file:///home/u/报价.pdf' };
const WEBKIT_FILE = {
  'text/uri-list': '',
  'text/html': '<a style="color: rgb(0, 0, 0);">file:///home/u/报价.pdf</a>',
};

describe('files dragged onto the page', () => {
  let remove: (() => void) | null = null;
  afterEach(() => {
    remove?.();
    document.body.innerHTML = '';
  });

  it.each([
    ['a drag that says it carries files', FILES, true],
    ["WebKit's drag of a file", WEBKIT_FILE, false],
  ])('refuses %s wherever it lands and says so once', (_name, data, refusedWhileOver) => {
    document.body.innerHTML = '<input class="tandchat-input"><div class="other"></div>';
    const box = document.querySelector('input')!;
    const typed = vi.fn();
    box.addEventListener('drop', typed);
    const told = vi.fn();
    remove = installFileDropGuard(document, told);

    for (const type of ['dragenter', 'dragover', 'dragover']) {
      const ev = drag(type, data);
      box.dispatchEvent(ev);
      expect(ev.defaultPrevented).toBe(refusedWhileOver);
      expect(ev.dataTransfer!.dropEffect).toBe(refusedWhileOver ? 'none' : 'copy');
    }
    const dropped = drag('drop', data);
    box.dispatchEvent(dropped);
    expect(dropped.defaultPrevented).toBe(true);
    // The field never sees the drop, so nothing is typed into it.
    expect(typed).not.toHaveBeenCalled();
    expect(told).toHaveBeenCalledTimes(1);

    // The next drag is told again.
    box.dispatchEvent(drag('drop', data));
    expect(told).toHaveBeenCalledTimes(2);
  });

  it('tells once while a drag of files moves over the page, again after it left', () => {
    document.body.innerHTML = '<input><div class="other"></div>';
    const box = document.querySelector('input')!;
    const told = vi.fn();
    remove = installFileDropGuard(document, told);
    box.dispatchEvent(drag('dragenter', FILES));
    document.dispatchEvent(drag('dragleave', FILES, box));
    document.querySelector('.other')!.dispatchEvent(drag('dragover', FILES));
    expect(told).toHaveBeenCalledTimes(1);
    document.dispatchEvent(drag('dragleave', FILES, null));
    box.dispatchEvent(drag('dragenter', FILES));
    expect(told).toHaveBeenCalledTimes(2);
  });

  it('leaves a drag of text or a web link alone', () => {
    document.body.innerHTML = '<input>';
    const told = vi.fn();
    remove = installFileDropGuard(document, told);
    const box = document.querySelector('input')!;
    const link = {
      'text/uri-list': 'https://news.example.test/may',
      'text/plain': 'https://news.example.test/may',
      'text/html': '<a href="https://news.example.test/may">阅读全文 file:// 说明</a>',
    };
    for (const data of [{ 'text/plain': '请看 file 夹里的合同' }, link]) {
      for (const type of ['dragenter', 'dragover', 'drop']) {
        const ev = drag(type, data);
        box.dispatchEvent(ev);
        expect(ev.defaultPrevented).toBe(false);
      }
    }
    expect(told).not.toHaveBeenCalled();
  });
});
