// The mailbox accounts and their sync by hand: adding, editing, pausing, deleting and clearing
// accounts, syncing one, one from a date or all (each record of progress sent to the pages as it
// comes), the manual scan and the first-scan summary.
#include <fmt/format.h>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "app/mail/mail_dtos.h"
#include "app/mail/sync_dtos.h"
#include "app/service.h"
#include "desktop/commands/command_groups.h"
#include "desktop/commands/command_support.h"

namespace tandrel::desktop {
namespace {

using command_support::answer;
using command_support::by_text;
using command_support::service_of;
using command_support::sync_progress_sink;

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

CommandOutcome cmd_add_mailbox_account(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto draft = env.args.record<MailboxDraftDto>("draft");
  if (!draft) return unexpected(std::move(draft).error());
  return answer((*service)->add_mailbox_account(*draft));
}

CommandOutcome cmd_update_mailbox_account(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto input = env.args.record<MailboxUpdateDto>("input");
  if (!input) return unexpected(std::move(input).error());
  return answer((*service)->update_mailbox_account(*input));
}

CommandOutcome cmd_first_scan_summary(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  return answer((*service)->first_scan_summary());
}

// Its progress is not sent: a manual scan reports only its summary sentence.
CommandOutcome cmd_run_manual_scan(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  return answer((*service)->run_manual_scan());
}

CommandOutcome cmd_sync_mailbox_account(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto id = env.args.text("id");
  if (!id) return unexpected(std::move(id).error());
  return answer((*service)->sync_mailbox_account_by_id(*id, sync_progress_sink(env)));
}

// The date is read before anything starts: a bad one sends no event and touches no account.
CommandOutcome cmd_sync_mailbox_since(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto id = env.args.text("id");
  if (!id) return unexpected(std::move(id).error());
  auto since = env.args.text("since");
  if (!since) return unexpected(std::move(since).error());
  auto day = read_calendar_date(*since);
  if (!day) return unexpected(fmt::format("日期格式无效：{}（需要 YYYY-MM-DD）", day.error()));
  return answer((*service)->sync_mailbox_since(*id, *day, sync_progress_sink(env)));
}

CommandOutcome cmd_sync_all_mailboxes(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  return answer((*service)->sync_all_mailboxes(sync_progress_sink(env)));
}

}  // namespace

void register_mailbox_commands(CommandTable& table) {
  using command_support::add_mailbox_io;
  using command_support::add_sync;
  add_sync(table, "cmd_add_mailbox_account", cmd_add_mailbox_account);
  add_sync(table, "cmd_update_mailbox_account", cmd_update_mailbox_account);
  add_sync(table, "cmd_toggle_mailbox_account", [](const CommandEnv& env) {
    return by_text<&Service::toggle_mailbox_account>(env, "id");
  });
  add_sync(table, "cmd_delete_mailbox_account", [](const CommandEnv& env) {
    return by_text<&Service::delete_mailbox_account>(env, "id");
  });
  add_sync(table, "cmd_clear_mailbox_cache",
           [](const CommandEnv& env) { return by_text<&Service::clear_mailbox_cache>(env, "id"); });
  add_sync(table, "cmd_first_scan_summary", cmd_first_scan_summary);
  // The manual scan is synchronous, but it syncs every account: it must not hold the command
  // thread while a server is slow.
  add_mailbox_io(table, "cmd_run_manual_scan", CommandKind::Sync, {}, cmd_run_manual_scan);
  add_mailbox_io(table, "cmd_sync_mailbox_account", CommandKind::Async, std::string(kSyncJoinText),
                 cmd_sync_mailbox_account);
  add_mailbox_io(table, "cmd_sync_mailbox_since", CommandKind::Async, std::string(kSyncJoinText),
                 cmd_sync_mailbox_since);
  add_mailbox_io(table, "cmd_sync_all_mailboxes", CommandKind::Async, std::string(kSyncJoinText),
                 cmd_sync_all_mailboxes);
}

}  // namespace tandrel::desktop
