// The documents of the frame that shows an HTML mail in the app's page. A document written inline
// into a frame takes the policy of the page around it, and the app page's policy loads no remote
// image at all; so the page hands the frame's document to the shell (the web server, or the
// desktop window's own URI scheme), which keeps it under an id of its own and serves it once, from
// an address of the app's origin, with a policy of its own: no script, no form, no frame, and
// remote images only when the user allowed them for the mail on show. The id is random and good
// for one load: it reaches nothing but that document, and a document nobody loads is dropped
// once newer ones push it out.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/shell/core/shell.h"

namespace tandrel::desktop {

// The path under which the documents are served: "/mail-frame/{id}".
inline constexpr std::string_view kMailFramePath = "/mail-frame/";

// The policy a frame document is served with. Scripts, forms, frames and plugins are refused and
// the document is sandboxed even when opened on its own; images load from data and cid addresses,
// and from the web only when `remote_images`.
std::string mail_frame_policy(bool remote_images);

// The frame's links point at marker addresses, "https://l{n}.link.tandrel.invalid/" followed by
// the link's own address percent-encoded: the page reads which link a click meant from the {n}
// (the only part the refusal of the marker tells it), and what the user copies or drags out of
// the frame must be the address itself.

// Whether the text is a marker, whether or not it carries an address.
bool is_mail_link_marker(std::string_view uri);
// The address a marker stands for; none for any other text, or a marker that carries none.
std::optional<std::string> mail_link_address(std::string_view uri);
// The text with every marker in it replaced by the address it stands for (blanks and controls in
// that percent-encoded, so that it stays one address in a list of them; HTML-escaped when `html`).
std::string reveal_mail_links(std::string_view text, bool html);

struct MailFrameDocument {
  std::string html;
  std::string policy;
};

// Any thread may call it.
class MailFrameDocuments {
 public:
  // How many documents wait for their load at most; a newer one drops the oldest.
  static constexpr size_t kMaxWaiting = 8;

  // Keeps the document and answers its path ("/mail-frame/{id}"). Fails only when the system
  // has no randomness.
  ShellValue<std::string> publish(std::string html, bool remote_images);
  // The document the request path names, taken out: a second load of the same path finds
  // nothing. Null for any other path.
  std::optional<MailFrameDocument> take(std::string_view path);

 private:
  struct Waiting {
    std::string id;
    MailFrameDocument document;
  };
  std::mutex mutex_;
  std::deque<Waiting> waiting_;
};

}  // namespace tandrel::desktop
