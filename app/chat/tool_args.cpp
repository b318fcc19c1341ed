/*
 * Checks, reads and words the JSON arguments of chat tool calls. check_tool_args tells whether a
 * call has the arguments it needs, the readers turn them into typed values, and
 * suggested_action_label and confirmation_prompt describe a call to the user through the shared
 * action_words. Single text arguments go through or_json_string_arg, which trims them and treats
 * blank text as absent, so check, readers and wording mostly agree on what counts as given. No
 * state is kept between calls, and unusable input comes back as an error value, an empty optional
 * or a shorter list.
 */
#include "app/chat/tool_args.h"

#include <fmt/format.h>

#include <utility>

#include "app/chat/tool_catalogue.h"
#include "app/stored/settings_texts.h"
#include "app/wire/core_views.h"
#include "core/records/focus_project.h"
#include "core/text/text_helpers.h"

namespace tandrel {

namespace {

using T = ToolName;

// Blank text fails like a missing key because optional_str_arg trims first: an id of two spaces is
// refused with "缺少参数 id". The text found is not handed back; this only tests for it.
AppResult<void> need_text(const JsonValue& args, std::string_view key) {
  if (optional_str_arg(args, key)) return {};
  return unexpected(missing_argument(key));
}

// One of the keys holds text, else the missing-argument text naming the first.
AppResult<void> need_one_of(const JsonValue& args, std::initializer_list<std::string_view> keys) {
  if (first_str_arg(args, keys)) return {};
  // Reads the first key without a test, so the list of keys must not be empty.
  return unexpected(missing_argument(*keys.begin()));
}

// Presence alone counts, so a key holding null passes. A preference change relies on this, as null
// is worded there as clearing the setting.
bool has_key(const JsonValue& args, std::string_view key) { return args.find(key) != nullptr; }

// Either an utterance or an input member is enough alone; title and instruction are demanded only
// when both are missing. What input holds is not looked at here, so later readers have to expect
// any JSON value under it.
AppResult<void> check_create_assignment(const JsonValue& args) {
  if (optional_str_arg(args, "utterance") || has_key(args, "input")) return {};
  if (auto r = need_text(args, "title"); !r) return r;
  return need_text(args, "instruction");
}

AppResult<void> check_draft_fresh_email(const JsonValue& args) {
  if (auto r = need_one_of(args, {"mailboxId", "mailbox_id"}); !r) return r;
  if (auto r = need_text(args, "subject"); !r) return r;
  if (auto r = need_one_of(args, {"bodyText", "body_text", "body"}); !r) return r;
  // Being an array is enough at this point, even an empty one. The elements are judged by
  // recipients_to_arg, which refuses a blank or non-string one.
  const JsonValue* to = args.find("to");
  if (to == nullptr || !to->is_array()) return unexpected(missing_argument("to"));
  return {};
}

AppResult<void> check_update_user_preference(const JsonValue& args) {
  if (auto r = need_text(args, "field"); !r) return r;
  if (!has_key(args, "value")) return unexpected(missing_argument("value"));
  return {};
}

AppResult<void> check_request_body_access(const JsonValue& args) {
  auto scope = required_str_arg(args, "scope");
  if (!scope) return unexpected(std::move(scope).error());
  // The text is already trimmed but its case is kept, so " event " passes and "Event" does not.
  if (*scope != "event" && *scope != "sender") {
    return unexpected(AppError::Validation("参数 scope 只能是 event 或 sender"));
  }
  if (auto r = need_text(args, "target"); !r) return r;
  return need_text(args, "reason");
}

// One usable element makes the whole call acceptable, and unusable ones beside it are not
// reported. A missing, empty or non-array list ends in the same error as a list with no usable
// element.
AppResult<void> check_propose_actions(const JsonValue& args) {
  const JsonValue* actions = args.find("actions");
  if (const JsonValue::Array* list = actions ? actions->as_array() : nullptr) {
    for (const JsonValue& element : *list) {
      if (parse_suggested_action(element)) return {};
    }
  }
  return unexpected(
      AppError::Validation("建议动作里没有任何可执行项（每项需 label + 已注册的 tool）"));
}

// A waiting-on text: me/self/self_, none/nothing, "external:{party}", "person:{name}" (the
// prefixes in any ASCII case, the rest trimmed with its case kept), else a person of that name.
WaitingOn waiting_on_from_text(std::string_view text) {
  // Words and prefixes are matched on the lowered copy, but the name is cut from text itself to
  // keep its case. ASCII lowering leaves the length unchanged, so a prefix's size fits both
  // strings: "Person: Li Na" gives a person named "Li Na".
  const std::string lowered = ascii_lowercase(text);
  if (lowered == "me" || lowered == "self" || lowered == "self_") return WaitingOn::self();
  if (lowered == "none" || lowered == "nothing") return WaitingOn::nothing();
  constexpr std::string_view kExternal = "external:";
  constexpr std::string_view kPerson = "person:";
  if (lowered.starts_with(kExternal)) {
    return WaitingOn::external(std::string(trim_unicode_whitespace(text.substr(kExternal.size()))));
  }
  if (lowered.starts_with(kPerson)) {
    return WaitingOn::person(std::string(trim_unicode_whitespace(text.substr(kPerson.size()))));
  }
  // The whole text becomes the name without trimming; first_str_arg has already trimmed what
  // focus_project_input_from_args passes in.
  return WaitingOn::person(std::string(text));
}

}  // namespace

// Gives null for a value that is not an object, so callers may pass any JSON value.
const JsonValue* object_member(const JsonValue& value, std::string_view key) {
  return value.is_object() ? value.find(key) : nullptr;
}

AppError missing_argument(std::string_view key) {
  return AppError::Validation(fmt::format("缺少参数 {}", key));
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// tool added without a check. Passing means that the needed arguments are there, not that each
// value is acceptable: an unknown priority is refused only later, by
// focus_project_input_from_args.
AppResult<void> check_tool_args(ToolName tool, const JsonValue& args) {
  switch (tool) {
    case T::ListThreadLines:
    case T::ListDecisionItems:
    case T::ListFocusProjects:
    case T::ListAssignments:
    case T::SummarizeRecentInbox:
    case T::TriggerSynthesizeThreads:
    case T::ListMemoryItems:
      return {};
    case T::GetThreadDetail:
    case T::GetMailEventDetail:
    case T::GetAuditTrail:
    case T::TriggerReviewAssignment:
    case T::EditAssignment:
    case T::EditFocusProject:
    case T::CancelAssignment:
    case T::DismissDecisionItem:
    case T::ArchiveFocusProject:
    case T::DeleteMemoryItem:
    case T::DismissAgentAsk:
      return need_text(args, "id");
    case T::SearchEmails:
    case T::RetrieveMemory:
      return need_text(args, "query");
    case T::CreateFocusProject:
      return need_text(args, "title");
    case T::ProposeRule:
      return need_text(args, "utterance");
    case T::ProposeMemoryItem:
      if (auto r = need_text(args, "title"); !r) return r;
      return need_text(args, "summary");
    case T::TriggerExtractDecision:
    case T::DraftReply:
      // These are the keys, in the same order, that action_target_id reads for the two tools, so a
      // call that passes here also has a target id.
      return need_one_of(args, {"eventId", "event_id", "id"});
    case T::CreateAssignment:
      return check_create_assignment(args);
    case T::DraftFreshEmail:
      return check_draft_fresh_email(args);
    case T::UpdateUserPreference:
      return check_update_user_preference(args);
    case T::RequestBodyAccess:
      return check_request_body_access(args);
    case T::ProposeActions:
      return check_propose_actions(args);
  }
  // A value outside the catalogue.
  auto spec = tool_spec(tool);
  // The lookup's own error is passed on, so a value the catalogue does not know is refused here.
  if (!spec) return unexpected(std::move(spec).error());
  return {};
}

AppResult<std::string> required_str_arg(const JsonValue& args, std::string_view key) {
  if (auto text = optional_str_arg(args, key)) return std::move(*text);
  return unexpected(missing_argument(key));
}

AppResult<std::string> required_summary_arg(const JsonValue& args) {
  return required_str_arg(args, "summary");
}

// Starting from no value turns or_json_string_arg into a plain read, which keeps the trimming and
// the blank rule in one place.
std::optional<std::string> optional_str_arg(const JsonValue& args, std::string_view key) {
  return or_json_string_arg(std::nullopt, args, key);
}

// The order of the keys is the order of preference. A blank or non-string value does not end the
// search: with eventId " " and id "m3", the keys eventId, event_id, id give "m3".
std::optional<std::string> first_str_arg(const JsonValue& args,
                                         std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (auto text = optional_str_arg(args, key)) return text;
  }
  return std::nullopt;
}

// A limit that cannot be used reads like one that was not given, so -3 and a missing key both give
// none and no error. No upper bound is applied here.
std::optional<uint64_t> limit_arg(const JsonValue& args) {
  const JsonValue* limit = args.find("limit");
  if (limit == nullptr) return std::nullopt;
  if (const uint64_t* u = limit->as_u64()) return *u;
  // Negative integers are the only ones held signed; a value built in code may hold any.
  if (const int64_t* i = limit->as_i64(); i && *i >= 0) return static_cast<uint64_t>(*i);
  return std::nullopt;
}

std::optional<double> confidence_arg(const JsonValue& args) {
  const JsonValue* confidence = args.find("confidence");
  double out = 0;
  if (confidence == nullptr || !confidence->number_as_double(out)) return std::nullopt;
  // The number is returned without a range test, so 7 comes back as 7.0.
  return out;
}

// Strict where string_list_arg is lenient: one blank or non-string element fails the whole list,
// so a mail is not quietly addressed to fewer people than were named. An empty array gives an
// empty list and no error.
AppResult<std::vector<std::string>> recipients_to_arg(const JsonValue& args) {
  const JsonValue* to = args.find("to");
  const JsonValue::Array* list = to ? to->as_array() : nullptr;
  if (list == nullptr) return unexpected(missing_argument("to"));
  return collect_string_array_arg(*list, "to");
}

// Unusable elements are dropped without notice, and a missing key, a non-array and an empty array
// all give an empty list. Use it only where the caller need not tell these apart.
std::vector<std::string> string_list_arg(const JsonValue& args, std::string_view key) {
  return collect_json_strings(args.find(key));
}

AppResult<MemoryKind> parse_memory_kind_arg(std::string_view text) {
  // Lowering the text first lets plain comparison accept any case: "RuleHint" and " rule_hint "
  // both give RuleHint. Entries in the table have to be lowercase, because one with a capital
  // could not match.
  const std::string name = ascii_lowercase(trim_unicode_whitespace(text));
  static constexpr std::pair<std::string_view, MemoryKind> kKinds[] = {
      {"contact", MemoryKind::Contact},
      {"project", MemoryKind::Project},
      {"commitment", MemoryKind::Commitment},
      {"todo", MemoryKind::Todo},
      {"risk", MemoryKind::Risk},
      {"preference", MemoryKind::Preference},
      {"rulehint", MemoryKind::RuleHint},
      {"rule_hint", MemoryKind::RuleHint},
      {"focus_link_correction", MemoryKind::FocusLinkCorrection},
  };
  for (const auto& [known, kind] : kKinds) {
    if (name == known) return kind;
  }
  return unexpected(AppError::Validation(fmt::format("未知 memory kind: {}", name)));
}

// Works like parse_memory_kind_arg: "createTask" and "CREATE_TASK" both give CreateTask, and an
// unknown name is reported in its trimmed, lowered form.
AppResult<MemoryProposedAction> parse_memory_action_arg(std::string_view text) {
  const std::string name = ascii_lowercase(trim_unicode_whitespace(text));
  static constexpr std::pair<std::string_view, MemoryProposedAction> kActions[] = {
      {"remember", MemoryProposedAction::Remember},
      {"ignore", MemoryProposedAction::Ignore},
      {"createtask", MemoryProposedAction::CreateTask},
      {"create_task", MemoryProposedAction::CreateTask},
      {"createrulehint", MemoryProposedAction::CreateRuleHint},
      {"create_rule_hint", MemoryProposedAction::CreateRuleHint},
  };
  for (const auto& [known, action] : kActions) {
    if (name == known) return action;
  }
  return unexpected(AppError::Validation(fmt::format("未知 memory action: {}", name)));
}

// Lays the arguments over existing: a given argument wins, then the existing value, then a default
// (waiting on self, normal priority, active). For a new project existing is null, and a title is
// then required. Blank text counts as not given, so an empty desired_outcome keeps the old one.
// Keywords have no fallback: left out, they come back empty.
AppResult<FocusProjectInputDto> focus_project_input_from_args(const JsonValue& args,
                                                              const FocusProject* existing) {
  FocusProjectInputDto input;
  input.id = optional_str_arg(args, "id");
  if (!input.id && existing) input.id = existing->id;

  if (auto title = optional_str_arg(args, "title")) {
    input.title = std::move(*title);
  } else if (existing) {
    input.title = existing->title;
  } else {
    return unexpected(AppError::Validation("缺少焦点标题"));
  }

  if (auto waiting = first_str_arg(args, {"waitingOn", "waiting_on"})) {
    input.waiting_on = waiting_on_from_text(*waiting);
  } else {
    input.waiting_on = existing ? existing->waiting_on : WaitingOn::self();
  }

  input.desired_outcome = first_str_arg(args, {"desiredOutcome", "desired_outcome"});
  if (!input.desired_outcome && existing) input.desired_outcome = existing->desired_outcome;
  // No argument is read for the due time; it is carried over so that an edit does not lose it.
  if (existing) input.due_at = existing->due_at;

  if (auto priority = optional_str_arg(args, "priority")) {
    const std::string lowered = ascii_lowercase(*priority);
    if (lowered == "top") {
      input.priority = FocusPriority::Top;
    } else if (lowered == "normal") {
      input.priority = FocusPriority::Normal;
    } else {
      // An unknown word is refused instead of being read as the default, so a misspelt priority
      // cannot quietly turn a top project into a normal one. The status below follows the same
      // rule.
      return unexpected(AppError::Validation(fmt::format("未知 focus priority: {}", lowered)));
    }
  } else {
    input.priority = existing ? existing->priority : FocusPriority::Normal;
  }

  if (auto status = optional_str_arg(args, "status")) {
    const std::string lowered = ascii_lowercase(*status);
    if (lowered == "active") {
      input.status = FocusStatus::Active;
    } else if (lowered == "paused") {
      input.status = FocusStatus::Paused;
    } else if (lowered == "archived") {
      input.status = FocusStatus::Archived;
    } else {
      return unexpected(AppError::Validation(fmt::format("未知 focus status: {}", lowered)));
    }
  } else {
    input.status = existing ? existing->status : FocusStatus::Active;
  }

  // The keywords come from the arguments alone: an edit names the whole new list.
  input.keywords = string_list_arg(args, "keywords");
  input.mailbox_scope = first_str_arg(args, {"mailboxScope", "mailbox_scope"});
  if (!input.mailbox_scope && existing) input.mailbox_scope = existing->mailbox_scope;
  return input;
}

// Stores the query under the key that check_tool_args requires for this tool. The text is taken as
// it comes, so a blank query gives a call that fails that check.
ToolCallSpec search_emails_call(std::string query) {
  JsonValue args = JsonValue::object();
  args.set("query", std::move(query));
  return ToolCallSpec{ToolName::SearchEmails, std::move(args)};
}

ToolCallSpec retrieve_memory_call(std::string query) {
  JsonValue args = JsonValue::object();
  args.set("query", std::move(query));
  return ToolCallSpec{ToolName::RetrieveMemory, std::move(args)};
}

// Gives an action only if the label has text and tool is a string naming a known, suggestable
// tool. A missing args becomes an empty object. The arguments are passed along without a check, so
// an action returned here can still fail check_tool_args.
std::optional<ChatAttachment::SuggestedAction> parse_suggested_action(const JsonValue& element) {
  auto label = optional_str_arg(element, "label");
  if (!label) return std::nullopt;
  const JsonValue* name = element.find("tool");
  if (name == nullptr || !name->is_string()) return std::nullopt;
  auto tool = tool_name_variant_from_value(*name);
  if (!tool || !is_suggestable_tool(*tool)) return std::nullopt;
  const JsonValue* args = element.find("args");
  return ChatAttachment::SuggestedAction{std::move(*label),
                                         ToolCallSpec{*tool, args ? *args : JsonValue::object()}};
}

namespace {

// The preferences the chat may change, named as the settings screen names them, with the unit
// of a number.
struct PreferenceName {
  // snake and camel are the two spellings accepted for the field, and label is what the user
  // reads. unit is appended directly to the number, so it brings its own leading space.
  std::string_view snake, camel, label, unit;
};
constexpr PreferenceName kPreferenceNames[] = {
    {"language_preference", "languagePreference", "偏好语言", ""},
    {"self_introduction", "selfIntroduction", "自我介绍", ""},
    {"bubble_for_nudges", "bubbleForNudges", "Nudge 气泡", ""},
    {"bubble_ttl_seconds_now", "bubbleTtlSecondsNow", "Now 气泡停留", " 秒"},
    {"bubble_ttl_seconds_today", "bubbleTtlSecondsToday", "Today 气泡停留", " 秒"},
    {"auto_archive_answered_after_days", "autoArchiveAnsweredAfterDays", "已回应历史保留", " 天"},
    {"nudge_lead_time_now_threshold_minutes", "nudgeLeadTimeNowThresholdMinutes", "Now 阈值",
     " 分钟"},
    {"nudge_lead_time_today_threshold_minutes", "nudgeLeadTimeTodayThresholdMinutes", "Today 阈值",
     " 分钟"},
};

// A name or value put into a prompt: trimmed, and short enough to read in one line.
std::string shown(std::string_view text) {
  // Trimming comes first, so that leading blanks do not use up part of the 60 characters.
  return truncate_chars(trim_unicode_whitespace(text), 60);
}

// "把「偏好语言」改为「English」": the setting by its name on the settings screen and the value
// it would get, so that the user sees what the change does before accepting it.
std::string preference_words(const JsonValue& args) {
  const std::string field = optional_str_arg(args, "field").value_or("");
  const PreferenceName* known = nullptr;
  for (const PreferenceName& p : kPreferenceNames) {
    if (field == p.snake || field == p.camel) known = &p;
  }
  // An unknown field is worded under the name it was given; known stays null, so every later use
  // of it needs a test.
  const std::string label = known ? std::string(known->label) : field;
  const JsonValue* value = args.find("value");
  // The type of the value picks the sentence. A field of bubble_for_nudges with true gives
  // "开启「Nudge 气泡」", and with false "关闭「Nudge 气泡」".
  if (value && value->is_bool()) {
    return fmt::format("{}「{}」", *value->as_bool() ? "开启" : "关闭", label);
  }
  if (value && value->is_string()) {
    // A language is named as the settings screen names it, not by its code.
    const bool language = known && known->snake == "language_preference";
    const std::string text =
        shown(language ? language_label(*value->as_string()) : *value->as_string());
    // Text that is blank after trimming is worded as clearing the setting, just like null or a
    // missing value further down.
    if (text.empty()) return fmt::format("清空「{}」", label);
    return fmt::format("把「{}」改为「{}」", label, text);
  }
  if (value && value->is_number()) {
    // For bubbleTtlSecondsNow and 8 this gives "把「Now 气泡停留」改为 8 秒". An unknown field gets no unit.
    return fmt::format("把「{}」改为 {}{}", label, value->dump(), known ? known->unit : "");
  }
  if (!value || value->is_null()) return fmt::format("清空「{}」", label);
  // Only arrays and objects are left by now; they appear as their JSON text, cut to the length of
  // a prompt.
  return fmt::format("把「{}」改为 {}", label, shown(value->dump()));
}

// A record's name in a prompt: an ask is named by its question, whose own question mark would
// stand beside the prompt's ("「…？」？").
std::string shown_name(std::string_view name) {
  std::string text = shown(name);
  // Repeats until a pass removes nothing, because the two kinds of mark can be mixed. From "真的吗？?"
  // the first pass takes only the ASCII mark, since the full-width one was tested before it, and
  // the second pass takes the rest.
  for (bool cut = true; cut;) {
    cut = false;
    for (std::string_view mark : {std::string_view("？"), std::string_view("?")}) {
      if (text.ends_with(mark)) {
        // Cuts by the mark's own size because the full-width mark is several bytes long; removing
        // a single byte would leave a broken character.
        text.resize(text.size() - mark.size());
        cut = true;
      }
    }
  }
  // Trims again, as a blank that stood before the mark is now at the end: "去吗 ?" becomes "去吗".
  return std::string(trim_unicode_whitespace(text));
}

// The verb and the record it acts on, as the user knows it: "取消嘱托「周报」", or the id when
// no record has that name ("取消嘱托 a1"; the call then fails when it runs).
std::string record_words(std::string_view verb, ToolName tool, const JsonValue& args,
                         const ConfirmationNamer& name_of) {
  const std::string id = action_target_id(tool, args).value_or("");
  std::optional<std::string> name;
  // name_of may be empty, so it is tested before the call, and it is asked only when there is an
  // id to look up.
  if (!id.empty() && name_of) name = name_of(tool, id);
  // The test is made on the shortened name, not the raw one: a name of nothing but question marks
  // comes out empty, and the id is then shown instead of empty brackets.
  if (name && !shown_name(*name).empty()) return fmt::format("{}「{}」", verb, shown_name(*name));
  return fmt::format("{} {}", verb, id);
}

// The verb and the mail it acts on by its subject: "起草回复《周五评审会》".
std::string mail_words(std::string_view verb, ToolName tool, const JsonValue& args,
                       const ConfirmationNamer& name_of) {
  const std::string id = action_target_id(tool, args).value_or("");
  std::optional<std::string> subject;
  if (!id.empty() && name_of) subject = name_of(tool, id);
  // Uses shown and not shown_name, so a subject keeps its own question mark inside the title
  // marks.
  if (subject && !shown(*subject).empty()) return fmt::format("{}《{}》", verb, shown(*subject));
  if (id.empty()) return std::string(verb);
  return fmt::format("{} {}", verb, id);
}

// The verb and the text the call would write: "新建焦点「季度报价」", or the verb alone.
std::string text_words(std::string_view verb, std::optional<std::string> text) {
  const std::string t = text ? shown(*text) : std::string();
  if (t.empty()) return std::string(verb);
  return fmt::format("{}「{}」", verb, t);
}

// Subject "报价" with recipients Li and Wang gives "起草新邮件「报价」，发给 Li、Wang". Blank or non-string
// recipients are left out of the words by string_list_arg, and without a usable one the last part
// is dropped.
std::string fresh_email_words(const JsonValue& args) {
  std::string words = text_words("起草新邮件", optional_str_arg(args, "subject"));
  std::string to;
  for (const std::string& who : string_list_arg(args, "to")) {
    if (!to.empty()) to += "、";
    to += who;
  }
  // The length limit applies to the joined list as a whole, not to each recipient.
  if (!to.empty()) words += "，发给 " + shown(to);
  return words;
}

// What the call does, in the screens' words; none for a tool that no button or confirmation
// names.
std::optional<std::string> action_words(ToolName tool, const JsonValue& args,
                                        const ConfirmationNamer& name_of) {
  switch (tool) {
    case T::UpdateUserPreference:
      return preference_words(args);
    case T::CreateFocusProject:
      return text_words("新建焦点", optional_str_arg(args, "title"));
    case T::CancelAssignment:
      return record_words("取消嘱托", tool, args, name_of);
    case T::EditAssignment:
      return record_words("修改嘱托", tool, args, name_of);
    case T::EditFocusProject:
      return record_words("修改焦点", tool, args, name_of);
    case T::DismissDecisionItem:
      return record_words("忽略决断", tool, args, name_of);
    case T::ArchiveFocusProject:
      return record_words("归档焦点", tool, args, name_of);
    case T::DeleteMemoryItem:
      return record_words("删除记忆", tool, args, name_of);
    case T::DismissAgentAsk:
      return record_words("关闭询问", tool, args, name_of);
    case T::TriggerReviewAssignment:
      return record_words("检查嘱托", tool, args, name_of);
    case T::TriggerSynthesizeThreads:
      return std::string("刷新主线");
    case T::TriggerExtractDecision:
      return mail_words("提取决断", tool, args, name_of);
    case T::DraftReply:
      return mail_words("起草回复", tool, args, name_of);
    case T::DraftFreshEmail:
      return fresh_email_words(args);
    case T::CreateAssignment: {
      std::optional<std::string> text = first_str_arg(args, {"title", "utterance"});
      // The title inside input is a last resort, read only when neither title nor utterance has
      // text. object_member is needed because check_create_assignment accepts any value under
      // input, including one that is not an object.
      if (const JsonValue* input = object_member(args, "input"); !text && input) {
        text = optional_str_arg(*input, "title");
      }
      return text_words("新建嘱托候选", std::move(text));
    }
    case T::ProposeRule:
      return text_words("拟规则", optional_str_arg(args, "utterance"));
    case T::ProposeMemoryItem:
      return text_words("记一条记忆", optional_str_arg(args, "title"));
    case T::ListThreadLines:
      return std::string("查看活跃主线");
    case T::ListDecisionItems:
      return std::string("查看待处理决断");
    // The callers turn none into the default button label or the general question, so a tool
    // without words still gets a usable text.
    default:
      return std::nullopt;
  }
}

}  // namespace

// For the two mail tools eventId wins when several keys are given. The other tools read id alone,
// and none comes back when it is missing or blank, which the wording functions treat as an empty
// id.
std::optional<std::string> action_target_id(ToolName tool, const JsonValue& args) {
  if (tool == T::DraftReply || tool == T::TriggerExtractDecision) {
    return first_str_arg(args, {"eventId", "event_id", "id"});
  }
  return optional_str_arg(args, "id");
}

// Shares action_words with confirmation_prompt, so a button and the question for the same call use
// the same words as long as name_of gives the same name.
std::string suggested_action_label(ToolName tool, const JsonValue& args,
                                   const ConfirmationNamer& name_of) {
  return action_words(tool, args, name_of).value_or(std::string(kDefaultSuggestedActionLabel));
}

std::string confirmation_prompt(ToolName tool, const JsonValue& args,
                                const ConfirmationNamer& name_of) {
  const std::optional<std::string> words = action_words(tool, args, name_of);
  if (!words) return "确认执行这次操作？";
  // CancelAssignment with id a1 gives "确认取消嘱托「周报」？" when name_of returns 周报, and "确认取消嘱托 a1？" when
  // it returns none.
  return fmt::format("确认{}？", *words);
}

// A value that is already set is returned as it is, untrimmed, and args is not read. Otherwise the
// member is trimmed, and a missing key, a non-string and blank text all give none.
std::optional<std::string> or_json_string_arg(std::optional<std::string> value,
                                              const JsonValue& args, std::string_view key) {
  if (value) return value;
  const JsonValue* v = args.find(key);
  if (!v || !v->is_string()) return std::nullopt;
  const std::string_view t = trim_unicode_whitespace(*v->as_string());
  if (t.empty()) return std::nullopt;
  // t is only a view into the string held by args, so a copy is returned that does not depend on
  // args.
  return std::string(t);
}

// value may be null, so the result of find can be passed straight in. Order and duplicates are
// kept while blank and non-string elements go: "a", 3, " ", "a " gives "a", "a".
std::vector<std::string> collect_json_strings(const JsonValue* value) {
  std::vector<std::string> out;
  const JsonValue::Array* array = value ? value->as_array() : nullptr;
  if (!array) return out;
  for (const JsonValue& element : *array) {
    const std::string* text = element.as_string();
    if (!text) continue;
    const std::string_view trimmed = trim_unicode_whitespace(*text);
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

AppResult<std::vector<std::string>> collect_string_array_arg(const std::vector<JsonValue>& elements,
                                                             std::string_view name) {
  std::vector<std::string> out;
  out.reserve(elements.size());
  for (const JsonValue& element : elements) {
    const std::string* text = element.as_string();
    // A non-string becomes an empty view, so one test refuses it together with blank text. The
    // first such element ends the call, and the texts gathered so far are discarded.
    const std::string_view trimmed = text ? trim_unicode_whitespace(*text) : std::string_view();
    if (trimmed.empty()) {
      return unexpected(AppError::Validation(std::string(name) + " 必须是字符串数组"));
    }
    out.emplace_back(trimmed);
  }
  return out;
}

}  // namespace tandrel
