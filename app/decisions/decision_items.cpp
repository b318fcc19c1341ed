// The user's operations on stored decision items: the pending list, the paged history of
// resolved and dismissed items with its search, and resolving or dismissing one item. Every view
// joins an item with its mail event; the history is filtered, sorted and paged in memory.
#include <algorithm>
#include <utility>

#include "app/decisions/decision_service.h"
#include "app/service_context.h"
#include "app/wire/core_views.h"
#include "core/records/agent_wakeup.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

// Page size used when the query's limit is 0; a larger request is cut down to the maximum below,
// so 500 gives 200.
constexpr uint64_t kDefaultHistoryLimit = 30;
constexpr uint64_t kMaxHistoryLimit = 200;

// Compares names without regard to ASCII case. A name that fits neither history status matches
// nothing, so a list holding only such names gives an empty page, not the whole history.
bool requests_status(const std::vector<std::string>& statuses, DecisionStatus status) {
  return std::any_of(statuses.begin(), statuses.end(), [&](const std::string& s) {
    return ascii_equals_ignoring_case(s, enum_name(status));
  });
}

}  // namespace

DecisionService::DecisionService(std::shared_ptr<ServiceContext> context, AiRuntimeView ai_runtime,
                                 Ports ports)
    : context_(std::move(context)), ai_runtime_(std::move(ai_runtime)), ports_(std::move(ports)) {}

AppResult<std::vector<DecisionItemDto>> DecisionService::list_decision_items() {
  const std::shared_ptr<CoreEngine>& core = context_->core;
  auto& store = *core->store();
  auto items = store.list_decision_items(DecisionStatus::Pending);
  if (!items) return unexpected(core_error(std::move(items).error()));
  auto events = store.list_mail_events();
  if (!events) return unexpected(core_error(std::move(events).error()));
  return build_decision_item_dtos(*items, *events);
}

AppResult<DecisionItemHistoryPageDto> DecisionService::list_decision_items_history(
    const DecisionItemHistoryQuery& query) {
  const std::shared_ptr<CoreEngine>& core = context_->core;
  auto& store = *core->store();
  // An empty status list means no restriction, so both statuses are read.
  const bool all = query.statuses.empty();
  std::vector<DecisionItem> items;
  for (DecisionStatus status : {DecisionStatus::Resolved, DecisionStatus::Dismissed}) {
    if (!all && !requests_status(query.statuses, status)) continue;
    auto listed = store.list_decision_items(status);
    if (!listed) return unexpected(core_error(std::move(listed).error()));
    std::move(listed->begin(), listed->end(), std::back_inserter(items));
  }
  auto events = store.list_mail_events();
  if (!events) return unexpected(core_error(std::move(events).error()));

  const std::string search = unicode_lowercase(trim_unicode_whitespace(query.search));
  items = filter_decision_item_history(std::move(items), search, *events);
  // Orders by resolution time, falling back to the creation time for an item without one. Being
  // stable, it leaves items with equal times in the order the filter returned them.
  std::stable_sort(items.begin(), items.end(), [](const DecisionItem& a, const DecisionItem& b) {
    return a.resolved_at.value_or(a.created_at) > b.resolved_at.value_or(b.created_at);
  });

  // Counted after the filter and before the cut, so it covers every matching item and not just
  // this page.
  const uint64_t total = items.size();
  const uint64_t limit =
      query.limit == 0 ? kDefaultHistoryLimit : std::min(query.limit, kMaxHistoryLimit);
  // Both bounds are clamped to the list, and limit is compared with what remains instead of being
  // added to the offset, so a huge value cannot overflow. With 45 matches, offset 40 and limit 30
  // give 40 to 45; offset 50 gives an empty page at 45.
  const uint64_t start = std::min(query.offset, total);
  const uint64_t end = start + std::min(limit, total - start);
  // Moves the records out of items, which must not be read after this.
  std::vector<DecisionItem> page(std::make_move_iterator(items.begin() + start),
                                 std::make_move_iterator(items.begin() + end));
  DecisionItemHistoryPageDto out;
  out.total = total;
  out.items = build_decision_item_dtos(page, *events);
  // Limit and offset are reported as applied, not as asked for.
  out.limit = limit;
  out.offset = start;
  return out;
}

AppResult<DecisionItemDto> DecisionService::set_decision_item_status(const std::string& id,
                                                                     DecisionStatus status) {
  // Refused before the store is touched; the else branch below relies on it to mean dismissed.
  if (status == DecisionStatus::Pending) {
    return unexpected(AppError::Validation("decision item cannot return to pending"));
  }
  auto& store = *context_->core->store();
  auto found = store.get_decision_item(id);
  if (!found) return unexpected(core_error(std::move(found).error()));
  // The outer result carries a store failure, the inner optional a missing item.
  if (!*found) return unexpected(AppError::NotFound("decision item " + id));
  DecisionItem item = std::move(**found);
  if (status == DecisionStatus::Resolved) {
    item.resolve();
  } else {
    item.dismiss();
  }
  if (auto r = store.update_decision_item(item); !r) {
    return unexpected(core_error(std::move(r).error()));
  }
  // Runs after the save, so a failed save leaves the wake-ups alone. The item's current status is
  // never checked, so repeating the call after a failure here saves again and retries the
  // cancelling.
  if (auto n = ports_.cancel_target_wakeups(WakeupTargetKind::DecisionItem, item.id); !n) {
    return unexpected(std::move(n).error());
  }
  auto events = store.list_mail_events();
  if (!events) return unexpected(core_error(std::move(events).error()));
  // One item goes in, and front() needs its view to come back even when its mail event is gone.
  return std::move(build_decision_item_dtos({item}, *events).front());
}

AppResult<DecisionItemDto> DecisionService::resolve_decision_item(const std::string& id) {
  return set_decision_item_status(id, DecisionStatus::Resolved);
}

AppResult<DecisionItemDto> DecisionService::dismiss_decision_item(const std::string& id) {
  return set_decision_item_status(id, DecisionStatus::Dismissed);
}

}  // namespace tandrel
