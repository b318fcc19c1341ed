/*
 * Asks for a save path on the UI loop while the asking thread waits for the answer. ask() makes a
 * promise, lists it in open_ and posts a job that shows the dialog; responded() fulfils the
 * promise with the chosen path, or with nothing on a cancel. close() answers the listed promises
 * with nothing, so whichever of the two comes second gets a future_error and swallows it. mutex_
 * guards open_ and closed_ and is not held during the wait.
 */
#include "desktop/shell/gtk/gtk_save_dialog.h"

#include <fmt/format.h>

#include <cstdio>
#include <system_error>
#include <utility>

#include "desktop/shell/gtk/gtk_support.h"

namespace tandrel::desktop {

void GtkSaveDialog::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (auto& weak : open_) {
    if (auto promise = weak.lock()) {
      try {
        promise->set_value(std::nullopt);
      } catch (const std::future_error&) {
        // Answered already.
      }
    }
  }
  open_.clear();
}

std::optional<std::filesystem::path> GtkSaveDialog::ask(
    const std::optional<std::string>& suggested_name, const std::string& title) {
  auto promise = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
  auto future = promise->get_future();
  {
    std::lock_guard lock(mutex_);
    if (closed_) return std::nullopt;
    // Answered dialogs are not taken off the list when they finish; their dead entries are swept
    // out here, at the next ask.
    std::erase_if(open_, [](const std::weak_ptr<Answer::element_type>& p) { return p.expired(); });
    open_.push_back(promise);
  }
  auto open = [promise, suggested_name, title, parent = parent_] {
    // No filters; the buttons are the dialog's own.
    GtkWindow* owner = parent ? parent() : nullptr;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), owner, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    if (owner) gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_folder(chooser, start_folder().c_str());
    if (suggested_name && !suggested_name->empty()) {
      gtk_file_chooser_set_current_name(chooser, suggested_name->c_str());
    }
    // The handler gets its own shared_ptr on the heap, because the job and its captures are gone
    // long before the user responds.
    auto* held = new Answer(promise);
    g_signal_connect_data(dialog, "response", G_CALLBACK(&GtkSaveDialog::responded), held,
                          &GtkSaveDialog::release, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  };
  if (!ui_->post(std::move(open))) return std::nullopt;
  try {
    // Blocks without running the loop, so ask() must come from another thread than the one that
    // shows the dialog.
    return future.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the program ended while the dialog was open
  }
}

std::filesystem::path GtkSaveDialog::start_folder() {
  std::error_code ec;
  // With the error code, a folder that cannot be examined falls through to the home folder instead
  // of throwing.
  if (const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
      downloads && std::filesystem::is_directory(downloads, ec)) {
    return downloads;
  }
  return g_get_home_dir();
}

void GtkSaveDialog::release(gpointer data, GClosure*) { delete static_cast<Answer*>(data); }

void GtkSaveDialog::responded(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto& promise = **static_cast<Answer*>(data);
  std::optional<std::filesystem::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // GTK gives no file name for a location without a local path. The URI is then tried, and if
    // that fails too, chosen stays empty and the asker sees the same answer as for a cancel.
    if (gchar* file = gtk_file_chooser_get_filename(chooser)) {
      chosen = std::filesystem::path(file);
      g_free(file);
    } else if (gchar* uri = gtk_file_chooser_get_uri(chooser)) {
      GError* error = nullptr;
      if (gchar* local = g_filename_from_uri(uri, nullptr, &error)) {
        chosen = std::filesystem::path(local);
        g_free(local);
      } else {
        fmt::print(stderr, "[save] the chosen location is not a local file: {}\n",
                   gerror_text(error));
      }
      g_free(uri);
    }
  }
  try {
    promise.set_value(std::move(chosen));
  } catch (const std::future_error&) {
    // Answered already: the program ended while the dialog was open.
  }
  // Gives up the reference that creating the dialog returned. The handler goes with the dialog,
  // and release() then deletes the held Answer.
  g_object_unref(dialog);
}

}  // namespace tandrel::desktop
