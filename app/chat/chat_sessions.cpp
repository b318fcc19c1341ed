/*
 * Reads and changes chat sessions and their turns through the store, and converts the records into
 * the DTOs the front end receives. A session's DTO joins its record with a separately read
 * question count, while a turn's DTO is a copy of its record. Store failures are wrapped by
 * core_error and end the operation at once, so a caller gets either a full result or an error.
 */
#include "app/chat/chat_sessions.h"

#include <utility>
#include <vector>

#include "app/chat/chat_service.h"
#include "app/service_context.h"
#include "app/wire/codec_shapes.h"
#include "app/wire/core_views.h"
#include "core/json/codec_impl.h"
#include "core/store/sqlite_store.h"
#include "core/store/store.h"

namespace tandrel {
namespace {

// Open means neither accepted nor rejected, so any further decision value would count as open too.
bool is_open(const ChatContent::Confirmation& c) {
  return c.decision != ConfirmationDecision::Accepted &&
         c.decision != ConfirmationDecision::Rejected;
}

}  // namespace

AppResult<uint32_t> append_and_announce_chat_turn(Store& store, ChatTurn turn,
                                                  const ChatTurnAnnouncer& announce) {
  // The store may renumber the turn, so the same local object is announced and its seq returned
  // afterwards. A turn prepared as 7 when another writer has already taken 7 goes out under the
  // number it was stored with.
  if (auto stored = store.append_next_chat_turn(turn); !stored) {
    return unexpected(core_error(std::move(stored).error()));
  }
  // Calling an empty std::function throws, hence the test; the turn is already stored either way.
  if (announce) announce(ChatTurnDto::from_record(turn));
  return turn.seq;
}

ChatService::ChatService(std::shared_ptr<ServiceContext> context, AiRuntimeView ai_runtime,
                         Ports ports)
    : context_(std::move(context)), ai_runtime_(std::move(ai_runtime)), ports_(std::move(ports)) {}

AppResult<ChatSessionDto> chat_session_view(SqliteStore& store, const ChatSession& session) {
  auto counts = store.count_chat_questions(session.id);
  if (!counts) return unexpected(core_error(std::move(counts).error()));
  // A session id missing from the counts means no questions, not an error.
  const auto found = counts->find(session.id);
  return ChatSessionDto::from_record(session, found == counts->end() ? 0 : found->second);
}

AppResult<std::vector<ChatSessionDto>> ChatService::list_chat_sessions() {
  auto& store = *context_->core->store();
  auto sessions = store.list_chat_sessions(std::nullopt);
  if (!sessions) return unexpected(core_error(std::move(sessions).error()));
  // One call counts for the whole list, which avoids a store read per session as chat_session_view
  // would need.
  auto counts = store.count_chat_questions();
  if (!counts) return unexpected(core_error(std::move(counts).error()));
  std::vector<ChatSessionDto> out;
  out.reserve(sessions->size());
  for (const auto& s : *sessions) {
    const auto found = counts->find(s.id);
    out.push_back(ChatSessionDto::from_record(s, found == counts->end() ? 0 : found->second));
  }
  return out;
}

AppResult<std::optional<ChatSessionDto>> ChatService::active_chat_session() {
  auto& store = *context_->core->store();
  auto session = store.latest_chat_session_with_status();
  if (!session) return unexpected(core_error(std::move(session).error()));
  // Having no session is a success with an empty optional; only a failed read is an error.
  if (!*session) return std::optional<ChatSessionDto>{};
  auto view = chat_session_view(store, **session);
  if (!view) return unexpected(std::move(view).error());
  return std::optional<ChatSessionDto>(std::move(*view));
}

AppResult<std::optional<ChatSessionDto>> ChatService::archive_active_chat_session() {
  auto session = context_->core->store()->latest_chat_session_with_status();
  if (!session) return unexpected(core_error(std::move(session).error()));
  if (!*session) return std::optional<ChatSessionDto>{};
  // Archiving changes this local record alone until save_chat_session writes it.
  ChatSession archived = std::move(**session);
  archived.archive();
  if (auto saved = context_->core->store()->save_chat_session(archived); !saved) {
    return unexpected(core_error(std::move(saved).error()));
  }
  // The count is read after the save, so an error from here on leaves the session archived in the
  // store.
  auto view = chat_session_view(*context_->core->store(), archived);
  if (!view) return unexpected(std::move(view).error());
  return std::optional<ChatSessionDto>(std::move(*view));
}

AppResult<std::vector<ChatTurnDto>> ChatService::list_chat_turns(const std::string& session_id) {
  auto turns = context_->core->store()->list_chat_turns(session_id);
  if (!turns) return unexpected(core_error(std::move(turns).error()));
  std::vector<ChatTurnDto> out;
  out.reserve(turns->size());
  for (const auto& t : *turns) out.push_back(ChatTurnDto::from_record(t));
  return out;
}

// The listing only picks candidates; each is then closed by its own store call. A failure midway
// leaves the earlier ones rejected, and a repeated call skips those because they are no longer
// open.
AppResult<void> ChatService::reject_pending_confirmations(const std::string& session_id) {
  auto turns = context_->core->store()->list_chat_turns(session_id);
  if (!turns) return unexpected(core_error(std::move(turns).error()));
  for (const auto& listed : *turns) {
    // Null for a turn whose content is of another kind, which is passed over.
    const auto* open = std::get_if<ChatContent::Confirmation>(&listed.content.v);
    if (!open || !is_open(*open)) continue;
    // Closed in one hold, and only while still open: an answer given meanwhile stands.
    auto closed = context_->core->store()->modify_chat_turn(
        listed.id, [](ChatTurn& turn) -> CoreResult<ChangeAction> {
          auto* confirmation = std::get_if<ChatContent::Confirmation>(&turn.content.v);
          // This tests the turn handed over by the store, not the listed copy, and Keep leaves its
          // decision and decided_at as they are.
          if (!confirmation || !is_open(*confirmation)) return ChangeAction::Keep;
          confirmation->decision = ConfirmationDecision::Rejected;
          confirmation->decided_at = now_utc();
          return ChangeAction::Write;
        });
    if (!closed) return unexpected(core_error(std::move(closed).error()));
  }
  return {};
}

// Counterpart of the entry point and extern codec declarations in the header.
TANDREL_JSON_DEFINE_ENTRY_POINTS(ChatTurnDto);
TANDREL_JSON_INSTANTIATE_SHAPE(ChatTurnDto);

}  // namespace tandrel
