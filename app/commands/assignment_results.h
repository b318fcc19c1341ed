// Writers of the assignment and ask types inside command results. The views that hold them name
// their own keys in camelCase, but the values keep exactly the snake_case form of the stored
// records: each writer below appends the same compact JSON text that the record's payload holds
// (tagged values as {"kind","value"} with "value" left out for kinds without payload, absent
// optionals as null, timestamps as UTC RFC 3339 with "Z"), so a value written here reads back
// equal through its from_value. None of them can fail: these types hold no floating-point value.
#pragma once

#include <string>
#include <vector>

#include "core/records/agent_ask.h"
#include "core/records/ask_effects.h"
#include "core/records/assignment.h"
#include "core/records/assignment_terms.h"

namespace tandrel {

// Each appends the JSON text of one value to `out`.
void append_result_json(std::string& out, const AssignmentTrigger& value);
void append_result_json(std::string& out, const EventTrigger& value);
void append_result_json(std::string& out, const WatchScope& value);
void append_result_json(std::string& out, const SuccessCondition& value);
void append_result_json(std::string& out, const UnmetAction& value);
void append_result_json(std::string& out, AssignmentPriority value);
void append_result_json(std::string& out, AssignmentStatus value);
void append_result_json(std::string& out, AssignmentCandidateStatus value);
void append_result_json(std::string& out, AskKind value);
void append_result_json(std::string& out, AskStatus value);
void append_result_json(std::string& out, AskUrgency value);
void append_result_json(std::string& out, ContextKind value);
void append_result_json(std::string& out, DismissScope value);
void append_result_json(std::string& out, const AskOrigin& value);
void append_result_json(std::string& out, const ChannelPlan& value);
void append_result_json(std::string& out, const SideEffect& value);
void append_result_json(std::string& out, const AskOption& value);
void append_result_json(std::string& out, const ContextRef& value);

// The lists the views carry (onUnmetActions, options, contextRefs): a JSON array of the
// elements in order.
void append_result_json(std::string& out, const std::vector<UnmetAction>& values);
void append_result_json(std::string& out, const std::vector<AskOption>& values);
void append_result_json(std::string& out, const std::vector<ContextRef>& values);

}  // namespace tandrel
