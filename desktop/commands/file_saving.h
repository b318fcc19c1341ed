// Files the user saves from the page through the shell's save dialog: an attachment fetched back
// from the server, or a text the page made (an export). The user picks the location first; what
// goes into the file is made only after that, so a cancelled dialog costs nothing and a failed
// download leaves no file behind.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/expected.h"
#include "desktop/shell/core/shell.h"

namespace tandrel::desktop {

// The name the dialog is pre-filled with: a bare file name, as a browser makes of a download's
// name. Only what follows the last "/" or "\" is kept (a name never picks the folder), control
// and direction-override characters are dropped (a CR or LF cannot end up in a file name, and
// no name can show another extension than it has), each run of Unicode white space becomes one
// space (a row of wide blanks cannot push the real extension out of sight), and leading and
// trailing blanks and dots are trimmed (no hidden file, no "." or ".."), as is a leading "~"
// (which the dialog would read as a home folder). Empty when nothing is left. The page names a
// browser download by the same rule (web/src/utils/fileName.ts); both are tested against one
// table of cases (desktop/tests/fixtures/bare_file_names.json).
std::string bare_file_name(std::string_view suggested);

// What a save puts in the file, which the dialog's title names.
enum class SavedFile { kAttachment, kExport };

// The dialog's title: "保存附件" or "保存导出文件", then "：" and the pre-filled name when there is
// one.
std::string save_dialog_title(SavedFile what, std::string_view name);

// Where the bytes of a saved file go, piece by piece; false stops the writing (the failure is
// the file's own, told by save_through_dialog).
using FileSink = std::function<bool(std::string_view piece)>;

// Asks the dialog (titled by save_dialog_title, pre-filled with bare_file_name of `suggested`, or
// with nothing when that is empty), then has `contents` write the bytes into a file beside the
// chosen path
// ("<path>.part") that takes the chosen name only once every byte is written and flushed: a
// failed or half-done save leaves no file, and never a cut-short one under the chosen name. The
// file is the user's alone (mode 0600, whatever the umask). The path as the user sees it; none when
// the dialog was cancelled (`contents` is then not called). Fails with "保存路径非法：{}" for an
// unusable location, with the text of `contents`, or with "写入文件失败：{}".
Expected<std::optional<std::string>, std::string> save_through_dialog(
    SaveDialog* dialog, SavedFile what, std::string_view suggested,
    const std::function<Expected<void, std::string>(const FileSink&)>& contents);

}  // namespace tandrel::desktop
