/*
 * Turns a mailbox account and raw message bytes into one IMAP append, passing each failure back as
 * text for the user. The append step opens a session, asks the lookup for the folder in the
 * server's own spelling, and decodes that name only for display. The logout result is dropped,
 * because by then the message is already stored.
 */
#include "app/mail/sent_folder.h"

#include <fmt/format.h>

#include <array>

#include "core/text/text_helpers.h"
#include "mailwire/imap/mutf7.h"

namespace tandrel {
namespace {

constexpr std::string_view kNoSentFolder =
    "服务器上找不到可识别的 Sent 文件夹（已尝试 SPECIAL-USE \\Sent "
    "与常见命名）；请在邮箱网页端确认「已发送」文件夹的名称";

}  // namespace

MailResult<std::string> find_sent_folder(ImapSession& session, std::string_view preferred_folder) {
  auto folders = session.list("", "*");
  if (!folders) return unexpected(fmt::format("列出 IMAP 文件夹失败：{}", folders.error()));
  // This pass covers the whole listing before any name is tried, so a marked folder listed last
  // still beats an earlier one named "Sent".
  for (const imap::ListEntry& f : *folders) {
    for (const std::string& attr : f.attributes) {
      if (ascii_equals_ignoring_case(attr, "\\Sent")) return f.name;
    }
  }
  const std::array<std::string_view, 7> candidates = {preferred_folder, "Sent",   "Sent Messages",
                                                      "Sent Items",     "已发送", "已发送邮件",
                                                      "INBOX.Sent"};
  // Candidates form the outer loop, so their order decides, not the server's: with "Sent Items"
  // listed before "Sent" and an empty preference, "Sent" wins.
  for (std::string_view candidate : candidates) {
    // An empty preference means none was given.
    if (candidate.empty()) continue;
    for (const imap::ListEntry& f : *folders) {
      // Servers spell non-ASCII names in modified UTF-7 ("&XfJT0ZAB-" for 已发送); compare the
      // decoded name, but keep the server's own spelling for the APPEND.
      std::optional<std::string> decoded = imap::decode_modified_utf7(f.name);
      // A name that does not decode is compared as the server sent it; `shown` points into
      // `decoded`, so both last one iteration.
      std::string_view shown = decoded ? std::string_view(*decoded) : std::string_view(f.name);
      if (ascii_equals_ignoring_case(shown, candidate) ||
          ascii_equals_ignoring_case(f.name, candidate)) {
        return f.name;
      }
    }
  }
  return unexpected(std::string(kNoSentFolder));
}

MailResult<std::string> append_to_sent_folder(const MailboxAccount& account,
                                              std::string_view preferred_folder,
                                              std::string_view raw_message,
                                              CredentialStore& credentials) {
  // Checked first, so an empty message costs no login.
  if (raw_message.empty()) return unexpected(std::string("待归档邮件内容为空"));
  ImapOpenOptions options;
  options.select_inbox = false;
  auto session = open_imap_session(account, SyncProgressSink{}, credentials, options);
  if (!session) return unexpected(session.error());
  auto folder = find_sent_folder(**session, preferred_folder);
  if (!folder) return unexpected(folder.error());
  if (auto appended = (*session)->append(*folder, "\\Seen", raw_message); !appended) {
    std::optional<std::string> shown = imap::decode_modified_utf7(*folder);
    return unexpected(
        imap_failure_text(fmt::format("写入 Sent 文件夹「{}」失败", shown ? *shown : *folder),
                          account, appended.error()));
  }
  (void)(*session)->logout();
  // The user reads the name the folder has in their mail client, not its wire spelling.
  std::optional<std::string> shown = imap::decode_modified_utf7(*folder);
  return shown ? std::move(*shown) : std::move(*folder);
}

}  // namespace tandrel
