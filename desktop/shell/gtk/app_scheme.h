// What the desktop windows' own URI scheme answers for a request path, apart from the web view
// that asks: the document of a mail frame (see mail_frame.h) once, for its "/mail-frame/{id}",
// under the frame's own policy; the embedded front end for every other path, under the app
// page's policy.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/shell/core/shell.h"

namespace tandrel::desktop {

class MailFrameDocuments;

struct AppSchemeAnswer {
  std::string content_type;
  std::string body;
  // The response's headers in order, the content type and the policy among them.
  std::vector<std::pair<std::string, std::string>> headers;
};

// The answer for the path (its query and fragment are ignored). A mail frame's path takes its
// document out of `frames`: a second load of it, and a path no publish gave, fail with "not
// found: {path}". Any other path is the front end's (serve_asset), which fails with the lookup's
// text.
ShellValue<AppSchemeAnswer> answer_app_scheme(std::string_view path, MailFrameDocuments& frames,
                                              std::string_view app_policy);

}  // namespace tandrel::desktop
