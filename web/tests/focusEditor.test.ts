import { describe, expect, it } from 'vitest';
import type { FocusProjectDto } from '@/api/types';
import {
  activeTopCountExcluding,
  editorFromProject,
  focusInputFromEditor,
  initialFocusEditor,
  quickFocusBlocked,
  splitKeywords,
  topLimitBlocking,
  waitingKindFrom,
  waitingOnLabel,
  type FocusEditorState,
} from '@/utils/focusEditor';

function project(id: string, parts: Partial<FocusProjectDto> = {}): FocusProjectDto {
  return {
    id,
    title: id,
    waitingOn: { kind: 'self_' },
    desiredOutcome: null,
    dueAt: null,
    priority: 'top',
    status: 'active',
    keywords: [],
    mailboxScope: null,
    createdAt: '2026-01-01T00:00:00Z',
    updatedAt: '2026-01-01T00:00:00Z',
    archivedAt: null,
    ...parts,
  };
}

const editor = (parts: Partial<FocusEditorState>): FocusEditorState => ({
  ...initialFocusEditor(),
  title: 'x',
  ...parts,
});

describe('the limit of two active Top projects', () => {
  const two = [project('a'), project('b'), project('c', { status: 'paused' })];

  it.each([
    ['a third active Top project', editor({ priority: 'top', status: 'active' }), true],
    ['a normal one', editor({ priority: 'normal', status: 'active' }), false],
    ['a paused Top one', editor({ priority: 'top', status: 'paused' }), false],
    ['an archived Top one', editor({ priority: 'top', status: 'archived' }), false],
    ['one of the two, edited', editor({ id: 'a', priority: 'top', status: 'active' }), false],
  ])('%s: blocked %s', (_name, e, blocked) => {
    expect(topLimitBlocking(two, e)).toBe(blocked);
  });

  it('keeps the sentinel quick form from saving a third active Top project, and says why', () => {
    expect(quickFocusBlocked(two, 'top')).toBe(
      '已有 2 个跟踪中的置顶焦点：先把其中一个改为普通，或这次选「普通」',
    );
    expect(quickFocusBlocked(two, 'normal')).toBeNull();
    expect(quickFocusBlocked(two.slice(1), 'top')).toBeNull();
  });

  it('counts the active Top projects other than the edited one, stored text forms included', () => {
    const stored = [project('a', { status: ' Active ' as never, priority: 'TOP' as never })];
    expect(activeTopCountExcluding([...stored, project('b')], null)).toBe(2);
    expect(activeTopCountExcluding([...stored, project('b')], 'b')).toBe(1);
  });
});

describe('the focus input', () => {
  it('trims, splits keywords and names waiting on oneself as the record does', () => {
    const input = focusInputFromEditor(
      editor({
        title: '  Q3 评审 ',
        keywords: 'OKR，市场组, 预算\n季度,',
        desiredOutcome: '  ',
        mailboxScope: '',
      }),
    );
    expect(input).toMatchObject({
      title: 'Q3 评审',
      waitingOn: { kind: 'self_' },
      keywords: ['OKR', '市场组', '预算', '季度'],
      desiredOutcome: null,
      mailboxScope: null,
      dueAt: null,
    });
    expect(splitKeywords('a,')).toEqual(['a']);
  });

  it('sends the expected local time as a UTC instant, an invalid one as null', () => {
    const local = '2026-03-02T09:00';
    expect(focusInputFromEditor(editor({ dueAtLocal: local })).dueAt).toBe(
      new Date(local).toISOString(),
    );
    expect(focusInputFromEditor(editor({ dueAtLocal: 'not a time' })).dueAt).toBeNull();
    expect(
      focusInputFromEditor(editor({ waitingKind: 'person', waitingValue: ' 老板 ' })).waitingOn,
    ).toEqual({ kind: 'person', value: '老板' });
  });

  it('reads an unknown waiting kind as waiting on oneself', () => {
    expect(waitingKindFrom('text')).toBe('self');
    expect(waitingKindFrom({ kind: 'robot' })).toBe('self');
    expect(waitingOnLabel({ kind: 'external' })).toBe('等外部');
    expect(editorFromProject(project('a', { waitingOn: 'x' as never })).waitingKind).toBe('self');
  });
});
