// The toast: the one notice or error the frame shows at a time. A notice or an error put in
// place by setNotice or setError goes after a while; an error put in place directly (a failed
// reload, a refused toggle) stays until the next toast.

import { defineStore } from 'pinia';

export const NOTICE_MS = 3500;
export const ERROR_MS = 5000;

export const useToastStore = defineStore('toast', {
  state: () => ({
    error: null as string | null,
    notice: null as string | null,
    noticeTimer: null as ReturnType<typeof setTimeout> | null,
  }),

  actions: {
    scheduleNoticeDismiss(ms: number): void {
      if (this.noticeTimer !== null) clearTimeout(this.noticeTimer);
      this.noticeTimer = setTimeout(() => {
        this.notice = null;
        this.error = null;
        this.noticeTimer = null;
      }, ms);
    },

    setNotice(text: string): void {
      this.notice = text;
      this.error = null;
      this.scheduleNoticeDismiss(NOTICE_MS);
    },

    setError(text: string): void {
      this.error = text;
      this.notice = null;
      this.scheduleNoticeDismiss(ERROR_MS);
    },

    /** Keeps the toast up until it is clicked away: its reader opened the detail. */
    holdOpen(): void {
      if (this.noticeTimer !== null) clearTimeout(this.noticeTimer);
      this.noticeTimer = null;
    },

    dismissNotice(): void {
      this.notice = null;
      this.error = null;
      if (this.noticeTimer !== null) clearTimeout(this.noticeTimer);
      this.noticeTimer = null;
    },

    /**
     * The toast after an action that succeeded: its notice, or, when the reload after it failed,
     * that it was done and that the screen could not be refreshed. The reload's error alone would
     * read as a failure of the action, inviting a second try (a second project, a second rule).
     */
    reportDone(notice: string | null, reloaded: boolean): void {
      if (reloaded) {
        if (notice !== null) this.setNotice(notice);
        return;
      }
      const why = this.error ?? '未知错误';
      this.setError(`${notice ?? '操作已完成'}；但界面刷新失败：${why}`);
    },
  },
});
