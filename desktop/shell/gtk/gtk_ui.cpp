/*
 * Queues jobs on GLib's default main context, where run() executes each one on the UI thread and
 * drop() frees it. Once end() has set ended_, post() refuses new jobs and run() skips the bodies
 * of those still queued.
 */
#include "desktop/shell/gtk/gtk_ui.h"

namespace tandrel::desktop {

ShellResult GtkUi::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (ended_) return unexpected(std::string(kLoopEnded));
  auto* held = new Job{this, std::move(job)};
  g_idle_add_full(G_PRIORITY_DEFAULT, &GtkUi::run, held, &GtkUi::drop);
  return {};
}

void GtkUi::end() {
  {
    // Released before the drain, because run() takes the same mutex through ended().
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

bool GtkUi::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

gboolean GtkUi::run(gpointer data) {
  auto* job = static_cast<Job*>(data);
  if (!job->ui->ended()) job->body();
  return G_SOURCE_REMOVE;
}

void GtkUi::drop(gpointer data) { delete static_cast<Job*>(data); }

}  // namespace tandrel::desktop
