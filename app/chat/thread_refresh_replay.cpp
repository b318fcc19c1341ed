/*
 * Reports the outcome of a thread refresh to the chat session that asked for it. replay_of turns
 * the outcome into a text and a few cards; replay_thread_refresh_to_chat finds the session and
 * delivers them as an assistant turn, or as an agent ask when the session is archived. The audit
 * note comes last, so it is written only after a delivery that succeeded. A session that no longer
 * exists ends the work with success and no note.
 */
#include <utility>

#include "app/audit_note.h"
#include "app/chat/chat_service.h"
#include "app/chat/result_links.h"
#include "app/mail/sync_dtos.h"
#include "app/service_context.h"
#include "core/records/agent_ask.h"
#include "core/records/chat.h"
#include "core/records/thread_line.h"
#include "core/store/store.h"

namespace tandrel {
namespace {

// Limits the lines tried, not the cards made: a line that yields no card still uses up one of the
// five places.
constexpr size_t kReplayCards = 5;

struct Replay {
  std::string text;
  std::vector<ChatAttachment> cards;
};

AppResult<Replay> replay_of(Store& store,
                            const std::expected<ThreadRefreshSummaryDto, std::string>& outcome) {
  // A failed refresh is itself news to deliver, so it becomes an ordinary Replay without cards.
  // The error result is kept for the store failing to list the lines.
  if (!outcome) {
    return Replay{"你刚才让我刷新主线，但补充综合这次失败了：" + outcome.error() +
                      "。可以在主线屏点「重新综合」再试一次。",
                  {}};
  }
  Replay replay{"你刚才让我刷新主线时还有邮件在 AI 处理中，现在处理完了：新增/更新 " +
                    std::to_string(outcome->succeeded) + " 条、暂无主线 " +
                    std::to_string(outcome->no_thread_line) + " 组、失败 " +
                    std::to_string(outcome->failed) + " 条。",
                {}};
  auto lines = store.list_thread_lines(ThreadLineState::Active);
  if (!lines) return unexpected(core_error(std::move(lines).error()));
  for (size_t i = 0; i < lines->size() && i < kReplayCards; ++i) {
    if (auto card = item_card_label(RichCardKind::ThreadLine, (*lines)[i].to_json_value())) {
      replay.cards.push_back(std::move(*card));
    }
  }
  return replay;
}

}  // namespace

AppResult<void> ChatService::replay_thread_refresh_to_chat(
    const std::string& session_id, const std::string& wakeup_id,
    const std::expected<ThreadRefreshSummaryDto, std::string>& outcome) {
  SqliteStore& store = *context_->core->store();
  auto sessions = store.list_chat_sessions(std::nullopt);
  if (!sessions) return unexpected(core_error(std::move(sessions).error()));
  // Points into the vector held by sessions, which therefore has to live until the status has been
  // read.
  const ChatSession* session = nullptr;
  for (const auto& s : *sessions) {
    if (s.id == session_id) session = &s;
  }
  // The conversation is gone: there is nobody left to tell.
  if (!session) return {};

  auto replay = replay_of(store, outcome);
  if (!replay) return unexpected(std::move(replay).error());

  if (session->status == ChatSessionStatus::Archived) {
    // The ask is given only the text; the cards are not used on this path.
    auto ask = create_agent_ask(AskKind::Nudge, AskUrgency::Today, replay->text, {}, {},
                                AskOrigin{AskOrigin::Wakeup{wakeup_id}}, std::nullopt);
    if (!ask) return unexpected(core_error(std::move(ask).error()));
    if (auto posted = ports_.post_agent_ask(std::move(*ask)); !posted) return posted;
  } else {
    // Written outside any command, so nobody is listening: the front end reads it next time.
    // The store numbers it after the session's last turn, whatever a command writes meanwhile.
    ChatTurn turn = new_chat_turn(
        session_id, 0, ChatRole::Assistant,
        {ChatContent::AssistantText{std::move(replay->text), {}, std::move(replay->cards)}});
    if (auto stored = store.append_next_chat_turn(turn); !stored) {
      return unexpected(core_error(std::move(stored).error()));
    }
  }
  // An error from here means that the message was delivered but not noted.
  return record_audit_note(store, "note", "雀语异步回投", "主线刷新结果已回投会话 " + session_id,
                           "chat-async-replay");
}

}  // namespace tandrel
