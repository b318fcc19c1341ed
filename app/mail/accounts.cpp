// Mailbox account management: add, update, pause or resume, clear the cached mail, delete. A sync
// or a settings save may write the same account meanwhile, so each change is made through
// modify_mailbox_account and sets only the fields it owns: the form never writes back a status,
// a last seen UID or a password reference it read earlier. Clearing and deleting wait for the
// account's sync instead (they hold the account as a sync does), and deleting also for the
// account's sends and draft saves.
#include <fmt/format.h>

#include "app/audit_note.h"
#include "app/credentials/credential_store.h"
#include "app/mail/mail_dtos.h"
#include "app/mail/mail_service.h"
#include "app/rules/first_scan_rules.h"
#include "app/service_context.h"
#include "app/settings/settings_blob.h"
#include "app/stored/form_rules.h"
#include "core/records/record_id.h"
#include "core/text/text_helpers.h"
#include "core/util/try.h"

namespace tandrel {
namespace {

AppError mailbox_not_found(const std::string& id) {
  return AppError::NotFound(fmt::format("mailbox {}", id));
}

// The first other account with the same address (ASCII case ignored) refuses the form.
AppResult<void> check_address_free(const std::vector<MailboxAccount>& accounts,
                                   std::string_view email, std::string_view own_id) {
  const auto wanted = ascii_lowercase(email);
  for (const auto& a : accounts) {
    if (a.id == own_id || ascii_lowercase(a.email) != wanted) continue;
    const std::string who = is_absent_or_blank(a.display_name) ? a.email : *a.display_name;
    const std::string host =
        is_absent_or_blank(a.imap_host) ? std::string("未配置 IMAP 服务器") : *a.imap_host;
    return unexpected(AppError::Validation(fmt::format(
        "该地址已被账户「{}」（{}）占用；同一邮箱只能保留一个账户，请先删除多余的那条再继续", who,
        host)));
  }
  return {};
}

// The address is the IMAP and SMTP login and the sender of every mail: text on both sides of an
// "@" and no white space. Anything else would be stored and fail only at the first sync or send.
AppResult<void> check_mailbox_address(std::string_view email) {
  const size_t at = email.rfind('@');
  bool spaced = false;
  for (size_t pos = 0; pos < email.size() && !spaced;) {
    const char32_t c = next_char(email, pos);
    spaced = c < 0x20 || c == 0x7f || is_unicode_whitespace(c);
  }
  if (at == std::string_view::npos || at == 0 || at + 1 == email.size() || spaced) {
    return unexpected(AppError::Validation(
        fmt::format("邮箱地址「{}」不是有效的邮件地址：请填写完整的地址，例如 name@example.com",
                    truncate_chars(email, 40))));
  }
  return {};
}

AppResult<void> check_imap_port(const std::optional<uint16_t>& port) {
  if (port && *port == 0) return unexpected(AppError::Validation("IMAP 端口必须大于 0"));
  return {};
}

// The fields of the account form, in the order add and update apply them.
void apply_connection_fields(MailboxAccount& a, const MailboxDraftDto& f, std::string email) {
  a.provider = parse_mail_provider(f.provider);
  a.email = std::move(email);
  a.display_name = f.display_name ? trim_to_option(*f.display_name) : std::nullopt;
  a.auth_type = parse_auth_type(f.auth_type);
}

void apply_server_fields(MailboxAccount& a, const MailboxDraftDto& f) {
  a.imap_host = f.imap_host ? trim_to_option(*f.imap_host) : std::nullopt;
  a.imap_port = f.imap_port;
}

void apply_smtp_fields(MailboxAccount& a, const MailboxDraftDto& f) {
  a.body_cache_policy = parse_body_cache_policy(f.body_cache_policy);
  a.smtp_host = f.smtp_host ? trim_to_option(*f.smtp_host) : std::nullopt;
  a.smtp_port = f.smtp_port;
  a.smtp_security = parse_smtp_security_loose(f.smtp_security);
}

AppResult<MailboxAccount> load_account(SqliteStore& db, const std::string& id) {
  TANDREL_TRY(found, db.get_mailbox_account(id));
  if (!found) return unexpected(mailbox_not_found(id));
  return std::move(*found);
}

AppResult<void> store_and_note(SqliteStore& db, const MailboxAccount& a, std::string_view action,
                               std::string_view emphasis) {
  if (auto r = db.upsert_mailbox_account(a); !r)
    return unexpected(core_error(std::move(r).error()));
  return record_audit_note(db, "note", action, emphasis, a.id);
}

// The account as it is stored after the change; NotFound "mailbox {id}" when it is gone.
AppResult<MailboxAccount> modify_account(SqliteStore& db, const std::string& id,
                                         const RecordChange<MailboxAccount>& change) {
  TANDREL_TRY(changed, db.modify_mailbox_account(id, change));
  if (!changed) return unexpected(mailbox_not_found(id));
  return std::move(*changed);
}

}  // namespace

AppResult<MailboxAccountDto> MailService::add_mailbox_account(const MailboxDraftDto& input) {
  SqliteStore& db = *context_->core->store();
  TANDREL_TRY(accounts, db.list_mailbox_accounts());
  TANDREL_TRY(email, form_rules::require_non_empty(input.email, "邮箱地址"));
  if (auto r = check_mailbox_address(email); !r) return unexpected(r.error());
  if (auto r = check_address_free(accounts, email, ""); !r) return unexpected(r.error());
  if (auto r = check_imap_port(input.imap_port); !r) return unexpected(r.error());

  MailboxAccount a;
  apply_connection_fields(a, input, email);
  const UtcTime now = now_utc();
  a.id = make_prefixed_id("mailbox");
  TANDREL_TRY(imap_ref, ports_.store_imap_password(a.id, input.credential_ref, std::nullopt));
  a.credential_ref = std::move(imap_ref);
  apply_server_fields(a, input);
  apply_smtp_fields(a, input);
  TANDREL_TRY(smtp_ref, ports_.store_smtp_password(a.id, input.smtp_credential, std::nullopt));
  a.smtp_credential_ref = std::move(smtp_ref);
  a.status = MailboxStatus::Paused;
  a.last_seen_uid = std::nullopt;
  a.created_at = now;
  a.updated_at = now;

  if (auto r = store_and_note(db, a, "新增邮箱账户", email); !r) return unexpected(r.error());
  return MailboxAccountDto::from_record(a);
}

AppResult<MailboxAccountDto> MailService::update_mailbox_account(const MailboxUpdateDto& input) {
  SqliteStore& db = *context_->core->store();
  TANDREL_TRY(a, load_account(db, input.id));
  TANDREL_TRY(email, form_rules::require_non_empty(input.email, "邮箱地址"));
  if (auto r = check_mailbox_address(email); !r) return unexpected(r.error());
  TANDREL_TRY(accounts, db.list_mailbox_accounts());
  if (auto r = check_address_free(accounts, email, a.id); !r) return unexpected(r.error());
  if (auto r = check_imap_port(input.imap_port); !r) return unexpected(r.error());

  // The passwords reach the credential store first, with no lock held. A form without a new
  // password leaves the reference alone, so one saved meanwhile stays.
  TANDREL_TRY(imap_ref, ports_.store_imap_password(a.id, input.credential_ref, a.credential_ref));
  const bool imap_ref_given = !is_absent_or_blank(input.credential_ref);
  TANDREL_TRY(smtp_ref,
              ports_.store_smtp_password(a.id, input.smtp_credential, a.smtp_credential_ref));
  const bool smtp_ref_given = input.smtp_credential.has_value();
  const UtcTime now = now_utc();

  TANDREL_TRY(stored,
              modify_account(db, a.id, [&](MailboxAccount& live) -> CoreResult<ChangeAction> {
                apply_connection_fields(live, input, email);
                apply_server_fields(live, input);
                if (imap_ref_given) live.credential_ref = imap_ref;
                apply_smtp_fields(live, input);
                if (smtp_ref_given) live.smtp_credential_ref = smtp_ref;
                live.updated_at = now;
                return ChangeAction::Write;
              }));
  if (auto r = record_audit_note(db, "note", "更新邮箱账户", email, stored.id); !r) {
    return unexpected(r.error());
  }
  return MailboxAccountDto::from_record(stored);
}

AppResult<MailboxAccountDto> MailService::toggle_mailbox_account(const std::string& id) {
  SqliteStore& db = *context_->core->store();
  const UtcTime now = now_utc();
  TANDREL_TRY(a, modify_account(db, id, [&](MailboxAccount& live) -> CoreResult<ChangeAction> {
                live.status = live.status == MailboxStatus::Connected ? MailboxStatus::Paused
                                                                      : MailboxStatus::Connected;
                live.updated_at = now;
                return ChangeAction::Write;
              }));
  const auto action = a.status == MailboxStatus::Paused ? "暂停邮箱监听" : "启用邮箱监听";
  if (auto r = record_audit_note(db, "note", action, a.email, a.id); !r) {
    return unexpected(r.error());
  }
  return MailboxAccountDto::from_record(a);
}

// Clearing and deleting hold the account as a sync does: a sync under way would otherwise go on
// storing mail after the purge and move the last seen UID back up over the cleared one, so that
// the mail purged before it is never fetched again (or, for a deleted account, leave mail of an
// account that is gone). They wait until that sync has ended.
AppResult<uint64_t> MailService::clear_mailbox_cache(const std::string& id) {
  SqliteStore& db = *context_->core->store();
  TANDREL_TRY(listed, load_account(db, id));
  const MailboxHolds::Hold hold = mailbox_sync_holds_.hold_alone(listed.id);
  // The last seen UID goes first: should the purge then fail (or the program end between the
  // two), the next sync fetches the mail again, and what is still stored is not duplicated.
  const UtcTime now = now_utc();
  TANDREL_TRY(cleared,
              modify_account(db, id, [&](MailboxAccount& live) -> CoreResult<ChangeAction> {
                live.last_seen_uid = std::nullopt;
                live.updated_at = now;
                return ChangeAction::Write;
              }));
  auto purged = db.purge_mailbox_data(cleared.id);
  first_scan_tally(context_->core->store())->forget();
  if (!purged) return unexpected(core_error(std::move(purged).error()));
  if (auto r = record_audit_note(db, "note", "清空缓存邮件", cleared.email, cleared.id); !r) {
    return unexpected(r.error());
  }
  return *purged;
}

AppResult<uint64_t> MailService::delete_mailbox_account(const std::string& id) {
  SqliteStore& db = *context_->core->store();
  TANDREL_TRY(listed, load_account(db, id));
  const MailboxHolds::Hold hold = mailbox_sync_holds_.hold_alone(listed.id);
  // A send under way goes on to its end, and none starts before the account is gone: a message
  // must not leave after its account was deleted.
  const MailboxHolds::Hold alone = mailbox_account_holds_.hold_alone(listed.id);
  // Read again: another delete may have gone first while this one waited.
  TANDREL_TRY(a, load_account(db, id));
  auto purged = db.purge_mailbox_data(a.id);
  first_scan_tally(context_->core->store())->forget();
  if (!purged) return unexpected(core_error(std::move(purged).error()));
  if (auto r = db.delete_mailbox_account(a.id); !r) {
    return unexpected(core_error(std::move(r).error()));
  }
  // Entries that were never written are no reason to keep the account.
  (void)context_->credentials->remove(CredentialKey::make(CredentialKind::Imap, a.id));
  (void)context_->credentials->remove(CredentialKey::make(CredentialKind::Smtp, a.id));
  if (auto r = record_audit_note(db, "note", "删除邮箱账户并清除本地数据", a.email, a.id); !r) {
    return unexpected(r.error());
  }
  return *purged;
}

}  // namespace tandrel
