// A file dragged from the desktop onto the page would be taken by the web view as its file:///
// address, typed into the field under it and sent on from there (to the model, from the chat
// box). No field of the page takes a file, so a drop of files is refused wherever it lands, and
// the user is told once for each drag. Where the drag says it carries files the pointer shows
// at once that nothing can be dropped; WebKit says so only at the drop, where the address of a
// local file is held back from the page (an empty address list) or shows in the link it makes.

/** What the main window says when a file is dropped on it. */
export const FILE_DROP_REFUSED = '这里不能拖入文件：请直接输入文字，邮件附件请在写邮件时添加';

// A line that is a file's address, and a link to one or named by one.
const FILE_LINE = /^file:\/\//im;
const FILE_LINK = /href\s*=\s*["']?file:\/\/|>\s*file:\/\/[^<]*<\/a>/i;

function types(ev: DragEvent): string[] {
  const list = ev.dataTransfer?.types;
  return list === undefined ? [] : Array.from(list);
}

function carriesFiles(ev: DragEvent): boolean {
  return types(ev).includes('Files');
}

function read(ev: DragEvent, type: string): string {
  try {
    return ev.dataTransfer?.getData(type) ?? '';
  } catch {
    return '';
  }
}

function dropsFiles(ev: DragEvent): boolean {
  if (carriesFiles(ev)) return true;
  const kinds = types(ev);
  const uris = read(ev, 'text/uri-list');
  if (kinds.includes('text/uri-list') && uris.trim() === '') return true;
  return (
    FILE_LINE.test(uris) ||
    FILE_LINE.test(read(ev, 'text/plain')) ||
    FILE_LINK.test(read(ev, 'text/html'))
  );
}

/** Installs the refusal; `onRefused` runs once for each drag of files. Returns the removal. */
export function installFileDropGuard(doc: Document, onRefused?: () => void): () => void {
  let told = false;
  const refuse = (ev: DragEvent) => {
    ev.preventDefault();
    ev.stopPropagation();
    if (ev.dataTransfer) ev.dataTransfer.dropEffect = 'none';
    if (!told) {
      told = true;
      onRefused?.();
    }
  };
  const onOver = (ev: DragEvent) => {
    if (carriesFiles(ev)) refuse(ev);
  };
  const onDrop = (ev: DragEvent) => {
    if (dropsFiles(ev)) refuse(ev);
    told = false;
  };
  // A drag that leaves the page, or ends, is over; the next one is told again.
  const over = (ev: DragEvent) => {
    if (ev.type === 'dragleave' && ev.relatedTarget !== null) return;
    told = false;
  };
  doc.addEventListener('dragenter', onOver, true);
  doc.addEventListener('dragover', onOver, true);
  doc.addEventListener('drop', onDrop, true);
  doc.addEventListener('dragleave', over, true);
  doc.addEventListener('dragend', over, true);
  return () => {
    doc.removeEventListener('dragenter', onOver, true);
    doc.removeEventListener('dragover', onOver, true);
    doc.removeEventListener('drop', onDrop, true);
    doc.removeEventListener('dragleave', over, true);
    doc.removeEventListener('dragend', over, true);
  };
}
