// Keeps the compose drawer's open editor across reloads of the page: what a reload finds again
// (the editor as typed, the stored draft it stands on, its baseline, an unasked feedback draft),
// read back field by field, with the attachments' contents kept apart; and the guard that asks
// before the page is left while the editor holds unsaved typed text.

import { watch } from 'vue';
import type { OutgoingAttachmentDto, OutgoingMessageDto } from '@/api/types';
import { guardTypedText } from '@/utils/leaveGuard';
import {
  blankEditor,
  editorContent,
  editorHasText,
  type ComposeEditorState,
} from '@/utils/composeDraft';
import { dropKept, keptFields, readKept, writeKept } from './storage';

/** Session storage: the open editor, and its attachments apart (they change seldom and weigh). */
export const COMPOSE_KEY = 'tandrel:compose';
export const COMPOSE_FILES_KEY = 'tandrel:compose-files';

/** Every field a kept editor may hold, with the value it takes when the kept one is unusable. */
const BLANK_EDITOR: ComposeEditorState = {
  ...blankEditor('', ''),
  needsBodyAuthorization: false,
  aiDraftId: null,
  replacedDraftIds: [],
};

/** What a reload of the page finds again of the open editor. */
export interface KeptCompose {
  editor: ComposeEditorState;
  draft: OutgoingMessageDto | null;
  baseline: string | null;
  unaskedDraftId: string | null;
  /** Attachments the editor held whose contents were not kept (the storage was full). */
  lostAttachments: string[];
}

function isAttachment(value: unknown): value is OutgoingAttachmentDto {
  if (value === null || typeof value !== 'object') return false;
  const a = value as Record<string, unknown>;
  return (
    typeof a.id === 'string' &&
    typeof a.filename === 'string' &&
    typeof a.contentType === 'string' &&
    typeof a.sizeBytes === 'number' &&
    typeof a.dataBase64 === 'string'
  );
}

/**
 * The kept editor, checked field by field, with the contents of its attachments taken from the
 * kept files; null when nothing (or nothing usable) was kept.
 */
export function keptCompose(kept: unknown, files: unknown): KeptCompose | null {
  if (kept === null || typeof kept !== 'object') return null;
  const k = kept as Record<string, unknown>;
  if (k.editor === null || typeof k.editor !== 'object') return null;
  const editor = keptFields(BLANK_EDITOR, k.editor);
  if (editor.mailboxId === '') return null;
  const held = new Map(
    (Array.isArray(files) ? files : []).filter(isAttachment).map((a) => [a.id, a]),
  );
  const lostAttachments: string[] = [];
  const attachments: OutgoingAttachmentDto[] = [];
  for (const a of editor.attachments as unknown[]) {
    if (a === null || typeof a !== 'object') continue;
    const { id, filename } = a as Record<string, unknown>;
    const whole = typeof id === 'string' ? held.get(id) : undefined;
    if (whole) attachments.push(whole);
    else if (typeof filename === 'string') lostAttachments.push(filename);
  }
  const draft =
    k.draft !== null &&
    typeof k.draft === 'object' &&
    typeof (k.draft as { id?: unknown }).id === 'string'
      ? (k.draft as OutgoingMessageDto)
      : null;
  return {
    editor: { ...editor, attachments },
    draft,
    baseline: typeof k.baseline === 'string' ? k.baseline : null,
    unaskedDraftId: typeof k.unaskedDraftId === 'string' ? k.unaskedDraftId : null,
    lostAttachments,
  };
}

/** The part of the compose store that is kept: its editor and what the editor stands on. */
export interface KeptEditorHolder {
  composeEditor: ComposeEditorState | null;
  composeDraft: OutgoingMessageDto | null;
  composeBaseline: string | null;
  composeUnaskedDraftId: string | null;
  showEditor(editor: ComposeEditorState, draft: OutgoingMessageDto | null): void;
}

/**
 * Across reloads of the page: opens the editor that was open before it, as it was typed, and
 * from then on keeps it on every change (an attachment whose contents could not be kept is
 * named in the editor, to be added again); while it holds unsaved typed text, leaving the
 * page asks first. Returns the function that stops keeping.
 */
export function keepEditorThroughReloads(holder: KeptEditorHolder): () => void {
  const kept = keptCompose(readKept(COMPOSE_KEY), readKept(COMPOSE_FILES_KEY));
  if (kept) {
    const lost = kept.lostAttachments;
    holder.showEditor(
      lost.length > 0
        ? {
            ...kept.editor,
            errorMessage: `页面重新加载后未能找回附件：${lost.join('、')}，请重新添加`,
          }
        : kept.editor,
      kept.draft,
    );
    holder.composeBaseline = kept.baseline;
    holder.composeUnaskedDraftId = kept.unaskedDraftId;
  }
  const stopText = watch(
    () =>
      [
        holder.composeEditor,
        holder.composeDraft,
        holder.composeBaseline,
        holder.composeUnaskedDraftId,
      ] as const,
    ([editor, draft, baseline, unaskedDraftId]) => {
      if (!editor) {
        dropKept(COMPOSE_KEY);
        return;
      }
      // The attachments' contents are kept apart (below); here only what names them.
      const named = (list: OutgoingAttachmentDto[]) => list.map((a) => ({ ...a, dataBase64: '' }));
      writeKept(COMPOSE_KEY, {
        editor: { ...editor, attachments: named(editor.attachments) },
        draft: draft && { ...draft, attachments: named(draft.attachments ?? []) },
        baseline,
        unaskedDraftId,
      });
    },
    { deep: true, immediate: true },
  );
  // The contents only when the list of attachments changes, not at every key typed.
  const stopFiles = watch(
    () => (holder.composeEditor?.attachments ?? []).map((a) => a.id).join('\n'),
    () => {
      const files = holder.composeEditor?.attachments ?? [];
      if (files.length === 0) dropKept(COMPOSE_FILES_KEY);
      else writeKept(COMPOSE_FILES_KEY, files);
    },
    { immediate: true },
  );
  // Leaving the page asks first while the editor holds what the user typed and did not save.
  const unguard = guardTypedText(() => {
    const editor = holder.composeEditor;
    return !!editor && editorHasText(editor) && editorContent(editor) !== holder.composeBaseline;
  });
  return () => {
    stopText();
    stopFiles();
    unguard();
  };
}
