// Progress of a mailbox sync, stage by stage: every step of a sync (the sync driver, the IMAP
// connection, the IMAP fetching) reports through report_sync_stage, which adds the stage's Chinese
// label and hands one SyncProgressDto to the sink the caller of the sync passed down. Once the
// sync's intake has ended, after its last report, the sync says so once (MailChangedDto).
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/json.h"
#include "core/records/json_entry.h"
#include "core/records/mailbox_account.h"

namespace tandrel {

// The stages of a mailbox sync, in the order a sync reaches them: it ends with completed or
// failed. Skipped has its label but no sync reports it.
enum class MailboxSyncStage {
  Queued,
  Connecting,
  Tls,
  Authenticating,
  Identifying,
  OpeningInbox,
  Searching,
  Fetching,
  Processing,
  Completed,
  Failed,
  Skipped
};

template <>
struct EnumNames<MailboxSyncStage> {
  static constexpr std::string_view name = "MailboxSyncStage";
  static constexpr std::array<std::string_view, 12> names = {
      "queued",    "connecting", "tls",        "authenticating", "identifying", "opening_inbox",
      "searching", "fetching",   "processing", "completed",      "failed",      "skipped"};
};

// One report, also the payload of the page event "sync_progress" (camelCase keys).
struct SyncProgressDto {
  std::string mailbox_id;
  std::string mailbox_email;
  MailboxSyncStage stage = MailboxSyncStage::Queued;
  std::string label;
  std::optional<std::string> detail;  // written as null when absent
  bool done = false;                  // true on the last report of a sync
  bool ok = true;                     // false only on a failure report

  bool operator==(const SyncProgressDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(SyncProgressDto)
};

template <>
struct Fields<SyncProgressDto> {
  static constexpr std::string_view name = "SyncProgressDto";
  template <class T = SyncProgressDto>
  static inline const auto list = std::tuple{
      required("mailboxId", &T::mailbox_id),
      required("mailboxEmail", &T::mailbox_email),
      required("stage", &T::stage),
      required("label", &T::label),
      optional("detail", &T::detail),
      required("done", &T::done),
      required("ok", &T::ok),
  };
};
TANDREL_JSON_EXTERN_CODEC(SyncProgressDto);

// Receives each report by value, on the reporting step's thread, in the order of the reports.
using SyncProgressSink = std::function<void(SyncProgressDto)>;

// What ended a change of the stored mail: a mailbox sync's intake, an AI run over stored mail, or
// a notification's delivery (its bubble came on the screen or did not in time).
enum class MailChangeCause { Sync, AiRun, Delivery };

template <>
struct EnumNames<MailChangeCause> {
  static constexpr std::string_view name = "MailChangeCause";
  static constexpr std::array<std::string_view, 3> names = {"sync", "ai_run", "delivery"};
};

// The end of work that may have changed the stored mail; also the payload of the page event
// "mail_changed" (camelCase keys), the one event after which a page reads the mail again. After a
// sync, `mailbox_id` names the mailbox and `error` is the failure text of a sync that failed (its
// last report's detail), none after one that succeeded. After other work `mailbox_id` is empty and
// `error` none; after an AI run over one mail, `event_id` names it.
struct MailChangedDto {
  std::string mailbox_id;
  std::optional<std::string> error;  // written as null when absent
  MailChangeCause cause = MailChangeCause::Sync;
  std::optional<std::string> event_id;  // written as null when absent

  bool operator==(const MailChangedDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(MailChangedDto)
};

template <>
struct Fields<MailChangedDto> {
  static constexpr std::string_view name = "MailChangedDto";
  template <class T = MailChangedDto>
  static inline const auto list = std::tuple{
      required("mailboxId", &T::mailbox_id),
      optional("error", &T::error),
      required("cause", &T::cause),
      optional("eventId", &T::event_id),
  };
};
TANDREL_JSON_EXTERN_CODEC(MailChangedDto);

// Receives it by value on the sync's thread.
using MailChangedSink = std::function<void(MailChangedDto)>;

// Where one sync tells what it does: its stages, and the end of its intake; either may be empty
// (none told). A stage sink alone converts, for callers that follow only the stages.
struct SyncSinks {
  SyncSinks(SyncProgressSink stages = {}, MailChangedSink mail_changed = {})
      : stages(std::move(stages)), mail_changed(std::move(mail_changed)) {}

  SyncProgressSink stages;
  MailChangedSink mail_changed;
};

// A sink that drops every report (background work, body refetch, attachment fetch).
SyncProgressSink discarding_sync_sink();

// The label of a stage (connecting -> "连接服务器"); "同步中" for identifying, which has none of
// its own.
std::string_view sync_stage_label(MailboxSyncStage stage);

// Builds the report from the account's id and email, the stage, its label, the detail and the
// two flags, and calls the sink with it (an empty sink is skipped). Never fails.
void report_sync_stage(const SyncProgressSink& sink, const MailboxAccount& account,
                       MailboxSyncStage stage, std::optional<std::string> detail = std::nullopt,
                       bool done = false, bool ok = true);

}  // namespace tandrel
