// The whole-application snapshot the front end renders every screen from, built on each call by
// ViewService::build_snapshot (app/views/snapshot.cpp) from one read of each table but the mail,
// whose figures and rows it keeps between calls and moves by what changed
// (app/views/mail_views_cache.h). This header holds the snapshot's record, its primary account
// summary and the JSON form of a channel row.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/ai/ai_status.h"
#include "app/mail/mail_dtos.h"
#include "app/mail/sync_dtos.h"
#include "app/notify/channels.h"
#include "app/settings/settings_dto.h"
#include "app/views/dashboard_dtos.h"
#include "app/views/mail_feed.h"
#include "app/views/notify_history.h"
#include "app/views/rule_groups.h"
#include "app/wire/core_views.h"
#include "app/wire/rule_views.h"

namespace tandrel {

// A channel row as the page shows it.
template <>
struct Fields<ChannelEntry> {
  static constexpr std::string_view name = "ChannelDto";
  template <class T = ChannelEntry>
  static inline const auto list = std::tuple{
      required("id", &T::id),     required("icon", &T::icon),     required("title", &T::title),
      required("meta", &T::meta), required("status", &T::status), required("kind", &T::kind),
      required("on", &T::on),
  };
};
TANDREL_JSON_EXTERN_CODEC(ChannelEntry);

// The mailbox the header of the page names.
struct AccountDto {
  std::string email;
  MailProvider provider = MailProvider::Imap;
  MailboxStatus status = MailboxStatus::Paused;
  std::optional<UtcTime> last_seen;
  std::optional<std::string> display_name;

  // The first connected account of the list, else its first account, else the placeholder
  // "未连接邮箱" (imap, paused, no time, no name). Never fails.
  static AccountDto primary(const std::vector<MailboxAccount>& accounts);

  bool operator==(const AccountDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(AccountDto)
};

template <>
struct Fields<AccountDto> {
  static constexpr std::string_view name = "AccountDto";
  template <class T = AccountDto>
  static inline const auto list = std::tuple{
      required("email", &T::email),
      required("provider", &T::provider),
      required("status", &T::status),
      optional("lastSeen", &T::last_seen),
      optional("displayName", &T::display_name),
  };
};
TANDREL_JSON_EXTERN_CODEC(AccountDto);

// "{h}h {m}m" of the whole seconds from `started_at` to `now`; 0h 0m when `now` is earlier.
std::string uptime_text(UtcTime started_at, UtcTime now);

struct AppSnapshot {
  AccountDto account;
  std::vector<MailboxAccountDto> mailbox_accounts;
  AiUsageDto ai_usage;
  AiRuntimeStatusDto ai_runtime_status;
  FirstScanSummaryDto first_scan_summary;
  std::vector<RecentHarnessRunDto> recent_harness_runs;
  MemoryMetricsDto memory_metrics;
  StatsDto stats;
  DashboardOverviewDto dashboard_overview;
  std::vector<RuleCandidateDto> rule_candidates;
  // Every mail's row without its bodies (body_text and body_html none), the bulk of the text
  // the page reads again after every action; a view that shows a body reads that one row with
  // ViewService::get_decision. Written as the list of rows.
  DecisionRowFeed decisions;
  std::vector<RuleGroupDto> rule_groups;
  MemoryOverviewDto memory;
  std::vector<ChannelEntry> channels;
  std::vector<NotifyHistoryItemDto> notify_history;
  std::vector<AuditEntryDto> audit;
  SettingsDto settings;
  bool cloud_on = false;
  std::string uptime;
  std::string version;
  std::vector<ThreadLineDto> thread_lines;
  std::vector<DecisionItemDto> decision_items;
  std::vector<OutgoingMessageDto> outgoing_messages;
  std::vector<FocusProjectDto> focus_projects;
  std::vector<AgentAskDto> agent_asks;
  std::vector<UserAssignmentDto> user_assignments;
  std::vector<AssignmentCandidateDto> assignment_candidates;
  std::optional<ChatSessionDto> active_chat_session;
  // The settings-load failure of this run (LiveSettings::settings_load_issue), null without one.
  std::optional<std::string> settings_load_issue;
  // While the stored settings cannot be read, the notice the page shows as a banner until they
  // load (SettingsService::settings_unreadable_notice); none otherwise.
  std::optional<std::string> settings_unreadable;

  // The compact JSON object of the 30 values in the order above (camelCase keys, an absent chat
  // session, settings issue or unreadable notice as null). Fails only when a value's own writer
  // fails, or the drain's reader is gone. With a drain the mail rows leave through it as they are
  // written (JsonWriter::drain_to) and the text answered is what is left after them.
  JsonResult<std::string> to_json(const JsonDrain* drain = nullptr) const;
  // The same object into `w`, with only the mail rows at these positions of the feed when given
  // (app/views/snapshot_update.h); a failed value's writer marks `w` as failed. With `digests`
  // (the feed's size of them), the written rows' digests are made as they are written
  // (DecisionRowFeed::write_rows); they are cleared when one cannot be made.
  void write(JsonWriter& w, const std::vector<uint32_t>* rows,
             std::vector<DecisionRowFeed::RowDigest>* digests = nullptr) const;
  // A little more than the bytes write() writes, for the buffer it is written into.
  size_t estimated_json_bytes(const std::vector<uint32_t>* rows) const;
};

}  // namespace tandrel
