// Sending stored outgoing messages: the SMTP password of an account and the repair of messages
// that a stopped process left in "sending". (MailService::send_outgoing_message is in
// mail_service.h.)
#pragma once

#include <string>
#include <string_view>

#include "app/credentials/credential_store.h"
#include "app/error.h"
#include "core/store/sqlite_store.h"

namespace tandrel {

// The error stored on a message whose send was cut off by the end of the process.
inline constexpr std::string_view kInterruptedSendError =
    "发送中断：上次发送时程序已退出，无法确认邮件是否送达；请检查收件人是否收到后再决定是否重新发"
    "送";

// The SMTP password of a credential reference: blank gives an empty password; a "keychain://"
// reference is read from the store, untrimmed (Validation "钥匙串凭据引用无效：{}" for a bad
// reference, "钥匙串中找不到该凭据，请在邮箱账户中重新填写密码" for no or a blank entry, the
// store's error as Core); any other text is itself the password, trimmed.
AppResult<std::string> resolve_smtp_password(CredentialStore& credentials, std::string_view ref);

// At start-up no send is running, so every message still in "sending" was cut off: each becomes
// "failed" with kInterruptedSendError and one more retry, and gets an audit note. Returns how
// many were repaired; a store or audit failure is AppError::Core.
AppResult<size_t> fail_interrupted_sends(SqliteStore& store);

}  // namespace tandrel
