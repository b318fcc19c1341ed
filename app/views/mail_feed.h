// The mail feed as the front end shows it: one row per mail event, joined with its account, its
// reminders and its memory, made from record lists the caller has already read. Nothing here
// reads the store, takes a lock or fails; every clock text is in the user's local time. The
// activity timeline is in app/wire/activity_rows.h, the rule groups in app/views/rule_groups.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/views/memory_overview.h"
#include "app/views/row_digest_list.h"
#include "core/json/json.h"
#include "core/records/json_entry.h"
#include "core/records/mail_event.h"
#include "core/records/mail_rule.h"
#include "core/time/utc_time.h"

namespace tandrel {

struct AuditLog;
struct MailboxAccount;
struct ReminderTask;

// What the feed says the mail deserves; `reminder` is never produced by the feed.
enum class DecisionVerdict { Important, Reminder, Low, None };

template <>
struct EnumNames<DecisionVerdict> {
  static constexpr std::string_view name = "DecisionVerdict";
  static constexpr std::array<std::string_view, 4> names = {"important", "reminder", "low", "none"};
};

// An attachment of a mail without its content: the attachment's record under camelCase keys.
struct AttachmentMetadataDto : MailAttachment {
  static AttachmentMetadataDto from_record(const MailAttachment& attachment) {
    return {attachment};
  }

  bool operator==(const AttachmentMetadataDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(AttachmentMetadataDto)
};

template <>
struct Fields<AttachmentMetadataDto> : CamelCaseView<MailAttachment> {
  static constexpr std::string_view name = "AttachmentMetadataDto";
};
TANDREL_JSON_EXTERN_CODEC(AttachmentMetadataDto);

// One mail event as a row of the feed.
struct DecisionRowDto {
  std::string id;
  std::string mailbox_id;
  std::string mailbox_email;
  UtcTime received_at;
  UtcTime created_at;
  std::string time;  // received_at as "%H:%M" in local time
  std::string from;
  std::string from_name;
  std::string subject;
  RuleResult rule = RuleResult::Allow;
  std::string rule_src;
  DecisionVerdict verdict = DecisionVerdict::None;
  std::vector<std::string> notified;
  std::optional<std::string> protected_note;
  std::optional<std::string> block_note;
  std::optional<std::string> ai_summary;
  std::vector<TodoDto> ai_todos;
  std::optional<std::string> ai_memory;
  std::optional<std::string> preview;
  std::optional<std::string> body_text;
  std::optional<std::string> body_html;
  std::vector<std::string> recipients_to;
  std::vector<std::string> recipients_cc;
  std::vector<AttachmentMetadataDto> body_attachments;
  // What the body does not show whole (cut to its budget, too large to download, parts not
  // listed), for the reader; shown with the body.
  std::vector<std::string> body_notes;
  std::vector<std::string> used_memory_ids;
  std::vector<std::string> used_memory;
  bool ai_processed = false;
  // The mail still awaits AI processing (awaits_ai_processing): false once the AI processed it,
  // and for mail whose decision a rule gave (ignored, protected, notify-only), which stands.
  bool ai_pending = false;
  std::optional<UtcTime> ai_processed_at;
  std::optional<std::string> ai_tier_used;
  std::optional<std::string> ai_model_used;
  std::optional<std::string> ai_degraded_from_tier;
  std::optional<std::string> ai_degrade_reason;
  // The automatic AI passes gave up on the mail after repeated failures; only the user's
  // request processes it again.
  bool ai_failed = false;
  // Why its last AI pass failed, while the mail still awaits AI processing.
  std::optional<std::string> ai_error;
  // The rule that matched the mail when it came in (its rule hit), whatever the AI later wrote
  // as the reason of its decision; none when no rule matched.
  std::optional<std::string> matched_rule_id;

  bool operator==(const DecisionRowDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(DecisionRowDto)
};

template <>
struct Fields<DecisionRowDto> {
  static constexpr std::string_view name = "DecisionRowDto";
  template <class T = DecisionRowDto>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      required("mailboxId", &T::mailbox_id),
      required("mailboxEmail", &T::mailbox_email),
      required("receivedAt", &T::received_at),
      required("createdAt", &T::created_at),
      required("time", &T::time),
      required("from", &T::from),
      required("fromName", &T::from_name),
      required("subject", &T::subject),
      required("rule", &T::rule),
      required("ruleSrc", &T::rule_src),
      required("verdict", &T::verdict),
      required("notified", &T::notified),
      optional("protectedNote", &T::protected_note),
      optional("blockNote", &T::block_note),
      optional("aiSummary", &T::ai_summary),
      required("aiTodos", &T::ai_todos),
      optional("aiMemory", &T::ai_memory),
      optional("preview", &T::preview),
      optional("bodyText", &T::body_text),
      optional("bodyHtml", &T::body_html),
      required("recipientsTo", &T::recipients_to),
      required("recipientsCc", &T::recipients_cc),
      required("bodyAttachments", &T::body_attachments),
      required("bodyNotes", &T::body_notes),
      required("usedMemoryIds", &T::used_memory_ids),
      required("usedMemory", &T::used_memory),
      required("aiProcessed", &T::ai_processed),
      required("aiPending", &T::ai_pending),
      optional("aiProcessedAt", &T::ai_processed_at),
      optional("aiTierUsed", &T::ai_tier_used),
      optional("aiModelUsed", &T::ai_model_used),
      optional("aiDegradedFromTier", &T::ai_degraded_from_tier),
      optional("aiDegradeReason", &T::ai_degrade_reason),
      required("aiFailed", &T::ai_failed),
      optional("aiError", &T::ai_error),
      optional("matchedRuleId", &T::matched_rule_id),
  };
};
TANDREL_JSON_EXTERN_CODEC(DecisionRowDto);

// One row per mail event, newest received first (stable for equal times), each joined with the
// first account of its mailbox ("未知邮箱" without one), its reminders and its related memory
// items (source_event_id or source_event_ids naming it) in list order, the used memory of the
// first classification audit entry of the event that lists them, and the rule of its first rule
// hit in the list. The events are taken over so their bodies move into the rows. Linear in the
// sizes of the lists. Never fails.
std::vector<DecisionRowDto> build_decision_rows(std::vector<MailEvent> events,
                                                const std::vector<MailboxAccount>& accounts,
                                                const std::vector<ReminderTask>& reminders,
                                                const std::vector<MemoryItem>& memory_items,
                                                const std::vector<AuditLog>& audit_entries,
                                                const std::vector<RuleHitEvent>& rule_hits = {});

// Where the digests of every row of a feed go once an answer that writes every row has made
// them, for whoever keeps the feed's rows between reads (app/views/mail_views_cache.h). Safe to
// use from several threads.
class RowDigestsSlot {
 public:
  using RowDigest = RowDigestList::RowDigest;
  void put(std::shared_ptr<const RowDigestList> digests);
  std::shared_ptr<const RowDigestList> get() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const RowDigestList> digests_;
};

// The same rows for the snapshot, without body_text (an event without a preview kept its text,
// which becomes the row's preview), each made from its event only as the snapshot's text is
// written: the rows are never all held at once beside the events (a row is about a kilobyte,
// most of it empty members). The feed keeps the events and the joined lists; a copy shares them.
class DecisionRowFeed {
 public:
  // What a row's written JSON is known by: the first 16 bytes of its SHA-256, so that two rows
  // with one digest are the same text.
  using RowDigest = RowDigestsSlot::RowDigest;

  // No rows.
  DecisionRowFeed();
  DecisionRowFeed(std::vector<MailEvent> events, std::vector<MailboxAccount> accounts,
                  std::vector<ReminderTask> reminders, std::vector<MemoryItem> memory_items,
                  std::vector<AuditLog> audit_entries, std::vector<RuleHitEvent> rule_hits = {});
  // The rows of events already in the feed's order (newest received first, those received at
  // one time in the store's order), held alive by `keep` and never changed while this feed or a
  // copy holds the list.
  DecisionRowFeed(std::shared_ptr<const void> keep,
                  std::shared_ptr<const std::vector<const MailEvent*>> ordered,
                  std::vector<MailboxAccount> accounts, std::vector<ReminderTask> reminders,
                  std::vector<MemoryItem> memory_items, std::vector<AuditLog> audit_entries,
                  std::vector<RuleHitEvent> rule_hits = {});

  size_t size() const;
  // The event of the row at a position of the feed's order.
  const MailEvent& event(size_t position) const;
  // Every row, in the feed's order.
  std::vector<DecisionRowDto> rows() const;
  // The JSON array of the rows, as Codec<std::vector<DecisionRowDto>> writes them; one row is
  // held at a time.
  void write(JsonWriter& w) const;

  // The JSON array of the rows at these positions of the feed's order, in the order given (each
  // below size()), written as write() writes each row. With `digests` (size() of them), each
  // written row's digest is put at its position as its text is written, so that an answer that
  // writes out every row need not write them twice; false when libcrypto could not make one
  // (the rows are still written).
  bool write_rows(JsonWriter& w, std::span<const uint32_t> positions,
                  std::vector<RowDigest>* digests = nullptr) const;
  // The digest of each row as write() writes it, in the feed's order: the digests the feed was
  // given, else made now; none when libcrypto cannot make one.
  std::optional<std::vector<RowDigest>> row_digests() const;
  // The digest of the row at positions[i] put at digests[i] (as many as positions), made now;
  // false when libcrypto could not make one.
  bool digest_rows(std::span<const uint32_t> positions, std::span<RowDigest> digests) const;

  // Every row's digest when the feed was given them (what keeps its rows between reads knows
  // them), else none; given ones must be those row_digests() would make.
  const std::shared_ptr<const RowDigestList>& known_digests() const { return known_; }
  void set_known_digests(std::shared_ptr<const RowDigestList> digests);
  // Where an answer that made every row's digest leaves them (none: nowhere).
  const std::shared_ptr<RowDigestsSlot>& digests_slot() const { return slot_; }
  void set_digests_slot(std::shared_ptr<RowDigestsSlot> slot) { slot_ = std::move(slot); }

  // What the rows are joined with besides their events, for one that keeps the rows between
  // reads and digests again only those whose joins changed: the e-mail shown for each mailbox
  // that has an account, and for each event that a reminder, a related memory item, a used
  // memory's audit entry or a rule hit names, the text of what they give its row (the same text
  // exactly when they give the same). An event named by none shows what no join gives.
  std::vector<std::pair<std::string, std::string>> mailbox_emails() const;
  std::vector<std::pair<std::string_view, std::string>> joined_texts() const;

 private:
  // The JSON array of the rows at feed positions position(0) ... position(count - 1), written
  // in shares side by side (see write_rows for `digests`).
  template <class Position>
  bool write_in_shares(JsonWriter& w, size_t count, const Position& position,
                       std::vector<RowDigest>* digests) const;

  struct Data;
  std::shared_ptr<const Data> data_;
  std::shared_ptr<const RowDigestList> known_;
  std::shared_ptr<RowDigestsSlot> slot_;
};

// The shown source of the event's decision: "规则 {id}" for a trimmed reason "matched rule {id}",
// "未匹配规则" for "no allow rule matched", "未发现重要信号" for "未发现重要性信号", any other
// non-blank reason trimmed; without one the privacy level's label ("S3 邮件头", ...).
std::string decision_rule_source(const MailEvent& event);

}  // namespace tandrel
