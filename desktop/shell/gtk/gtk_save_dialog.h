// The desktop back end's save-file dialog: the system's own, asked from a worker thread and
// answered on the UI thread.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/shell/gtk/gtk_ui.h"
#include "desktop/shell/shell.h"

namespace tandrel::desktop {

class GtkSaveDialog final : public SaveDialog {
  using Answer = std::shared_ptr<std::promise<std::optional<std::filesystem::path>>>;

 public:
  explicit GtkSaveDialog(std::shared_ptr<GtkUi> ui) : ui_(std::move(ui)) {}

  // At the end of the program: every dialog still open counts as cancelled, and later asks are
  // cancelled at once, so no command waits on a dialog nobody will answer.
  void close();

  std::optional<std::filesystem::path> ask(
      const std::optional<std::string>& suggested_name) override;

 private:
  static void release(gpointer data, GClosure*);
  static void responded(GtkNativeDialog* dialog, gint response, gpointer data);

  std::shared_ptr<GtkUi> ui_;
  std::mutex mutex_;
  // The answers of dialogs still open, so that the end of the program can release their askers.
  std::vector<std::weak_ptr<Answer::element_type>> open_;
  bool closed_ = false;
};

}  // namespace tandrel::desktop
