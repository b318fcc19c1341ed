// Lists of the sentinel's aside that show a preview until the user expands them.

import { ref } from 'vue';

export function useListExpansion() {
  const expandedLists = ref<Set<string>>(new Set());
  const isListExpanded = (key: string) => expandedLists.value.has(key);
  function toggleList(key: string) {
    const next = new Set(expandedLists.value);
    if (next.has(key)) next.delete(key);
    else next.add(key);
    expandedLists.value = next;
  }
  function listSlice<T>(items: T[], key: string, preview: number): T[] {
    return isListExpanded(key) ? items : items.slice(0, preview);
  }
  return { isListExpanded, toggleList, listSlice };
}
