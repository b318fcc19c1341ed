// The shared record-list helpers: the boundaries of the mail filters, the finders' matching
// rules, the pending cursors and the latest-mail tie.
#include "app/record_lists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/records/ask_effects.h"
#include "core/records/mail_rule.h"

namespace tandrel {
namespace {

using Texts = std::vector<std::string>;

// The second field is zero, so the closest instant before this one has to borrow from the seconds:
// {kStart.seconds - 1, 999'999'999}.
constexpr UtcTime kStart{1'750'000'000, 0};

// Every mail starts in mailbox "mb_1" with no summary, preview or images set here, so a test
// changes just the field it is about.
MailEvent record_lists_mail(std::string id, UtcTime received,
                            MailDecision decision = MailDecision::Normal) {
  MailEvent e;
  e.id = std::move(id);
  e.mailbox_id = "mb_1";
  e.received_at = received;
  e.decision = decision;
  return e;
}

// Reducing records to ids lets one EXPECT_EQ check both which records survive and their order.
template <class T>
Texts record_lists_ids_of(const std::vector<T>& records) {
  Texts out;
  for (const T& r : records) out.push_back(r.id);
  return out;
}

TEST(RecordLists, MailFilters) {
  // Marked Important so that only its time can exclude it: it falls one step of the second field
  // before kStart, while at_start shows that the boundary itself is included.
  MailEvent older =
      record_lists_mail("older", UtcTime{kStart.seconds - 1, 999'999'999}, MailDecision::Important);
  MailEvent at_start = record_lists_mail("at_start", kStart, MailDecision::Important);
  // A Normal mail needs a summary with visible text to be kept. A plain space plus U+3000, the
  // ideographic space, counts as blank, so trimming ASCII whitespace alone would wrongly keep this
  // one.
  MailEvent blank_summary = record_lists_mail("blank_summary", kStart);
  blank_summary.ai_summary = " \u3000";
  MailEvent summarised = record_lists_mail("summarised", kStart);
  summarised.ai_summary = "要点";
  EXPECT_EQ(
      record_lists_ids_of(keep_events_since({older, at_start, blank_summary, summarised}, kStart)),
      (Texts{"at_start", "summarised"}));

  // An empty id set keeps nothing; it does not mean "no filter". Ids that match no mail, such as
  // "other", are ignored.
  EXPECT_EQ(record_lists_ids_of(keep_events_in_set({older, at_start}, {})), Texts{});
  EXPECT_EQ(record_lists_ids_of(keep_events_in_set({older, at_start}, {"at_start", "other"})),
            Texts{"at_start"});

  // Each of the first three mails breaks one condition: an image counts as a body, so does an
  // assigned preview, and "mb_2" is the wrong mailbox. Only "older" passes.
  MailEvent image_only = record_lists_mail("image_only", kStart);
  image_only.body_images.push_back(MailImage{});
  MailEvent previewed = record_lists_mail("previewed", kStart);
  previewed.body_preview = "";
  MailEvent other_box = record_lists_mail("other_box", kStart);
  other_box.mailbox_id = "mb_2";
  EXPECT_EQ(record_lists_ids_of(
                keep_events_missing_body({image_only, previewed, other_box, older}, "mb_1")),
            Texts{"older"});
}

TEST(RecordLists, StateFilters) {
  std::vector<ThreadLine> lines(4);
  const ThreadLineState states[] = {ThreadLineState::Active, ThreadLineState::Archived,
                                    ThreadLineState::NoThreadLine,
                                    ThreadLineState::ExtractionFailed};
  // Ids are the indexes into states, so the expected "0", "2", "3" means only Archived at index 1
  // is dropped; the NoThreadLine and ExtractionFailed lines stay.
  for (size_t i = 0; i < lines.size(); ++i) {
    lines[i].id = std::to_string(i);
    lines[i].state = states[i];
  }
  EXPECT_EQ(record_lists_ids_of(drop_archived_thread_lines(lines)), (Texts{"0", "2", "3"}));

  // items[0] keeps its default status, so this also depends on a new MemoryItem counting as
  // active.
  std::vector<MemoryItem> items(3);
  items[0].id = "active";
  items[1].id = "done";
  items[1].status = MemoryStatus::Done;
  items[2].id = "archived";
  items[2].status = MemoryStatus::Archived;
  EXPECT_EQ(record_lists_ids_of(keep_active_memory_items(items)), Texts{"active"});

  const std::vector<ChatAttachment> attachments = {
      {ChatAttachment::RichCard{RichCardKind::ThreadLine, "t", ""}},
      {ChatAttachment::DeepLink{"route", "label"}},
      {ChatAttachment::RichCard{RichCardKind::EmailSummary, "e", "s"}}};
  const auto cards = keep_email_summary_cards(attachments);
  // ASSERT rather than EXPECT, because cards[0] below must not be read if the list is empty.
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(std::get<ChatAttachment::RichCard>(cards[0].v).target_id, "e");
}

TEST(RecordLists, Finders) {
  EXPECT_EQ(
      find_mail_event({record_lists_mail("a", kStart), record_lists_mail("b", kStart)}, "b")->id,
      "b");
  // Ids match case-sensitively.
  EXPECT_FALSE(find_mail_event({record_lists_mail("a", kStart)}, "A"));

  // Both candidates share a run id and the approved one comes first, so a finder that ignored
  // status would return the wrong one.
  std::vector<MemoryCandidate> candidates(2);
  candidates[0].id = "approved";
  candidates[0].created_by_run_id = "run_1";
  candidates[0].status = MemoryCandidateStatus::Approved;
  candidates[1].id = "pending";
  candidates[1].created_by_run_id = "run_1";
  EXPECT_EQ(find_pending_memory_candidate_by_run(candidates, "run_1")->id, "pending");

  // Call and result carry the same id, "run_7". The call comes first and must be passed over; on
  // its own it yields no outcome.
  ChatTurn call, result;
  call.content.v = ChatContent::ToolCall{ToolName::ListThreadLines, JsonValue(), "run_7"};
  ToolOutcome outcome{ToolOutcome::Error{"not_found", "gone"}};
  result.content.v = ChatContent::ToolResult{ToolName::ListThreadLines, "run_7", outcome};
  EXPECT_EQ(find_tool_result_outcome({call, result}, "run_7"), outcome);
  EXPECT_FALSE(find_tool_result_outcome({call}, "run_7"));
}

TEST(RecordLists, OpenAskForContextNeedsABodyAccessOption) {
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
  // The match is last, so both earlier asks must be skipped: "answered" offers the grant but is
  // closed, "no_grant" is open but offers no body access. BubbleShown still counts as open.
  const std::vector<AgentAsk> asks = {ask("answered", AskStatus::Answered, once),
                                      ask("no_grant", AskStatus::Pending, none),
                                      ask("shown", AskStatus::BubbleShown, once)};
  EXPECT_EQ(find_open_ask_for_context(asks, ContextKind::Event, "event_1")->id, "shown");
  EXPECT_FALSE(find_open_ask_for_context(asks, ContextKind::Event, "event_2"));
}

TEST(RecordLists, PendingCursorsAndLatestMail) {
  std::vector<RuleCandidate> rules(3);
  rules[0].id = "a";
  rules[0].status = RuleCandidateStatus::Rejected;
  rules[1].id = "b";
  rules[2].id = "c";
  // The cursor is advanced by each call, so the order of these three matters: the first skips
  // rejected "a" and returns "b", the next resumes at "c", the last finds the list exhausted.
  size_t cursor = 0;
  EXPECT_EQ(next_pending_rule_candidate(rules, cursor)->id, "b");
  EXPECT_EQ(next_pending_rule_candidate(rules, cursor)->id, "c");
  EXPECT_FALSE(next_pending_rule_candidate(rules, cursor));

  // On equal times the later list entry wins, hence "second". Placing "older" at the end shows
  // that position alone does not decide.
  EXPECT_EQ(
      latest_mail_event({record_lists_mail("first", kStart), record_lists_mail("second", kStart),
                         record_lists_mail("older", UtcTime{kStart.seconds - 1, 0})})
          ->id,
      "second");
  EXPECT_FALSE(latest_mail_event({}));
}

}  // namespace
}  // namespace tandrel
