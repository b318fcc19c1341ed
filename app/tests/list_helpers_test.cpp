// The shared list helpers: the boundaries of the mail filters, the finders' matching rules, the
// pending cursors, the latest-mail tie, and the text-list cleaners with their one failure.
#include "app/views/list_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/records/ask_effects.h"
#include "core/records/mail_rule.h"

namespace tandrel {
namespace {

using Texts = std::vector<std::string>;

// The fraction is zero, so one second less with 999'999'999 is the last instant before the
// boundary.
constexpr UtcTime kStart{1'750'000'000, 0};

// Leaves the summary, preview and images at their defaults, and the filter tests rely on those
// being absent. Each test then sets just the field it is about.
MailEvent list_helpers_mail(std::string id, UtcTime received,
                            MailDecision decision = MailDecision::Normal) {
  MailEvent e;
  e.id = std::move(id);
  e.mailbox_id = "mb_1";
  e.received_at = received;
  e.decision = decision;
  return e;
}

// Comparing ids in list order checks in one step which records were kept and that their order
// held.
template <class T>
Texts list_helpers_ids_of(const std::vector<T>& records) {
  Texts out;
  for (const T& r : records) out.push_back(r.id);
  return out;
}

TEST(ListHelpers, MailFilters) {
  // Marked Important so that only its time can exclude it.
  MailEvent older =
      list_helpers_mail("older", UtcTime{kStart.seconds - 1, 999'999'999}, MailDecision::Important);
  // Received exactly at the start, which counts as inside. It has no summary and is kept for its
  // decision.
  MailEvent at_start = list_helpers_mail("at_start", kStart, MailDecision::Important);
  MailEvent blank_summary = list_helpers_mail("blank_summary", kStart);
  // U+3000 is the ideographic space, so this summary counts as blank and a Normal mail with it is
  // dropped.
  blank_summary.ai_summary = " \u3000";
  MailEvent summarised = list_helpers_mail("summarised", kStart);
  summarised.ai_summary = "要点";
  EXPECT_EQ(
      list_helpers_ids_of(keep_events_since({older, at_start, blank_summary, summarised}, kStart)),
      (Texts{"at_start", "summarised"}));

  // An empty set keeps nothing; it does not mean that no filter applies.
  EXPECT_EQ(list_helpers_ids_of(keep_events_in_set({older, at_start}, {})), Texts{});
  EXPECT_EQ(list_helpers_ids_of(keep_events_in_set({older, at_start}, {"at_start", "other"})),
            Texts{"at_start"});

  MailEvent image_only = list_helpers_mail("image_only", kStart);
  // An image alone counts as a body, so this mail is not reported as missing one.
  image_only.body_images.push_back(MailImage{});
  MailEvent previewed = list_helpers_mail("previewed", kStart);
  // A preview that is present but empty also counts, so the filter tests for presence and not for
  // text.
  previewed.body_preview = "";
  MailEvent other_box = list_helpers_mail("other_box", kStart);
  other_box.mailbox_id = "mb_2";
  EXPECT_EQ(list_helpers_ids_of(
                keep_events_missing_body({image_only, previewed, other_box, older}, "mb_1")),
            Texts{"older"});
}

TEST(ListHelpers, StateFilters) {
  std::vector<ThreadLine> lines(4);
  const ThreadLineState states[] = {ThreadLineState::Active, ThreadLineState::Archived,
                                    ThreadLineState::NoThreadLine,
                                    ThreadLineState::ExtractionFailed};
  for (size_t i = 0; i < lines.size(); ++i) {
    lines[i].id = std::to_string(i);
    lines[i].state = states[i];
  }
  // Only the archived line, id 1, goes. Lines without a thread or with a failed extraction stay.
  EXPECT_EQ(list_helpers_ids_of(drop_archived_thread_lines(lines)), (Texts{"0", "2", "3"}));

  std::vector<MemoryItem> items(3);
  // The status is left at its default, which the filter must treat as active.
  items[0].id = "active";
  items[1].id = "done";
  items[1].status = MemoryStatus::Done;
  items[2].id = "archived";
  items[2].status = MemoryStatus::Archived;
  EXPECT_EQ(list_helpers_ids_of(keep_active_memory_items(items)), Texts{"active"});

  // The first entry is a rich card of another kind and the second is no card, so the filter has to
  // check both the alternative held and the card's kind.
  const std::vector<ChatAttachment> attachments = {
      {ChatAttachment::RichCard{RichCardKind::ThreadLine, "t", ""}},
      {ChatAttachment::DeepLink{"route", "label"}},
      {ChatAttachment::RichCard{RichCardKind::EmailSummary, "e", "s"}}};
  const auto cards = keep_email_summary_cards(attachments);
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(std::get<ChatAttachment::RichCard>(cards[0].v).target_id, "e");
}

TEST(ListHelpers, Finders) {
  EXPECT_EQ(
      find_mail_event({list_helpers_mail("a", kStart), list_helpers_mail("b", kStart)}, "b")->id,
      "b");
  // Ids are compared with case: "A" does not find "a".
  EXPECT_FALSE(find_mail_event({list_helpers_mail("a", kStart)}, "A"));

  // Both candidates come from run_1 and the approved one stands first, so a search by run alone
  // would return the wrong one.
  std::vector<MemoryCandidate> candidates(2);
  candidates[0].id = "approved";
  candidates[0].created_by_run_id = "run_1";
  candidates[0].status = MemoryCandidateStatus::Approved;
  candidates[1].id = "pending";
  candidates[1].created_by_run_id = "run_1";
  EXPECT_EQ(find_pending_memory_candidate_by_run(candidates, "run_1")->id, "pending");

  ChatTurn call, result;
  call.content.v = ChatContent::ToolCall{ToolName::ListThreadLines, JsonValue(), "run_7"};
  ToolOutcome outcome{ToolOutcome::Error{"not_found", "gone"}};
  result.content.v = ChatContent::ToolResult{ToolName::ListThreadLines, "run_7", outcome};
  // The call carries the same run id and comes first, so the finder must pass over it to reach the
  // result.
  EXPECT_EQ(find_tool_result_outcome({call, result}, "run_7"), outcome);
  EXPECT_FALSE(find_tool_result_outcome({call}, "run_7"));
}

TEST(ListHelpers, OpenAskForContextNeedsABodyAccessOption) {
  // Each ask refers to event_1 and has one option, so the asks differ only in id, status and
  // effect.
  auto ask = [](std::string id, AskStatus status, SideEffect effect) {
    AgentAsk a;
    a.id = std::move(id);
    a.status = status;
    a.context_refs = {ContextRef{ContextKind::Event, "event_1", std::nullopt}};
    a.options = {AskOption{"k", "l", std::move(effect)}};
    return a;
  };
  const SideEffect once{SideEffect::GrantBodyAccessOnce{}};
  const SideEffect none{SideEffect::None{}};
  // The first ask fails on its status and the second on its effect. The third shows that
  // BubbleShown still counts as open.
  const std::vector<AgentAsk> asks = {ask("answered", AskStatus::Answered, once),
                                      ask("no_grant", AskStatus::Pending, none),
                                      ask("shown", AskStatus::BubbleShown, once)};
  EXPECT_EQ(find_open_ask_for_context(asks, ContextKind::Event, "event_1")->id, "shown");
  EXPECT_FALSE(find_open_ask_for_context(asks, ContextKind::Event, "event_2"));
}

TEST(ListHelpers, PendingCursorsAndLatestMail) {
  std::vector<RuleCandidate> rules(3);
  rules[0].id = "a";
  rules[0].status = RuleCandidateStatus::Rejected;
  rules[1].id = "b";
  rules[2].id = "c";
  // Passed by reference and moved past each match, so repeated calls walk the list: a is skipped
  // as rejected, then b, then c, then nothing.
  size_t cursor = 0;
  EXPECT_EQ(next_pending_rule_candidate(rules, cursor)->id, "b");
  EXPECT_EQ(next_pending_rule_candidate(rules, cursor)->id, "c");
  EXPECT_FALSE(next_pending_rule_candidate(rules, cursor));

  // The first two mails share the latest time, and the later one in the list wins the tie.
  EXPECT_EQ(
      latest_mail_event({list_helpers_mail("first", kStart), list_helpers_mail("second", kStart),
                         list_helpers_mail("older", UtcTime{kStart.seconds - 1, 0})})
          ->id,
      "second");
  EXPECT_FALSE(latest_mail_event({}));
}

TEST(ListHelpers, TextLists) {
  const JsonValue array(
      JsonValue::Array{JsonValue("  a "), JsonValue(uint64_t{3}), JsonValue(""), JsonValue("b")});
  // The lenient reader trims each string and skips numbers and blanks; a value that is no array,
  // or a null pointer, gives an empty list.
  EXPECT_EQ(collect_json_strings(&array), (Texts{"a", "b"}));
  const JsonValue number(uint64_t{3});
  EXPECT_EQ(collect_json_strings(&number), Texts{});
  EXPECT_EQ(collect_json_strings(nullptr), Texts{});

  EXPECT_EQ(*collect_string_array_arg({JsonValue(" x@y ")}, "to"), Texts{"x@y"});
  EXPECT_EQ(*collect_string_array_arg({}, "to"), Texts{});
  // The strict reader refuses the whole list for one blank entry, and the error names the
  // argument.
  const auto refused = collect_string_array_arg({JsonValue("x@y"), JsonValue(" ")}, "to");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "validation: to 必须是字符串数组");
  EXPECT_FALSE(collect_string_array_arg({JsonValue(uint64_t{1})}, "cc"));

  // Blank entries are dropped, but the kept text is not trimmed: " keep " retains its spaces.
  EXPECT_EQ(collect_non_blank_texts({" keep ", std::nullopt, "\t", "x"}), (Texts{" keep ", "x"}));
  EXPECT_EQ(collect_non_blank_set_entries({" ", "only"}), Texts{"only"});

  // Outer spaces go first, then every enclosing angle bracket, and an id left empty is dropped.
  // Spaces inside the brackets survive, as " a b " shows.
  EXPECT_EQ(clean_message_ids({" <id@host> ", "<<twice>>", "<>", "< a b >"}),
            (Texts{"id@host", "twice", " a b "}));
  // A comma inside a quoted name does not split the address, and an empty entry adds nothing.
  EXPECT_EQ(flatten_address_lists({"A <a@x>, \"B, b\" <b@x>", "", "c@x"}),
            (Texts{"A <a@x>", "\"B, b\" <b@x>", "c@x"}));

  std::string tag = "<";
  // Appends to tag and stops at the first character that is neither letter nor digit, so "DiV2
  // class=x" adds "div2".
  lowercase_leading_alphanumerics(tag, "DiV2 class=x");
  EXPECT_EQ(tag, "<div2");
  // The text starts with a space, so nothing is added.
  lowercase_leading_alphanumerics(tag, " p");
  EXPECT_EQ(tag, "<div2");
}

}  // namespace
}  // namespace tandrel
