// Thread lines over a real store and a scripted model: the refresh with its tally and audit
// rows, failure placeholders and their auto-retry wake-ups, reuse of an unchanged cluster, the
// retry and its refusals, the list, the feedback candidates, and two refreshes at once.
#include "app/threads/thread_lines.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/mail/sync_dtos.h"
#include "app/memory/memory_service.h"
#include "app/tests/service_test_support.h"
#include "app/threads/thread_service.h"
#include "app/wire/core_views.h"
#include "app/wire/memory_views.h"
#include "testing/openai_server.h"

namespace tandrel {
namespace {

using testing::OpenAiServer;
using testing::ScriptedReply;
using testing_support::Note;

// Drives the thread service end to end: mails go into a real store, a scripted server answers the
// model calls, and the checks read back the returned tally, the stored lines, audit rows, wake-ups
// and notes. Scripted replies are used up in order, one per synthesized cluster, so the push order
// must match the order in which clusters are handled. Time comes from a manual clock that tests
// move forward, so that a later row is really newer. The plain tests beside the fixture cover the
// text rules and the run picker on their own.
constexpr UtcTime kThreadLinesNow{1767225600, 0};  // 2026-01-01T00:00:00Z

// Title and summary are spliced in unescaped, so a quote or backslash in either would break the
// JSON.
std::string thread_lines_card(std::string_view title, std::string_view summary = "等待对方确认") {
  return R"({"title":")" + std::string(title) + R"(","status_summary":")" + std::string(summary) +
         R"(","waiting_on":"王经理","urgency":"watch"})";
}

class ThreadLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings from the environment must not reach the service; open_service sets the ones the
    // tests need.
    testing_support::clear_ai_env();
    std::string why;
    server_ = OpenAiServer::start(why);
    // Skipping in SetUp also skips the test body, so no test runs with a null server_.
    if (!server_) GTEST_SKIP() << "scripted model server unavailable: " << why;
    open_service();
  }

  void open_service() {
    service_ = testing_support::open_with(std::make_shared<MemoryCredentialStore>());
    ASSERT_TRUE(service_);
    // The tier must be complete to be routable: with the model name blank, a refresh over a
    // cluster is refused.
    service_->ai_runtime->write([&](AiRuntime& r) {
      r.capable_provider = "openai_compatible";
      r.capable_base_url = server_->base_url();
      r.capable_model = "gpt-4o";
      r.capable_api_key = "sk-capable";
      r.capable_api_key_set = true;
      r.enabled = true;
    });
  }

  SqliteStore& store() { return *service_->core->store(); }

  // Stores a classified mail. The age counts back from the fixed start time, not from the advanced
  // clock, so a mail added late in a test keeps its place in the order.
  void add(std::string id, std::string sender, std::string subject, int64_t seconds_ago) {
    IncomingMessage m;
    m.mailbox_id = "mailbox_1";
    m.message_uid = id;
    m.sender = std::move(sender);
    m.subject = std::move(subject);
    m.received_at = UtcTime{kThreadLinesNow.seconds - seconds_ago, 0};
    MailEvent e = MailEvent::create(m);
    e.id = std::move(id);
    e.decision = MailDecision::Normal;
    e.ai_summary = "摘要";
    ASSERT_TRUE(store().insert_mail_event(e));
  }

  // Two mails of one thread: a.com, "合同续签".
  void add_pair() {
    // The reply prefix is ignored in clustering; e2 is 200 s newer and so comes first among the
    // members.
    add("e1", "王经理 <wang@a.com>", "合同续签", 300);
    add("e2", "li@a.com", "Re: 合同续签", 100);
  }

  ThreadLine insert_line(ThreadLine line) {
    EXPECT_TRUE(store().insert_thread_line(line));
    return line;
  }

  std::vector<ThreadLine> lines(std::optional<ThreadLineState> state) {
    auto all = store().list_thread_lines(state);
    EXPECT_TRUE(all) << (all ? "" : all.error().to_string());
    return all ? *all : std::vector<ThreadLine>{};
  }

  // A count other than one is recorded as a failure, but the test goes on with the first line or
  // an empty one.
  ThreadLine only_line(ThreadLineState state) {
    auto found = lines(state);
    EXPECT_EQ(found.size(), 1u) << enum_name(state);
    return found.empty() ? ThreadLine{} : found.front();
  }

  // The thread-line audit rows of a run (the harness' own row left out).
  std::vector<JsonValue> line_audits(const std::string& run_id) {
    std::vector<JsonValue> out;
    auto rows = store().list_audit_logs_for_target(run_id);
    EXPECT_TRUE(rows);
    for (const AuditLog& row : rows ? *rows : std::vector<AuditLog>{}) {
      if (row.metadata.find("thread_id")) out.push_back(row.metadata);
    }
    return out;
  }

  std::vector<AgentWakeup> auto_retries() {
    // The target is one global id and not the line, so retries of different lines are counted
    // together.
    auto w = store().list_agent_wakeups_for_target(WakeupTargetKind::Global, "thread_auto_retry",
                                                   WakeupStatus::Pending);
    EXPECT_TRUE(w);
    return w ? *w : std::vector<AgentWakeup>{};
  }

  Note last_note() {
    auto notes = testing_support::audit_notes(*service_);
    return notes.empty() ? Note{} : notes.back();
  }

  ThreadRefreshSummaryDto refresh() {
    auto r = service_->threads().refresh_thread_lines();
    EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
    return r ? *r : ThreadRefreshSummaryDto{};
  }

  // Order matters: scoped_ takes clock_, and members are destroyed in reverse, so the service goes
  // before the server and the clock it uses.
  ManualClock clock_{kThreadLinesNow};
  ScopedClock scoped_{clock_};
  std::unique_ptr<OpenAiServer> server_;
  std::shared_ptr<TestApp> service_;
};

TEST_F(ThreadLinesTest, RefreshCountsEachClusterAndNotesTheTally) {
  // Three clusters form by sender domain and by subject without reply or bracket marks. d1 stands
  // alone and n1 is a no-reply sender, so neither joins; n1 would otherwise be the newest member
  // of the a.com cluster.
  add("a1", "王经理 <wang@a.com>", "合同续签", 300);
  add("a2", "li@a.com", "Re: 合同续签", 100);
  add("a3", "zhao@a.com", "回复：合同续签", 200);
  add("b1", "x@b.com", "预算", 50);
  add("b2", "y@b.com", "[内部] 预算", 60);
  add("c1", "x@c.com", "周报", 10);
  add("c2", "x@c.com", "周报", 20);
  add("d1", "solo@d.com", "独自一封", 5);
  add("n1", "noreply@a.com", "合同续签", 1);
  // An active line is archived by the refresh even though its member mails are not in the store.
  const ThreadLine old = insert_line(
      ThreadLine::create("旧主线", "旧", ThreadUrgency::Calm, {"gone_1", "gone_2"}, "run_old"));
  // The a.com cluster takes the first reply, b.com the second and c.com the third.
  server_->push(ScriptedReply::content(thread_lines_card("合同续签")));
  server_->push(ScriptedReply::content(R"({"error":"insufficient_signal"})"));
  server_->push(ScriptedReply::content("没有 JSON"));

  const ThreadRefreshSummaryDto summary = refresh();
  const std::string failure =
      "classification error: thread synthesizer output did not include JSON";
  // In order: archived, clusters, succeeded, failed, no line, last error. The outcomes add up to
  // the clusters, 1 + 1 + 1 = 3.
  EXPECT_EQ(summary, (ThreadRefreshSummaryDto{1, 3, 1, 1, 1, failure}));
  EXPECT_EQ(
      last_note(),
      (Note{"刷新主线", "成功 1 / 暂无主线 1 / 总簇 3 / 失败 1（归档旧主线 1 条，联系人候选 +0）",
            "thread-refresh"}));
  // One call per cluster: unreadable output is not sent to the model again within the refresh.
  EXPECT_EQ(server_->request_count(), 3u);

  auto archived = store().get_thread_line(old.id);
  ASSERT_TRUE(archived && *archived);
  EXPECT_EQ((*archived)->state, ThreadLineState::Archived);

  const ThreadLine active = only_line(ThreadLineState::Active);
  EXPECT_EQ(active.title, "合同续签");
  EXPECT_EQ(active.waiting_on, "王经理");
  EXPECT_EQ(active.urgency, ThreadUrgency::Watch);
  // Newest first: 100, 200 and 300 seconds old.
  EXPECT_EQ(active.member_event_ids, (std::vector<std::string>{"a2", "a3", "a1"}));
  const auto audits = line_audits(active.source_run_id);
  ASSERT_EQ(audits.size(), 1u);
  EXPECT_EQ(testing_support::member(audits[0], "state"), "active");
  EXPECT_EQ(testing_support::member(audits[0], "task_type"), "synthesize_thread_line");
  EXPECT_EQ(testing_support::member(audits[0], "sender_domain"), "a.com");
  EXPECT_EQ(testing_support::member(audits[0], "thread_id"), active.id);
  EXPECT_EQ(audits[0].find("member_count")->dump(), "3");
  EXPECT_EQ(audits[0].find("focus_hits")->dump(), "[]");
  EXPECT_FALSE(audits[0].find("reused"));

  // The model's insufficient_signal answer is an outcome of its own: a stored line with a reason,
  // not a failure.
  const ThreadLine none = only_line(ThreadLineState::NoThreadLine);
  EXPECT_EQ(none.member_event_ids, (std::vector<std::string>{"b1", "b2"}));
  EXPECT_EQ(testing_support::member(line_audits(none.source_run_id).at(0), "reason"),
            "insufficient_signal");

  const ThreadLine failed = only_line(ThreadLineState::ExtractionFailed);
  // The placeholder has an empty title; the reason is kept in the audit row of its run.
  EXPECT_EQ(failed.title, "");
  EXPECT_EQ(testing_support::member(line_audits(failed.source_run_id).at(0), "error"), failure);

  // The passing failure asks for one retry 300 s on; the run cost is the size estimate.
  const auto retries = auto_retries();
  ASSERT_EQ(retries.size(), 1u);
  EXPECT_EQ(retries[0].wake_at, (UtcTime{kThreadLinesNow.seconds + 300, 0}));
  EXPECT_EQ(retries[0].reason, "thread_auto_retry:classification_error");
  EXPECT_EQ(retries[0].created_by_run_id, failed.source_run_id);
  auto runs = store().list_harness_runs(HarnessRunStatus::Succeeded);
  ASSERT_TRUE(runs);
  // The run that ended without a line counts as succeeded too; only the unreadable reply is left
  // out.
  ASSERT_EQ(runs->size(), 2u);
  for (const HarnessRun& run : *runs) {
    EXPECT_EQ(run.cost.usage_source, UsageSource::Estimated);
    EXPECT_EQ(run.cost.tier_used, ModelTier::Capable);
  }
  EXPECT_EQ(service_->ai_runtime->read([](const AiRuntime& r) {
    return tier_health(r, ModelTier::Capable).consecutive_failures;
  }),
            1u);

  auto listed = service_->threads().list_thread_lines();
  ASSERT_TRUE(listed) << listed.error().to_string();
  // Four lines are stored; the archived one is not listed.
  ASSERT_EQ(listed->size(), 3u);
  for (const ThreadLineDto& dto : *listed) EXPECT_NE(enum_name(dto.state), "archived");
}

TEST_F(ThreadLinesTest, WithoutClusterOrRoutableTierNothingIsSynthesized) {
  // A single mail forms no cluster, yet the refresh still archives the old line.
  add("e1", "wang@a.com", "合同续签", 10);
  const ThreadLine old =
      insert_line(ThreadLine::create("旧主线", "旧", ThreadUrgency::Calm, {"e1"}, "run_old"));
  EXPECT_EQ(refresh(), (ThreadRefreshSummaryDto{1, 0, 0, 0, 0, std::nullopt}));
  EXPECT_EQ(last_note(), (Note{"刷新主线", "无候选簇（归档旧主线 1 条）", "thread-refresh"}));

  // Made active again so that the refused refresh below has a line it could wrongly archive.
  auto revived = *store().get_thread_line(old.id);
  revived->state = ThreadLineState::Active;
  ASSERT_TRUE(store().update_thread_line(*revived));
  add("e2", "li@a.com", "Re: 合同续签", 5);
  // A cluster now exists, so the tier is needed; the check comes before archiving, and the active
  // line survives a refused refresh.
  service_->ai_runtime->write([](AiRuntime& r) { r.capable_model = ""; });
  auto refused = service_->threads().refresh_thread_lines();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "validation: capable_unavailable");
  EXPECT_EQ(only_line(ThreadLineState::Active).id, old.id);
  EXPECT_EQ(server_->request_count(), 0u);
}

TEST_F(ThreadLinesTest, OnlyPassingFailuresAskForAnAutoRetry) {
  struct Case {
    ScriptedReply reply;
    std::string error;
    size_t retries;
  };
  // A reply cut off in mid-JSON may come out whole next time and gets a retry; a rejected key and
  // a refusal get none. An empty error text means that only the presence of an error is checked.
  const std::vector<Case> cases = {
      {ScriptedReply::content("{\"title\":"),
       "classification error: thread synthesizer output did not include complete JSON", 1},
      {ScriptedReply::raw(401, R"({"error":{"message":"Incorrect API key provided"}})"), "", 0},
      {ScriptedReply::content(R"({"error":"off_topic"})"),
       "validation error: thread synthesizer refused to synthesize: off_topic", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // A new service each round keeps the lines and wake-ups of the last case out of the counts;
    // the server and its reply queue are shared.
    open_service();
    add_pair();
    server_->push(c.reply);
    const ThreadRefreshSummaryDto summary = refresh();
    EXPECT_EQ(summary.failed, 1u);
    ASSERT_TRUE(summary.last_error);
    if (!c.error.empty()) {
      EXPECT_EQ(*summary.last_error, c.error);
    }
    EXPECT_EQ(only_line(ThreadLineState::ExtractionFailed).member_event_ids,
              (std::vector<std::string>{"e2", "e1"}));
    EXPECT_EQ(auto_retries().size(), c.retries);
  }
}

TEST_F(ThreadLinesTest, AnUnchangedClusterReusesItsLineWithoutAModelCall) {
  add_pair();
  server_->push(ScriptedReply::content(thread_lines_card("合同续签")));
  EXPECT_EQ(refresh().succeeded, 1u);
  const ThreadLine first = only_line(ThreadLineState::Active);

  // The second refresh archives the line first; reuse brings the same line back.
  clock_.advance_seconds(60);
  // Archived counts 1 although that very line is active again at the end.
  EXPECT_EQ(refresh(), (ThreadRefreshSummaryDto{1, 1, 1, 0, 0, std::nullopt}));
  EXPECT_EQ(server_->request_count(), 1u);
  const ThreadLine again = only_line(ThreadLineState::Active);
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(again.title, "合同续签");
  EXPECT_EQ(again.updated_at, clock_.now());
  const auto audits = line_audits(first.source_run_id);
  // Reuse adds a second row under the first run's id; the newest comes first.
  ASSERT_EQ(audits.size(), 2u);
  EXPECT_EQ(audits[0].find("reused")->dump(), "true");

  // The reused run's line is gone: a failure placeholder on that run, no retry asked.
  auto gone = *store().get_thread_line(first.id);
  // With a blank title the line has nothing to reuse, while the mails still match the earlier run,
  // so the refresh fails without asking the model.
  gone->title = " ";
  ASSERT_TRUE(store().update_thread_line(*gone));
  const ThreadRefreshSummaryDto lost = refresh();
  EXPECT_EQ(lost.failed, 1u);
  EXPECT_EQ(lost.last_error, "找不到可复用的主线内容");
  EXPECT_EQ(only_line(ThreadLineState::ExtractionFailed).source_run_id, first.source_run_id);
  EXPECT_TRUE(auto_retries().empty());
  EXPECT_EQ(server_->request_count(), 1u);
}

TEST_F(ThreadLinesTest, RetryRefusesWhatCannotChange) {
  add_pair();
  // Other domain and other subject, so it cannot cluster with e1.
  add("x1", "x@other.com", "别的事", 50);
  const ThreadLine active =
      insert_line(ThreadLine::create("合同", "s", ThreadUrgency::Calm, {"e1", "e2"}, "run_a"));
  const ThreadLine missing = insert_line(ThreadLine::extraction_failed({"e1", "gone"}, "run_b"));
  const ThreadLine split = insert_line(ThreadLine::extraction_failed({"e1", "x1"}, "run_c"));
  // Its mails would make a valid cluster, so only the audit text can cause the refusal.
  const ThreadLine deterministic =
      insert_line(ThreadLine::extraction_failed({"e1", "e2"}, "run_d"));
  // Only the newest failure row of the run decides.
  for (const char* error : {"adapter error: connection refused",
                            "validation error: thread synthesizer title exceeds 60 chars"}) {
    JsonValue metadata = JsonValue::object();
    metadata.set("state", "extraction_failed");
    metadata.set("error", error);
    ASSERT_TRUE(store().insert_audit_log(AuditLog::create(
        AuditAction::HarnessRun, AuditTargetType::HarnessRun, "run_d", std::move(metadata))));
    // The rows need different times, or the newest would not be clear between them.
    clock_.advance_seconds(1);
  }

  const std::pair<std::string, std::string> cases[] = {
      {"nope", "not found: thread line nope"},
      {active.id, "validation: 只有综合失败的主线可以重试"},
      {deterministic.id,
       "validation: 这条主线的失败原因是同输入必然同结果（如信息量不足），"
       "等簇内邮件有新进展后下次扫描会自动重试。"},
      {missing.id, "validation: 主线证据邮件不足，无法重试综合"},
      {split.id, "validation: 证据邮件已无法构成同一主线簇"},
  };
  for (const auto& [id, text] : cases) {
    // Each refusal must come before the model is called; nothing is scripted here.
    auto r = service_->threads().retry_thread_line(id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().to_string(), text);
  }
  EXPECT_EQ(server_->request_count(), 0u);
}

TEST(ThreadRetry, DeterministicFailureTexts) {
  // Outer blanks are trimmed and one prefix is cut, then the start must match a known rule text.
  // Refusals are not in the set although a refresh asks no auto-retry for them, so the two rules
  // differ.
  const std::pair<std::string_view, bool> cases[] = {
      {"validation error: thread synthesizer title is required", true},
      {" thread synthesizer status_summary is required\n", true},
      {"validation error: thread synthesizer title exceeds 60 chars", true},
      {"validation error: thread synthesizer status_summary exceeds 200 chars", true},
      {"validation error: thread synthesizer returned unknown urgency: soon", true},
      {"validation error: thread synthesizer next_step is required when a matched focus has "
       "desired_outcome",
       true},
      {"thread synthesizer next_step must reference matched focus desired_outcome", true},
      {"validation error:  thread synthesizer title is required", false},  // no trim after cut
      {"validation error: validation error: thread synthesizer title is required", false},
      {"validation error: thread synthesizer refused to synthesize: off_topic", false},
      {"adapter error: thread synthesizer API returned HTTP 500: busy", false},
  };
  for (const auto& [text, deterministic] : cases) {
    EXPECT_EQ(is_deterministic_synthesis_failure(text), deterministic) << text;
  }
}

TEST_F(ThreadLinesTest, RetryRewritesOnlyTheFailedLine) {
  add_pair();
  server_->push(ScriptedReply::content("没有 JSON"));
  EXPECT_EQ(refresh().failed, 1u);
  const ThreadLine failed = only_line(ThreadLineState::ExtractionFailed);

  // Failing again keeps the line's id with the new run and text.
  clock_.advance_seconds(1);
  server_->push(ScriptedReply::content(R"({"title":"t","status_summary":"s","urgency":"soon"})"));
  auto again = service_->threads().retry_thread_line(failed.id);
  ASSERT_TRUE(again) << again.error().to_string();
  const std::string urgency_error =
      "validation error: thread synthesizer returned unknown urgency: soon";
  // Nothing is archived and the one cluster failed, since the placeholder is rewritten in place.
  EXPECT_EQ(*again, (ThreadRefreshSummaryDto{0, 1, 0, 1, 0, urgency_error}));
  EXPECT_EQ(last_note(), (Note{"重试主线", "成功 0 / 失败 1，联系人候选 +0", failed.id}));
  const ThreadLine still = only_line(ThreadLineState::ExtractionFailed);
  EXPECT_EQ(still.id, failed.id);
  EXPECT_NE(still.source_run_id, failed.source_run_id);

  // That failure is deterministic; a newer passing failure row lets the retry run again.
  ASSERT_FALSE(service_->threads().retry_thread_line(failed.id));
  JsonValue metadata = JsonValue::object();
  metadata.set("state", "extraction_failed");
  metadata.set("error", "adapter error: connection reset");
  // The new row must be later than the failure row written above, or that one would still decide.
  clock_.advance_seconds(5);
  ASSERT_TRUE(store().insert_audit_log(AuditLog::create(
      AuditAction::HarnessRun, AuditTargetType::HarnessRun, still.source_run_id, metadata)));

  // Failed runs over the same mails are not reused, so the model is asked once more.
  server_->push(ScriptedReply::content(thread_lines_card("合同续签")));
  auto done = service_->threads().retry_thread_line(failed.id);
  ASSERT_TRUE(done) << done.error().to_string();
  // Archived is 1 for the placeholder: success writes a new line under a new id, where failure
  // kept the old one.
  EXPECT_EQ(*done, (ThreadRefreshSummaryDto{1, 1, 1, 0, 0, std::nullopt}));
  EXPECT_EQ(last_note(), (Note{"重试主线", "成功 1 / 失败 0，联系人候选 +0", failed.id}));
  EXPECT_EQ((*store().get_thread_line(failed.id))->state, ThreadLineState::Archived);
  const ThreadLine written = only_line(ThreadLineState::Active);
  EXPECT_NE(written.id, failed.id);
  EXPECT_EQ(written.member_event_ids, (std::vector<std::string>{"e2", "e1"}));
  EXPECT_TRUE(lines(ThreadLineState::ExtractionFailed).empty());
}

TEST_F(ThreadLinesTest, FeedbackBecomesOnePendingCandidatePerLine) {
  add_pair();
  const ThreadLine line = insert_line(
      ThreadLine::create(" 合同续签 ", "s", ThreadUrgency::Calm, {"e2", "e1"}, "run_a"));
  // An ASCII blank and an ideographic space: both count as blank, so the default reason is used.
  auto first = service_->threads().report_thread_line_feedback(line.id, std::string(" \u3000"));
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(enum_name(first->kind), "preference");
  EXPECT_EQ(first->title, "修正主线：合同续签");
  EXPECT_EQ(first->summary,
            "用户反馈主线综合不准确：用户标记这条主线不准确。"
            "后续处理同一批证据邮件时，应重新检查聚类、标题和状态摘要。");
  // The first member stands as the evidence mail and supplies the subject.
  EXPECT_EQ(first->event_id, "e2");
  EXPECT_EQ(first->created_by_run_id, "thread_feedback:" + line.id);
  // The f matters: 0.7 as a double is not equal to 0.7f.
  EXPECT_EQ(first->confidence, 0.7f);
  EXPECT_EQ(first->source_subject, "Re: 合同续签");
  EXPECT_EQ(last_note(), (Note{"主线反馈生成候选", "修正主线：合同续签", first->id}));

  const size_t notes = testing_support::audit_notes(*service_).size();
  // This wording would give the focus kind, but the pending candidate is returned unchanged and no
  // note is added.
  auto second = service_->threads().report_thread_line_feedback(line.id, std::string("焦点不对"));
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(testing_support::audit_notes(*service_).size(), notes);
  EXPECT_EQ(store().list_memory_candidates()->size(), 1u);

  // Once reviewed, the next report makes a new one; focus wording picks the focus kind.
  ASSERT_TRUE(service_->memory().reject_memory_candidate(first->id));
  // The reason is trimmed before it is put into the summary, and it counts as focus wording.
  auto third =
      service_->threads().report_thread_line_feedback(line.id, std::string(" 应该归到采购 "));
  ASSERT_TRUE(third);
  EXPECT_NE(third->id, first->id);
  EXPECT_EQ(enum_name(third->kind), "focus_link_correction");
  EXPECT_EQ(third->title, "修正焦点归属：合同续签");
  EXPECT_EQ(third->summary,
            "用户反馈主线焦点归属不准确：应该归到采购。后续综合命中焦点的主线时，"
            "应重新检查焦点链接与 next_step 回引。");

  // No title and no members: a fixed title is used, and the line's own id takes the place of the
  // event id.
  const ThreadLine bare =
      insert_line(ThreadLine::create("  ", "s", ThreadUrgency::Calm, {}, "run_b"));
  auto untitled = service_->threads().report_thread_line_feedback(bare.id, std::nullopt);
  ASSERT_TRUE(untitled);
  EXPECT_EQ(untitled->title, "修正主线综合");
  EXPECT_EQ(untitled->event_id, bare.id);

  // Placeholders are refused by state; an unknown id is reported as not found instead.
  const ThreadLine placeholder = insert_line(ThreadLine::no_thread_line({"e1"}, "run_c"));
  auto refused = service_->threads().report_thread_line_feedback(placeholder.id, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "validation: 只有活跃主线可以提交纠错反馈");
  EXPECT_EQ(
      service_->threads().report_thread_line_feedback("nope", std::nullopt).error().to_string(),
      "not found: thread line nope");
}

TEST(ThreadFeedback, FocusWording) {
  // The wording is found anywhere in the text and without ASCII case; full-width letters are not
  // folded.
  const std::pair<std::string_view, bool> cases[] = {
      {"焦点错了", true}, {"归属不对", true},  {"应该归到采购", true}, {" Focus is wrong", true},
      {"FOCUS", true},    {"标题不对", false}, {"ｆｏｃｕｓ", false},
  };
  for (const auto& [reason, focus] : cases) EXPECT_EQ(is_focus_feedback(reason), focus) << reason;
}

TEST_F(ThreadLinesTest, TwoRefreshesAtOnceDoNotInterleave) {
  add_pair();
  // One scripted answer only: a second model call would be unscripted and fail the test.
  server_->push(
      ScriptedReply::content(thread_lines_card("合同续签")).after(std::chrono::milliseconds(300)));
  ThreadRefreshSummaryDto a;
  ThreadRefreshSummaryDto b;
  std::thread other([&] { a = refresh(); });
  b = refresh();
  other.join();
  EXPECT_EQ(server_->request_count(), 1u);
  // Both succeed: the one that runs second reuses the first one's line.
  EXPECT_EQ(a.succeeded + b.succeeded, 2u);
  EXPECT_EQ(lines(ThreadLineState::Active).size(), 1u);
  // Not even an archived copy may remain, as reuse revives the same row.
  EXPECT_EQ(lines(std::nullopt).size(), 1u);
}

TEST(ThreadSynthesisRuns, LatestThreadSynthesisRun) {
  const auto at = [](int h, int m) { return UtcTime{1'700'000'000 + h * 3600 + m * 60, 0}; };
  const auto run = [](std::string id, HarnessTaskType type, std::string hash,
                      std::optional<UtcTime> started, std::optional<UtcTime> finished) {
    HarnessRun r;
    r.id = std::move(id);
    r.task_type = type;
    r.input_hash = std::move(hash);
    r.started_at = started;
    r.finished_at = finished;
    return r;
  };
  const auto T = HarnessTaskType::SynthesizeThreadLine;
  const std::vector<HarnessRun> runs = {
      run("untimed", T, "h", std::nullopt, std::nullopt),
      run("finished", T, "h", at(10, 0), at(10, 5)),
      run("started_later", T, "h", at(10, 3), std::nullopt),
      run("other_type", HarnessTaskType::ExtractDecisionItem, "h", at(11, 0), at(11, 0)),
      run("other_hash", T, "x", at(12, 0), at(12, 0)),
  };
  auto best = latest_thread_synthesis_run(runs, "h");
  ASSERT_TRUE(best);
  EXPECT_EQ(best->id, "finished");
  auto tie = runs;
  // Equal finish times: the later entry in the list wins, though it started an hour earlier.
  tie.push_back(run("tie_later", T, "h", at(9, 0), at(10, 5)));
  EXPECT_EQ(latest_thread_synthesis_run(tie, "h")->id, "tie_later");
  // Missing times rank a run last but do not exclude it.
  EXPECT_EQ(latest_thread_synthesis_run({runs[0]}, "h")->id, "untimed");
  EXPECT_FALSE(latest_thread_synthesis_run(runs, "none"));
}

}  // namespace
}  // namespace tandrel
