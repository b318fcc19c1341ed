// User assignments, assignment candidates and their drafts: the stored JSON form, the strict
// readers (object and array forms, required and defaulted keys), the validation texts, the
// review transition and the next due time, up to the ends of the time range.
#include "core/records/assignment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tandrel {
namespace {

// The two ends of the int64_t seconds range. NextDue builds leads, intervals and instants from
// them so that adding or subtracting seconds would leave the range unless the arithmetic under
// test saturates or clamps.
constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max();
constexpr int64_t kMinSeconds = std::numeric_limits<int64_t>::min();

// Dereferences the parse result without a check, so it is meant for literals known to be valid. A
// text that parse_rfc3339 rejects has no value to take here.
UtcTime assignment_t(std::string_view text) { return *parse_rfc3339(text); }

// Folds a read into one string, "ok" or the error text, so a table row can state success and
// failure in the same column. The value read is dropped; tests that care about the fields call
// from_json themselves.
template <class T>
std::string assignment_read_result(std::string_view text) {
  auto v = T::from_json(text);
  return v ? "ok" : v.error().to_string();
}

// The position suffix of an error raised at the end of a one-line text (the closing brace or
// bracket of the record itself).
std::string at_end(const std::string& text) {
  // Columns count bytes from 1, so the size of the text is the column of its last byte: "{}" gives
  // column 2. This holds just for texts without a line break.
  return " at line 1 column " + std::to_string(text.size());
}

// The suffix of an error that stands just after the last `fragment` of the text (a value or a
// key the reader has taken), or at the first byte of it (a byte the reader looked at and
// refused).
std::string after(const std::string& text, std::string_view fragment) {
  // rfind gives a zero-based offset, so adding the fragment's length yields the one-based column
  // of its last byte. In {"a":null} the fragment null starts at offset 5, giving column 9. The
  // fragment must occur in the text: otherwise rfind returns npos and the sum wraps to a
  // meaningless small number.
  return " at line 1 column " + std::to_string(text.rfind(fragment) + fragment.size());
}
std::string at_byte(const std::string& text, std::string_view fragment) {
  // For the same {"a":null} this gives 5 + 1 = column 6, the n of null. It suits errors raised on
  // seeing a byte, before the token is consumed.
  return " at line 1 column " + std::to_string(text.rfind(fragment) + 1);
}

// The counterpart of assignment_read_result for validators, which return no value but the same
// kind of error.
std::string error_text(const CoreResult<void>& r) { return r ? "ok" : r.error().to_string(); }

// Sets each optional field to a value, so a key lost in writing or reading shows up as a
// difference. It has to stay in step with kFullAssignmentText, which is compared with its output
// byte for byte.
UserAssignment full_assignment() {
  UserAssignment a;
  a.id = "assignment_1";
  a.title = "跟进报价";
  a.instruction = "如果周五前李雷没回复，就提醒我";
  // A lead of 86400 seconds is one day, so this trigger falls due at 2025-03-09T18:00:00Z. The
  // stored form names the two members deadline and lead_time_seconds.
  a.trigger =
      AssignmentTrigger{AssignmentTrigger::Before{assignment_t("2025-03-10T18:00:00Z"), 86400}};
  a.watch_scope = WatchScope{WatchScope::FromSender{"li@example.com"}};
  a.success_condition = SuccessCondition{SuccessCondition::ReplyReceived{}};
  // Escalate holds another UnmetAction, so the second entry exercises recursion: in the stored
  // text its value is itself a complete kind and value object.
  a.on_unmet_actions = {
      UnmetAction{UnmetAction::NotifyUser{AskUrgency::Today, "还没回复"}},
      UnmetAction{UnmetAction::Escalate{UnmetAction{UnmetAction::Reschedule{3600, 2}}}},
  };
  a.priority = AssignmentPriority::Top;
  a.status = AssignmentStatus::Triggered;
  a.linked_focus_id = "focus_1";
  a.linked_mailbox_id = "mailbox_1";
  a.created_at = assignment_t("2025-03-01T08:00:00Z");
  // The fraction is there to show that sub-second digits survive: the text must carry .123, while
  // the whole-second times beside it carry no fraction at all.
  a.updated_at = assignment_t("2025-03-02T08:00:00.123Z");
  a.last_check_at = assignment_t("2025-03-02T08:00:00Z");
  a.last_check_run_id = "run_2";
  a.completed_at = assignment_t("2025-03-03T00:00:00Z");
  // One entry has no run and one has, so the text must show both an explicit "run_id":null and a
  // quoted id.
  a.history = {
      {assignment_t("2025-03-01T08:00:00Z"), AssignmentEventKind::Created, std::nullopt, "created"},
      {assignment_t("2025-03-02T08:00:00Z"), AssignmentEventKind::Checked, "run_2", "尚未回复"},
  };
  return a;
}

// The exact bytes that to_json must produce for full_assignment: keys in this fixed order, no
// spaces, non-ASCII text left as UTF-8 rather than escaped. A term without data, such as
// reply_received, has a kind but no value key. Changing the order of keys in the writer breaks
// this comparison even though readers would still accept the result.
const std::string kFullAssignmentText =
    R"({"id":"assignment_1","title":"跟进报价","instruction":"如果周五前李雷没回复，就提醒我",)"
    R"("trigger":{"kind":"before","value":{"deadline":"2025-03-10T18:00:00Z","lead_time_seconds":86400}},)"
    R"("watch_scope":{"kind":"from_sender","value":"li@example.com"},)"
    R"("success_condition":{"kind":"reply_received"},)"
    R"("on_unmet_actions":[{"kind":"notify_user","value":{"urgency":"today","message":"还没回复"}},)"
    R"({"kind":"escalate","value":{"kind":"reschedule","value":{"lead_time_seconds":3600,"max_reschedule_count":2}}}],)"
    R"("priority":"top","status":"triggered","linked_focus_id":"focus_1","linked_mailbox_id":"mailbox_1",)"
    R"("created_at":"2025-03-01T08:00:00Z","updated_at":"2025-03-02T08:00:00.123Z",)"
    R"("last_check_at":"2025-03-02T08:00:00Z","last_check_run_id":"run_2",)"
    R"("completed_at":"2025-03-03T00:00:00Z",)"
    R"("history":[{"at":"2025-03-01T08:00:00Z","kind":"created","run_id":null,"note":"created"},)"
    R"({"at":"2025-03-02T08:00:00Z","kind":"checked","run_id":"run_2","note":"尚未回复"}]})";

// The three tagged terms as a stored text gives them, for building inputs.
const std::string kTerms = R"("trigger":{"kind":"at","value":"2025-03-01T09:00:00Z"},)"
                           R"("watch_scope":{"kind":"from_sender","value":"a@x.com"},)"
                           R"("success_condition":{"kind":"manual_mark"})";

// A stored assignment with only its ten required keys.
const std::string kRequiredOnly = R"({"id":"assignment_1","title":"T","instruction":"I",)" +
                                  kTerms +
                                  R"(,"priority":"normal","status":"active",)"
                                  R"("created_at":"2025-03-01T08:00:00Z",)"
                                  R"("updated_at":"2025-03-01T08:00:00Z"})";

// The same with `extra` added before the closing brace.
std::string required_plus(const std::string& extra) {
  // Cuts off the final brace, appends a comma and the extra members, and closes the object again.
  // The extra text must not be empty, or a trailing comma would make invalid JSON. Naming a key
  // that the base text already has produces a duplicate, which some tests do on purpose.
  return kRequiredOnly.substr(0, kRequiredOnly.size() - 1) + "," + extra + "}";
}

// Complements full_assignment by using the terms that hold lists of other terms, and by leaving
// one link empty while the other is set. Its output must match kFullDraftText byte for byte.
AssignmentCandidateDraft full_draft() {
  AssignmentCandidateDraft d;
  d.title = "盯住合同回签";
  d.instruction = "合同月底前没回签就起草催办邮件";
  // Repeats daily, 86400 seconds apart, up to the given end; the stored names are interval_seconds
  // and until.
  d.trigger = AssignmentTrigger{
      AssignmentTrigger::RecurringUntil{86400, assignment_t("2025-03-31T16:00:00Z")}};
  // All wraps a list of scopes, each written as its own tagged object inside the value array.
  // KeywordMatch adds a plain list of strings one level further down.
  d.watch_scope = WatchScope{WatchScope::All{{
      WatchScope{WatchScope::SenderDomain{"client.example"}},
      WatchScope{WatchScope::KeywordMatch{{"合同", "contract"}}},
  }}};
  d.success_condition = SuccessCondition{SuccessCondition::Any{{
      SuccessCondition{SuccessCondition::ReplyReceived{}},
      SuccessCondition{SuccessCondition::AiJudgedSatisfied{"对方确认已回签合同并寄出"}},
  }}};
  // The three members are to, cc and context_hint. The missing hint must be written as null, not
  // left out.
  d.on_unmet_actions = {UnmetAction{
      UnmetAction::DraftFollowUp{{"legal@client.example"}, {"boss@x.com"}, std::nullopt}}};
  d.priority = AssignmentPriority::Low;
  d.linked_focus_id = std::nullopt;
  d.linked_mailbox_id = "mailbox_1";
  d.rationale = "“月底”理解为 3 月 31 日";
  d.source_utterance = "合同月底前没回签就帮我催一下";
  // 0.85 has no exact float representation. The expected text is still 0.85, so the writer has to
  // use the short float form and not the longer digits that widening to double would show.
  d.parser_confidence = 0.85f;
  return d;
}

const std::string kFullDraftText =
    R"({"title":"盯住合同回签","instruction":"合同月底前没回签就起草催办邮件",)"
    R"("trigger":{"kind":"recurring_until","value":{"interval_seconds":86400,"until":"2025-03-31T16:00:00Z"}},)"
    R"("watch_scope":{"kind":"all","value":[{"kind":"sender_domain","value":"client.example"},)"
    R"({"kind":"keyword_match","value":["合同","contract"]}]},)"
    R"("success_condition":{"kind":"any","value":[{"kind":"reply_received"},)"
    R"({"kind":"ai_judged_satisfied","value":{"user_description":"对方确认已回签合同并寄出"}}]},)"
    R"("on_unmet_actions":[{"kind":"draft_follow_up","value":{"to":["legal@client.example"],)"
    R"("cc":["boss@x.com"],"context_hint":null}}],)"
    R"("priority":"low","linked_focus_id":null,"linked_mailbox_id":"mailbox_1",)"
    R"("rationale":"“月底”理解为 3 月 31 日","source_utterance":"合同月底前没回签就帮我催一下",)"
    R"("parser_confidence":0.85})";

// A draft with its nine required keys.
const std::string kDraftRequired = R"({"title":"T","instruction":"I",)" + kTerms +
                                   R"(,"priority":"normal","rationale":"R",)"
                                   R"("source_utterance":"S","parser_confidence":0.5})";

// Works as required_plus does, on the draft's nine required keys. Since parser_confidence and the
// others are already present, adding one of them again makes a duplicate key.
std::string draft_plus(const std::string& extra) {
  return kDraftRequired.substr(0, kDraftRequired.size() - 1) + "," + extra + "}";
}

// Goes from value to text and back, then from value to JSON tree and back. Both paths must end at
// an equal value.
TEST(Assignment, UserAssignmentRoundTrip) {
  const UserAssignment a = full_assignment();
  auto text = a.to_json();
  ASSERT_TRUE(text) << text.error().to_string();
  // Compared before reading back, because a writer and reader that shared the same wrong key name
  // would still pass a pure round trip.
  EXPECT_EQ(*text, kFullAssignmentText);
  auto back = UserAssignment::from_json(*text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, a);
  // Skips the text altogether: to_json_value builds the tree and from_json_value reads it
  // directly, so tree reading is held to the same result as text reading.
  auto from_tree = from_json_value<UserAssignment>(a.to_json_value());
  ASSERT_TRUE(from_tree) << from_tree.error().to_string();
  EXPECT_EQ(*from_tree, a);

  // Absent optional values are written as null and empty lists as [].
  UserAssignment bare = a;
  // Empties both lists and the five optional fields, leaving the required ones as they were. The
  // two fragments searched for below cover the places where those fields appear in the text.
  bare.on_unmet_actions.clear();
  bare.linked_focus_id.reset();
  bare.linked_mailbox_id.reset();
  bare.last_check_at.reset();
  bare.last_check_run_id.reset();
  bare.completed_at.reset();
  bare.history.clear();
  auto bare_text = bare.to_json();
  ASSERT_TRUE(bare_text);
  EXPECT_NE(
      bare_text->find(
          R"("on_unmet_actions":[],"priority":"top","status":"triggered","linked_focus_id":null,)"
          R"("linked_mailbox_id":null,)"),
      std::string::npos)
      << *bare_text;
  // The fragment ends with the closing brace, which also fixes history as the last key written.
  EXPECT_NE(
      bare_text->find(
          R"("last_check_at":null,"last_check_run_id":null,"completed_at":null,"history":[]})"),
      std::string::npos)
      << *bare_text;
  auto bare_back = UserAssignment::from_json(*bare_text);
  ASSERT_TRUE(bare_back);
  EXPECT_EQ(*bare_back, bare);
}

// Establishes the draft's own text first, then reuses it inside the candidate, so a failure in the
// second half points at the candidate's fields rather than the draft's.
TEST(Assignment, CandidateAndDraftRoundTrip) {
  const AssignmentCandidateDraft d = full_draft();
  auto draft_text = d.to_json();
  ASSERT_TRUE(draft_text) << draft_text.error().to_string();
  EXPECT_EQ(*draft_text, kFullDraftText);
  auto draft_back = AssignmentCandidateDraft::from_json(*draft_text);
  ASSERT_TRUE(draft_back) << draft_back.error().to_string();
  EXPECT_EQ(*draft_back, d);

  // Aggregate initialisation goes by position: id, draft, status, creating run, creation time,
  // review time. The array form further down uses the same order.
  AssignmentCandidate c{"assignment_candidate_1",
                        d,
                        AssignmentCandidateStatus::Edited,
                        "run_7",
                        assignment_t("2025-03-01T08:00:00Z"),
                        assignment_t("2025-03-01T09:30:00.000001Z")};
  // The draft is embedded as a nested object identical to its standalone text, not as a quoted
  // string. The review time is one microsecond past the second and must come out with six fraction
  // digits, as .000001.
  const std::string expected = R"({"id":"assignment_candidate_1","draft":)" + kFullDraftText +
                               R"(,"status":"edited","created_by_run_id":"run_7",)"
                               R"("created_at":"2025-03-01T08:00:00Z",)"
                               R"("reviewed_at":"2025-03-01T09:30:00.000001Z"})";
  auto text = c.to_json();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, expected);
  auto back = AssignmentCandidate::from_json(*text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, c);

  c.reviewed_at.reset();
  text = c.to_json();
  ASSERT_TRUE(text);
  // The last 19 characters are the whole final member: 13 for the quoted key, 1 for the colon, 4
  // for null and 1 for the brace.
  EXPECT_EQ(text->substr(text->size() - 19), R"("reviewed_at":null})");
  back = AssignmentCandidate::from_json(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, c);

  // The array forms carry the same fields by position.
  const std::string array = R"(["assignment_candidate_1",)" + kFullDraftText +
                            R"(,"edited","run_7","2025-03-01T08:00:00Z",null])";
  // The outer array holds an object as its second element, so the two forms may be mixed at
  // different levels. The final null stands for the missing review time and cannot be dropped in
  // this form, as DraftAndCandidateReaders shows with five elements.
  back = AssignmentCandidate::from_json(array);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, c);
}

TEST(Assignment, HistoryEntryAndStatusColumns) {
  const AssignmentHistoryEntry e{assignment_t("2025-03-02T08:00:00Z"),
                                 AssignmentEventKind::ActionExecuted, "run_3", "已提醒"};
  const std::string text =
      R"({"at":"2025-03-02T08:00:00Z","kind":"action_executed","run_id":"run_3","note":"已提醒"})";
  // Results are dereferenced without an ASSERT first, so a failed write or read has no value here
  // instead of giving a readable message.
  EXPECT_EQ(*e.to_json(), text);
  EXPECT_EQ(*AssignmentHistoryEntry::from_json(text), e);

  // The store's status columns hold the value's JSON text, quotes included.
  EXPECT_EQ(to_json_value(AssignmentStatus::AwaitingUserResponse).dump(),
            "\"awaiting_user_response\"");
  EXPECT_EQ(to_json_value(AssignmentStatus::Superseded).dump(), "\"superseded\"");
  EXPECT_EQ(to_json_value(AssignmentCandidateStatus::Expired).dump(), "\"expired\"");
  EXPECT_EQ(to_json_value(AssignmentCandidateStatus::Pending).dump(), "\"pending\"");
}

TEST(Assignment, UserAssignmentReaderDefaultsAndForms) {
  // The baseline for this test: the texts in the table below are written differently but must read
  // as a value equal to this one.
  auto a = UserAssignment::from_json(kRequiredOnly);
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_TRUE(a->on_unmet_actions.empty());
  EXPECT_TRUE(a->history.empty());
  EXPECT_FALSE(a->linked_focus_id || a->linked_mailbox_id || a->last_check_at ||
               a->last_check_run_id || a->completed_at);

  // Each text differs from kRequiredOnly in form only: explicit nulls, explicit empty lists, an
  // unknown key, positions instead of names, or enum objects. The array text has 13 of the 17
  // elements, ending at updated_at, and gives its watch scope as an inner array while the trigger
  // stays an object.
  const std::string same_as_required[] = {
      required_plus(R"("linked_focus_id":null,"completed_at":null)"),
      required_plus(R"("history":[],"on_unmet_actions":[])"),
      // An unknown key is skipped whole, however deep, without spending the nesting budget.
      required_plus(R"("zzz":)" + std::string(300, '[') + std::string(300, ']')),
      // The array form may stop after updated_at; the tail takes its defaults.
      R"(["assignment_1","T","I",{"kind":"at","value":"2025-03-01T09:00:00Z"},)"
      R"(["from_sender","a@x.com"],{"kind":"manual_mark"},[],"normal","active",null,null,)"
      R"("2025-03-01T08:00:00Z","2025-03-01T08:00:00Z"])",
      // Plain enum values may be one-key objects.
      R"({"id":"assignment_1","title":"T","instruction":"I",)" + kTerms +
          R"(,"priority":{"normal":null},"status":{"active":null},)"
          R"("created_at":"2025-03-01T08:00:00Z","updated_at":"2025-03-01T08:00:00Z"})",
  };
  for (const auto& text : same_as_required) {
    auto v = UserAssignment::from_json(text);
    ASSERT_TRUE(v) << text << ": " << v.error().to_string();
    EXPECT_EQ(*v, *a) << text;
  }

  // An active assignment with a completion time reads as written: readers check nothing.
  auto odd = UserAssignment::from_json(
      required_plus(R"("completed_at":"2025-03-05T00:00:00Z","title":"")"));
  EXPECT_FALSE(odd);  // title twice
  odd = UserAssignment::from_json(required_plus(R"("completed_at":"2025-03-05T00:00:00Z")"));
  ASSERT_TRUE(odd);
  // Reading leaves the contradiction between status and completed_at in place and does not move
  // the status to completed.
  EXPECT_EQ(odd->status, AssignmentStatus::Active);
  EXPECT_EQ(odd->completed_at, assignment_t("2025-03-05T00:00:00Z"));
}

// Pins the wording as well as the position of reader errors. Most inputs hold one fault; where a
// text has several, the row also fixes which one is reported.
TEST(Assignment, UserAssignmentReaderErrors) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Lacks both title and status, yet the error names title, the earlier field. Missing keys are
  // noticed only when the object closes, hence the position at the final brace.
  const std::string no_title_no_status =
      R"({"id":"a","instruction":"I",)" + kTerms +
      R"(,"priority":"normal","created_at":"2025-03-01T08:00:00Z","updated_at":"2025-03-01T08:00:00Z"})";
  const std::string history_null = required_plus(R"("history":null)");
  // Six elements are given but the error says 7. The actions at index 6 have a default, so reading
  // gets past them and stops at priority, index 7. The number reported is the index of the first
  // element that has no default, not the count supplied.
  const std::string six = R"(["a","T","I",["at","2025-03-01T09:00:00Z"],["from_sender","x"],)"
                          R"(["manual_mark",null]])";
  // Stops after status, index 8. The two links at 9 and 10 take defaults, so the complaint comes
  // at created_at, index 11.
  const std::string nine = R"(["a","T","I",["at","2025-03-01T09:00:00Z"],["from_sender","x"],)"
                           R"(["manual_mark",null],[],"low","active"])";
  // One more null fills the first link but leaves created_at missing, so the reported length stays
  // 11. Together with the nine-element text this shows that the number does not follow the input's
  // length.
  const std::string ten = R"(["a","T","I",["at","2025-03-01T09:00:00Z"],["from_sender","x"],)"
                          R"(["manual_mark",null],[],"low","active",null])";
  // A repeated key is refused even when both values are null and would agree. The error stands
  // after the second key, before its value is read, which is why the last occurrence is the one
  // searched for.
  const std::string dup_link = required_plus(R"("linked_focus_id":null,"linked_focus_id":null)");
  // The list may be absent but not null: the default applies to a missing key only.
  const std::string actions_null = required_plus(R"("on_unmet_actions":null)");
  const std::string bad_action =
      required_plus(R"("on_unmet_actions":[{"kind":"draft_followup","value":{}}])");
  // An unfinished object that the next three texts complete with one bad value. Other required
  // keys are still missing there, but the bad value is met first, so that is the error reported.
  const std::string head = R"({"id":"a","title":"T","instruction":"I",)" + kTerms;
  const std::string priority_null = head + R"(,"priority":null})";
  const std::string priority_caps = head + R"(,"priority":"Low"})";
  const std::string status_bad = head + R"(,"status":"paused"})";
  // Positions differ by kind of fault. A null for a list is reported after the null has been
  // taken, but a null for a plain enum at its first byte. In the trigger row the prefix up to the
  // colon is 50 bytes, and null ends at column 54. Month 13 is well-formed but out of range, so it
  // gets a different message from text that is no date at all.
  const Case cases[] = {
      {"{}", "missing field `id` at line 1 column 2"},
      {no_title_no_status, "missing field `title`" + at_end(no_title_no_status)},
      {history_null, "invalid type: null, expected a sequence" + after(history_null, "null")},
      {actions_null, "invalid type: null, expected a sequence" + after(actions_null, "null")},
      {six, "invalid length 7, expected struct UserAssignment with 17 elements" + at_end(six)},
      {nine, "invalid length 11, expected struct UserAssignment with 17 elements" + at_end(nine)},
      {ten, "invalid length 11, expected struct UserAssignment with 17 elements" + at_end(ten)},
      {dup_link, "duplicate field `linked_focus_id`" + after(dup_link, R"("linked_focus_id")")},
      {bad_action,
       "unknown variant `draft_followup`, expected one of `notify_user`, `draft_follow_up`, "
       "`reschedule`, `escalate`" +
           after(bad_action, R"("draft_followup")")},
      {priority_null, "expected value" + at_byte(priority_null, "null")},
      {priority_caps, "unknown variant `Low`, expected one of `top`, `normal`, `low`" +
                          after(priority_caps, R"("Low")")},
      {status_bad,
       "unknown variant `paused`, expected one of `active`, `triggered`, "
       "`awaiting_user_response`, `completed`, `dismissed`, `superseded`" +
           after(status_bad, R"("paused")")},
      {R"({"id":"a","title":"T","instruction":"I","trigger":null})",
       "invalid type: null, expected adjacently tagged enum AssignmentTrigger at line 1 column "
       "54"},
      // A watch scope written as an array is one scope in the array form, not a list.
      {R"({"id":"a","title":"T","instruction":"I","watch_scope":[["from_sender","x"]]})",
       "invalid type: sequence, expected variant identifier at line 1 column 55"},
      {R"({"id":"a","created_at":"2025-13-01T00:00:00Z"})",
       "input is out of range at line 1 column 45"},
      {R"("assignment_1")",
       "invalid type: string \"assignment_1\", expected struct UserAssignment at line 1 column "
       "14"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(assignment_read_result<UserAssignment>(c.text), c.expected) << c.text;
  }
}

// Covers the accepted forms and defaults first, then runs one error table over both record types.
TEST(Assignment, DraftAndCandidateReaders) {
  auto d = AssignmentCandidateDraft::from_json(kDraftRequired);
  ASSERT_TRUE(d) << d.error().to_string();
  EXPECT_TRUE(d->on_unmet_actions.empty());
  EXPECT_FALSE(d->linked_focus_id || d->linked_mailbox_id);
  // Explicit empties and an unknown key with nested content must leave the draft equal to the one
  // read from the required keys alone.
  for (const auto& text : {
           draft_plus(R"("on_unmet_actions":[],"linked_mailbox_id":null)"),
           draft_plus(R"("notes":{"a":[1,2]})"),
       }) {
    auto v = AssignmentCandidateDraft::from_json(text);
    ASSERT_TRUE(v) << text << ": " << v.error().to_string();
    EXPECT_EQ(*v, *d) << text;
  }
  // Values are read unchanged: no trimming, no range check.
  auto odd = AssignmentCandidateDraft::from_json(
      R"({"title":"","instruction":"I",)" + kTerms +
      R"(,"priority":{"low":null},"rationale":"R","source_utterance":" ","parser_confidence":3.5})");
  ASSERT_TRUE(odd) << odd.error().to_string();
  EXPECT_EQ(odd->title, "");
  EXPECT_EQ(odd->priority, AssignmentPriority::Low);
  // The value lies outside the 0 to 1 range that validate_assignment_candidate enforces. Reading
  // and validating are separate steps, so a caller that needs the range must validate after
  // reading.
  EXPECT_EQ(odd->parser_confidence, 3.5f);
  auto one = AssignmentCandidateDraft::from_json(draft_plus(R"("parser_confidence":1)"));
  EXPECT_FALSE(one);  // parser_confidence twice
  // The confidence is written as the integer 1, without a decimal point, and must be accepted for
  // a float field.
  one = AssignmentCandidateDraft::from_json(
      R"({"title":"T","instruction":"I",)" + kTerms +
      R"(,"priority":"top","rationale":"R","source_utterance":"S","parser_confidence":1})");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->parser_confidence, 1.0f);

  // Leaves out reviewed_at, which the object form allows: the field then reads as empty.
  const std::string candidate = R"({"id":"assignment_candidate_1","draft":)" + kDraftRequired +
                                R"(,"status":"pending","created_by_run_id":"run_1",)"
                                R"("created_at":"2025-03-01T08:00:00Z"})";
  auto c = AssignmentCandidate::from_json(candidate);
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(c->draft, *d);
  EXPECT_EQ(c->status, AssignmentCandidateStatus::Pending);
  EXPECT_FALSE(c->reviewed_at);

  struct Case {
    // A plain function pointer lets rows for drafts and rows for candidates share one table, since
    // each instance of assignment_read_result has the same signature.
    std::string (*read)(std::string_view);
    std::string text;
    std::string expected;
  };
  const auto draft = &assignment_read_result<AssignmentCandidateDraft>;
  const auto cand = &assignment_read_result<AssignmentCandidate>;
  const std::string no_confidence =
      R"({"title":"T","instruction":"I",)" + kTerms +
      R"(,"priority":"normal","rationale":"R","source_utterance":"S"})";
  // Title, priority, the utterance and the confidence are all missing; the earliest of them,
  // title, is the one named.
  const std::string no_title_no_priority =
      R"({"instruction":"I",)" + kTerms + R"(,"rationale":"R"})";
  // Five elements give length 6: the actions at index 5 are defaulted and priority at index 6 is
  // the first that is not.
  const std::string five =
      R"(["T","I",["at","2025-03-01T09:00:00Z"],["from_sender","x"],["manual_mark",null]])";
  // Ends at priority, index 6. The links at 7 and 8 are defaulted, so rationale, index 9, is
  // reported.
  const std::string seven =
      R"(["T","I",["at","2025-03-01T09:00:00Z"],["from_sender","x"],["manual_mark",null],[],)"
      R"("top"])";
  const std::string actions_null = draft_plus(R"("on_unmet_actions":null)");
  // An optional link accepts null or a string; a number is neither converted nor treated as
  // absent.
  const std::string mailbox_12 = draft_plus(R"("linked_mailbox_id":12)");
  // A model reply whose action names no kind fails whole, also with the value first.
  const std::string bad_action =
      draft_plus(R"("on_unmet_actions":[{"value":{},"kind":"draft_followup"}])");
  // All but the review time, index 5. Here the array form does not default its optional tail,
  // unlike the object form and unlike the tail of a UserAssignment array.
  const std::string cand_five =
      R"(["c",)" + kDraftRequired + R"(,"pending","run_1","2025-03-01T08:00:00Z"])";
  // Errors inside a nested draft count columns from the start of the whole candidate text: the 5
  // given as a title is at column 28. An empty array for a tagged term reports length 0, and a
  // kind alone, for a trigger that needs data, reports length 1.
  const Case cases[] = {
      {draft, no_confidence, "missing field `parser_confidence`" + at_end(no_confidence)},
      {draft, no_title_no_priority, "missing field `title`" + at_end(no_title_no_priority)},
      {draft, five,
       "invalid length 6, expected struct AssignmentCandidateDraft with 12 elements" +
           at_end(five)},
      {draft, seven,
       "invalid length 9, expected struct AssignmentCandidateDraft with 12 elements" +
           at_end(seven)},
      {draft, actions_null,
       "invalid type: null, expected a sequence" + after(actions_null, "null")},
      {draft, mailbox_12,
       "invalid type: integer `12`, expected a string" + after(mailbox_12, "12")},
      {draft, bad_action,
       "unknown variant `draft_followup`, expected one of `notify_user`, `draft_follow_up`, "
       "`reschedule`, `escalate`" +
           after(bad_action, R"("draft_followup")")},
      {draft, R"({"title":"T","priority":"Low"})",
       "unknown variant `Low`, expected one of `top`, `normal`, `low` at line 1 column 29"},
      {draft, R"({"title":"T","priority":null})", "expected value at line 1 column 25"},
      {draft, R"({"title":"T","watch_scope":[]})",
       "invalid length 0, expected adjacently tagged enum WatchScope at line 1 column 29"},
      {draft, R"({"title":"T","trigger":["before"]})",
       "invalid length 1, expected adjacently tagged enum AssignmentTrigger at line 1 column 33"},
      {draft, R"({"title":"T","parser_confidence":"high"})",
       "invalid type: string \"high\", expected f32 at line 1 column 39"},
      {draft, "[]",
       "invalid length 0, expected struct AssignmentCandidateDraft with 12 elements at line 1 "
       "column 2"},
      {draft, "true",
       "invalid type: boolean `true`, expected struct AssignmentCandidateDraft at line 1 column "
       "4"},
      {cand, cand_five,
       "invalid length 5, expected struct AssignmentCandidate with 6 elements" + at_end(cand_five)},
      {cand, R"({"id":"c","created_by_run_id":null})",
       "invalid type: null, expected a string at line 1 column 34"},
      {cand, R"({"id":"c","status":null})", "expected value at line 1 column 20"},
      {cand, R"({"id":"c","status":"approved","reviewed_at":"soon"})",
       "input contains invalid characters at line 1 column 50"},
      {cand, R"({"id":"c","draft":{"title":5}})",
       "invalid type: integer `5`, expected a string at line 1 column 28"},
      {cand, R"({"id":"c"})", "missing field `draft` at line 1 column 10"},
  };
  for (const auto& k : cases) EXPECT_EQ(k.read(k.text), k.expected) << k.text;
}

TEST(Assignment, HistoryEntryReader) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // The object form may omit run_id, but the array form needs a null to hold its place before
  // note. With two elements, run_id at index 2 is defaulted and note at index 3 is missing, hence
  // length 3.
  const Case cases[] = {
      {R"({"at":"2025-03-01T08:00:00Z","kind":"edited","note":"n"})", "ok"},
      {R"(["2025-03-01T08:00:00Z","edited",null,"n"])", "ok"},
      {R"({"at":"2025-03-01T08:00:00Z","kind":"edited","run_id":null})",
       "missing field `note` at line 1 column 59"},
      {R"(["2025-03-01T08:00:00Z","edited"])",
       "invalid length 3, expected struct AssignmentHistoryEntry with 4 elements at line 1 "
       "column 33"},
      {R"({"at":"2025-03-01T08:00:00Z","kind":"deleted","note":"n"})",
       "unknown variant `deleted`, expected one of `created`, `edited`, `checked`, "
       "`action_executed`, `status_changed` at line 1 column 45"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(assignment_read_result<AssignmentHistoryEntry>(c.text), c.expected) << c.text;
  }
  auto e = AssignmentHistoryEntry::from_json(
      R"({"at":"2025-03-01T08:00:00Z","kind":"edited","note":"n"})");
  ASSERT_TRUE(e);
  // The "ok" row above cannot show what an omitted run_id becomes, so the entry is read again to
  // see that it is empty.
  EXPECT_FALSE(e->run_id);
}

TEST(Assignment, TitleValidation) {
  const std::string kTitle = "validation error: assignment title must be 1..=80 chars";
  const std::string kCondition =
      "validation error: ai judged success condition requires user description >= 10 chars";
  // Each of these characters takes three bytes in UTF-8, so a limit counted in bytes would already
  // reject a title of 27 of them.
  std::string chinese80;
  for (int i = 0; i < 80; ++i) chinese80 += "嘱";
  struct Case {
    std::string title;
    SuccessCondition condition;
    std::string expected;
  };
  const SuccessCondition ok_condition{SuccessCondition::ManualMark{}};
  // The one-character description sits two levels down, in an Any inside an All. Validation has to
  // descend through both to find it.
  const SuccessCondition short_inside{SuccessCondition::All{{SuccessCondition{
      SuccessCondition::Any{{SuccessCondition{SuccessCondition::AiJudgedSatisfied{"短"}}}}}}}};
  // Surrounding whitespace is ignored when the length is counted, including the ideographic space
  // U+3000 and the no-break space U+00A0. So 80 letters with padding pass, 81 without it fail, and
  // a title of blanks alone counts as empty.
  const Case cases[] = {
      {"a", ok_condition, "ok"},
      {std::string(80, 'a'), ok_condition, "ok"},
      {std::string(81, 'a'), ok_condition, kTitle},
      {"  " + std::string(80, 'a') + " \t\u3000", ok_condition, "ok"},
      {"", ok_condition, kTitle},
      {"   ", ok_condition, kTitle},
      {"\u3000\u00A0\n", ok_condition, kTitle},
      {chinese80, ok_condition, "ok"},  // 240 bytes, 80 characters
      {chinese80 + "托", ok_condition, kTitle},
      {"fine", short_inside, kCondition},
      {"", short_inside, kTitle},  // the title is checked first
  };
  for (const auto& c : cases) {
    // The remaining fields keep their defaults, so the "ok" rows also show that a valid title and
    // condition are enough for this check.
    UserAssignment a;
    a.title = c.title;
    a.success_condition = c.condition;
    const UserAssignment before = a;
    EXPECT_EQ(error_text(a.validate()), c.expected) << c.title;
    // Trimming is done for the count only. The stored title keeps its padding and nothing else in
    // the record changes.
    EXPECT_EQ(a, before);
  }
}

// Fixes the order of the checks as title, condition, utterance, confidence. Rows with several
// faults each expect the message of the earliest one, so reordering the validator would change
// what users see.
TEST(Assignment, CandidateValidation) {
  const std::string kTitle = "validation error: assignment title must be 1..=80 chars";
  const std::string kUtterance =
      "validation error: assignment candidate source utterance is required";
  const std::string kConfidence = "validation error: assignment candidate confidence must be 0..=1";
  const std::string kCondition =
      "validation error: ai judged success condition requires user description >= 10 chars";
  struct Case {
    std::string title;
    std::string description;  // empty: manual_mark
    std::string utterance;
    float confidence;
    std::string expected;
  };
  // Comparisons with NaN are false, so a check written as "below 0 or above 1" would let it
  // through. The rows expect it to be refused, which needs a test that the value is inside the
  // range.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Both ends of the range are allowed, and negative zero passes because it compares equal to
  // zero. "too short" has 9 characters, one under the minimum, and "long enough" has 11.
  const Case cases[] = {
      {"T", "", "S", 0.0f, "ok"},
      {"T", "", "S", 1.0f, "ok"},
      {"T", "", "S", -0.0f, "ok"},
      {"T", "", "S", -0.01f, kConfidence},
      {"T", "", "S", 1.01f, kConfidence},
      {"T", "", "S", nan, kConfidence},
      {"T", "", "S", std::numeric_limits<float>::infinity(), kConfidence},
      {"T", "", " \u3000\n", 0.5f, kUtterance},
      {"T", "", "", nan, kUtterance},  // the utterance before the confidence
      {" ", "", " ", nan, kTitle},     // the title before everything
      {"T", "too short", "", nan, kCondition},
      {"T", "long enough", "S", 0.5f, "ok"},
  };
  for (const auto& c : cases) {
    AssignmentCandidateDraft d;
    // An empty description selects ManualMark, so an AiJudgedSatisfied condition with an empty
    // description cannot be expressed in this table.
    d.title = c.title;
    d.success_condition =
        c.description.empty()
            ? SuccessCondition{SuccessCondition::ManualMark{}}
            : SuccessCondition{SuccessCondition::AiJudgedSatisfied{c.description}};
    d.source_utterance = c.utterance;
    d.parser_confidence = c.confidence;
    d.rationale = "";  // never examined
    EXPECT_EQ(error_text(validate_assignment_candidate(d)), c.expected)
        << c.title << "|" << c.utterance << "|" << c.confidence;
  }
}

TEST(Assignment, ReviewStatusStampsEveryTime) {
  // Declared before the ScopedClock that refers to it, so it is destroyed after it. While the
  // scope lasts, set_review_status takes its time from here, which makes the stamps predictable.
  ManualClock clock(assignment_t("2025-03-01T08:00:00Z"));
  ScopedClock scoped(clock);
  // The creation time is an hour before the clock, so a review stamp copied from created_at would
  // not match.
  AssignmentCandidate c{"assignment_candidate_1",
                        full_draft(),
                        AssignmentCandidateStatus::Pending,
                        "run_1",
                        assignment_t("2025-03-01T07:00:00Z"),
                        std::nullopt};
  c.set_review_status(AssignmentCandidateStatus::Approved);
  EXPECT_EQ(c.status, AssignmentCandidateStatus::Approved);
  EXPECT_EQ(c.reviewed_at, assignment_t("2025-03-01T08:00:00Z"));
  clock.advance_seconds(90);
  // Setting the status it already has still renews the stamp: 90 seconds on from 08:00:00 gives
  // 08:01:30. A shortcut for an unchanged status would break this.
  c.set_review_status(AssignmentCandidateStatus::Approved);
  EXPECT_EQ(c.status, AssignmentCandidateStatus::Approved);
  EXPECT_EQ(c.reviewed_at, assignment_t("2025-03-01T08:01:30Z"));
  // Any status may follow any other.
  c.set_review_status(AssignmentCandidateStatus::Pending);
  EXPECT_EQ(c.status, AssignmentCandidateStatus::Pending);
  // A review touches the status and its time but leaves the proposed content as it was.
  EXPECT_EQ(c.draft, full_draft());
}

// Due times come from the trigger, the status, the current time and, for recurring triggers, the
// last check or creation time. Each row names the rule it holds, and that name appears when it
// fails.
TEST(Assignment, NextDue) {
  const UtcTime now = assignment_t("2025-03-01T12:00:00Z");
  using AT = AssignmentTrigger;
  struct Case {
    std::string name;
    AssignmentTrigger trigger;
    AssignmentStatus status;
    std::optional<UtcTime> last_check;
    std::optional<UtcTime> expected;
  };
  const auto active = AssignmentStatus::Active;
  const auto none = std::optional<UtcTime>();
  // One hour before now. It serves as the base for recurring rows without a last check, so an
  // hourly interval lands exactly on now.
  const UtcTime created = assignment_t("2025-03-01T11:00:00Z");
  // The latest representable instant: the largest second with the largest nanosecond part.
  const UtcTime max_time{kMaxSeconds, 999'999'999};
  // One-shot triggers yield a time only when it is strictly later than now, down to a nanosecond,
  // and only for active or triggered assignments. Before subtracts the lead, with negatives taken
  // as 0: 14:00 less 10800 seconds is 11:00, already past, so there is none even though the
  // deadline is ahead. Subtractions that would pass the earliest second must also give none rather
  // than wrap into a future time.
  const Case cases[] = {
      {"at now", AT{AT::At{now}}, active, none, none},
      {"at one second later", AT{AT::At{assignment_t("2025-03-01T12:00:01Z")}}, active, none,
       assignment_t("2025-03-01T12:00:01Z")},
      {"at a nanosecond later", AT{AT::At{assignment_t("2025-03-01T12:00:00.000000001Z")}}, active,
       none, assignment_t("2025-03-01T12:00:00.000000001Z")},
      {"at past", AT{AT::At{assignment_t("2025-02-01T00:00:00Z")}}, active, none, none},
      {"at, triggered", AT{AT::At{assignment_t("2025-03-02T00:00:00Z")}},
       AssignmentStatus::Triggered, none, assignment_t("2025-03-02T00:00:00Z")},
      {"at, completed", AT{AT::At{assignment_t("2025-03-02T00:00:00Z")}},
       AssignmentStatus::Completed, none, none},
      {"at, dismissed", AT{AT::At{assignment_t("2025-03-02T00:00:00Z")}},
       AssignmentStatus::Dismissed, none, none},
      {"at, awaiting user", AT{AT::At{assignment_t("2025-03-02T00:00:00Z")}},
       AssignmentStatus::AwaitingUserResponse, none, none},
      {"at, superseded", AT{AT::At{assignment_t("2025-03-02T00:00:00Z")}},
       AssignmentStatus::Superseded, none, none},
      {"before, lead ahead", AT{AT::Before{assignment_t("2025-03-03T12:00:00Z"), 86400}}, active,
       none, assignment_t("2025-03-02T12:00:00Z")},
      {"before, lead passed with deadline ahead",
       AT{AT::Before{assignment_t("2025-03-01T14:00:00Z"), 10800}}, active, none, none},
      {"before, negative lead counts as zero",
       AT{AT::Before{assignment_t("2025-03-01T14:00:00Z"), -100}}, active, none,
       assignment_t("2025-03-01T14:00:00Z")},
      {"before, due exactly now", AT{AT::Before{assignment_t("2025-03-01T13:00:00Z"), 3600}},
       active, none, none},
      {"before, largest lead", AT{AT::Before{assignment_t("2025-03-03T12:00:00Z"), kMaxSeconds}},
       active, none, none},
      {"before, largest lead from before 1970",
       AT{AT::Before{assignment_t("1900-01-01T00:00:00Z"), kMaxSeconds}}, active, none, none},
      {"before, lead past the earliest instant", AT{AT::Before{UtcTime{kMinSeconds + 5, 0}, 10}},
       active, none, none},
      {"before, latest deadline", AT{AT::Before{max_time, 0}}, active, none, max_time},
      {"before, smallest lead", AT{AT::Before{assignment_t("2025-03-03T12:00:00Z"), kMinSeconds}},
       active, none, assignment_t("2025-03-03T12:00:00Z")},
      {"on_event", AT{AT::OnEvent{EventTrigger{EventTrigger::FocusProjectDueAt{"f"}}}}, active,
       none, none},
  };
  // The result is base plus interval, the interval being at least 60 seconds, cut off at until.
  // From 11:00, 86400 seconds would run past an until of 12:30, so 12:30 is due. Unlike one-shot
  // triggers, a result at or before now is still returned, so an overdue check runs at once.
  // Nothing is due once until is no longer ahead of now. Sums beyond the largest second end at
  // until instead of wrapping.
  const Case recurring[] = {
      {"recurring from created_at",
       AT{AT::RecurringUntil{3600, assignment_t("2025-04-01T00:00:00Z")}}, active, none,
       assignment_t("2025-03-01T12:00:00Z")},
      {"recurring from last check",
       AT{AT::RecurringUntil{3600, assignment_t("2025-04-01T00:00:00Z")}}, active,
       assignment_t("2025-03-01T11:59:00Z"), assignment_t("2025-03-01T12:59:00Z")},
      {"recurring, short interval steps 60 s",
       AT{AT::RecurringUntil{10, assignment_t("2025-04-01T00:00:00Z")}}, active, none,
       assignment_t("2025-03-01T11:01:00Z")},
      {"recurring, negative interval steps 60 s",
       AT{AT::RecurringUntil{kMinSeconds, assignment_t("2025-04-01T00:00:00Z")}}, active, none,
       assignment_t("2025-03-01T11:01:00Z")},
      {"recurring, step past until",
       AT{AT::RecurringUntil{86400, assignment_t("2025-03-01T12:30:00Z")}}, active, none,
       assignment_t("2025-03-01T12:30:00Z")},
      {"recurring, until now", AT{AT::RecurringUntil{60, now}}, active, none, none},
      {"recurring, until past", AT{AT::RecurringUntil{60, assignment_t("2025-03-01T00:00:00Z")}},
       active, none, none},
      {"recurring, old base is due at once",
       AT{AT::RecurringUntil{60, assignment_t("2025-04-01T00:00:00Z")}}, active,
       assignment_t("2020-01-01T00:00:00Z"), assignment_t("2020-01-01T00:01:00Z")},
      {"recurring, completed", AT{AT::RecurringUntil{60, assignment_t("2025-04-01T00:00:00Z")}},
       AssignmentStatus::Completed, none, none},
      {"recurring, largest interval",
       AT{AT::RecurringUntil{kMaxSeconds, assignment_t("2099-01-01T00:00:00Z")}}, active, none,
       assignment_t("2099-01-01T00:00:00Z")},
      {"recurring, largest interval from before 1970",
       AT{AT::RecurringUntil{kMaxSeconds, assignment_t("2099-01-01T00:00:00Z")}}, active,
       assignment_t("1900-01-01T00:00:00Z"), assignment_t("2099-01-01T00:00:00Z")},
      {"recurring, last check at the latest instant", AT{AT::RecurringUntil{60, max_time}}, active,
       UtcTime{kMaxSeconds - 30, 0}, max_time},
      {"recurring, last check at the earliest instant",
       AT{AT::RecurringUntil{60, assignment_t("2099-01-01T00:00:00Z")}}, active,
       UtcTime{kMinSeconds, 0}, UtcTime{kMinSeconds + 60, 0}},
  };
  // Generic over the list because the two tables are arrays of different lengths. Taking them by
  // reference keeps the array type, which the range loop needs.
  auto check = [&](const auto& list) {
    for (const auto& c : list) {
      // A fresh record for each row, so no trigger or last check carries over from the previous
      // one.
      UserAssignment a;
      a.trigger = c.trigger;
      a.status = c.status;
      a.created_at = created;
      a.last_check_at = c.last_check;
      EXPECT_EQ(next_assignment_due(a, now), c.expected) << c.name;
    }
  };
  check(cases);
  check(recurring);
  // Extreme instants as `now` do not upset the comparisons either.
  UserAssignment a;
  a.trigger = AT{AT::Before{assignment_t("2025-03-03T12:00:00Z"), 60}};
  // The lead of 60 seconds gives 11:59:00. With the earliest instant as now, the gap between the
  // two exceeds what int64_t seconds can hold, so the times have to be compared directly and not
  // by their difference.
  EXPECT_EQ(next_assignment_due(a, UtcTime{kMinSeconds, 0}), assignment_t("2025-03-03T11:59:00Z"));
  EXPECT_EQ(next_assignment_due(a, max_time), std::nullopt);
}

}  // namespace
}  // namespace tandrel
