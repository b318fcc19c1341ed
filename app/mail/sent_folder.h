// Filing a sent message in the account's Sent folder over IMAP: the folder is found by its
// \Sent special-use attribute or by common names (names in modified UTF-7 are decoded for the
// comparison), and the message is appended there marked \Seen.
#pragma once

#include <string>
#include <string_view>

#include "app/credentials/credential_store.h"
#include "app/mail/imap_session.h"
#include "core/records/mailbox_account.h"

namespace tandrel {

// The folder name callers prefer when nothing is marked \Sent.
inline constexpr std::string_view kPreferredSentFolder = "Sent";

// Appends the raw message (the exact bytes given to the SMTP server) to the Sent folder and
// gives that folder's name decoded from modified UTF-7 (the APPEND itself uses the server's own
// spelling). Logs in without selecting a folder and
// reports no progress. Fails with "待归档邮件内容为空", the session texts, "列出 IMAP
// 文件夹失败：{}", the not-found text, or "写入 Sent 文件夹「{}」失败：…". (The archiver wraps a
// failure as "IMAP Sent 归档失败：{}".)
MailResult<std::string> append_to_sent_folder(const MailboxAccount& account,
                                              std::string_view preferred_folder,
                                              std::string_view raw_message,
                                              CredentialStore& credentials);

// The Sent folder of an open session: the first folder listed with \Sent, else the first
// candidate ("Sent", "Sent Messages", "Sent Items", "已发送", "已发送邮件", "INBOX.Sent", after
// the preferred name) that a listed folder equals, ignoring ASCII case.
MailResult<std::string> find_sent_folder(ImapSession& session, std::string_view preferred_folder);

}  // namespace tandrel
