// The snapshot the front end renders from, taken whole from a real service on a fixed clock:
// a fresh database (30 keys in order, every list empty, every nested record an object) and a
// seeded one compared byte for byte with the committed fixture that the front end's mocks read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/asks/ask_service.h"
#include "app/focus/focus_service.h"
#include "app/mail/mail_dtos.h"
#include "app/mail/mail_service.h"
#include "app/memory/memory_service.h"
#include "app/rules/rule_service.h"
#include "app/tests/json_keys_test_support.h"
#include "app/tests/service_test_support.h"
#include "app/views/snapshot.h"
#include "app/views/view_service.h"
#include "app/wire/core_views.h"
#include "app/wire/json_forms.h"
#include "app/wire/memory_views.h"
#include "app/wire/rule_views.h"
#include "core/json/value.h"
#include "core/records/decision_item.h"
#include "core/records/harness_run.h"
#include "core/records/mail_event.h"
#include "core/records/mail_rule.h"
#include "core/records/memory.h"
#include "core/records/reminder_task.h"
#include "core/records/thread_line.h"
#include "core/store/store.h"
#include "core/time/utc_time.h"

namespace tandrel {
namespace {

// Friday 2026-05-15T08:00:00Z.
constexpr UtcTime kSeededSnapshotStart{1778832000, 0};

// The keys of the outermost object of compact JSON text, in the order written, with the text
// of each value.
std::vector<std::pair<std::string, std::string>> top_level_members(std::string_view text) {
  // One pass tracks the nesting depth and whether the scan is inside a string. In
  // {"a":1,"b":[2,3]} the quote at index 3 closes a name with a colon after it, so the key is a
  // and its value starts at index 5. The comma at index 6 stores "1".
  std::vector<std::pair<std::string, std::string>> out;
  int depth = 0;
  bool in_string = false;
  size_t string_start = 0;
  size_t value_start = 0;
  std::string key;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the character after a backslash, so an escaped quote inside a string does not end
      // it. Keys and values are returned as written, with their escapes still in place.
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
        // A string is a key only at depth 1 and with a colon directly after it, which is why the
        // text must be compact: a space before the colon would hide the key.
        if (depth == 1 && key.empty() && i + 1 < text.size() && text[i + 1] == ':') {
          key = std::string(text.substr(string_start + 1, i - string_start - 1));
          value_start = i + 2;
        }
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      string_start = i;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']' || c == ',') && depth == 1) {
      // At depth 1 a comma or a closing bracket ends the current value. Commas inside nested lists
      // and objects are met at depth 2 or more and stay part of the value's text.
      out.emplace_back(key, std::string(text.substr(value_start, i - value_start)));
      // An empty key is the sign that the next member's name has not been read yet.
      key.clear();
      if (c != ',') --depth;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return out;
}

// Record ids hold random UUIDs (32 lower-case hex digits): each distinct one becomes a
// counter of the same width, numbered in order of first appearance, so the text is the same
// on every run.
std::string with_stable_ids(std::string_view text) {
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  // Letters beyond f and upper-case letters count here too, so 32 hex digits that are part of a
  // longer word are not taken for an id. An underscore is not a word character, so an id may
  // follow a prefix such as "run_".
  auto word = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  std::map<std::string, std::string> seen;
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // Finds the end of the stretch of hex digits that starts at i; run equals i when there is
    // none.
    size_t run = i;
    while (run < text.size() && hex(text[run])) ++run;
    // The length test needs exactly 32 digits, so a 64-digit run is copied as it is.
    const bool bounded = (i == 0 || !word(text[i - 1])) && (run == text.size() || !word(text[run]));
    if (run - i == 32 && bounded) {
      const std::string uuid(text.substr(i, 32));
      // An id seen before keeps the number it got first, so references between records still match
      // after the replacement.
      auto [it, fresh] = seen.try_emplace(uuid, "");
      if (fresh) {
        // The new entry is already in the map when its size is read, so numbering starts at 1: the
        // first id becomes 31 zeros and a 1, the tenth 30 zeros and 10.
        const std::string n = std::to_string(seen.size());
        it->second = std::string(32 - n.size(), '0') + n;
      }
      out += it->second;
      i = run;
    } else if (run > i) {
      // The whole run is copied at once, which also covers short ones such as the "ad" in "ads".
      out.append(text.substr(i, run - i));
      i = run;
    } else {
      // Not a hex digit, so the run is empty; taking one character here is what moves the loop
      // forward.
      out += text[i++];
    }
  }
  return out;
}

// "line {n}: {committed line} -> {new line}" of the first line that differs.
std::string first_difference(std::string_view committed, std::string_view fresh) {
  size_t line = 1;
  size_t at = 0;
  while (true) {
    // find returns npos when no newline is left, and min turns that into the end of the text.
    const size_t a_end = std::min(committed.find('\n', at), committed.size());
    const size_t b_end = std::min(fresh.find('\n', at), fresh.size());
    const std::string_view a = at < committed.size() ? committed.substr(at, a_end - at) : "";
    const std::string_view b = at < fresh.size() ? fresh.substr(at, b_end - at) : "";
    // Also returns when either text has no newline left, which is what ends the loop for equal
    // texts.
    if (a != b || a_end >= committed.size() || b_end >= fresh.size()) {
      return "line " + std::to_string(line) + ": " + std::string(a) + " -> " + std::string(b);
    }
    // Both lines were equal and both ended in a newline, so the next line starts at the same
    // offset in each text and one position serves for both.
    at = a_end + 1;
    ++line;
  }
}

// Opens the real services for each test with the clock held at the start time. Time moves only
// when a test calls tick(), so every stored time can be worked out from the number of ticks before
// it.
class SeededSnapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::clear_ai_env();
    ServiceOptions options;
    options.credential_store = std::make_shared<MemoryCredentialStore>();
    // A version of its own, so that a release does not change the fixture.
    options.app_version = "1.0.0";
    auto opened = AppServices::open(std::move(options));
    // A fatal failure here keeps the test body from running, so the tests can use service and
    // views without checking them. TearDown still runs and copes with null pointers.
    ASSERT_TRUE(opened) << opened.error().to_string();
    service = std::make_shared<TestApp>(*opened);
    views = opened->views;
  }
  void TearDown() override {
    // Both are released here, before the fixture's members are destroyed, so the services are let
    // go while the clock still exists.
    views.reset();
    service.reset();
  }

  Store& store() { return *service->core->store(); }
  // Each step a minute after the one before, so no two records tie on a time.
  void tick() { clock.advance_seconds(60); }

  // ASSERT macros need a function that returns void, so failures are recorded with EXPECT and an
  // empty text is returned; the caller carries on and its own checks fail too.
  std::string snapshot_text() {
    auto snap = views->build_snapshot();
    EXPECT_TRUE(snap) << snap.error().to_string();
    if (!snap) return {};
    auto text = snap->to_json();
    EXPECT_TRUE(text) << text.error().to_string();
    return text ? *text : std::string();
  }

  template <class Dto>
  Dto input(std::string_view json) {
    // Input is given as JSON and goes through the DTO's own parser. When that refuses it, the
    // failure shows the text and the test goes on with a default DTO.
    auto dto = Dto::from_json(json);
    EXPECT_TRUE(dto) << dto.error().to_string() << "\n" << json;
    return dto ? *dto : Dto{};
  }

  // Only builds the event, a minute after the previous step; nothing is stored. The caller fills
  // in the remaining fields and then passes it to store_mail, since changes made after that would
  // not reach the store.
  MailEvent add_mail(const std::string& mailbox_id, std::string sender, std::string subject,
                     MailDecision decision) {
    tick();
    IncomingMessage m;
    m.mailbox_id = mailbox_id;
    m.message_uid = std::to_string(++uid);
    m.message_id = "<m" + m.message_uid + "@corp.example>";
    m.sender = std::move(sender);
    m.subject = std::move(subject);
    m.recipients_to = {"zhang.wei@corp.example"};
    m.received_at = now_utc();
    MailEvent e = MailEvent::create(m);
    e.decision = decision;
    return e;
  }
  // The ASSERT leaves only this helper: a failed insert marks the test as failed, but the test
  // body continues.
  void store_mail(const MailEvent& e) {
    auto stored = store().insert_mail_event(e);
    ASSERT_TRUE(stored) << stored.error().to_string();
  }

  // The clock must be declared before the ScopedClock that is built from it; members are destroyed
  // in reverse, so the clock also outlives it.
  ManualClock clock{kSeededSnapshotStart};
  ScopedClock scoped{clock};
  std::shared_ptr<TestApp> service;
  std::shared_ptr<ViewService> views;
  int uid = 100;
};

TEST_F(SeededSnapshot, FreshDatabaseHasTheTwentyNineKeysEmptyListsAndObjects) {
  const std::string text = snapshot_text();
  const auto members = top_level_members(text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : members) keys.push_back(key);
  // Comparing whole vectors catches a missing key, an extra one and a changed order alike.
  EXPECT_EQ(keys, testing_support::kSnapshotKeys);

  // Values are raw JSON text, so an expected string includes its quotes. at() throws on a missing
  // key, which ends the test as a failure.
  const std::map<std::string, std::string> value(members.begin(), members.end());
  for (const char* list :
       {"mailboxAccounts", "recentHarnessRuns", "ruleCandidates", "decisions", "notifyHistory",
        "threadLines", "decisionItems", "outgoingMessages", "focusProjects", "agentAsks",
        "userAssignments", "assignmentCandidates"}) {
    EXPECT_EQ(value.at(list), "[]") << list;
  }
  for (const char* record : {"account", "aiUsage", "aiRuntimeStatus", "firstScanSummary",
                             "memoryMetrics", "stats", "dashboardOverview", "memory", "settings"}) {
    EXPECT_TRUE(value.at(record).starts_with("{")) << record << ": " << value.at(record);
  }
  // These two lists are filled even in a fresh database, so they are checked for at least one
  // object.
  EXPECT_TRUE(value.at("ruleGroups").starts_with("[{")) << value.at("ruleGroups");
  EXPECT_TRUE(value.at("channels").starts_with("[{")) << value.at("channels");
  EXPECT_EQ(value.at("activeChatSession"), "null");
  EXPECT_EQ(value.at("settingsLoadIssue"), "null");
  EXPECT_EQ(value.at("settingsUnreadable"), "null");
  EXPECT_EQ(value.at("cloudOn"), "false");
  EXPECT_EQ(value.at("uptime"), "\"0h 0m\"");

  // The records of this screen in full.
  EXPECT_EQ(value.at("account"),
            R"({"email":"未连接邮箱","provider":"imap","status":"paused","lastSeen":null,)"
            R"("displayName":null})");
  // No tick has run in this test, so generatedAt is exactly the clock's start time.
  EXPECT_EQ(value.at("firstScanSummary"),
            R"({"accountId":null,"scannedCount":0,"topSenders":[],"deadlineHintCount":0,)"
            R"("billOrOtpCount":0,"maybeMissed":[],"generatedAt":"2026-05-15T08:00:00Z"})");
  EXPECT_EQ(value.at("memoryMetrics"),
            R"({"retrieveHitRate":0.0,"retrieveCalls":0,"averageInputTokens":0.0,)"
            R"("averageRetrievedMemory":0.0,"candidatesExpired":0,"candidatesApproved":0,)"
            R"("candidatesRejected":0,"candidatesPending":0})");
  EXPECT_EQ(value.at("stats"),
            R"({"scannedToday":0,"allowed":0,"protected":0,"blocked":0,"generatedTodos":0,)"
            R"("spark":[0,0,0,0,0,0,0,0]})");
  EXPECT_EQ(value.at("memory"),
            R"({"contacts":[],"projects":[],"todos":[],"completedTodos":[],"commitments":[],)"
            R"("risks":[],"hints":[]})");
  // A nested object's value is itself compact JSON, so top_level_members can count its members
  // too. Only the count and the last member are pinned here.
  const std::string& dashboard = value.at("dashboardOverview");
  EXPECT_TRUE(dashboard.ends_with(R"(,"lastUpdatedAt":"2026-05-15T08:00:00Z"})")) << dashboard;
  EXPECT_EQ(top_level_members(dashboard).size(), 4u);
}

// Mail in both mailboxes with every decision and AI tier, a rule that blocked one, a decision
// waiting on the user, a thread line, a focus project, memory notes, a memory and a rule
// candidate with their approval asks, a classification run, a reminder and a draft reply. Mail,
// runs and candidates arrive from outside in the product (sync and model replies), so they are
// stored directly; everything the user does goes through the service.
TEST_F(SeededSnapshot, MatchesTheCommittedFixture) {
  auto work = service->mail().add_mailbox_account(input<MailboxDraftDto>(
      R"({"provider":"imap","email":"zhang.wei@corp.example","displayName":"张伟",)"
      R"("imapHost":"imap.corp.example","imapPort":993,"authType":"password",)"
      R"("credentialRef":"fixture-imap-password","bodyCachePolicy":"store_full",)"
      R"("smtpHost":"smtp.corp.example","smtpPort":465,"smtpSecurity":"ssl"})"));
  ASSERT_TRUE(work) << work.error().to_string();
  tick();
  ASSERT_TRUE(service->mail().toggle_mailbox_account(work->id));
  tick();
  // Leaves out the body cache policy and the SMTP fields and sends null for two others, so the
  // optional parts of the draft are covered as well.
  auto home = service->mail().add_mailbox_account(input<MailboxDraftDto>(
      R"({"provider":"custom","email":"wei@home.example","displayName":null,)"
      R"("imapHost":"mail.home.example","imapPort":993,"authType":"password",)"
      R"("credentialRef":null})"));
  ASSERT_TRUE(home) << home.error().to_string();
  tick();

  auto rule = service->rules().add_rule(input<RuleDraftDto>(
      R"({"kind":"域名","value":"ads.example","result":"block","note":"广告"})"));
  ASSERT_TRUE(rule) << rule.error().to_string();

  // Three ticks have passed and add_mail makes the fourth, so this mail arrives at 08:04:00Z.
  MailEvent budget =
      add_mail(work->id, "Li Na <li.na@corp.example>", "Q3 预算确认", MailDecision::Important);
  budget.privacy_level = PrivacyLevel::S4MailBody;
  budget.decision_reason = "老板要求周五前确认";
  budget.body_preview = "请在周五前确认 Q3 预算。";
  budget.ai_summary = "李娜请你周五前确认 Q3 预算";
  budget.ai_processed_at = now_utc();
  budget.ai_tier_used = "capable";
  budget.ai_model_used = "gpt-4o";
  store_mail(budget);
  HarnessRun classified = HarnessRun::create(
      HarnessRequest{budget.id, std::string(64, 'a'), "classification_v1", 20000,
                     AccessLevel::Metadata, HarnessTaskType::ClassifyImportance});
  classified.status = HarnessRunStatus::Succeeded;
  classified.started_at = now_utc();
  // Sets the end two seconds after the start without moving the clock, so the run has a duration
  // and later records keep whole minutes.
  classified.finished_at = UtcTime{now_utc().seconds + 2, 0};
  ASSERT_TRUE(store().insert_harness_run(classified));
  ASSERT_TRUE(store().insert_reminder_task(ReminderTask::create(
      budget.id, ReminderDraft::bubble_now("重要邮件：Q3 预算确认", "李娜请你周五前确认"))));

  // The line break and the quotes in the subject put JSON escaping into the fixture.
  MailEvent weekly =
      add_mail(work->id, "team@corp.example", "周报：第 20 周\n\"草稿\"", MailDecision::Normal);
  weekly.ai_summary = "本周进展正常";
  weekly.ai_processed_at = now_utc();
  weekly.ai_tier_used = "fast";
  weekly.ai_model_used = "gpt-4o-mini";
  // The tier used is "fast" while this names "capable", so the snapshot holds a mail that was
  // handled by a lower tier, with the reason.
  weekly.ai_degraded_from_tier = "capable";
  weekly.ai_degrade_reason = "capable_unhealthy";
  store_mail(weekly);

  MailEvent ads = add_mail(home->id, "promo@ads.example", "限时优惠", MailDecision::Ignored);
  // The decision and its reason are written by hand. The rule's id is random, but with_stable_ids
  // gives it the same counter here as in the rule's own record.
  ads.decision_reason = "matched rule " + rule->id;
  store_mail(ads);

  MailEvent bank = add_mail(home->id, "notice@bank.example", "您的验证码", MailDecision::Protected);
  bank.privacy_level = PrivacyLevel::S1Rules;
  store_mail(bank);

  // The fifth mail brings in the fifth decision, Pending, and has none of the AI fields set by
  // this test.
  store_mail(add_mail(work->id, "li.na@corp.example", "Re: Q3 预算确认", MailDecision::Pending));

  tick();
  // Due 86400 seconds, one day, after the clock's start: 2026-05-16T08:00:00Z.
  ASSERT_TRUE(store().insert_decision_item(DecisionItem::create(
      budget.id, "是否批准 Q3 预算？", "请在周五前确认 Q3 预算。", DecisionUrgency::Urgent,
      UtcTime{kSeededSnapshotStart.seconds + 86400, 0}, "run_extract_budget")));
  tick();
  ThreadLine line = ThreadLine::create("Q3 预算", "等待你确认预算", ThreadUrgency::Watch,
                                       {budget.id, weekly.id}, "run_thread_budget");
  line.waiting_on = "张伟";
  line.next_step = "周五前回复李娜";
  ASSERT_TRUE(store().insert_thread_line(line));

  tick();
  // The due time carries an offset: 18:00 at +08:00 is 10:00 UTC.
  auto focus = service->focus().save_focus_project(input<FocusProjectInputDto>(
      R"({"title":"Q3 预算","waitingOn":{"kind":"person","value":"李娜"},)"
      R"("desiredOutcome":"预算获批","dueAt":"2026-05-20T18:00:00+08:00","priority":"top",)"
      R"("status":"active","keywords":["预算","Q3"]})"));
  ASSERT_TRUE(focus) << focus.error().to_string();

  tick();
  ASSERT_TRUE(service->memory().add_memory_note(input<MemoryDraftDto>(
      R"({"kind":"todo","title":"周五前确认 Q3 预算","detail":"李娜提醒","due":null})")));
  tick();
  ASSERT_TRUE(service->memory().add_memory_note(
      input<MemoryDraftDto>(R"({"kind":"contact","title":"李娜","detail":"财务部","due":null})")));

  tick();
  // 0.75, like the 0.5 used below, is exact in binary, so the float brings no rounding digits into
  // the text.
  ASSERT_TRUE(store().insert_memory_candidate(MemoryCandidate::create(
      budget.id, "run_classify_budget",
      ModelMemoryCandidate{MemoryKind::Commitment, "周五前答复预算", "李娜在等你的答复",
                           MemoryProposedAction::Remember, 0.75f})));
  // Called once after each candidate, with a tick between, so the two asks get different times.
  // The second call meets the first candidate again and must not add another ask for it; the count
  // of 2 at the end checks that.
  ASSERT_TRUE(service->asks().derive_candidate_asks());
  tick();
  RuleCandidateDraft rule_draft;
  rule_draft.predicate.sender = "newsletter@corp.example";
  rule_draft.result = RuleResult::Allow;
  rule_draft.rationale = "你总是阅读这份周刊";
  rule_draft.source_utterance = "公司周刊放行";
  rule_draft.parser_confidence = 0.5f;
  ASSERT_TRUE(store().insert_rule_candidate(RuleCandidate::create(rule_draft, "run_rule_parse")));
  ASSERT_TRUE(service->asks().derive_candidate_asks());

  tick();
  // The ids are known only at run time, so they are joined into the JSON between raw string pieces
  // that end and begin with the quotes around them.
  auto draft = service->mail().save_outgoing_draft(input<OutgoingDraftInputDto>(
      R"({"mailboxId":")" + work->id + R"(","sourceEventId":")" + budget.id +
      R"(","subject":"Re: Q3 预算确认","bodyText":"李娜，预算我周五前确认。",)"
      R"("recipientsTo":["li.na@corp.example"]})"));
  ASSERT_TRUE(draft) << draft.error().to_string();
  // The seventeenth tick: the snapshot is taken at 08:17:00Z, a minute after the draft was saved.
  tick();

  // Laid out two spaces per level so that a change reads as a diff; keys stay in written order.
  const std::string text = indent_json_text(with_stable_ids(snapshot_text())) + "\n";
  const std::filesystem::path fixture =
      std::filesystem::path(TANDREL_SOURCE_DIR) / "testing/fixtures/seeded_snapshot.json";
  const char* update = std::getenv("TANDREL_UPDATE_FIXTURES");
  // Only the exact value "1" rewrites the fixture; any other value leaves the comparison on.
  if (update && std::string_view(update) == "1") {
    std::filesystem::create_directories(fixture.parent_path());
    // Binary mode keeps the line ends as they are on every platform. The temporary stream is
    // closed at the end of this statement.
    std::ofstream(fixture, std::ios::binary) << text;
    // Skipping leaves the test here, so a rewrite is not reported as a passed comparison.
    GTEST_SKIP() << "rewrote " << fixture;
  }
  std::ifstream in(fixture, std::ios::binary);
  ASSERT_TRUE(in) << "no fixture at " << fixture
                  << "; write it with TANDREL_UPDATE_FIXTURES=1 ./app_tests "
                     "--gtest_filter='SeededSnapshot.*'";
  // The extra parentheses around the first argument keep this from being read as a function
  // declaration.
  const std::string committed((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
  // Compared as a bool because EXPECT_EQ would print both texts in full. The message is built only
  // on failure, so first_difference runs only on texts that differ.
  EXPECT_TRUE(committed == text)
      << "the snapshot no longer matches " << fixture << " (" << first_difference(committed, text)
      << "); when the change is intended, rewrite it with TANDREL_UPDATE_FIXTURES=1 ./app_tests "
         "--gtest_filter='SeededSnapshot.*' and review the diff";

  // The fixture is what the front end's mocks load: it must parse, and hold what was seeded.
  auto parsed = parse_json_value(text);
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  EXPECT_EQ(parsed->as_object()->size(), 30u);
  EXPECT_EQ(parsed->find("mailboxAccounts")->as_array()->size(), 2u);
  // One for each of the five mails stored above, across both mailboxes.
  EXPECT_EQ(parsed->find("decisions")->as_array()->size(), 5u);
  EXPECT_EQ(parsed->find("agentAsks")->as_array()->size(), 2u);
}

}  // namespace
}  // namespace tandrel
