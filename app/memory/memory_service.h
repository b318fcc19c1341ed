// The memory feature's service: the review of memory candidates, manual memory notes, switching
// a todo, archiving an item, and the two proposers of candidates (the notification-response
// aggregator and the contact proposals from the active thread lines). Built by the composition
// root (app/compose/app_services.h) from the shared context and the asks port below, after the
// asks service; the agent's ask answers and tick and the thread feature's contact proposals
// reach it through their ports.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/error.h"

namespace tandrel {

struct MemoryCandidateDto;
struct MemoryDraftDto;
struct ServiceContext;

// Each change is followed by its audit note; a note that cannot be written is returned as the
// error although the change is stored.
class MemoryService {
 public:
  // What the feature needs of the asks, bound by the composition root.
  struct Ports {
    // Withdraws the open approval asks of decided candidates and gives every pending candidate
    // without an open approval ask one; the count of asks made.
    std::function<AppResult<uint64_t>()> derive_candidate_asks;
  };

  MemoryService(std::shared_ptr<ServiceContext> context, Ports ports);
  MemoryService(const MemoryService&) = delete;
  MemoryService& operator=(const MemoryService&) = delete;

  // --- memory review and memory commands (app/memory/memory_commands.cpp) ---

  // The pending memory candidates, newest first, each with its mail's subject and sender.
  AppResult<std::vector<MemoryCandidateDto>> list_pending_memory_candidates();
  // Approves a pending candidate into memory (merged into an item of the same subject), then
  // notes "批准记忆候选" and derives the candidate asks (its approval ask withdrawn). Core
  // NotFound "memory candidate {id}"; Validation "该记忆候选已处理" for a candidate that is no
  // longer pending (approved, rejected or expired).
  AppResult<void> approve_memory_candidate(const std::string& candidate_id);
  // Rejects the candidate, then notes "驳回记忆候选" and derives the candidate asks. Core
  // NotFound "memory candidate {id}".
  AppResult<void> reject_memory_candidate(const std::string& candidate_id);
  // Archives the item, then notes "归档记忆". Core NotFound "memory item {id}".
  AppResult<void> archive_memory_item(const std::string& item_id);
  // A manual memory item from the form; returns its id. Validation "记忆内容不能为空" (checked
  // first) or "未知记忆类型：{kind}" for any kind but contact, project, commitment, todo, risk.
  AppResult<std::string> add_memory_note(const MemoryDraftDto& draft);
  // Done becomes active, anything else done; true when the todo is now done. NotFound
  // "todo {id}"; Validation "只能切换待办类型记忆" for an item of another kind.
  AppResult<bool> toggle_todo(const std::string& item_id);
  // Runs the notification-response aggregator now with its defaults; the number of candidates
  // made, which get their approval asks. A failed run is only noted ("通知响应聚合失败") and
  // gives 0; only a failed derivation or a note that cannot be written is an error.
  AppResult<uint64_t> run_notify_response_aggregator();

  // --- contact memory proposals (app/memory/contact_candidates.cpp) ---

  // Proposes a contact candidate for each sender seen often in active thread lines
  // (app/memory/contact_candidates.cpp), each with its approval ask; the number made. Store
  // errors as Core; a failed derivation is returned with the candidates kept.
  AppResult<uint64_t> propose_contact_memory_candidates();

 private:
  std::shared_ptr<ServiceContext> context_;
  Ports ports_;
};

}  // namespace tandrel
