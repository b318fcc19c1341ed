// The thread synthesizer: subject signatures, automated senders, the clustering and its order,
// the compact cluster form, the output checks in their order, the prompts, one scripted call,
// and the run cost estimate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/model/model_adapters.h"
#include "core/model/thread_synthesizer_client.h"
#include "core/model/untrusted_text.h"
#include "core/records/model_outputs.h"
#include "testing/openai_server.h"

namespace tandrel {
namespace {

using testing::OpenAiServer;
using testing::ScriptedReply;

// The mail helper adds its offset in seconds to this time, so a larger offset means a newer mail.
constexpr int64_t kThreadSynthesizerT0 = 1709280000;  // 2024-03-01T08:00:00Z

MailEvent thread_synthesizer_mail(std::string id, std::string sender, std::string subject,
                                  int64_t at, std::string mailbox = "mailbox_1") {
  // The summary is not set here, and tests that need one assign it afterwards. The mailbox has a
  // default because it matters only where mails from different mailboxes meet in one cluster.
  MailEvent e;
  e.id = std::move(id);
  e.mailbox_id = std::move(mailbox);
  e.sender = std::move(sender);
  e.subject = std::move(subject);
  e.received_at = UtcTime{kThreadSynthesizerT0 + at, 0};
  return e;
}

std::vector<std::string> thread_synthesizer_ids_of(const EventCluster& c) {
  return cluster_member_ids(c);
}

TEST(SubjectSignature, RemovesPrefixesAndLeadingGroupsInAnyMix) {
  // Prefixes and bracketed groups are taken off the front again and again until neither is left,
  // with either kind of colon. After that the text is lower-cased, trimmed, and each run of white
  // space becomes one space. For example, the fifth subject loses three prefixes and one group,
  // and its tab turns into the space of "hello world". An unclosed bracket is not a group and
  // stays. A subject made up only of prefixes or groups gives an empty signature, which keeps a
  // mail out of the clusters.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Re: [外部] 回复：Fwd:  Q2 预算", "q2 预算"},
      {"Re: 合同续签", "合同续签"},
      {"回复：合同续签", "合同续签"},
      {"FW: [外部]合同续签", "合同续签"},
      {"RE：答复:转发: 【通知】 Hello\tWorld ", "hello world"},
      {"fwd：[a][b] x", "x"},
      {"Re:", ""},
      {"[外部]", ""},
      {"[外部 合同", "[外部 合同"},
      {"Re 合同", "re 合同"},                    // no colon, no prefix
      {"合同 [外部] 续签", "合同 [外部] 续签"},  // a group that does not lead stays
      {"  ÄRGER\u3000\u3000Über ", "ärger über"},
  };
  for (const auto& [subject, signature] : cases) {
    EXPECT_EQ(normalize_subject_signature(subject), signature) << subject;
  }
}

TEST(AutomatedSender, LocalPartTokensAndDisplayNameMarkers) {
  const std::pair<std::string_view, bool> cases[] = {
      {"no-reply@example.com", true},
      {"Shop <Notifications@shop.com>", true},
      {"bounce@lists.example.org", true},
      {"systemadmin@corp.com", true},
      {"newsletter-notice@corp.com", true},
      {"系统通知 <wang@corp.com>", true},
      {"王经理 <wang@corp.com>", false},
      {"请勿回复 <@corp.com>", false},  // empty local part: markers are not looked at
      {"alice@example.com", false},
  };
  for (const auto& [sender, automated] : cases) {
    EXPECT_EQ(is_automated_sender(sender), automated) << sender;
  }
}

TEST(ThreadClusters, KeyMinimumAndOrder) {
  // The key is the lower-cased sender domain with the subject signature, so e1, e2 and e3 meet
  // although their subjects, domain case and mailboxes differ. The mails e4 to e6 also come from
  // a.com or carry the same subject, yet each fails one entry condition and joins no group.
  const std::vector<MailEvent> events = {
      thread_synthesizer_mail("e1", "王经理 <wang@a.com>", "Re: 合同续签", 10),
      thread_synthesizer_mail("e2", "li@A.com", "回复：合同续签", 30, "mailbox_2"),
      thread_synthesizer_mail("e3", "zhao@a.com", "FW: [外部]合同续签", 20),
      thread_synthesizer_mail("e4", "noreply@a.com", "合同续签", 40),  // automated
      thread_synthesizer_mail("e5", "nobody", "合同续签", 50),         // no domain
      thread_synthesizer_mail("e6", "x@a.com", "Re: [外部]", 60),      // empty signature
      thread_synthesizer_mail("e7", "x@c.com", "周报", 5),
      thread_synthesizer_mail("e8", "y@c.com", "周报", 5),  // same time as e7: input order kept
      thread_synthesizer_mail("e9", "y@c.com", "周报", 1),
      thread_synthesizer_mail("e10", "x@b.com", "预算", 1),
      thread_synthesizer_mail("e11", "x@b.com", "预算", 2),
      thread_synthesizer_mail("e12", "x@b.com", "预算", 3),
      thread_synthesizer_mail("e13", "solo@d.com", "单封", 9),
  };
  // With a minimum of 2, the single mail from d.com is left out and three groups of three remain.
  const auto clusters = build_thread_clusters(events, 2);
  ASSERT_EQ(clusters.size(), 3u);
  // Three members each: domain order; the e13 group of one is dropped.
  EXPECT_EQ(clusters[0].sender_domain, "a.com");
  EXPECT_EQ(clusters[0].subject_signature, "合同续签");
  // Members run from newest to oldest, by offsets 30, 20 and 10.
  EXPECT_EQ(thread_synthesizer_ids_of(clusters[0]), (std::vector<std::string>{"e2", "e3", "e1"}));
  EXPECT_EQ(clusters[1].sender_domain, "b.com");
  EXPECT_EQ(thread_synthesizer_ids_of(clusters[1]),
            (std::vector<std::string>{"e12", "e11", "e10"}));
  EXPECT_EQ(clusters[2].sender_domain, "c.com");
  // The sort has to be stable: e7 and e8 have the same time, and their input order is the only
  // thing that settles which comes first.
  EXPECT_EQ(thread_synthesizer_ids_of(clusters[2]), (std::vector<std::string>{"e7", "e8", "e9"}));
  // Members are whole mails with their own mailbox ids, so a cluster may span mailboxes.
  EXPECT_EQ(clusters[0].members[0].mailbox_id, "mailbox_2");

  // A larger cluster comes first whatever its key; minimum 0 counts as 1.
  std::vector<MailEvent> more = events;
  // The reply prefix is removed, so this mail joins the c.com group and makes it four strong. It
  // moves from last place to first, which shows that size is compared before the key.
  more.push_back(thread_synthesizer_mail("e14", "z@c.com", "Re: 周报", 0));
  const auto bigger = build_thread_clusters(more, 0);
  // A minimum of 0 lets the group of one from d.com through as the fourth cluster. The automated
  // mail and the ones without a domain or signature are still left out.
  ASSERT_EQ(bigger.size(), 4u);
  EXPECT_EQ(bigger[0].sender_domain, "c.com");
  EXPECT_EQ(bigger[3].sender_domain, "d.com");
  EXPECT_TRUE(build_thread_clusters({thread_synthesizer_mail("e1", "a@x.com", "s", 0)}, 2).empty());
}

TEST(ThreadClusters, SelectKeepsKeyOrderAndSortsMembersNewestFirst) {
  ClusterGroups groups;
  // The groups are filled out of key order on purpose, so the order of the result cannot come from
  // the order of insertion.
  groups[{"b.com", "x"}] = {thread_synthesizer_mail("b1", "a@b.com", "x", 1)};
  groups[{"a.com", "y"}] = {thread_synthesizer_mail("a1", "a@a.com", "y", 1),
                            thread_synthesizer_mail("a2", "a@a.com", "y", 3),
                            thread_synthesizer_mail("a3", "a@a.com", "y", 2)};
  groups[{"c.com", "z"}] = {thread_synthesizer_mail("c1", "a@c.com", "z", 1),
                            thread_synthesizer_mail("c2", "a@c.com", "z", 1)};
  // The single mail of b.com falls below the minimum, which leaves a.com ahead of c.com.
  const auto kept = select_thread_clusters(groups, 2);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(thread_synthesizer_ids_of(kept[0]), (std::vector<std::string>{"a2", "a3", "a1"}));
  // Mails with equal times keep the order in which they were put into the group.
  EXPECT_EQ(thread_synthesizer_ids_of(kept[1]), (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(select_thread_clusters(groups, 0).size(), 3u);
}

TEST(ThreadClusters, CompactFormSortsMemberIds) {
  const EventCluster cluster{"a.com",
                             "合同",
                             {thread_synthesizer_mail("e_2", "a@a.com", "合同", 3),
                              thread_synthesizer_mail("e_10", "a@a.com", "合同", 1)}};
  const ThreadCluster compact = ThreadCluster::from_event_cluster(cluster);
  // The ids are sorted as strings, so e_10 comes before e_2 because 1 sorts before 2. The
  // newest-first order of the members is lost here, and the same set of mails gives the same text
  // whatever their order.
  EXPECT_EQ(compact.member_ids, (std::vector<std::string>{"e_10", "e_2"}));
  EXPECT_EQ(compact.to_json_value().dump(),
            R"({"member_ids":["e_10","e_2"],"sender_domain":"a.com","subject_signature":"合同"})");
}

TEST(ThreadOutputChecks, FirstFailureInOrder) {
  FocusProject signed_off;
  signed_off.id = "focus_1";
  // The spaces around the outcome are there to show that it is trimmed before next_step is
  // searched for it.
  signed_off.desired_outcome = " 拿到签字 ";
  FocusProject no_outcome;
  no_outcome.id = "focus_2";
  // A blank outcome counts as none, so a hit on this project asks nothing of next_step.
  no_outcome.desired_outcome = "  ";
  const std::vector<FocusProject> projects = {signed_off, no_outcome};
  const FocusHit hit{"focus_1", FocusPriority::Top, HitKind::Keyword, std::string("合同")};
  // No project has this id, so the hit is passed over and raises no error.
  const FocusHit unknown_hit{"focus_9", FocusPriority::Normal, HitKind::Keyword, std::nullopt};
  const FocusHit blank_hit{"focus_2", FocusPriority::Normal, HitKind::Keyword, std::nullopt};
  const std::string title60(60, 'x');
  std::string title60_zh;
  // Sixty of these characters take 180 bytes, so the title passes only if the limit of 60 is
  // counted in characters.
  for (int i = 0; i < 60; ++i) title60_zh += "字";

  struct Case {
    std::string json;
    std::vector<FocusHit> hits;
    std::string expected;  // "ok" + rendering, "none", or the error text
  };
  // A non-empty error is dealt with first, even when a title is present. Once trimmed, the exact
  // lower-case insufficient_signal means that there is no thread line; another text, or the same
  // one with capitals, is a refusal. Urgency is trimmed and lower-cased and defaults to calm when
  // missing, but an empty urgency is an error. An optional text that reads null in any case is
  // dropped, while other filler words are kept. A hit whose project has an outcome requires a
  // next_step that contains it. Hits without an outcome do not end the search, so the third hit
  // still counts.
  const std::vector<Case> cases = {
      {R"({"error":" insufficient_signal\n","title":"t"})", {}, "none"},
      {R"({"error":"Insufficient_Signal"})",
       {},
       "validation error: thread synthesizer refused to synthesize: Insufficient_Signal"},
      {R"({"error":" off topic "})",
       {},
       "validation error: thread synthesizer refused to synthesize: off topic"},
      {R"({"error":"","title":"t","status_summary":"s"})", {}, "ok t|s|-|-|-|calm"},
      {R"({"title":" ","status_summary":"s"})",
       {},
       "validation error: thread synthesizer title is required"},
      {R"({"title":"t","status_summary":null})",
       {},
       "validation error: thread synthesizer status_summary is required"},
      {R"({"title":"t","status_summary":"s","urgency":"URGENT "})", {}, "ok t|s|-|-|-|urgent"},
      {R"({"title":"t","status_summary":"s","urgency":""})",
       {},
       "validation error: thread synthesizer returned unknown urgency: "},
      {R"({"title":"t","status_summary":"s","urgency":" Soon"})",
       {},
       "validation error: thread synthesizer returned unknown urgency: soon"},
      {R"({"title":" t ","status_summary":" s ","waiting_on":"NULL","last_progress":"暂无",)"
       R"("next_step":" null ","other":1})",
       {},
       "ok t|s|-|暂无|-|calm"},
      {R"({"title":"t","status_summary":"s"})",
       {hit},
       "validation error: thread synthesizer next_step is required when a matched focus has "
       "desired_outcome"},
      {R"({"title":"t","status_summary":"s","next_step":"催法务"})",
       {hit},
       "validation error: thread synthesizer next_step must reference matched focus "
       "desired_outcome"},
      {R"({"title":"t","status_summary":"s","next_step":"按你期望「拿到签字」，下一步是催法务"})",
       {unknown_hit, blank_hit, hit},
       "ok t|s|-|-|按你期望「拿到签字」，下一步是催法务|calm"},
      {R"({"title":"t","status_summary":"s"})", {unknown_hit, blank_hit}, "ok t|s|-|-|-|calm"},
      {R"({"title":")" + title60 + R"(","status_summary":"s"})",
       {},
       "ok " + title60 + "|s|-|-|-|calm"},
      {R"({"title":")" + title60_zh + R"(","status_summary":"s"})",
       {},
       "ok " + title60_zh + "|s|-|-|-|calm"},
      {R"({"title":")" + title60 + R"(x","status_summary":"s"})",
       {},
       "validation error: thread synthesizer title exceeds 60 chars"},
      // The focus rule runs before the length checks.
      {R"({"title":")" + std::string(70, 'x') + R"(","status_summary":"s"})",
       {hit},
       "validation error: thread synthesizer next_step is required when a matched focus has "
       "desired_outcome"},
      {R"({"title":"t","status_summary":")" + std::string(201, 's') + R"("})",
       {},
       "validation error: thread synthesizer status_summary exceeds 200 chars"},
  };
  // An unset field prints as a dash, which keeps it apart from one that is set but empty.
  auto show = [](const std::optional<std::string>& t) { return t ? *t : std::string("-"); };
  for (const Case& c : cases) {
    // The trace adds the JSON text to a failure message, as several cases expect the same result.
    SCOPED_TRACE(c.json);
    auto output = ModelThreadOutput::from_json(c.json);
    // Each case must at least be readable, since the table tests the checks that come after
    // reading.
    ASSERT_TRUE(output) << output.error().to_string();
    auto result = validate_thread_output(*output, projects, c.hits);
    std::string got;
    if (!result) {
      got = result.error().to_string();
    } else if (const auto* none = std::get_if<NoThreadLine>(&*result)) {
      // The reason is the trimmed text, without the space and line break of the input.
      EXPECT_EQ(none->reason, "insufficient_signal");
      got = "none";
    } else {
      const auto& t = std::get<SynthesizedThread>(*result);
      got = "ok " + t.title + "|" + t.status_summary + "|" + show(t.waiting_on) + "|" +
            show(t.last_progress) + "|" + show(t.next_step) + "|" +
            std::string(enum_name(t.urgency));
    }
    EXPECT_EQ(got, c.expected);
  }
  // Without projects the focus rule imposes nothing.
  auto bare = ModelThreadOutput::from_json(R"({"title":"t","status_summary":"s"})");
  EXPECT_TRUE(validate_thread_output(*bare, {}, {hit}));
}

TEST(ThreadPrompts, SystemPromptCarriesItsRulesAndTheTemplateLosesItsComment) {
  const std::string_view system = thread_synthesizer_system_prompt();
  for (const char* line : {
           "plan 17 · SynthesizeThreadLine",
           "输出必须是恰好一个 JSON 对象，不要带 markdown 代码围栏，不要使用尾随逗号。",
           "≤30 字，中文，该事项主题",
           "≤90 字，中文，现在到哪了；不要复述邮件原文",
           "「提取失败」",
           "1. 全部自然语言字段使用简体中文。",
           "{\"error\": \"insufficient_signal\"}",
           "簇里存在显式截止 / 关键决策点 / 上级催办",
           "有进展但当前无明确动作时间，需要持续关注",
           "已经完成 / 仅信息同步 / 无新动向",
           "按你期望「{desired_outcome}」，下一步是...",
       }) {
    // Only selected lines are searched for, so other wording in the prompt can change without
    // breaking this test.
    EXPECT_NE(system.find(line), std::string_view::npos) << line;
  }
  // The raw template opens with a comment, but the expected prompt below starts with the note
  // about untrusted mail. Rendering therefore has to remove the comment.
  EXPECT_TRUE(thread_synthesizer_user_template().starts_with("<!--"));

  MailEvent newer = thread_synthesizer_mail("e2", "王经理 <wang@a.com>", "Re: 合同", 60);
  // The rendered line shows that the summary is trimmed and then cut to 200 characters with dots.
  newer.ai_summary = "  " + std::string(201, 's') + " ";
  // The subject contains the text of a template placeholder. It must come out unchanged, so
  // inserted values are not searched for placeholders again; otherwise a mail could pull other
  // prompt sections into its own line.
  MailEvent older = thread_synthesizer_mail("e1", "li@a.com", "合同 {{focus_hits}}", 0);
  FocusProject project;
  project.id = "focus_1";
  project.title = "合同";
  project.waiting_on = WaitingOn::nothing();
  MemoryItem correction;
  correction.title = "不是合同";
  correction.summary = "归到采购";
  const EventCluster cluster{"a.com", "合同", {newer, older}};
  // Line ends are mixed: the template lines end in CR LF, while the rendered mail lines are joined
  // by LF alone. The comparison is exact, so a change to either one breaks it. Empty project and
  // hit lists each get a line saying so, which keeps the section headings from standing over
  // nothing.
  const std::string expected =
      std::string(kUntrustedMailNote) +
      "\r\n\r\n<mail_content>\r\n"
      "本簇的发件人域名：a.com\r\n"
      "本簇的主题签名：合同\r\n"
      "共 2 封邮件，按时间倒序列出：\r\n"
      "\r\n"
      "- [2024-03-01T08:01:00+00:00] 王经理 <wang@a.com> | 主题: Re: 合同 | 摘要: " +
      std::string(200, 's') +
      "...\n"
      "- [2024-03-01T08:00:00+00:00] li@a.com | 主题: 合同 {{focus_hits}} | 摘要: （无 AI "
      "摘要）\r\n"
      "</mail_content>\r\n"
      "\r\n"
      "当前焦点（用户显式输入，不是邮件事实）：\r\n"
      "（无当前焦点）\r\n"
      "\r\n"
      "本簇焦点命中：\r\n"
      "（本簇未命中当前焦点）\r\n"
      "\r\n"
      "已批准的焦点归属纠错：\r\n"
      "- 不是合同 | 归到采购\r\n";
  EXPECT_EQ(render_thread_synthesizer_user_prompt(cluster, {}, {}, {correction}), expected);

  // The hit prints its title only because the project is passed along with it. The empty
  // correction list gets its own placeholder line.
  const std::string with_focus = render_thread_synthesizer_user_prompt(
      cluster, {project}, {{"focus_1", FocusPriority::Normal, HitKind::Keyword, std::nullopt}}, {});
  EXPECT_NE(with_focus.find("- focus_id=focus_1 | title=合同 | hit_kind=keyword | matched_term=无"),
            std::string::npos);
  EXPECT_NE(with_focus.find("已批准的焦点归属纠错：\r\n（无已批准焦点纠错）\r\n"),
            std::string::npos);
  // Equal corrections are not merged, so the output has one line for each item passed in.
  EXPECT_EQ(format_focus_correction_lines({correction, correction}),
            (std::vector<std::string>{"- 不是合同 | 归到采购", "- 不是合同 | 归到采购"}));
}

// Each test gets its own local server, so scripted replies and recorded requests do not carry over
// from one test to another.
class ThreadSynthesisCall : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("SSL_CERT_FILE");
    std::string why;
    server_ = OpenAiServer::start(why);
    // A fatal failure here leaves SetUp and keeps the test body from running, so the server
    // pointer is not used when the start failed.
    ASSERT_TRUE(server_) << why;
    endpoint_ = ModelEndpoint{"openai_compatible", server_->base_url(), "m", "sk-1", 60};
    cluster_ =
        EventCluster{"a.com", "合同", {thread_synthesizer_mail("e1", "li@a.com", "合同", 0)}};
  }

  // The fixture owns the server for the whole test, and the endpoint holds only its address.
  std::unique_ptr<OpenAiServer> server_;
  ModelEndpoint endpoint_;
  EventCluster cluster_;
};

TEST_F(ThreadSynthesisCall, SendsBothPromptsAndChecksTheAnswer) {
  // The reply has to be queued before the call that consumes it. The words before the object show
  // that JSON is found inside surrounding text and that the answer need not be pure JSON.
  server_->push(ScriptedReply::content(
      R"(好的 {"title":"合同续签","status_summary":"等待法务","urgency":"watch"})"));
  auto out = synthesize_thread_line(endpoint_, cluster_, {}, {}, {});
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(std::get<SynthesizedThread>(out->result),
            (SynthesizedThread{"合同续签", "等待法务", {}, {}, {}, ThreadUrgency::Watch}));
  // The last recorded request belongs to the call just made, so it is read before the next one.
  // The copy in body must outlive messages, which refers into it.
  const JsonValue body = server_->requests().back().json();
  const auto& messages = *body.find("messages")->as_array();
  EXPECT_EQ(*messages[0].find("content")->as_string(), thread_synthesizer_system_prompt());
  // Rendering again with the same arguments gives the expected text, so this checks that the
  // prompt is sent unchanged; its wording is tested above.
  EXPECT_EQ(*messages[1].find("content")->as_string(),
            render_thread_synthesizer_user_prompt(cluster_, {}, {}, {}));
  EXPECT_EQ(body.find("max_tokens")->dump(), "700");

  // The JSON is well formed but the title has the wrong type, so reading fails and the error is of
  // the classification kind, with a prefix that names the step.
  server_->push(ScriptedReply::content(R"({"title":["x"]})"));
  auto unreadable = synthesize_thread_line(endpoint_, cluster_, {}, {}, {});
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind(), CoreError::Kind::Classification);
  EXPECT_TRUE(unreadable.error().detail().starts_with("invalid thread synthesizer output: "))
      << unreadable.error().detail();

  // This answer can be read but fails a check, and the validation error reaches the caller without
  // that prefix.
  server_->push(ScriptedReply::content(R"({"title":"t"})"));
  auto refused = synthesize_thread_line(endpoint_, cluster_, {}, {}, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "validation error: thread synthesizer status_summary is required");
}

TEST(ThreadRunCost, EstimateFromTextSizesWithoutUsage) {
  HarnessRun run;
  // The first member holds the usage reported by the provider. It is absent here, so the cost must
  // be estimated from text sizes.
  const ThreadSynthesizerOutput card{std::nullopt, SynthesizedThread{std::string(10, 't'),
                                                                     std::string(20, 's'),
                                                                     std::string(10, 'w'),
                                                                     {},
                                                                     {},
                                                                     ThreadUrgency::Calm}};
  thread_synthesis_run_cost(run, "openai", "gpt-4o-mini", card, 20);
  EXPECT_EQ(run.cost.usage_source, UsageSource::Estimated);
  // One token is reckoned for four bytes: 20 bytes would give 5, which is raised to a floor of 8.
  // The 40 characters of the card give 16 output tokens.
  EXPECT_EQ(run.cost.input_tokens_uncached, 8u);
  EXPECT_EQ(run.cost.output_tokens, 16u);
  EXPECT_EQ(run.cost.input_tokens_cache_read, 0u);

  // Reported usage wins over the text sizes. The 4000 input bytes would be 1000 tokens, yet the
  // run records the reported 100, and the cached 5 are kept in a field of their own.
  const ThreadSynthesizerOutput big{
      UsageFields{100, 5, 0, 30},
      SynthesizedThread{std::string(100, 't'), "s", {}, {}, {}, ThreadUrgency::Calm}};
  thread_synthesis_run_cost(run, "openai", "gpt-4o-mini", big, 4000);
  EXPECT_EQ(run.cost.usage_source, UsageSource::Provider);
  EXPECT_EQ(run.cost.input_tokens_uncached, 100u);
  EXPECT_EQ(run.cost.input_tokens_cache_read, 5u);
  EXPECT_EQ(run.cost.output_tokens, 30u);

  // The same run is used for a third time, and its new figures replace the reported ones instead
  // of adding to them. Here 4000 bytes give 1000 tokens, and an answer without a thread line still
  // counts 8 output tokens.
  thread_synthesis_run_cost(run, "openai", "gpt-4o-mini",
                            {std::nullopt, NoThreadLine{"insufficient_signal"}}, 4000);
  EXPECT_EQ(run.cost.input_tokens_uncached, 1000u);
  EXPECT_EQ(run.cost.output_tokens, 8u);

  EventCluster cluster{"a.com", "合同", {thread_synthesizer_mail("e1", "ab", "cd", 0)}};
  cluster.members[0].ai_summary = "efg";
  FocusProject project;
  project.title = "hi";
  project.desired_outcome = "jk";
  MemoryItem item;
  item.title = "l";
  item.summary = "mn";
  // The terms are the sender, subject and summary of the mail, the title and outcome of the
  // project, and the title and summary of the memory item, 14 bytes in total. The mail id, the
  // time and the domain and signature of the cluster add nothing.
  EXPECT_EQ(thread_synthesis_input_bytes(cluster, {project}, {item}), 2u + 2 + 3 + 2 + 2 + 1 + 2);
}

}  // namespace
}  // namespace tandrel
