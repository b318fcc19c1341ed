// The mailbox accounts and their sync by hand: adding, editing, pausing, deleting and clearing
// accounts, syncing one, one from a date or all (each record of progress sent to the pages as it
// comes), the manual scan and the first-scan summary.
#include <fmt/format.h>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "app/mail/mail_dtos.h"
#include "app/mail/mail_service.h"
#include "app/mail/sync_dtos.h"
#include "desktop/commands/command_groups.h"
#include "desktop/commands/command_support.h"

namespace tandrel::desktop {
namespace {

using command_support::sync_sinks;

constexpr std::string_view kSyncJoinText = "同步任务执行失败：{}";

// Reads up to `max_digits` ASCII digits at `pos`; false when there is none.
bool read_number(std::string_view text, size_t& pos, size_t max_digits, unsigned& out) {
  const size_t start = pos;
  out = 0;
  while (pos < text.size() && pos - start < max_digits && text[pos] >= '0' && text[pos] <= '9') {
    out = out * 10 + static_cast<unsigned>(text[pos] - '0');
    ++pos;
  }
  return pos > start;
}

// A calendar date written "YYYY-MM-DD": year, month and day numbers (up to 4, 2 and 2 digits)
// separated by hyphens, nothing before or after, and a day the calendar has. The failure is the
// reason alone.
Expected<std::chrono::year_month_day, std::string> read_calendar_date(std::string_view text) {
  if (text.empty()) return unexpected(std::string("the text is empty"));
  size_t pos = 0;
  unsigned year = 0, month = 0, day = 0;
  const auto part = [&](size_t digits, unsigned& out, bool hyphen_after) {
    if (!read_number(text, pos, digits, out)) return false;
    if (!hyphen_after) return true;
    if (pos >= text.size() || text[pos] != '-') return false;
    ++pos;
    return true;
  };
  if (!part(4, year, true) || !part(2, month, true) || !part(2, day, false)) {
    return unexpected(fmt::format("`{}` is not three numbers joined by hyphens", text));
  }
  if (pos != text.size()) return unexpected(fmt::format("`{}` has text after the date", text));
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(year)),
                                         std::chrono::month(month), std::chrono::day(day)};
  if (!date.ok()) return unexpected(fmt::format("`{}` is not a day of the calendar", text));
  return date;
}

// The date is read before anything starts: a bad one sends no event and touches no account.
Expected<MailboxSyncDto, std::string> sync_since(const CommandEnv& env, MailService& service,
                                                 const std::string& id, const std::string& since) {
  auto day = read_calendar_date(since);
  if (!day) return unexpected(fmt::format("日期格式无效：{}（需要 YYYY-MM-DD）", day.error()));
  auto synced = service.sync_mailbox_since(id, *day, sync_sinks(env));
  if (!synced) return unexpected(map_err_to_string(synced.error()));
  return std::move(*synced);
}

}  // namespace

void register_mailbox_commands(CommandTable& table) {
  using command_support::add_mailbox_io;
  using command_support::add_sync;
  add_sync<sig::AddMailboxAccount>(table, [](MailService& s, const MailboxDraftDto& draft) {
    return s.add_mailbox_account(draft);
  });
  add_sync<sig::UpdateMailboxAccount>(table, [](MailService& s, const MailboxUpdateDto& input) {
    return s.update_mailbox_account(input);
  });
  add_sync<sig::ToggleMailboxAccount>(
      table, [](MailService& s, const std::string& id) { return s.toggle_mailbox_account(id); });
  // Deleting and clearing wait until a sync of the account under way has ended: they run in
  // the lane of the account's server, where its syncs run, so that the wait never holds the command
  // thread.
  add_mailbox_io<sig::DeleteMailboxAccount>(
      table, CommandKind::Sync, MailboxLane::Account, {},
      [](MailService& s, const std::string& id) { return s.delete_mailbox_account(id); });
  add_mailbox_io<sig::ClearMailboxCache>(
      table, CommandKind::Sync, MailboxLane::Account, {},
      [](MailService& s, const std::string& id) { return s.clear_mailbox_cache(id); });
  add_sync<sig::FirstScanSummary>(table, [](MailService& s) { return s.first_scan_summary(); });
  // Its progress is not sent: a manual scan reports only its summary sentence. It is
  // synchronous, but it syncs every account: it must not hold the command thread while a server
  // is slow.
  add_mailbox_io<sig::RunManualScan>(table, CommandKind::Sync, MailboxLane::Everyone, {},
                                     [](MailService& s) { return s.run_manual_scan(); });
  constexpr auto kAsync = CommandKind::Async;
  add_mailbox_io<sig::SyncMailboxAccount>(
      table, kAsync, MailboxLane::Account, std::string(kSyncJoinText),
      [](const CommandEnv& env, MailService& s, const std::string& id) {
        return s.sync_mailbox_account_by_id(id, sync_sinks(env));
      });
  add_mailbox_io<sig::SyncMailboxSince>(table, kAsync, MailboxLane::Account,
                                        std::string(kSyncJoinText), sync_since);
  add_mailbox_io<sig::SyncAllMailboxes>(
      table, kAsync, MailboxLane::Everyone, std::string(kSyncJoinText),
      [](const CommandEnv& env, MailService& s) { return s.sync_all_mailboxes(sync_sinks(env)); });
}

}  // namespace tandrel::desktop
