#include "app/cloud/sync_adapters.h"

#include <fmt/format.h>

#include <limits>

#include "core/pipeline/privacy_gate.h"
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

// Whether the reminder's mail is protected or blocked; false when the mail is gone.
SyncResult<bool> of_closed_mail(Store& store, const PrivacyGate& gate, const ReminderTask& r) {
  auto event = store.get_mail_event(r.event_id);
  if (!event) return unexpected(sync_error_from_core(event.error()));
  return *event && gate.protected_or_ignored(**event);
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
  return collect_each<ReminderTask>(store.list_reminder_tasks(),
                                    [&](const ReminderTask& r) -> SyncResult<JsonValue> {
                                      auto wire = reminder_to_wire(store, r);
                                      if (!wire) return wire;
                                      auto closed = of_closed_mail(store, *gate, r);
                                      if (!closed) return unexpected(std::move(closed).error());
                                      if (*closed) {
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

SyncResult<void> apply_remote_rule(Store& store, const JsonValue& object) {
  auto rule_id = wire_str(object, "rule_id");
  if (!rule_id) return unexpected(SyncError::Decode("rule wire missing rule_id"));
  const MergeTimes times = merge_times(object);
  auto local = store.get_mail_rule(*rule_id);
  if (!local) return unexpected(sync_error_from_core(local.error()));
  const int64_t local_ms = *local ? datetime_to_ms((*local)->updated_at) : kNoLocalMs;

  if (times.deleted_ms) {
    if (*local && local_ms < *times.deleted_ms) {
      if (auto d = store.delete_mail_rule(*rule_id); !d) {
        return unexpected(sync_error_from_core(d.error()));
      }
    }
    return {};
  }
  if (times.remote_ms <= local_ms) return {};

  const JsonValue* payload = object.find("payload");
  if (payload == nullptr) return unexpected(SyncError::Decode("rule wire missing payload"));
  auto rule = MailRule::from_value(*payload);
  if (!rule) return unexpected(SyncError::Decode(rule.error().to_string()));
  // The payload is stored under its own id: one naming another rule would replace that rule
  // while the merge was judged against this one.
  if (rule->id != *rule_id) {
    return unexpected(SyncError::Decode(
        fmt::format("rule wire payload id `{}` does not match rule_id `{}`", rule->id, *rule_id)));
  }
  if (auto saved = store.upsert_mail_rule(*rule); !saved) {
    return unexpected(sync_error_from_core(saved.error()));
  }
  return {};
}

SyncResult<void> apply_remote_memory(Store& store, const JsonValue& object) {
  auto memory_id = wire_str(object, "memory_id");
  if (!memory_id) return unexpected(SyncError::Decode("memory wire missing memory_id"));
  const MergeTimes times = merge_times(object);

  if (times.deleted_ms) {
    // Judged and deleted in one hold of the store, so a local change made meanwhile is seen.
    auto done = store.modify_memory_item(*memory_id, [&](MemoryItem& item) {
      return datetime_to_ms(item.updated_at) < *times.deleted_ms ? ChangeAction::Delete
                                                                 : ChangeAction::Keep;
    });
    if (!done) return unexpected(sync_error_from_core(done.error()));
    return {};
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
  auto changed = store.modify_memory_item(*memory_id, [&](MemoryItem& item) {
    if (times.remote_ms <= datetime_to_ms(item.updated_at)) return ChangeAction::Keep;
    fill(item);
    return ChangeAction::Write;
  });
  if (!changed) return unexpected(sync_error_from_core(changed.error()));
  if (*changed) return {};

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
  return {};
}

SyncResult<void> apply_remote_reminder(Store& store, const JsonValue& object) {
  auto reminder_id = wire_str(object, "reminder_id");
  if (!reminder_id) return unexpected(SyncError::Decode("reminder wire missing reminder_id"));
  const MergeTimes times = merge_times(object);
  auto reminders = store.list_reminder_tasks();
  if (!reminders) return unexpected(sync_error_from_core(reminders.error()));

  std::optional<ReminderTask> match;
  for (const ReminderTask& r : *reminders) {
    auto id = reminder_sync_id(store, r);
    if (!id) return unexpected(std::move(id).error());
    if (*id == *reminder_id) {
      match = r;
      break;
    }
  }
  // Reminders belong to mail of this machine: one known only to the cloud is not made here.
  if (!match) return {};
  const int64_t local_ms = datetime_to_ms(match->updated_at);

  if (times.deleted_ms) {
    if (local_ms < *times.deleted_ms) {
      if (auto d = store.delete_reminder_task(match->id); !d) {
        return unexpected(sync_error_from_core(d.error()));
      }
    }
    return {};
  }
  if (times.remote_ms <= local_ms) return {};

  ReminderTask r = std::move(*match);
  auto gate = reminder_gate(store);
  if (!gate) return unexpected(std::move(gate).error());
  auto closed = of_closed_mail(store, *gate, r);
  if (!closed) return unexpected(std::move(closed).error());
  if (!*closed) {
    if (auto title = wire_str(object, "title")) r.title = std::move(*title);
    if (auto body = wire_str(object, "body")) r.body = std::move(*body);
  }
  auto status = wire_enum(object, "status", r.status);
  if (!status) return unexpected(std::move(status).error());
  r.status = *status;
  if (auto due = wire_i64(object, "due_at_ms")) r.scheduled_at = ms_to_datetime(*due);
  if (auto done = wire_i64(object, "completed_at_ms")) {
    r.sent_at = ms_to_datetime(*done);
  } else {
    r.sent_at.reset();
  }
  r.updated_at = ms_to_datetime(times.remote_ms);
  if (auto saved = store.update_reminder_task(r); !saved) {
    return unexpected(sync_error_from_core(saved.error()));
  }
  return {};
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
