// Two actions these screens call belong to other groups of the store: the cloud switch (cloud
// sign-in) and the to-do toggle (sentinel). Where the store already has them, they are called
// as they are; until then the same command runs here through the store's action pattern.
// Once both groups are in the store, the screens call `store.toggleCloud` and `store.toggleTodo`
// directly and this module goes.

import { ipc } from '@/api/ipc';
import type { AppStore } from '@/stores/app';

const NOT_SIGNED_IN = '请先登录奥斯蒂凡云账号后再开启云通道';

interface SharedActions {
  toggleCloud?: () => Promise<unknown>;
  toggleTodo?: (id: string) => Promise<unknown>;
}

export function cloudAction(store: AppStore): { toggleCloud: () => Promise<unknown> } {
  const own = (store as unknown as SharedActions).toggleCloud;
  if (own) return { toggleCloud: () => own.call(store) };
  return {
    toggleCloud: async () => {
      if (!store.snapshot || store.cloudBusy) return;
      if (!store.cloudAuthed) {
        store.setError(NOT_SIGNED_IN);
        return;
      }
      const next = !store.cloudOn;
      await store.runAction({
        name: 'toggleCloud',
        busy: { flag: 'cloudBusy' },
        run: () => ipc.setCloudOn(next),
        notice: () => (next ? '雀窝云通道已开启' : '雀窝云通道已关闭'),
      });
    },
  };
}

export function todoAction(store: AppStore): { toggleTodo: (id: string) => Promise<unknown> } {
  const own = (store as unknown as SharedActions).toggleTodo;
  if (own) return { toggleTodo: (id) => own.call(store, id) };
  return {
    toggleTodo: (id) =>
      store.runAction({
        name: 'toggleTodo',
        run: () => ipc.toggleTodo(id),
        notice: () => '待办状态已更新',
      }),
  };
}
