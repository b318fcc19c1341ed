// The desktop back end's save-file dialog: the system's own, asked from a worker thread and
// answered on the UI thread. It belongs to the main window (above it, and modal to it) and opens
// in the user's download folder (the XDG one, else the home folder), not in whatever folder the
// program was started from.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/shell/core/shell.h"
#include "desktop/shell/gtk/gtk_ui.h"

namespace tandrel::desktop {

class GtkSaveDialog final : public SaveDialog {
  using Answer = std::shared_ptr<std::promise<std::optional<std::filesystem::path>>>;

 public:
  // `parent` names the window the dialog belongs to (null: none); called on the UI thread.
  GtkSaveDialog(std::shared_ptr<GtkUi> ui, std::function<GtkWindow*()> parent)
      : ui_(std::move(ui)), parent_(std::move(parent)) {}

  // The folder a dialog opens in: the XDG download folder when it exists, else the home folder.
  static std::filesystem::path start_folder();

  // At the end of the program: every dialog still open counts as cancelled, and later asks are
  // cancelled at once, so no command waits on a dialog nobody will answer.
  void close();

  std::optional<std::filesystem::path> ask(const std::optional<std::string>& suggested_name,
                                           const std::string& title) override;

 private:
  static void release(gpointer data, GClosure*);
  static void responded(GtkNativeDialog* dialog, gint response, gpointer data);

  std::shared_ptr<GtkUi> ui_;
  std::function<GtkWindow*()> parent_;
  std::mutex mutex_;
  // The answers of dialogs still open, so that the end of the program can release their askers.
  std::vector<std::weak_ptr<Answer::element_type>> open_;
  bool closed_ = false;
};

}  // namespace tandrel::desktop
