/*
 * Runs one sync cycle for a kind and converts local records to and from their wire form.
 * sync_kind_cycle collects the local objects through the adapter, pushes them in batches, then
 * pulls pages from the stored cursor, checks each with check_pull_page and hands its objects to
 * one SyncMerge. The cursor is stored only after the pulled pages are merged, so a cycle that
 * fails midway starts again from the old one. The to-wire functions give reminders an id derived
 * from their mail, and the wire readers treat a missing field and an unusable one alike.
 */
#include "app/cloud/sync_engine.h"

#include <fmt/format.h>

#include <limits>

#include "app/cloud/sync_client.h"
#include "core/store/store.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

// 0000-01-01T00:00:00Z and 10000-01-01T00:00:00Z in epoch milliseconds: the span every stored
// time can be written and read back in.
constexpr int64_t kFirstMs = -62'167'219'200'000;
// Exclusive bound: 253'402'300'799'999, the last millisecond of year 9999, is still accepted.
constexpr int64_t kEndMs = 253'402'300'800'000;

// These texts go out as the wire "kind" of a rule, so changing one changes what the service
// receives. SenderDomain is written as one word without a separator.
std::string_view rule_kind_text(RuleType type) {
  switch (type) {
    case RuleType::Allow:
      return "allow";
    case RuleType::Block:
      return "block";
    case RuleType::Protect:
      return "protect";
    case RuleType::Keyword:
      return "keyword";
    case RuleType::SenderDomain:
      return "senderdomain";
    case RuleType::Mailbox:
      return "mailbox";
  }
  return "allow";
}

// The JSON string value of a plain enum.
template <class E>
SyncResult<JsonValue> enum_text(E value) {
  // A value whose JSON form is not a string becomes a Decode error, which lets callers dereference
  // as_string() on the result without a check.
  JsonValue v = to_json_value(value);
  if (!v.is_string()) return unexpected(SyncError::Decode("enum not a string"));
  return v;
}

}  // namespace

// Adds in 64 bits so the sum can be compared before narrowing: 4294967290 + 10 gives 4294967295
// instead of wrapping round to 4.
uint32_t add_count_saturating(uint32_t total, uint64_t more) {
  const uint64_t sum = static_cast<uint64_t>(total) + more;
  return sum > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                    : static_cast<uint32_t>(sum);
}

int64_t datetime_to_ms(UtcTime t) { return t.unix_millis(); }

// A time outside the span gives a default-constructed UtcTime, not an error, so the caller cannot
// tell from the result that the input was out of range.
UtcTime ms_to_datetime(int64_t ms) {
  if (ms < kFirstMs || ms >= kEndMs) return UtcTime{};
  return UtcTime::from_unix_millis(ms);
}

std::optional<int64_t> wire_i64(const JsonValue& object, std::string_view key) {
  const JsonValue* v = object.find(key);
  if (v == nullptr) return std::nullopt;
  if (const int64_t* i = v->as_i64()) return *i;
  // A number held as unsigned is taken up to 9223372036854775807; one more has no int64_t form and
  // reads as absent rather than turning negative.
  if (const uint64_t* u = v->as_u64()) {
    if (*u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return static_cast<int64_t>(*u);
    }
  }
  return std::nullopt;
}

// A value of another type reads as absent, while an empty string is returned as present.
std::optional<std::string> wire_str(const JsonValue& object, std::string_view key) {
  const JsonValue* v = object.find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return *v->as_string();
}

SyncError sync_error_from_core(const CoreError& e) { return SyncError::Storage(e.to_string()); }

SyncResult<JsonValue> rule_to_wire(const MailRule& rule) {
  // The payload is the rule's own stored form; a rule that cannot be written is not sent.
  if (auto text = rule.to_json(); !text) {
    return unexpected(SyncError::Decode(text.error().to_string()));
  }
  JsonValue::Object o;
  o.emplace("rule_id", rule.id);
  o.emplace("kind", rule_kind_text(rule.rule_type));
  o.emplace("payload", rule.to_json_value());
  o.emplace("enabled", rule.enabled);
  o.emplace("updated_at_ms", datetime_to_ms(rule.updated_at));
  return JsonValue(std::move(o));
}

// Does no filtering by sensitivity: keeping private and sensitive items back is the work of
// collect_local_memory. An absent scope value is sent as an empty string, so the two look the same
// on the wire, whereas an absent due time leaves its key out.
SyncResult<JsonValue> memory_to_wire(const MemoryItem& item) {
  auto kind = enum_text(item.kind);
  if (!kind) return unexpected(std::move(kind).error());
  auto scope = enum_text(item.scope);
  if (!scope) return unexpected(std::move(scope).error());
  auto status = enum_text(item.status);
  if (!status) return unexpected(std::move(status).error());
  JsonValue::Object o;
  o.emplace("memory_id", item.id);
  o.emplace("kind", std::move(*kind));
  o.emplace("title", item.title);
  o.emplace("summary", item.summary);
  o.emplace("scope", std::move(*scope));
  o.emplace("scope_value", item.scope_value.value_or(std::string()));
  o.emplace("status", std::move(*status));
  o.emplace("updated_at_ms", datetime_to_ms(item.updated_at));
  if (item.due_at) o.emplace("due_at_ms", datetime_to_ms(*item.due_at));
  return JsonValue(std::move(o));
}

// Derives the id from the mail instead of the local record, so reminders with the same message id,
// channel and notice kind get the same id. For message id "m1" and a channel text "c" the hashed
// key is "mid:m1|c"; without a message id, mailbox "b" and uid 7 give "uid:b:7|c". With no event
// the local id is used unhashed. Changing the key's format would cut existing cloud reminders off
// from their local ones.
SyncResult<std::string> reminder_sync_id(const ReminderTask& reminder, const MailEvent* event) {
  auto channel = enum_text(reminder.channel);
  if (!channel) return unexpected(std::move(channel).error());
  if (event == nullptr) return reminder.id;
  const MailEvent& e = *event;
  const std::string source = e.message_id && !e.message_id->empty()
                                 ? fmt::format("mid:{}", *e.message_id)
                                 : fmt::format("uid:{}:{}", e.mailbox_id, e.message_uid);
  std::string key = fmt::format("{}|{}", source, *channel->as_string());
  // The mail's own reminder keeps the id it has always had; its other notices stand beside it.
  if (reminder.notice_kind() != ReminderNotice::Mail) {
    key += fmt::format("|{}", enum_name(reminder.notice_kind()));
  }
  return "rmd-" + sha256_hex(key);
}

SyncResult<std::string> reminder_sync_id(Store& store, const ReminderTask& reminder) {
  auto event = store.get_mail_event(reminder.event_id);
  if (!event) return unexpected(sync_error_from_core(event.error()));
  return reminder_sync_id(reminder, *event ? &**event : nullptr);
}

SyncResult<JsonValue> reminder_to_wire(Store& store, const ReminderTask& reminder) {
  auto event = store.get_mail_event(reminder.event_id);
  if (!event) return unexpected(sync_error_from_core(event.error()));
  // The pointer refers into the local `event`, which outlives the call; a reminder whose mail is
  // not found passes null and so goes up under its own id.
  return reminder_to_wire(reminder, *event ? &**event : nullptr);
}

// Title and body are written as the given reminder holds them; nothing is hashed here, so a caller
// that must hide them has to replace them first. completed_at_ms is present only once the reminder
// has a sent time.
SyncResult<JsonValue> reminder_to_wire(const ReminderTask& reminder, const MailEvent* event) {
  auto id = reminder_sync_id(reminder, event);
  if (!id) return unexpected(std::move(id).error());
  auto status = enum_text(reminder.status);
  if (!status) return unexpected(std::move(status).error());
  JsonValue::Object o;
  o.emplace("reminder_id", std::move(*id));
  o.emplace("title", reminder.title);
  o.emplace("body", reminder.body);
  o.emplace("due_at_ms", datetime_to_ms(reminder.scheduled_at));
  o.emplace("status", std::move(*status));
  o.emplace("updated_at_ms", datetime_to_ms(reminder.updated_at));
  if (reminder.sent_at) o.emplace("completed_at_ms", datetime_to_ms(*reminder.sent_at));
  return JsonValue(std::move(o));
}

SyncResult<SyncKindReport> sync_kind_cycle(const SyncContext& context,
                                           const SyncKindAdapter& adapter) {
  const SyncKind kind = adapter.kind();
  SyncKindReport report;
  report.kind = kind;
  if (!context.enabled.contains(kind)) {
    report.skipped = true;
    return report;
  }

  // The local objects are collected before anything is pulled, so changes merged later in this
  // cycle are not part of this push.
  auto items = adapter.collect_local(context.store);
  if (!items) return unexpected(std::move(items).error());
  // With a batch size of 100, 250 objects would go up as 100, 100 and 50; with no objects, no push
  // request is made. A failed batch ends the cycle before the pull, though earlier batches have
  // already been sent.
  for (size_t from = 0; from < items->size(); from += kSyncBatchSize) {
    const size_t to = std::min(items->size(), from + kSyncBatchSize);
    const std::vector<JsonValue> batch(items->begin() + static_cast<ptrdiff_t>(from),
                                       items->begin() + static_cast<ptrdiff_t>(to));
    auto accepted = context.remote.push(kind, batch);
    if (!accepted) return unexpected(std::move(accepted).error());
    // A service that claims more than it was sent cannot push the count past its width.
    report.pushed = add_count_saturating(report.pushed, *accepted);
  }

  const std::string name(sync_kind_name(kind));
  auto stored = context.store.get_sync_pull_cursor(name);
  if (!stored) return unexpected(sync_error_from_core(stored.error()));
  int64_t cursor = *stored;
  // One merge serves all pages of the cycle, so an adapter can read local data once and reuse it
  // for every object.
  const std::unique_ptr<SyncMerge> merge = adapter.start_merge();
  // Captures by reference, so it stores the cursor as it stands when called. A push time is passed
  // only if the service accepted at least one object.
  const auto save = [&]() -> SyncResult<void> {
    const UtcTime now = now_utc();
    const std::optional<int64_t> last_push =
        report.pushed != 0 ? std::optional<int64_t>(datetime_to_ms(now)) : std::nullopt;
    if (auto saved = context.store.upsert_sync_state(name, cursor, last_push, now); !saved) {
      return unexpected(sync_error_from_core(saved.error()));
    }
    return {};
  };
  for (uint32_t pages = 0;; ++pages) {
    // Tested before the request, so exactly kSyncMaxPullPages pages are merged, and the error
    // arises only when the last of them was full. The cursor is saved first; without that, the
    // next run would pull the same pages and stop at the same place.
    if (pages == kSyncMaxPullPages) {
      // What was pulled stays, and the next run goes on from here.
      if (auto saved = save(); !saved) return unexpected(std::move(saved).error());
      return unexpected(pull_page_limit_error(kind));
    }
    auto page = context.remote.pull(kind, cursor, kSyncBatchSize);
    if (!page) return unexpected(std::move(page).error());
    // The page is checked before any of its objects is merged, so a refused page leaves the local
    // records untouched.
    if (auto checked = check_pull_page(kind, cursor, kSyncBatchSize, *page); !checked) {
      return unexpected(std::move(checked).error());
    }
    for (const JsonValue& object : page->items) {
      // An object that fails ends the cycle without saving the cursor. Objects merged before it
      // stay merged and are pulled again next time, which relies on a repeated merge changing
      // nothing.
      if (auto applied = merge->apply(context.store, object); !applied) {
        return unexpected(std::move(applied).error());
      }
    }
    const size_t count = page->items.size();
    report.pulled = add_count_saturating(report.pulled, count);
    cursor = page->next_cursor;
    // A short page means nothing is left to pull. When the total is an exact multiple of the batch
    // size, one more request brings an empty page that ends the loop.
    if (count < kSyncBatchSize) break;
  }
  if (auto saved = save(); !saved) return unexpected(std::move(saved).error());
  return report;
}

SyncResult<void> check_pull_page(SyncKind kind, int64_t since, uint32_t limit,
                                 const PullPage& page) {
  if (page.items.size() > limit) {
    return unexpected(
        SyncError::Transport(fmt::format("pull page of {} holds {} objects, more than the {} asked",
                                         sync_kind_name(kind), page.items.size(), limit)));
  }
  // A full page is followed by another request with its cursor: one that stood still or went
  // back would bring the same pages again, for ever.
  const bool full = page.items.size() == limit;
  // Asked after 500 with a limit of 100, a page of 40 objects may answer with cursor 500, but a
  // full page of 100 must answer with at least 501. A cursor of 499 is refused whatever the page
  // holds.
  if (page.next_cursor < since || (full && page.next_cursor == since)) {
    return unexpected(SyncError::Transport(
        fmt::format("pull cursor of {} did not move forward: asked after {}, got {}",
                    sync_kind_name(kind), since, page.next_cursor)));
  }
  return {};
}

SyncError pull_page_limit_error(SyncKind kind) {
  return SyncError::Transport(
      fmt::format("pull of {} stopped after {} pages; the rest follows in the next run",
                  sync_kind_name(kind), kSyncMaxPullPages));
}

namespace {

// The merge for adapters that need nothing kept between objects: each one goes straight to
// apply_remote. It holds a reference, so the adapter must outlive it.
class ForwardingMerge final : public SyncMerge {
 public:
  explicit ForwardingMerge(const SyncKindAdapter& adapter) : adapter_(adapter) {}
  SyncResult<void> apply(Store& store, const JsonValue& object) override {
    return adapter_.apply_remote(store, object);
  }

 private:
  const SyncKindAdapter& adapter_;
};

}  // namespace

// The default for a kind; an adapter that wants to keep data across a cycle overrides this and
// returns its own SyncMerge.
std::unique_ptr<SyncMerge> SyncKindAdapter::start_merge() const {
  return std::make_unique<ForwardingMerge>(*this);
}

}  // namespace tandrel
