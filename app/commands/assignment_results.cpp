#include "app/commands/assignment_results.h"

#include "core/json/json.h"

namespace tandrel {
namespace {

// Through the record's own codec, the one writer the store uses too.
template <class T>
void append_with_codec(std::string& out, const T& value) {
  JsonWriter w;
  Codec<T>::write(w, value);
  out += w.text();
}

}  // namespace

void append_result_json(std::string& out, const AssignmentTrigger& value) {
  append_with_codec(out, value);
}
void append_result_json(std::string& out, const EventTrigger& value) {
  append_with_codec(out, value);
}
void append_result_json(std::string& out, const WatchScope& value) {
  append_with_codec(out, value);
}
void append_result_json(std::string& out, const SuccessCondition& value) {
  append_with_codec(out, value);
}
void append_result_json(std::string& out, const UnmetAction& value) {
  append_with_codec(out, value);
}
void append_result_json(std::string& out, AssignmentPriority value) {
  append_with_codec(out, value);
}
void append_result_json(std::string& out, AssignmentStatus value) { append_with_codec(out, value); }
void append_result_json(std::string& out, AssignmentCandidateStatus value) {
  append_with_codec(out, value);
}
void append_result_json(std::string& out, AskKind value) { append_with_codec(out, value); }
void append_result_json(std::string& out, AskStatus value) { append_with_codec(out, value); }
void append_result_json(std::string& out, AskUrgency value) { append_with_codec(out, value); }
void append_result_json(std::string& out, ContextKind value) { append_with_codec(out, value); }
void append_result_json(std::string& out, DismissScope value) { append_with_codec(out, value); }
void append_result_json(std::string& out, const AskOrigin& value) { append_with_codec(out, value); }
void append_result_json(std::string& out, const ChannelPlan& value) {
  append_with_codec(out, value);
}
void append_result_json(std::string& out, const SideEffect& value) {
  append_with_codec(out, value);
}
void append_result_json(std::string& out, const AskOption& value) { append_with_codec(out, value); }
void append_result_json(std::string& out, const ContextRef& value) {
  append_with_codec(out, value);
}
void append_result_json(std::string& out, const std::vector<UnmetAction>& values) {
  append_with_codec(out, values);
}
void append_result_json(std::string& out, const std::vector<AskOption>& values) {
  append_with_codec(out, values);
}
void append_result_json(std::string& out, const std::vector<ContextRef>& values) {
  append_with_codec(out, values);
}

}  // namespace tandrel
