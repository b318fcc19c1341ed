// The decisions feature's service: the decision item a mail asks of the user, extracted once per
// mail by the decision extractor, and the user's operations on the stored items (the pending
// list, the paged history, resolving and dismissing one). Built by the composition root
// (app/compose/app_services.h) from the shared context, the AI runtime's read face and the ports
// below, before the AI service, whose processing extracts the decision of each mail it decides
// through its ports; the agent's ask answers and the chat tools change an item's status through
// theirs. The decision commands take it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ai/ai_runtime.h"
#include "app/error.h"

namespace tandrel {

enum class DecisionStatus;
enum class WakeupTargetKind;
struct DecisionItem;
struct DecisionItemDto;
struct DecisionItemHistoryPageDto;
struct DecisionItemHistoryQuery;
struct MailEvent;
struct ServiceContext;

// Takes no lock of its own; the store serialises its writes.
class DecisionService {
 public:
  // What the feature needs of the wake-up scheduling, with the signatures of its operations.
  struct Ports {
    // The deadline wake-ups of a new decision item; the number stored.
    std::function<AppResult<uint64_t>(const DecisionItem&)> schedule_decision_deadline_wakeups;
    // Cancels every pending wake-up of the target; the number cancelled.
    std::function<AppResult<uint64_t>(WakeupTargetKind, const std::string&)> cancel_target_wakeups;
  };

  DecisionService(std::shared_ptr<ServiceContext> context, AiRuntimeView ai_runtime, Ports ports);
  DecisionService(const DecisionService&) = delete;
  DecisionService& operator=(const DecisionService&) = delete;

  // --- decision extraction (app/decisions/decision_extraction.cpp) ---

  // The event's decision item: the one it already has (any status; nothing else is done), else
  // the outcome of one extract_decision_item run over the event, its active focus projects and
  // their keyword hits: none when the mail asks for no decision (or an identical earlier run
  // found none), else the new pending item, stored with its deadline wake-ups and an audit row.
  // The tier's health counts the run's success or failure. Fails with the routing error, the
  // run's error (AppError::Core with its CoreError) or a store error; what was stored before an
  // error stays.
  AppResult<std::optional<DecisionItem>> extract_decision(const MailEvent& event);

  // --- decision items (app/decisions/decision_items.cpp) ---

  // Every pending decision item, newest created first, each with its mail event's subject,
  // sender and mailbox (null when the event is gone). Store errors as AppError::Core.
  AppResult<std::vector<DecisionItemDto>> list_decision_items();
  // One page of the resolved and dismissed items the query asks for, newest resolution first.
  // Store errors as AppError::Core.
  AppResult<DecisionItemHistoryPageDto> list_decision_items_history(
      const DecisionItemHistoryQuery& query);
  // Sets the item resolved or dismissed (whatever it was), stamps resolved_at now, saves it and
  // cancels its pending wake-ups; returns its view. `status` pending is refused with
  // Validation. NotFound "decision item {id}"; store errors as AppError::Core (the saved status
  // stays when a later step fails).
  AppResult<DecisionItemDto> set_decision_item_status(const std::string& id, DecisionStatus status);
  // set_decision_item_status with resolved, respectively dismissed.
  AppResult<DecisionItemDto> resolve_decision_item(const std::string& id);
  AppResult<DecisionItemDto> dismiss_decision_item(const std::string& id);

 private:
  std::shared_ptr<ServiceContext> context_;
  // The read face of the AI runtime its model tasks are routed over (the AI service owns it).
  AiRuntimeView ai_runtime_;
  Ports ports_;
};

}  // namespace tandrel
