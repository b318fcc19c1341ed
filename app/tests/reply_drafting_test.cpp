// AI reply drafting against the scripted model server and a real SQLite store: the privacy gate,
// the request the composer sends, the saved draft, reuse of an identical run (which never hands
// back or changes a message that left the drafts), refusals, failures and the memory lines.
#include "app/mail/reply_drafting.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/mail/mail_service.h"
#include "app/tests/service_test_support.h"
#include "core/model/compose_reply_client.h"
#include "core/model/untrusted_text.h"
#include "testing/openai_server.h"

namespace tandrel {
namespace {

using testing::OpenAiServer;
using testing::ScriptedReply;
using testing_support::audit_notes;
using testing_support::Note;

constexpr UtcTime kReplyDraftingNow{1767225600, 0};  // 2026-01-01T00:00:00Z
// The scripted answer most tests here hand out. It differs on purpose from what gets stored: the
// body ends in a newline and the recipient has no display name, so the assertions on the saved
// message show how both are reworked.
constexpr std::string_view kDraftReply =
    R"({"subject":"Re: 报价确认","body":"王经理您好：\n已收到报价。\n","recipients_to":["wang@example.com"],)"
    R"("recipients_cc":["boss@example.com"],"language":"zh-CN"})";

TEST(ReplyDraftingHelpers, MemoryLinesAndTheDraftOfARun) {
  MemoryItem item;
  item.title = "供应商A";
  item.summary = "长期合作，账期 30 天";
  item.kind = MemoryKind::RuleHint;
  EXPECT_EQ(memory_prompt_line(item), "供应商A：长期合作，账期 30 天");
  // A plain space followed by an ideographic space counts as blank, so the line falls back to the
  // title with the kind in brackets.
  item.summary = " \u3000";
  EXPECT_EQ(memory_prompt_line(item), "供应商A（RuleHint）");

  MailEvent event;
  event.id = "event_1";
  auto message = [](std::string id, std::string event_id, std::string run, OutgoingStatus s) {
    OutgoingMessage m;
    m.id = std::move(id);
    m.source_event_id = std::move(event_id);
    m.source_run_id = std::move(run);
    m.status = s;
    return m;
  };
  // The wanted message stands last, and each one before it differs in status, event or run. A
  // lookup that skipped one of these conditions would return an earlier entry.
  const std::vector<OutgoingMessage> messages = {
      message("sent", "event_1", "run_1", OutgoingStatus::Sent),
      message("failed", "event_1", "run_1", OutgoingStatus::Failed),
      message("other_run", "event_1", "run_2", OutgoingStatus::Draft),
      message("other_event", "event_2", "run_1", OutgoingStatus::Draft),
      message("draft", "event_1", "run_1", OutgoingStatus::Draft),
  };
  EXPECT_EQ(find_draft_for_event(messages, event, "run_1")->id, "draft");
  // With only the sent and the failed message left, both of the right event and run, nothing may
  // be found.
  EXPECT_FALSE(find_draft_for_event({messages[0], messages[1]}, event, "run_1"));
  EXPECT_FALSE(find_draft_for_event(messages, event, "run_3"));
}

TEST(ReplyDraftingHelpers, RequestReadsEventIdAndOptionalTexts) {
  // A null language reads as absent, and the unknown key "extra" is ignored rather than refused.
  auto full = GenerateReplyRequestDto::from_json(
      R"({"eventId":"event_1","instructions":"同意","language":null,"extra":1})");
  ASSERT_TRUE(full) << full.error().to_string();
  EXPECT_EQ(*full, (GenerateReplyRequestDto{"event_1", "同意", std::nullopt}));
  auto missing = GenerateReplyRequestDto::from_json(R"({"instructions":"同意"})");
  ASSERT_FALSE(missing);
  // The column counts bytes, not characters: 17 bytes up to and including the opening quote of the
  // value, 6 for its two Chinese characters, then the quote and the brace make 25.
  EXPECT_EQ(missing.error().to_string(), "missing field `eventId` at line 1 column 25");
}

// Every test gets a fresh scripted server and a service whose capable tier points at it. Tests
// push the model's answers first, call draft() and then read the result back from the store and
// the server's recorded requests.
class ReplyDrafting : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::clear_ai_env();
    ::unsetenv("SSL_CERT_FILE");
    std::string why;
    server_ = OpenAiServer::start(why);
    // Skipping here also skips the test body, so no test runs with a null server_ or service_.
    if (!server_) GTEST_SKIP() << "scripted model server unavailable: " << why;
    service_ = testing_support::open_with(std::make_shared<MemoryCredentialStore>());
    ASSERT_TRUE(service_);
    // The tier's provider, address, model and key are set together with the enabled flag, in one
    // write. The address exists only once the server is up, which is why the server is started
    // first.
    service_->ai_runtime->write([&](AiRuntime& r) {
      r.capable_provider = "openai_compatible";
      r.capable_base_url = server_->base_url();
      r.capable_model = "gpt-4o";
      r.capable_api_key = "sk-capable";
      r.capable_api_key_set = true;
      r.enabled = true;
    });
    MailboxAccount account;
    account.id = "mailbox_1";
    account.email = "li@example.com";
    account.created_at = account.updated_at = kReplyDraftingNow;
    // Events added below belong to this mailbox, and its address is what the draft reports as
    // mailbox_email.
    ASSERT_TRUE(db().upsert_mailbox_account(account));
  }

  // The service's own store, so rows written by a test are the rows the service reads, and the
  // other way round.
  SqliteStore& db() { return *service_->core->store(); }

  // Stores one mail ready for drafting. The decision and the body are what the privacy gate is
  // tested with, and a message_id of nullopt gives a mail that has no Message-ID. Tests that need
  // several mails must pass distinct ids.
  MailEvent add_event(MailDecision decision, std::optional<std::string> body,
                      std::optional<std::string> message_id = "<m1@example.com>",
                      std::string id = "event_1") {
    IncomingMessage m;
    m.mailbox_id = "mailbox_1";
    m.message_uid = id;
    m.message_id = std::move(message_id);
    m.references = {"<boss-budget-001>"};
    m.sender = "王经理 <wang@example.com>";
    m.subject = "报价确认 第二版";
    m.recipients_to = {"li@example.com"};
    m.recipients_cc = {"boss@example.com"};
    // One hour before the clock's 2026-01-01T00:00:00Z, which the prompt shows as
    // 2025-12-31T23:00:00+00:00.
    m.received_at = UtcTime{kReplyDraftingNow.seconds - 3600, 0};
    MailEvent e = MailEvent::create(m);
    // Replaces the id that create() gave, so tests can name the event. The id is moved from here,
    // after message_uid took its copy above.
    e.id = std::move(id);
    e.decision = decision;
    // An allow rule opens the sender's mail, triaged on its body.
    EXPECT_TRUE(service_->core->store()->upsert_mail_rule(
        MailRule::create(RuleType::Allow, "wang@example.com", {}, RuleAction::AiJudge, 10)));
    e.privacy_level = PrivacyLevel::S4MailBody;
    e.body_text = std::move(body);
    e.body_preview = std::string("请确认报价");
    e.ai_summary = std::string("对方给出 30 万报价");
    EXPECT_TRUE(db().insert_mail_event(e));
    return e;
  }

  // The update time matters as well as the scope: of two memories that apply to a mail, the later
  // one is listed first in the prompt.
  void add_memory(std::string id, std::string title, std::string summary, MemoryScope scope,
                  std::string scope_value, UtcTime updated) {
    MemoryItem item;
    item.id = std::move(id);
    item.kind = MemoryKind::Commitment;
    item.title = std::move(title);
    item.summary = std::move(summary);
    item.scope = scope;
    item.scope_value = std::move(scope_value);
    item.approved_by_user = true;
    item.created_at = item.updated_at = updated;
    ASSERT_TRUE(db().insert_memory_item(item));
  }

  AppResult<OutgoingMessageDto> draft(std::optional<std::string> instructions = std::nullopt,
                                      std::optional<std::string> language = std::nullopt,
                                      std::string event_id = "event_1") {
    return service_->mail().generate_reply_draft(
        GenerateReplyRequestDto{std::move(event_id), std::move(instructions), std::move(language)});
  }

  // The store's runs narrowed to reply composition, in the order the store lists them. A failed
  // read fails the test and gives an empty list.
  std::vector<HarnessRun> compose_runs() {
    std::vector<HarnessRun> out;
    auto all = db().list_harness_runs(std::nullopt);
    EXPECT_TRUE(all);
    if (!all) return out;
    for (auto& r : *all) {
      if (r.task_type == HarnessTaskType::ComposeReply) out.push_back(std::move(r));
    }
    return out;
  }

  std::vector<OutgoingMessage> outgoing() {
    auto all = db().list_outgoing_messages(std::nullopt);
    EXPECT_TRUE(all);
    return all ? *all : std::vector<OutgoingMessage>{};
  }

  // Message 0 is the system prompt and message 1 the user's. At least one request must have been
  // recorded, since back() on an empty list is undefined.
  std::string last_user_prompt() {
    const JsonValue body = server_->requests().back().json();
    return *(*body.find("messages")->as_array())[1].find("content")->as_string();
  }

  // Members are destroyed in reverse order: the service goes before the server it calls, and the
  // clock outlives the scope that refers to it. Keep this order when adding members.
  ManualClock clock_{kReplyDraftingNow};
  ScopedClock scoped_{clock_};
  std::unique_ptr<OpenAiServer> server_;
  std::shared_ptr<TestApp> service_;
};

TEST_F(ReplyDrafting, RequestInputAndDraftOfANormalMail) {
  add_event(MailDecision::Normal, "请在周五前确认报价。");
  // This memory applies by the sender's domain and the next by the mailbox. The third is as recent
  // as the second but belongs to another sender, so its absence from the prompt is down to scope,
  // not age.
  add_memory("memory_1", "供应商A", "长期合作", MemoryScope::Domain, "example.com",
             UtcTime{kReplyDraftingNow.seconds - 10, 0});
  add_memory("memory_2", "交期", "", MemoryScope::Mailbox, "mailbox_1", kReplyDraftingNow);
  add_memory("memory_3", "无关", "别的客户", MemoryScope::Sender, "x@other.com", kReplyDraftingNow);
  ASSERT_TRUE(db().insert_decision_item(DecisionItem::create(
      "event_1", "是否接受报价", "请确认报价", DecisionUrgency::Normal, std::nullopt, "run_d")));
  service_->user_settings.write([](UserSettings& s) { s.self_introduction = "采购部小李"; });
  // Starts from two failures so that the zero expected at the end shows that a successful call
  // resets the count.
  service_->ai_runtime->write([](AiRuntime& r) { r.capable_health.consecutive_failures = 2; });
  server_->push(ScriptedReply::content(std::string(kDraftReply)));

  // The blanks around both texts must be gone from the prompt and from the hashed input alike.
  auto dto = draft(" 同意报价，询问交期 ", " en ");
  ASSERT_TRUE(dto) << dto.error().to_string();

  // The one request, byte for byte.
  const std::string user =
      std::string(kUntrustedMailNote) +
      "\r\n\r\n## 偏好\r\n\r\n- 偏好语言：en\r\n- 用户自我介绍：采购部小李\r\n\r\n"
      "## 用户的回应意图（自由文本）\r\n\r\n同意报价，询问交期\r\n\r\n"
      "## 源邮件\r\n\r\n<mail_content>\r\n- 发件人：王经理 <wang@example.com>\r\n"
      "- 收件人 To：li@example.com\r\n"
      "- 抄送 Cc：boss@example.com\r\n- 时间：2025-12-31T23:00:00+00:00\r\n"
      "- 主题：报价确认 第二版\r\n- AI 摘要：对方给出 30 万报价\r\n"
      "- 待回应 ask（来自 DecisionItem，若有）：是否接受报价\r\n</mail_content>\r\n"
      "\r\n## 源邮件正文\r\n\r\n\r\n\r\n<mail_content>\r\n请在周五前确认报价。\r\n"
      "</mail_content>\r\n\r\n"
      "## 已批准记忆（最多 5 条，按相关性排序）\r\n\r\n1. 交期（Commitment）\n2. 供应商A：长期合作"
      "\r\n\r\n## 输出\r\n\r\n严格按系统提示词的 JSON schema 输出，不要任何前后缀。\r\n";
  // Stops the test unless there is exactly one request, as the next lines index into the list.
  ASSERT_EQ(server_->requests().size(), 1u);
  EXPECT_EQ(server_->requests()[0].header("authorization"), "Bearer sk-capable");
  // The object keys are in byte order, also inside each message, where content comes before role.
  // Changing the key order, the token limit or the temperature breaks this comparison, while a new
  // system prompt does not, since it is taken from the same function.
  EXPECT_EQ(server_->requests()[0].body,
            R"({"max_tokens":1200,"messages":[{"content":)" +
                JsonValue(compose_reply_system_prompt()).dump() +
                R"(,"role":"system"},{"content":)" + JsonValue(user).dump() +
                R"(,"role":"user"}],"model":"gpt-4o","response_format":{"type":"json_object"},)"
                R"("temperature":0.2})");

  // The run: its description, its input hash over the keys in byte order, its cost.
  const auto runs = compose_runs();
  ASSERT_EQ(runs.size(), 1u);
  const HarnessRun& run = runs[0];
  EXPECT_EQ(run.status, HarnessRunStatus::Succeeded);
  EXPECT_EQ(run.event_id, "event_1");
  EXPECT_EQ(run.access_level, AccessLevel::Body);
  EXPECT_EQ(run.output_schema, "tandrel.compose_reply.v1");
  EXPECT_EQ(run.budget_ms, 120000u);
  // The same two lines as in the prompt, but without their numbers: this is the text that is
  // hashed and counted.
  const std::string memory_text = "交期（Commitment）\n供应商A：长期合作";
  // Summary, body, memory lines and self-introduction enter as hashes, the shorter fields as plain
  // text. A change in any of them gives another input hash and so another run.
  const std::string input =
      R"({"ai_summary_hash":")" + sha256_hex("对方给出 30 万报价") + R"(","body_text_hash":")" +
      sha256_hex("请在周五前确认报价。") +
      R"(","decision_ask":"是否接受报价","event_id":"event_1","language":"en","memory_hash":")" +
      sha256_hex(memory_text) + R"(","protected":false,"self_introduction_hash":")" +
      sha256_hex("采购部小李") +
      R"(","sender":"王经理 <wang@example.com>","subject":"报价确认 第二版",)"
      R"("user_intent":"同意报价，询问交期"})";
  EXPECT_EQ(run.input_hash, sha256_hex(input));
  // Sizes are in UTF-8 bytes: 48 + 27 + 22 + 28 + 15 + 30 = 170. The integer division by 4 below
  // gives 42 estimated tokens.
  const size_t input_size =
      memory_text.size() + std::string("同意报价，询问交期").size() +
      std::string("报价确认 第二版").size() + std::string("王经理 <wang@example.com>").size() +
      std::string("请确认报价").size() + std::string("请在周五前确认报价。").size();
  EXPECT_EQ(run.cost.usage_source, UsageSource::Estimated);
  EXPECT_EQ(run.cost.input_tokens_uncached, input_size / 4);
  EXPECT_EQ(run.cost.tier_used, ModelTier::Capable);
  EXPECT_EQ(service_->ai_runtime->copy().capable_health.consecutive_failures, 0u);

  // The saved draft and its note.
  const auto stored = outgoing();
  ASSERT_EQ(stored.size(), 1u);
  const OutgoingMessage& m = stored[0];
  EXPECT_EQ(dto->id, m.id);
  EXPECT_TRUE(m.id.starts_with("outgoing_"));
  EXPECT_EQ(dto->mailbox_email, "li@example.com");
  EXPECT_EQ(m.mailbox_id, "mailbox_1");
  EXPECT_EQ(m.status, OutgoingStatus::Draft);
  EXPECT_EQ(m.source_event_id, "event_1");
  EXPECT_EQ(m.source_run_id, run.id);
  EXPECT_EQ(m.source_assignment_id, std::nullopt);
  EXPECT_EQ(m.subject, "Re: 报价确认");
  // The newline that ended the model's body is trimmed, while the one inside it stays.
  EXPECT_EQ(m.body_text, "王经理您好：\n已收到报价。");
  // The model wrote the sender's address bare; the reply goes to it as the mail came from it.
  EXPECT_EQ(m.recipients_to, std::vector<std::string>{"王经理 <wang@example.com>"});
  EXPECT_EQ(m.recipients_cc, std::vector<std::string>{"boss@example.com"});
  EXPECT_TRUE(m.recipients_bcc.empty());
  EXPECT_EQ(m.in_reply_to, "<m1@example.com>");
  // The thread the mail named, then the mail itself.
  EXPECT_EQ(m.references, (std::vector<std::string>{"<boss-budget-001>", "<m1@example.com>"}));
  // The language comes from the model's answer, not from the "en" that was asked for.
  EXPECT_EQ(m.language, "zh-CN");
  EXPECT_EQ(audit_notes(*service_).back(), (Note{"AI 起草回复", "draft=" + m.id, "event_1"}));
}

TEST_F(ReplyDrafting, TheGateDecidesWhatIsDraftedAndFromWhat) {
  // Ignored mail: refused before anything else is consulted.
  add_event(MailDecision::Ignored, "正文", "<i@example.com>", "event_ignored");
  auto ignored = draft(std::nullopt, std::nullopt, "event_ignored");
  ASSERT_FALSE(ignored);
  EXPECT_EQ(ignored.error().to_string(), "validation: 已拦截的邮件不支持回复起草");
  // The refusal comes before any model call, and the next line shows that it leaves no run behind
  // either.
  EXPECT_EQ(server_->request_count(), 0u);
  EXPECT_TRUE(compose_runs().empty());

  // A normal mail without a usable body needs the user's authorization.
  add_event(MailDecision::Normal, " \u3000\n", "<b@example.com>", "event_blank");
  // A body of only spaces, an ideographic space and a newline counts as no body at all.
  auto blank = draft(std::nullopt, std::nullopt, "event_blank");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().to_string(), "body_authorization_required: event_blank");
  EXPECT_EQ(server_->request_count(), 0u);

  auto unknown = draft(std::nullopt, std::nullopt, "nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), "not found: event nope");

  // Protected mail is drafted from its headers: the stored body never reaches the model.
  add_event(MailDecision::Protected, "机密正文：账号 123456", std::nullopt);
  server_->push(ScriptedReply::content(std::string(kDraftReply)));
  auto guarded = draft();
  ASSERT_TRUE(guarded) << guarded.error().to_string();
  const std::string prompt = last_user_prompt();
  // The prompt keeps the body section but fills it with fixed placeholder texts. The check on the
  // body's opening words below guards against it turning up in any other section.
  EXPECT_NE(prompt.find("## 源邮件正文\r\n\r\n（正文未授权，AI 不读取，请基于元数据起草）\r\n\r\n"
                        "<mail_content>\r\n（无授权正文）\r\n</mail_content>\r\n"),
            std::string::npos);
  EXPECT_EQ(prompt.find("机密正文"), std::string::npos);
  const auto runs = compose_runs();
  // One run in all: the ignored, the blank and the unknown mail before it created none.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].access_level, AccessLevel::Header);
  // Without a Message-ID the draft answers no mail in particular, and carries on the thread the
  // mail named.
  EXPECT_EQ(guarded->in_reply_to, std::nullopt);
  EXPECT_EQ(guarded->references, std::vector<std::string>{"<boss-budget-001>"});
}

TEST_F(ReplyDrafting, ARepeatReusesTheDraftButNeverOneThatWasSent) {
  add_event(MailDecision::Important, "请确认。");
  server_->push(ScriptedReply::content(std::string(kDraftReply)));
  auto first = draft("同意");
  ASSERT_TRUE(first) << first.error().to_string();
  // Counted before the repeat, to show that reuse writes no second audit note.
  const size_t notes = audit_notes(*service_).size();

  // The extra blanks are trimmed before hashing, so this is the same input as the first call and
  // finds its run.
  auto second = draft(" 同意 ");
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(server_->request_count(), 1u);
  EXPECT_EQ(audit_notes(*service_).size(), notes);

  // Once the draft has been sent, a repeat may neither return nor touch it.
  OutgoingMessage sent = outgoing().front();
  sent.status = OutgoingStatus::Sent;
  sent.sent_at = kReplyDraftingNow;
  // The id is unchanged, so this overwrites the stored draft and leaves a single row, now sent.
  ASSERT_TRUE(db().upsert_outgoing_message(sent));
  // The input still matches the finished run, so the model is not asked, but find_draft_for_event
  // accepts drafts only. With none left the call ends in an error instead of handing out the sent
  // message.
  auto after_send = draft("同意");
  ASSERT_FALSE(after_send);
  EXPECT_EQ(after_send.error().to_string(),
            "validation: 本次起草命中幂等缓存，但本地未保留草稿；请编辑后另存为新草稿");
  EXPECT_EQ(server_->request_count(), 1u);
  const auto rows = outgoing();
  ASSERT_EQ(rows.size(), 1u);
  // Compares the whole record, so a change to any field of the sent message would show.
  EXPECT_EQ(rows[0], sent);

  // Other inputs are a new run and a second draft; the sent message stays as it was.
  server_->push(ScriptedReply::content(std::string(kDraftReply)));
  auto changed = draft("拒绝");
  ASSERT_TRUE(changed) << changed.error().to_string();
  EXPECT_NE(changed->id, sent.id);
  EXPECT_EQ(server_->request_count(), 2u);
  EXPECT_EQ(*db().get_outgoing_message(sent.id), sent);
}

TEST_F(ReplyDrafting, RefusalsAndFailures) {
  add_event(MailDecision::Normal, "请确认。");
  // A refusal is a valid answer of the model. Its reason, with the blanks trimmed, becomes both
  // the error text and the audit note, and no message is saved.
  server_->push(ScriptedReply::content(R"({"refused":true,"reason":" 缺少报价金额，请补充 "})"));
  auto refused = draft();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "validation: 缺少报价金额，请补充");
  EXPECT_TRUE(outgoing().empty());
  EXPECT_EQ(audit_notes(*service_).back(),
            (Note{"AI 拒绝起草回复", "缺少报价金额，请补充", "event_1"}));
  // The refused run succeeded: a repeat calls no model and has no draft to give.
  auto again = draft();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(),
            "validation: 本次起草命中幂等缓存，但本地未保留草稿；请编辑后另存为新草稿");
  EXPECT_EQ(server_->request_count(), 1u);

  // A failed call fails the run and counts against the tier; no note of its own.
  const size_t notes = audit_notes(*service_).size();
  // Gives the next run a later time than the refused one, so that the front of the run list below
  // is the failed run.
  clock_.advance_seconds(1);
  server_->push(ScriptedReply::raw(500, "boom"));
  // The instructions must differ from the earlier call, or the finished run would be reused and
  // the scripted 500 never fetched.
  auto failed = draft("换个说法");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(),
            "core: adapter error: compose reply API returned HTTP 500: boom");
  // Exactly one: the refusal before it did not count as a failure of the tier.
  EXPECT_EQ(service_->ai_runtime->copy().capable_health.consecutive_failures, 1u);
  EXPECT_EQ(audit_notes(*service_).size(), notes);
  EXPECT_EQ(compose_runs().front().status, HarnessRunStatus::Failed);
  EXPECT_EQ(compose_runs().front().error_code, "adapter_error");
}

TEST_F(ReplyDrafting, AFailingMemoryReadStillDrafts) {
  add_event(MailDecision::Normal, "请确认。");
  // Dropping the table makes each later read of memories fail in the store itself, which an empty
  // table would not do.
  ASSERT_TRUE(db().with_connection_for_testing(
      [](const sqlite::Database& d) { return d.exec("DROP TABLE memory_item"); }));
  server_->push(ScriptedReply::content(std::string(kDraftReply)));
  auto dto = draft();
  ASSERT_TRUE(dto) << dto.error().to_string();
  // The section stays in the prompt with its marker for no entries, so the failed read costs the
  // draft its memories and nothing else.
  EXPECT_NE(last_user_prompt().find("## 已批准记忆（最多 5 条，按相关性排序）\r\n\r\n（无）\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace tandrel
