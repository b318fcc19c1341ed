// The dashboard's own store reads: the trend and the breakdown read whole tables afresh on every
// call, not through the snapshot, and count in memory.
#include "app/service_context.h"
#include "app/views/dashboard.h"
#include "app/views/view_service.h"
#include "core/store/sqlite_store.h"

namespace tandrel {

namespace {

// The list, or its read error as AppError::Core.
template <class T>
AppResult<std::vector<T>> read_list(CoreResult<std::vector<T>> listed) {
  // The result is taken by value, so both the error and the rows can be moved out and a whole
  // table is not copied. The wrapping is needed because the service methods return `AppResult`,
  // not the store's `CoreResult`.
  if (!listed) return unexpected(AppError::Core(std::move(listed).error()));
  return std::move(*listed);
}

}  // namespace

// Reads all nine tables whatever the metric is, and the first failed read ends the call with its
// error; there is no partial trend.
AppResult<std::vector<TrendPointDto>> ViewService::get_dashboard_trend(std::string_view metric,
                                                                       std::string_view range) {
  // Precondition: the context holds a core that has a store.
  SqliteStore& store = *context_->core->store();
  auto events = read_list(store.list_mail_events());
  if (!events) return unexpected(std::move(events).error());
  auto reminders = read_list(store.list_reminder_tasks());
  if (!reminders) return unexpected(std::move(reminders).error());
  auto items = read_list(store.list_memory_items());
  if (!items) return unexpected(std::move(items).error());
  auto memory_candidates = read_list(store.list_memory_candidates());
  if (!memory_candidates) return unexpected(std::move(memory_candidates).error());
  auto rule_candidates = read_list(store.list_rule_candidates());
  if (!rule_candidates) return unexpected(std::move(rule_candidates).error());
  auto hits = read_list(store.list_rule_hit_events());
  if (!hits) return unexpected(std::move(hits).error());
  // The argument is left empty so that the whole table is read; the "12m" range needs records from
  // months back.
  auto runs = read_list(store.list_harness_runs(std::nullopt));
  if (!runs) return unexpected(std::move(runs).error());
  auto lines = read_list(store.list_thread_lines(std::nullopt));
  if (!lines) return unexpected(std::move(lines).error());
  auto decisions = read_list(store.list_decision_items(std::nullopt));
  if (!decisions) return unexpected(std::move(decisions).error());
  // Borrows the nine local lists, which must outlive it; they do, as the points returned are
  // values. The order follows the members of `DashboardTrendLists`.
  const DashboardTrendLists lists{*events, *reminders, *items, *memory_candidates, *rule_candidates,
                                  *hits,   *runs,      *lines, *decisions};
  return build_trend_points(lists, metric, range);
}

// All five lists are read for every dimension, so a failed read of the runs also fails a breakdown
// by mailbox.
AppResult<std::vector<DashboardTopItemDto>> ViewService::get_dashboard_breakdown(
    std::string_view metric, std::string_view range, std::string_view dimension) {
  SqliteStore& store = *context_->core->store();
  auto events = read_list(store.list_mail_events());
  if (!events) return unexpected(std::move(events).error());
  auto rules = read_list(store.list_mail_rules());
  if (!rules) return unexpected(std::move(rules).error());
  auto hits = read_list(store.list_rule_hit_events());
  if (!hits) return unexpected(std::move(hits).error());
  auto runs = read_list(store.list_harness_runs(std::nullopt));
  if (!runs) return unexpected(std::move(runs).error());
  auto accounts = read_list(store.list_mailbox_accounts());
  if (!accounts) return unexpected(std::move(accounts).error());
  // The last three arguments are all string views, so a swapped pair would still compile; keep the
  // order metric, range, dimension.
  return build_dashboard_breakdown(*events, *rules, *hits, *runs, *accounts, metric, range,
                                   dimension);
}

}  // namespace tandrel
