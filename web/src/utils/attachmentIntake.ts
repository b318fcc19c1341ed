// Takes files chosen for an outgoing mail: each file at most 10 MB, all of them together at
// most 20 MB. A file over its limit is refused with its own message and the others still
// come in; the first file that would pass the total ends the intake.

import type { OutgoingAttachmentDto } from '@/api/types';

export const MAX_ATTACHMENT_BYTES = 10 * 1024 * 1024;
export const MAX_ATTACHMENT_TOTAL_BYTES = 20 * 1024 * 1024;

export interface IntakeFile {
  name: string;
  type: string;
  size: number;
}

export interface IntakeHooks<F extends IntakeFile> {
  /** The file's content as Base64. */
  read: (file: F) => Promise<string>;
  /** Called with each attachment as soon as it is read. */
  add: (attachment: OutgoingAttachmentDto) => void;
  refuse: (message: string) => void;
}

export function attachmentId(now = Date.now(), random = Math.random()): string {
  return `att_${now}_${random.toString(16).replace(/^0\./, '')}`;
}

export async function takeAttachments<F extends IntakeFile>(
  files: F[],
  alreadyBytes: number,
  hooks: IntakeHooks<F>,
): Promise<void> {
  let total = alreadyBytes;
  for (const file of files) {
    if (file.size > MAX_ATTACHMENT_BYTES) {
      hooks.refuse(`附件「${file.name}」超过 10MB 限制`);
      continue;
    }
    if (total + file.size > MAX_ATTACHMENT_TOTAL_BYTES) {
      hooks.refuse('附件总大小不能超过 20MB');
      return;
    }
    let data: string;
    try {
      data = await hooks.read(file);
    } catch (err) {
      hooks.refuse(err instanceof Error && err.message ? err.message : '读取附件失败');
      return;
    }
    hooks.add({
      id: attachmentId(),
      filename: file.name || 'attachment',
      contentType: file.type || 'application/octet-stream',
      sizeBytes: file.size,
      dataBase64: data,
    });
    total += file.size;
  }
}

/** The Base64 part of a file read as a data URL. */
export function readAsBase64(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const text = String(reader.result ?? '');
      const comma = text.indexOf(',');
      resolve(comma >= 0 ? text.slice(comma + 1) : text);
    };
    reader.onerror = () => reject(reader.error ?? new Error('读取附件失败'));
    reader.readAsDataURL(file);
  });
}
