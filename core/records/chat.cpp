/*
 * Builds chat sessions and turns with fresh ids and timestamps, and compiles the JSON codecs of
 * the chat records. Nothing here stores a record or ties a turn to a session object: new_chat_turn
 * takes only the session's id and a seq chosen by the caller, and leaves the session's turn_count
 * and last_activity_at alone.
 */
#include "core/records/chat.h"

#include "core/json/codec_impl.h"
#include "core/json/shape_impl.h"
#include "core/records/record_id.h"

namespace tandrel {
namespace {

// Chat ids carry the UUID in its hyphenated 8-4-4-4-12 form ("chat_" + 36 characters).
std::string make_chat_id(std::string_view prefix) {
  // The slices start at 0, 8, 12, 16 and 20 and use up 32 digits; four hyphens bring the result to
  // 36 characters. An offset past the end of hex would make append throw std::out_of_range.
  const std::string hex = random_uuid_hex();
  std::string out(prefix);
  out += '_';
  out.append(hex, 0, 8);
  out += '-';
  out.append(hex, 8, 4);
  out += '-';
  out.append(hex, 12, 4);
  out += '-';
  out.append(hex, 16, 4);
  out += '-';
  out.append(hex, 20, 12);
  return out;
}

}  // namespace

JsonResult<ToolName> tool_name_variant_from_value(const JsonValue& v) {
  const auto* s = v.as_string();
  if (!s) return json_error(invalid_type(describe_value(v), "variant identifier"));
  const auto& names = EnumNames<ToolName>::names;
  auto i = match_name(*s, NameList{names.data(), names.size()});
  if (!i) return unexpected(std::move(i).error());
  // The matched index is the enum value, so EnumNames<ToolName>::names must keep the order of the
  // enumerators: "get_thread_detail" at index 1 becomes GetThreadDetail.
  return static_cast<ToolName>(*i);
}

// Callable only on an rvalue, so a named turn needs std::move and is left moved-from.
ChatTurn ChatTurn::with_cost(std::optional<ChatTurnCost> c) && {
  cost = std::move(c);
  return std::move(*this);
}

// A repeated call overwrites the first archive time.
void ChatSession::archive() {
  status = ChatSessionStatus::Archived;
  archived_at = now_utc();
  last_activity_at = now_utc();
}

ChatSession new_chat_session(std::optional<std::string> title) {
  ChatSession s;
  s.id = make_chat_id("chat");
  s.status = ChatSessionStatus::Active;
  s.started_at = now_utc();
  s.last_activity_at = s.started_at;
  s.title = std::move(title);
  s.turn_count = 0;
  return s;
}

// Role and content are stored as given, without a check that they match.
ChatTurn new_chat_turn(std::string session_id, uint32_t seq, ChatRole role, ChatContent content) {
  ChatTurn t;
  t.id = make_chat_id("turn");
  t.session_id = std::move(session_id);
  t.seq = seq;
  t.role = role;
  t.content = std::move(content);
  t.created_at = now_utc();
  return t;
}

// The codecs of this family, compiled here once.
TANDREL_JSON_DEFINE_ENTRY_POINTS(ChatTurnCost);
TANDREL_JSON_INSTANTIATE_SHAPE(ChatTurnCost);
TANDREL_JSON_DEFINE_ENTRY_POINTS(ToolCallSpec);
TANDREL_JSON_INSTANTIATE_SHAPE(ToolCallSpec);
// Payload structs declare no entry points of their own, so only their codec is instantiated,
// matching the extern declaration in the header. ToolOutcome::Success has none because its value
// is written through newtype_kind.
TANDREL_JSON_INSTANTIATE_CODEC(ToolOutcome::Error);
TANDREL_JSON_DEFINE_ENTRY_POINTS(ToolOutcome);
TANDREL_JSON_INSTANTIATE_SHAPE(ToolOutcome);
TANDREL_JSON_INSTANTIATE_CODEC(ChatAttachment::DeepLink);
TANDREL_JSON_INSTANTIATE_CODEC(ChatAttachment::RichCard);
TANDREL_JSON_INSTANTIATE_CODEC(ChatAttachment::DraftPreview);
TANDREL_JSON_INSTANTIATE_CODEC(ChatAttachment::SuggestedAction);
TANDREL_JSON_DEFINE_ENTRY_POINTS(ChatAttachment);
TANDREL_JSON_INSTANTIATE_SHAPE(ChatAttachment);
TANDREL_JSON_INSTANTIATE_CODEC(ChatContent::UserText);
TANDREL_JSON_INSTANTIATE_CODEC(ChatContent::AssistantText);
TANDREL_JSON_INSTANTIATE_CODEC(ChatContent::ToolCall);
TANDREL_JSON_INSTANTIATE_CODEC(ChatContent::ToolResult);
TANDREL_JSON_INSTANTIATE_CODEC(ChatContent::Confirmation);
TANDREL_JSON_INSTANTIATE_CODEC(ChatContent::System);
TANDREL_JSON_DEFINE_ENTRY_POINTS(ChatContent);
TANDREL_JSON_INSTANTIATE_SHAPE(ChatContent);
TANDREL_JSON_DEFINE_ENTRY_POINTS(ChatTurn);
TANDREL_JSON_DEFINE_ENTRY_POINTS(ChatSession);

}  // namespace tandrel
