// Opens web and mail addresses with the desktop's handler (xdg-open). Only http, https and mailto
// addresses are handed on, as one argument of a program started without a shell, so a page can
// neither run a program nor open a local file through it.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "desktop/shell/core/shell.h"

namespace tandrel::desktop {

// Whether the text starts with the scheme http:, https: or mailto: (the scheme in any case) and
// holds no control character (a line break a handler might act on). A mailto address that names
// files to attach ("attach", "attachment", ... in any case or percent-encoding) is refused: the
// mail program would attach a file of this machine that the address chose.
bool is_openable_url(std::string_view url);

class XdgUrlOpener final : public UrlOpener {
 public:
  // `program` is looked up on PATH; tests name a stand-in.
  explicit XdgUrlOpener(std::string program = "xdg-open") : program_(std::move(program)) {}

  // Refuses a text is_openable_url rejects ("unsupported url: a mailto address may not attach
  // files" for a mail address that attaches files, else "unsupported url: only http, https and
  // mailto can be opened"); otherwise starts the program with the url as its only argument and does
  // not wait for it (its exit is collected in the background). Fails when the program cannot start
  // ("spawn {program}: {system text}").
  ShellResult open(std::string_view url) override;
  // The start of open: the child's pid, which the caller must wait for.
  ShellValue<pid_t> spawn(std::string_view url);

 private:
  std::string program_;
};

}  // namespace tandrel::desktop
