// The memory screen's operations: the review of memory candidates, manual notes, switching a
// todo, archiving an item, and the two proposers that feed the review (the notification-response
// aggregator and the contact proposals). Each change is followed by its audit note; a note that
// cannot be written is returned as the error although the change is stored.
#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "app/audit_note.h"
#include "app/memory/memory_service.h"
#include "app/service_context.h"
#include "app/wire/memory_views.h"
#include "core/pipeline/memory_aggregator.h"
#include "core/pipeline/memory_review.h"
#include "core/records/record_id.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

constexpr std::string_view kAggregatorTarget = "aggregator:notify_response_v1";

// A kind a person may write by hand, by exact name.
std::optional<MemoryKind> manual_memory_kind(std::string_view kind) {
  const auto& names = ManualMemoryKindNames::names;
  const auto found = std::find(names.begin(), names.end(), kind);
  if (found == names.end()) return std::nullopt;
  return static_cast<MemoryKind>(found - names.begin());
}

// The candidate asks brought in line after candidates are made or decided: a new candidate gets
// its approval ask, a decided one's open approval ask is withdrawn.
AppResult<void> derive_asks(const MemoryService::Ports& ports) {
  auto derived = ports.derive_candidate_asks();
  if (!derived) return unexpected(std::move(derived).error());
  return {};
}

}  // namespace

MemoryService::MemoryService(std::shared_ptr<ServiceContext> context, Ports ports)
    : context_(std::move(context)), ports_(std::move(ports)) {}

AppResult<std::vector<MemoryCandidateDto>> MemoryService::list_pending_memory_candidates() {
  const std::shared_ptr<CoreEngine>& core = context_->core;
  auto& store = *core->store();
  auto candidates = store.list_memory_candidates();
  if (!candidates) return unexpected(core_error(std::move(candidates).error()));
  auto events = store.list_mail_events();
  if (!events) return unexpected(core_error(std::move(events).error()));
  return build_pending_memory_candidate_dtos(*candidates, *events);
}

AppResult<void> MemoryService::approve_memory_candidate(const std::string& candidate_id) {
  const std::shared_ptr<CoreEngine>& core = context_->core;
  // The candidate is claimed first: its status is checked and set in one hold of the store, so
  // of two approvals at once only one goes on to make (or merge into) an item.
  bool reviewed = false;
  auto claimed = core->store()->modify_memory_candidate(
      candidate_id, [&](MemoryCandidate& candidate) -> CoreResult<ChangeAction> {
        if (candidate.status != MemoryCandidateStatus::Pending) {
          reviewed = true;
          return ChangeAction::Keep;
        }
        candidate.set_review_status(MemoryCandidateStatus::Approved);
        return ChangeAction::Write;
      });
  if (!claimed) return unexpected(core_error(std::move(claimed).error()));
  if (!*claimed) {
    return unexpected(core_error(CoreError::NotFound("memory candidate " + candidate_id)));
  }
  if (reviewed) return unexpected(AppError::Validation("该记忆候选已处理"));
  auto item = tandrel::approve_memory_candidate(*core->store(), candidate_id);
  if (!item) return unexpected(core_error(std::move(item).error()));
  if (auto noted = record_audit_note(*core->store(), "note", "批准记忆候选", item->title, item->id);
      !noted) {
    return noted;
  }
  // Its approval ask, whichever path decided it, asks about nothing any more.
  return derive_asks(ports_);
}

AppResult<void> MemoryService::reject_memory_candidate(const std::string& candidate_id) {
  const std::shared_ptr<CoreEngine>& core = context_->core;
  auto candidate = tandrel::reject_memory_candidate(*core->store(), candidate_id);
  if (!candidate) return unexpected(core_error(std::move(candidate).error()));
  if (auto noted = record_audit_note(*core->store(), "note", "驳回记忆候选", candidate->title,
                                     candidate->id);
      !noted) {
    return noted;
  }
  return derive_asks(ports_);
}

AppResult<void> MemoryService::archive_memory_item(const std::string& item_id) {
  const std::shared_ptr<CoreEngine>& core = context_->core;
  auto item = core->archive_memory_item(item_id);
  if (!item) return unexpected(core_error(std::move(item).error()));
  return record_audit_note(*core->store(), "note", "归档记忆", item->title, item->id);
}

AppResult<std::string> MemoryService::add_memory_note(const MemoryDraftDto& draft) {
  const std::shared_ptr<CoreEngine>& core = context_->core;
  const std::string_view title = trim_unicode_whitespace(draft.title);
  if (title.empty()) return unexpected(AppError::Validation("记忆内容不能为空"));
  const std::string_view kind_text = trim_unicode_whitespace(draft.kind);
  const auto kind = manual_memory_kind(kind_text);
  if (!kind) return unexpected(AppError::Validation(fmt::format("未知记忆类型：{}", kind_text)));

  MemoryItem item;
  item.id = make_prefixed_id("memory");
  item.kind = *kind;
  item.title = std::string(title);
  const std::string_view detail =
      draft.detail ? trim_unicode_whitespace(*draft.detail) : std::string_view();
  item.summary = detail.empty() ? std::string("手动记录") : std::string(detail);
  item.scope = MemoryScope::Global;
  const std::string_view due = draft.due ? trim_unicode_whitespace(*draft.due) : std::string_view();
  if (!due.empty()) {
    // The due text is kept as written; only a full date-time also becomes the due time.
    item.scope_value = std::string(due);
    if (auto at = parse_rfc3339(due)) item.due_at = *at;
  }
  item.sensitivity = MemorySensitivity::Normal;
  item.source_event_id = "manual";
  item.source_run_id = "manual";
  item.confidence = 1.0f;
  item.approved_by_user = true;
  item.status = MemoryStatus::Active;
  item.created_at = now_utc();
  item.updated_at = item.created_at;

  if (auto r = core->store()->insert_memory_item(item); !r) {
    return unexpected(core_error(std::move(r).error()));
  }
  if (auto n = record_audit_note(*core->store(), "note", "新增手动记忆", item.title, item.id); !n) {
    return unexpected(std::move(n).error());
  }
  return item.id;
}

AppResult<bool> MemoryService::toggle_todo(const std::string& item_id) {
  const std::shared_ptr<CoreEngine>& core = context_->core;
  // The flip reads and writes the status in one hold of the store: a use stamped meanwhile by the
  // AI (touch_memory_item) and this toggle both stay.
  bool not_todo = false;
  bool was_done = false;
  const UtcTime now = now_utc();
  auto toggled =
      core->store()->modify_memory_item(item_id, [&](MemoryItem& item) -> CoreResult<ChangeAction> {
        if (item.kind != MemoryKind::Todo) {
          not_todo = true;
          return ChangeAction::Keep;
        }
        was_done = item.status == MemoryStatus::Done;
        item.status = was_done ? MemoryStatus::Active : MemoryStatus::Done;
        item.updated_at = now;
        return ChangeAction::Write;
      });
  if (!toggled) return unexpected(core_error(std::move(toggled).error()));
  if (!*toggled) return unexpected(AppError::NotFound("todo " + item_id));
  if (not_todo) return unexpected(AppError::Validation("只能切换待办类型记忆"));
  const MemoryItem& item = **toggled;
  if (auto n = record_audit_note(*core->store(), "note", was_done ? "重新打开待办" : "完成待办",
                                 item.title, item.id);
      !n) {
    return unexpected(std::move(n).error());
  }
  return !was_done;
}

AppResult<uint64_t> MemoryService::run_notify_response_aggregator() {
  const std::shared_ptr<CoreEngine>& core = context_->core;
  auto counts = aggregate_notify_responses(*core->store(), AggregatorConfig{}, now_utc());
  if (!counts) {
    // A failed run is only noted: the caller's pass goes on.
    if (auto n = record_audit_note(*core->store(), "note", "通知响应聚合失败",
                                   counts.error().to_string(), kAggregatorTarget);
        !n) {
      return unexpected(std::move(n).error());
    }
    return uint64_t{0};
  }
  if (counts->created == 0) return uint64_t{0};
  if (auto derived = derive_asks(ports_); !derived) return unexpected(std::move(derived).error());
  if (auto n = record_audit_note(
          *core->store(), "note", "通知响应聚合",
          fmt::format("新增候选 {} 个，扫描 {} 维度", counts->created, counts->scanned),
          kAggregatorTarget);
      !n) {
    return unexpected(std::move(n).error());
  }
  return counts->created;
}

}  // namespace tandrel
