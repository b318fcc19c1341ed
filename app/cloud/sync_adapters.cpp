#include "app/cloud/sync_adapters.h"

#include <fmt/format.h>

#include <limits>
#include <map>
#include <memory>
#include <set>

#include "app/cloud/cloud_held.h"
#include "app/cloud/sync_kind.h"
#include "core/pipeline/privacy_gate.h"
#include "core/reminder/backlog_notice.h"
#include "core/store/store.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

constexpr int64_t kNoLocalMs = std::numeric_limits<int64_t>::min();

// The common merge inputs of one pulled object.
struct MergeTimes {
  int64_t remote_ms = 0;
  std::optional<int64_t> deleted_ms;
};

MergeTimes merge_times(const JsonValue& object) {
  return MergeTimes{wire_i64(object, "updated_at_ms").value_or(0),
                    wire_i64(object, "deleted_at_ms")};
}

// The text under `key` read as the enum, or `fallback` when the member is absent or not text;
// a text naming no value is Decode with the reader's text.
template <class E>
SyncResult<E> wire_enum(const JsonValue& object, std::string_view key, E fallback) {
  auto text = wire_str(object, key);
  if (!text) return fallback;
  auto value = from_json_value<E>(JsonValue(std::move(*text)));
  if (!value) return unexpected(SyncError::Decode(value.error().to_string()));
  return *value;
}

template <class T>
SyncResult<std::vector<JsonValue>> collect_each(
    const CoreResult<std::vector<T>>& records,
    const std::function<SyncResult<JsonValue>(const T&)>& to_wire) {
  if (!records) return unexpected(sync_error_from_core(records.error()));
  std::vector<JsonValue> out;
  out.reserve(records->size());
  for (const T& record : *records) {
    auto wire = to_wire(record);
    if (!wire) return unexpected(std::move(wire).error());
    out.push_back(std::move(*wire));
  }
  return out;
}

// The gate over the rules as they are now; only its protect and block reading is used here.
SyncResult<PrivacyGate> reminder_gate(Store& store) {
  auto rules = store.list_mail_rules();
  if (!rules) return unexpected(sync_error_from_core(rules.error()));
  return PrivacyGate(std::move(*rules), MailPrivacyMode::Standard);
}

// The reminder's mail event, read once for its sync id and its protection; null when it is gone.
SyncResult<std::optional<MailEvent>> reminder_mail(Store& store, const ReminderTask& r) {
  auto event = store.get_mail_event(r.event_id);
  if (!event) return unexpected(sync_error_from_core(event.error()));
  return std::move(*event);
}

// Whether the reminder's mail is protected or blocked; false when the mail is gone.
bool of_closed_mail(const PrivacyGate& gate, const std::optional<MailEvent>& event) {
  return event && gate.protected_or_ignored(*event);
}

class RuleAdapter final : public SyncKindAdapter {
 public:
  SyncKind kind() const override { return SyncKind::Rule; }
  SyncResult<std::vector<JsonValue>> collect_local(Store& store) const override {
    return collect_local_rules(store);
  }
  SyncResult<void> apply_remote(Store& store, const JsonValue& object) const override {
    return apply_remote_rule(store, object);
  }
};

class ReminderAdapter final : public SyncKindAdapter {
 public:
  SyncKind kind() const override { return SyncKind::Reminder; }
  SyncResult<std::vector<JsonValue>> collect_local(Store& store) const override {
    return collect_local_reminders(store);
  }
  SyncResult<void> apply_remote(Store& store, const JsonValue& object) const override {
    return apply_remote_reminder(store, object);
  }
  std::unique_ptr<SyncMerge> start_merge() const override;
};

class MemoryAdapter final : public SyncKindAdapter {
 public:
  SyncKind kind() const override { return SyncKind::Memory; }
  SyncResult<std::vector<JsonValue>> collect_local(Store& store) const override {
    return collect_local_memory(store);
  }
  SyncResult<void> apply_remote(Store& store, const JsonValue& object) const override {
    return apply_remote_memory(store, object);
  }
};

class MailEventAdapter final : public SyncKindAdapter {
 public:
  SyncKind kind() const override { return SyncKind::MailEvent; }
  SyncResult<std::vector<JsonValue>> collect_local(Store& store) const override {
    return collect_mail_events(store);
  }
  // The summaries are write-only: nothing pulled for them is ever read.
  SyncResult<void> apply_remote(Store&, const JsonValue&) const override { return {}; }
};

}  // namespace

SyncResult<std::vector<JsonValue>> collect_local_rules(Store& store) {
  return collect_each<MailRule>(store.list_mail_rules(), rule_to_wire);
}

SyncResult<std::vector<JsonValue>> collect_local_reminders(Store& store) {
  auto gate = reminder_gate(store);
  if (!gate) return unexpected(std::move(gate).error());
  return collect_each<ReminderTask>(
      store.list_reminder_tasks(), [&](const ReminderTask& r) -> SyncResult<JsonValue> {
        auto event = reminder_mail(store, r);
        if (!event) return unexpected(std::move(event).error());
        auto wire = reminder_to_wire(r, *event ? &**event : nullptr);
        if (!wire) return wire;
        if (r.summary) {
          auto body = backlog_body_as_it_may_leave(store, *r.summary, [&](const MailEvent& mail) {
            return !gate->protected_or_ignored(mail);
          });
          if (!body) {
            return unexpected(sync_error_from_core(body.error()));
          }
          if (*body) {
            wire->set("body", std::move(**body));
          } else {
            // It names no mail that may leave.
            wire->set("title", sha256_hex(r.title));
            wire->set("body", sha256_hex(r.body));
          }
          return wire;
        }
        if (of_closed_mail(*gate, *event)) {
          // Such a reminder names the mail's sender and subject
          // ("来自 {sender} 的邮件").
          wire->set("title", sha256_hex(r.title));
          wire->set("body", sha256_hex(r.body));
        }
        return wire;
      });
}

SyncResult<std::vector<JsonValue>> collect_local_memory(Store& store) {
  auto items = store.list_memory_items();
  if (!items) return unexpected(sync_error_from_core(items.error()));
  std::vector<JsonValue> out;
  for (const MemoryItem& item : *items) {
    // What the user marked private or sensitive stays on this machine.
    if (item.sensitivity != MemorySensitivity::Normal) continue;
    auto wire = memory_to_wire(item);
    if (!wire) return unexpected(std::move(wire).error());
    out.push_back(std::move(*wire));
  }
  return out;
}

SyncResult<std::vector<JsonValue>> collect_mail_events(Store& store) {
  auto events = store.list_mail_events();
  if (!events) return unexpected(sync_error_from_core(events.error()));
  std::vector<JsonValue> out;
  for (const MailEvent& e : *events) {
    if (e.decision != MailDecision::Protected && e.decision != MailDecision::Important) continue;
    JsonValue::Object o;
    o.emplace("event_id", e.id);
    o.emplace("mailbox", e.mailbox_id);
    o.emplace("sender_hash", sha256_hex(e.sender));
    o.emplace("subject_hash", sha256_hex(e.subject));
    o.emplace("importance", e.decision == MailDecision::Protected ? "protected" : "high");
    o.emplace("occurred_at_ms", datetime_to_ms(e.received_at));
    o.emplace("updated_at_ms", datetime_to_ms(e.updated_at));
    out.emplace_back(std::move(o));
  }
  return out;
}

namespace {

// How far a rule keeps mail from the model while enabled: not at all, by protecting it (headers
// only), or by ignoring it (nothing), as rule evaluation ranks them.
enum class Guard { None, Protect, Ignore };

Guard guard_of(const MailRule& rule) {
  if (!rule.enabled) return Guard::None;
  if (rule.rule_type == RuleType::Block || rule.action == RuleAction::Skip) return Guard::Ignore;
  if (rule.rule_type == RuleType::Protect || rule.action == RuleAction::NotifyOnly) {
    return Guard::Protect;
  }
  return Guard::None;
}

std::string_view guard_name(Guard guard) { return guard == Guard::Ignore ? "忽略" : "保护"; }

// What the pulled version (none: a deletion) takes away from an enabled protect or ignore rule,
// as the line the user is asked about; none when it takes nothing away.
std::optional<std::string> weakening(const MailRule& local, const MailRule* pulled) {
  const Guard was = guard_of(local);
  if (was == Guard::None) return std::nullopt;
  const std::string name = shown_text(local.pattern);
  const std::string_view kind = guard_name(was);
  if (pulled == nullptr) return fmt::format("删除{}规则「{}」", kind, name);
  if (!pulled->enabled) return fmt::format("停用{}规则「{}」", kind, name);
  const Guard now = guard_of(*pulled);
  if (now < was) {
    return fmt::format("把{}规则「{}」改为{}规则", kind, name,
                       now == Guard::None ? std::string_view("允许") : guard_name(now));
  }
  if (pulled->effective_predicate() != local.effective_predicate()) {
    return fmt::format("改变{}规则「{}」的匹配条件", kind, name);
  }
  return std::nullopt;
}

// Whether the rule, while enabled, hands the mail it matches to the model with its body: a rule
// of an allowing type whose action is AI judgement or a task, as rule evaluation reads it.
bool opens_to_model(const MailRule& rule) {
  return rule.enabled && rule.rule_type != RuleType::Block && rule.rule_type != RuleType::Protect &&
         (rule.action == RuleAction::AiJudge || rule.action == RuleAction::CreateTask);
}

// What the pulled version adds to the mail that goes to the model (a new such rule, one switched
// on or turned into one, one that now matches other mail), as the line the user is asked about;
// none when it adds nothing. A new priority adds nothing: block and protect rules win over
// allowing ones whatever their priority.
std::optional<std::string> widening(const MailRule* local, const MailRule& pulled) {
  if (!opens_to_model(pulled)) return std::nullopt;
  if (local == nullptr) return fmt::format("新增允许规则「{}」", shown_text(pulled.pattern));
  const std::string name = shown_text(local->pattern);
  // An enabled rule that opened nothing was a protect or ignore rule, whose change weakening()
  // names; what is left is a rule that was switched off.
  if (!opens_to_model(*local)) return fmt::format("启用允许规则「{}」", name);
  if (pulled.effective_predicate() != local->effective_predicate()) {
    return fmt::format("改变允许规则「{}」的匹配条件", name);
  }
  return std::nullopt;
}

// What the pulled version hides from the user that was not hidden before (a new enabled ignore
// rule, one switched on or turned into one), as the line the user is asked about; none when it
// hides nothing new. Ignored mail raises no notification and sees no AI, so a rule the user did
// not make could silence whatever mail it matches. A hiding rule whose matching changes is
// weakening()'s.
std::optional<std::string> hiding(const MailRule* local, const MailRule& pulled) {
  if (guard_of(pulled) != Guard::Ignore) return std::nullopt;
  const std::string name = shown_text(pulled.pattern);
  if (local == nullptr) return fmt::format("新增忽略规则「{}」", name);
  const Guard was = guard_of(*local);
  if (was == Guard::Ignore) return std::nullopt;
  if (!local->enabled) return fmt::format("启用忽略规则「{}」", shown_text(local->pattern));
  return fmt::format("把{}规则「{}」改为忽略规则",
                     was == Guard::None ? std::string_view("允许") : guard_name(was),
                     shown_text(local->pattern));
}

}  // namespace

SyncResult<void> apply_remote_rule(Store& store, const JsonValue& object, CloudMerge merge) {
  auto rule_id = wire_str(object, "rule_id");
  if (!rule_id) return unexpected(SyncError::Decode("rule wire missing rule_id"));
  const MergeTimes times = merge_times(object);
  const bool approved = merge == CloudMerge::Approved;

  std::optional<SyncError> failure;
  // The payload as a whole rule under this rule_id; none with `failure` set when it is not one.
  const auto read_payload = [&]() -> std::optional<MailRule> {
    const JsonValue* payload = object.find("payload");
    if (payload == nullptr) {
      failure = SyncError::Decode("rule wire missing payload");
      return std::nullopt;
    }
    auto rule = MailRule::from_value(*payload);
    if (!rule) {
      failure = SyncError::Decode(rule.error().to_string());
      return std::nullopt;
    }
    // The payload is stored under its own id: one naming another rule would replace that rule
    // while the merge was judged against this one.
    if (rule->id != *rule_id) {
      failure = SyncError::Decode(
          fmt::format("rule wire payload id `{}` does not match rule_id `{}`", rule->id, *rule_id));
      return std::nullopt;
    }
    return std::move(*rule);
  };

  // Judged and written in one hold of the store: a toggle or edit made meanwhile is seen.
  bool found = false;
  std::optional<int64_t> settled_ms;  // the version the rule now stands at, when it moved
  std::optional<std::string> held;
  int64_t local_ms = 0;
  auto stored = store.modify_mail_rule(*rule_id, [&](MailRule& local) -> CoreResult<ChangeAction> {
    found = true;
    local_ms = datetime_to_ms(local.updated_at);
    if (times.deleted_ms) {
      if (local_ms >= *times.deleted_ms) return ChangeAction::Keep;
      if (!approved) held = weakening(local, nullptr);
      if (held) return ChangeAction::Keep;
      settled_ms = *times.deleted_ms;
      return ChangeAction::Delete;
    }
    if (times.remote_ms <= local_ms) return ChangeAction::Keep;
    auto pulled = read_payload();
    if (!pulled) return ChangeAction::Keep;
    if (!approved) held = weakening(local, &*pulled);
    if (!approved && !held) held = widening(&local, *pulled);
    if (!approved && !held) held = hiding(&local, *pulled);
    if (held) return ChangeAction::Keep;
    local = std::move(*pulled);
    settled_ms = times.remote_ms;
    return ChangeAction::Write;
  });
  if (!stored) return unexpected(sync_error_from_core(stored.error()));
  if (failure) return unexpected(std::move(*failure));
  if (held) {
    return hold_cloud_change(store, sync_kind_name(SyncKind::Rule), *rule_id,
                             times.deleted_ms.value_or(times.remote_ms), {std::move(*held)},
                             object);
  }
  if (!found) {
    // Nothing here to weaken: a deletion has nothing to delete, a new rule is created, unless it
    // would send mail to the model or hide mail from the user, which waits like a weakened rule.
    if (times.deleted_ms) return {};
    auto pulled = read_payload();
    if (!pulled) return unexpected(std::move(*failure));
    std::optional<std::string> asked;
    if (!approved) asked = widening(nullptr, *pulled);
    if (!approved && !asked) asked = hiding(nullptr, *pulled);
    if (asked) {
      return hold_cloud_change(store, sync_kind_name(SyncKind::Rule), *rule_id, times.remote_ms,
                               {std::move(*asked)}, object);
    }
    if (auto saved = store.upsert_mail_rule(*pulled); !saved) {
      return unexpected(sync_error_from_core(saved.error()));
    }
    settled_ms = times.remote_ms;
  }
  // A held version no newer than the rule as it now stands has nothing left to ask.
  return release_cloud_change(store, sync_kind_name(SyncKind::Rule), *rule_id,
                              settled_ms.value_or(local_ms));
}

SyncResult<void> apply_remote_memory(Store& store, const JsonValue& object, CloudMerge merge) {
  auto memory_id = wire_str(object, "memory_id");
  if (!memory_id) return unexpected(SyncError::Decode("memory wire missing memory_id"));
  const MergeTimes times = merge_times(object);
  const bool approved = merge == CloudMerge::Approved;

  if (times.deleted_ms) {
    // Judged and deleted in one hold of the store, so a local change made meanwhile is seen.
    bool deleted = false;
    auto done = store.modify_memory_item(*memory_id, [&](MemoryItem& item) {
      deleted = datetime_to_ms(item.updated_at) < *times.deleted_ms;
      return deleted ? ChangeAction::Delete : ChangeAction::Keep;
    });
    if (!done) return unexpected(sync_error_from_core(done.error()));
    if (!deleted) return {};
    return release_cloud_change(store, sync_kind_name(SyncKind::Memory), *memory_id,
                                *times.deleted_ms);
  }

  auto kind = wire_enum(object, "kind", MemoryKind::Preference);
  if (!kind) return unexpected(std::move(kind).error());
  auto scope = wire_enum(object, "scope", MemoryScope::Global);
  if (!scope) return unexpected(std::move(scope).error());
  auto status = wire_enum(object, "status", MemoryStatus::Active);
  if (!status) return unexpected(std::move(status).error());
  std::optional<std::string> scope_value = wire_str(object, "scope_value");
  if (scope_value && scope_value->empty()) scope_value.reset();
  std::optional<UtcTime> due_at;
  if (auto due = wire_i64(object, "due_at_ms")) due_at = ms_to_datetime(*due);
  const UtcTime updated_at = ms_to_datetime(times.remote_ms);
  const std::string title = wire_str(object, "title").value_or(std::string());
  const std::string summary = wire_str(object, "summary").value_or(std::string());

  const auto fill = [&](MemoryItem& item) {
    item.kind = *kind;
    item.title = title;
    item.summary = summary;
    item.scope = *scope;
    item.scope_value = scope_value;
    item.status = *status;
    item.due_at = due_at;
    item.updated_at = updated_at;
  };
  // Whether the pulled version puts text or reach before the model that the user has not
  // approved for this item.
  const auto reaches_model_anew = [&](const MemoryItem& item) {
    return item.kind != *kind || item.title != title || item.summary != summary ||
           item.scope != *scope || item.scope_value != scope_value ||
           (*status == MemoryStatus::Active && item.status != MemoryStatus::Active);
  };
  const std::string shown = shown_text(title.empty() ? *memory_id : title);

  bool found = false;
  bool held = false;
  bool written = false;
  int64_t local_ms = 0;
  auto changed = store.modify_memory_item(*memory_id, [&](MemoryItem& item) {
    found = true;
    local_ms = datetime_to_ms(item.updated_at);
    if (times.remote_ms <= local_ms) return ChangeAction::Keep;
    if (!approved && reaches_model_anew(item)) {
      held = true;
      return ChangeAction::Keep;
    }
    fill(item);
    written = true;
    return ChangeAction::Write;
  });
  if (!changed) return unexpected(sync_error_from_core(changed.error()));
  if (found) {
    if (held) {
      return hold_cloud_change(store, sync_kind_name(SyncKind::Memory), *memory_id, times.remote_ms,
                               {fmt::format("修改记忆「{}」", shown)}, object);
    }
    return release_cloud_change(store, sync_kind_name(SyncKind::Memory), *memory_id,
                                written ? times.remote_ms : local_ms);
  }
  if (!approved) {
    return hold_cloud_change(store, sync_kind_name(SyncKind::Memory), *memory_id, times.remote_ms,
                             {fmt::format("新增记忆「{}」", shown)}, object);
  }

  MemoryItem item;
  item.id = *memory_id;
  fill(item);
  item.sensitivity = MemorySensitivity::Normal;
  item.source_event_id.clear();
  item.source_event_ids.clear();
  item.source_run_id = "cloud-sync";
  item.confidence = 1.0f;
  item.approved_by_user = true;
  item.last_used_at.reset();
  item.created_at = updated_at;
  if (auto saved = store.insert_memory_item(item); !saved) {
    return unexpected(sync_error_from_core(saved.error()));
  }
  return release_cloud_change(store, sync_kind_name(SyncKind::Memory), *memory_id, times.remote_ms);
}

namespace {

// The reminders of one cycle, matched by sync id: the local reminders' sync ids are read once,
// at the first object, so a page costs one lookup per object instead of one per local reminder.
// Each match is judged and written against the reminder as stored, in one hold of the store, so
// a change made meanwhile (a reminder sent or snoozed) is seen and a newer one is never undone.
class ReminderMerge final : public SyncMerge {
 public:
  SyncResult<void> apply(Store& store, const JsonValue& object) override {
    auto reminder_id = wire_str(object, "reminder_id");
    if (!reminder_id) return unexpected(SyncError::Decode("reminder wire missing reminder_id"));
    if (!by_sync_id_) {
      auto indexed = index(store);
      if (!indexed) return unexpected(std::move(indexed).error());
    }
    const MergeTimes times = merge_times(object);
    const auto found = by_sync_id_->find(*reminder_id);
    // Reminders belong to mail of this machine: one known only to the cloud is not made here.
    if (found == by_sync_id_->end()) return {};

    std::optional<SyncError> failure;
    auto merged =
        store.modify_reminder_task(found->second, [&](ReminderTask& r) -> CoreResult<ChangeAction> {
          const int64_t local_ms = datetime_to_ms(r.updated_at);
          if (times.deleted_ms) {
            return local_ms < *times.deleted_ms ? ChangeAction::Delete : ChangeAction::Keep;
          }
          if (times.remote_ms <= local_ms) return ChangeAction::Keep;
          auto status = wire_enum(object, "status", r.status);
          if (!status) {
            failure = std::move(status).error();
            return ChangeAction::Keep;
          }
          // A reminder of protected or blocked mail keeps its own texts: the cloud holds only
          // their hashes.
          if (!closed_.contains(r.id)) {
            if (auto title = wire_str(object, "title")) r.title = std::move(*title);
            if (auto body = wire_str(object, "body")) r.body = std::move(*body);
          }
          r.status = *status;
          if (auto due = wire_i64(object, "due_at_ms")) r.scheduled_at = ms_to_datetime(*due);
          if (auto done = wire_i64(object, "completed_at_ms")) {
            r.sent_at = ms_to_datetime(*done);
          } else {
            r.sent_at.reset();
          }
          r.updated_at = ms_to_datetime(times.remote_ms);
          return ChangeAction::Write;
        });
    if (!merged) return unexpected(sync_error_from_core(merged.error()));
    if (failure) return unexpected(std::move(*failure));
    // Deleted, here or meanwhile: later objects with this sync id find nothing.
    if (!*merged) by_sync_id_->erase(found);
    return {};
  }

 private:
  // Of two reminders with one sync id the first in list order answers, as a search in list order
  // would find it.
  SyncResult<void> index(Store& store) {
    auto reminders = store.list_reminder_tasks();
    if (!reminders) return unexpected(sync_error_from_core(reminders.error()));
    auto gate = reminder_gate(store);
    if (!gate) return unexpected(std::move(gate).error());
    std::map<std::string, std::string, std::less<>> by_id;
    for (const ReminderTask& r : *reminders) {
      auto event = reminder_mail(store, r);
      if (!event) return unexpected(std::move(event).error());
      auto id = reminder_sync_id(r, *event ? &**event : nullptr);
      if (!id) return unexpected(std::move(id).error());
      if (of_closed_mail(*gate, *event)) closed_.insert(r.id);
      by_id.emplace(std::move(*id), r.id);
    }
    by_sync_id_ = std::move(by_id);
    return {};
  }

  // Sync id to the local reminder's id.
  std::optional<std::map<std::string, std::string, std::less<>>> by_sync_id_;
  // The local reminders of protected or blocked mail, as the rules stood at the first object.
  std::set<std::string, std::less<>> closed_;
};

}  // namespace

SyncResult<void> apply_remote_reminder(Store& store, const JsonValue& object) {
  ReminderMerge merge;
  return merge.apply(store, object);
}

std::unique_ptr<SyncMerge> ReminderAdapter::start_merge() const {
  return std::make_unique<ReminderMerge>();
}

const SyncKindAdapter& rule_sync_adapter() {
  static const RuleAdapter adapter;
  return adapter;
}
const SyncKindAdapter& reminder_sync_adapter() {
  static const ReminderAdapter adapter;
  return adapter;
}
const SyncKindAdapter& memory_sync_adapter() {
  static const MemoryAdapter adapter;
  return adapter;
}
const SyncKindAdapter& mail_event_sync_adapter() {
  static const MailEventAdapter adapter;
  return adapter;
}

const SyncKindAdapter& sync_adapter_for(SyncKind kind) {
  switch (kind) {
    case SyncKind::Rule:
      return rule_sync_adapter();
    case SyncKind::Reminder:
      return reminder_sync_adapter();
    case SyncKind::Memory:
      return memory_sync_adapter();
    default:
      return mail_event_sync_adapter();
  }
}

}  // namespace tandrel
