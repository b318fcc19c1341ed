// The thread-lines feature's service: the refresh that clusters the stored mail into candidate
// threads and has the thread synthesizer turn each into a line, the list of lines, the retry of a
// failed line and the user's report that a line is wrong. Built by the composition root
// (app/compose/app_services.h) from the shared context, the AI runtime's read face and the ports
// below; the manual scan, the agent's wake-ups and the chat tools refresh the lines through their
// ports. The thread-line commands take it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/ai/ai_runtime.h"
#include "app/error.h"

namespace tandrel {

struct MemoryCandidateDto;
struct ServiceContext;
struct ThreadLineDto;
struct ThreadRefreshSummaryDto;

class ThreadService {
 public:
  // What the feature needs of the wake-up scheduling and of the memory and asks features, with
  // the signatures of their operations.
  struct Ports {
    // After a failed synthesis run: the thread_rescan wake-up that retries it, when its error
    // code calls for one.
    std::function<AppResult<void>(const std::string& run_id, const std::string& code,
                                  const std::string& message)>
        schedule_thread_auto_retry;
    // The contact candidates of the senders seen often in the active lines (each with its
    // approval ask); the number made.
    std::function<AppResult<uint64_t>()> propose_contact_memory_candidates;
    // Gives every pending candidate without an open approval ask one; the count of asks made.
    std::function<AppResult<uint64_t>()> derive_candidate_asks;
  };

  ThreadService(std::shared_ptr<ServiceContext> context, AiRuntimeView ai_runtime, Ports ports);
  ThreadService(const ThreadService&) = delete;
  ThreadService& operator=(const ThreadService&) = delete;

  // --- thread lines (app/threads/thread_refresh.cpp, app/threads/thread_feedback.cpp) ---

  // refresh_thread_lines: clusters every stored mail event (at least 2 members each), archives
  // the active lines and synthesizes each cluster on one tier resolved up front, then proposes
  // contact candidates and notes "刷新主线" with the tally. Without a cluster it only archives
  // and notes "无候选簇（归档旧主线 {} 条）". A routing failure ends it before anything is
  // archived; store failures and synthesis errors end it at once (what was stored stays).
  AppResult<ThreadRefreshSummaryDto> refresh_thread_lines();
  // Every line that is not archived, most recently updated first, each with its failure or
  // no-thread explanation and sample mail. Store failures are returned.
  AppResult<std::vector<ThreadLineDto>> list_thread_lines();
  // Synthesizes a failed line again from its own member mail, in its place. NotFound
  // "thread line {id}"; Validation "只有综合失败的主线可以重试", the deterministic-failure text,
  // "主线证据邮件不足，无法重试综合" (fewer than 2 members still stored) or
  // "证据邮件已无法构成同一主线簇"; routing, store and synthesis errors as they come. Notes
  // "重试主线".
  AppResult<ThreadRefreshSummaryDto> retry_thread_line(const std::string& id);
  // Turns the user's report on an active line into one pending memory candidate (kind
  // focus_link_correction when the reason speaks of focus, else preference), noted
  // "主线反馈生成候选" and given its approval ask; a report while the line's earlier candidate is
  // pending returns that one unchanged. NotFound "thread line {id}"; Validation
  // "只有活跃主线可以提交纠错反馈"; a failed derivation is returned with the candidate kept.
  AppResult<MemoryCandidateDto> report_thread_line_feedback(
      const std::string& id, const std::optional<std::string>& reason);

 private:
  std::shared_ptr<ServiceContext> context_;
  // The read face of the AI runtime its model tasks are routed over (the AI service owns it).
  AiRuntimeView ai_runtime_;
  Ports ports_;
  // Held for the whole of a refresh and of a retry's synthesis, model calls included, so that
  // two of them never interleave their archiving and rewriting of the same lines (a command and
  // the background tick may start one each). Nothing else takes it.
  std::mutex thread_lines_mutex_;
};

}  // namespace tandrel
