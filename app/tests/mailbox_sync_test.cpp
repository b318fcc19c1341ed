// The mailbox sync driver and its neighbours: stage reports and labels, missing configuration,
// IMAP failures, paused accounts in sync-all, the manual scan's sentence, the start-up refetch
// marker, bodies on demand without a server, the first-scan summary, and a whole sync against a
// real Dovecot (three new mails, nothing marked read, the next sync finding nothing; a big mail
// behind a slow line stored by its headers, the next mail in the same pass), and against
// a scripted server what a real one will not do: answers for UIDs nobody asked for, answers
// dripped until each kind of session runs out of time, and a second sync of an account asked for
// while the first still runs.
#include "app/mail/mailbox_sync.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "app/mail/imap_fetch.h"
#include "app/mail/mail_service.h"
#include "app/mail/sent_folder.h"
#include "app/tests/dovecot_test_support.h"
#include "app/tests/scripted_imap_fixture.h"
#include "app/tests/service_test_support.h"
#include "core/records/decision_item.h"
#include "mailwire/mime/body_extraction.h"
#include "testing/dovecot_peer.h"
#include "testing/openai_server.h"
#include "testing/throttled_proxy.h"

namespace tandrel {
namespace {

using testing_support::audit_notes;
using testing_support::Note;

class MailboxSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::clear_ai_env();
    service_ = testing_support::open_with(std::make_shared<MemoryCredentialStore>());
    ASSERT_TRUE(service_);
  }

  MailboxAccount add_account(std::string id, std::string email,
                             std::optional<std::string> host = "127.0.0.1",
                             std::optional<std::string> cred = "secret",
                             MailboxStatus status = MailboxStatus::Connected) {
    MailboxAccount a;
    a.id = std::move(id);
    a.email = std::move(email);
    a.imap_host = std::move(host);
    a.imap_port = 1;  // nothing listens there: connection refused
    a.credential_ref = std::move(cred);
    a.status = status;
    EXPECT_TRUE(store().upsert_mailbox_account(a));
    return a;
  }

  MailEvent add_event(std::string id, std::string mailbox, std::string uid, std::string sender,
                      std::string subject, std::optional<std::string> preview = std::nullopt,
                      int64_t received = 1700000000) {
    IncomingMessage m;
    m.mailbox_id = std::move(mailbox);
    m.message_uid = std::move(uid);
    m.sender = std::move(sender);
    m.subject = std::move(subject);
    m.received_at = UtcTime{received, 0};
    MailEvent e = MailEvent::create(m);
    e.id = std::move(id);
    e.body_preview = std::move(preview);
    EXPECT_TRUE(store().insert_mail_event(e));
    return e;
  }

  SyncProgressSink recorder() {
    return [this](SyncProgressDto d) { reports_.push_back(std::move(d)); };
  }

  std::vector<std::string> stage_keys() const {
    std::vector<std::string> out;
    for (const auto& r : reports_) out.emplace_back(enum_name(r.stage));
    return out;
  }

  SqliteStore& store() { return *service_->core->store(); }

  std::shared_ptr<TestApp> service_;
  std::vector<SyncProgressDto> reports_;
};

TEST(SyncProgress, LabelsAndReportShape) {
  // Every stage, in the order of the enum: its name on the wire and its label.
  const std::vector<std::pair<std::string, std::string>> table = {
      {"queued", "排队中"},           {"connecting", "连接服务器"}, {"tls", "TLS 握手"},
      {"authenticating", "登录认证"}, {"identifying", "同步中"},    {"opening_inbox", "打开收件箱"},
      {"searching", "检索新邮件"},    {"fetching", "下载邮件"},     {"processing", "本地分析"},
      {"completed", "已完成"},        {"failed", "同步失败"},       {"skipped", "跳过"},
  };
  ASSERT_EQ(EnumNames<MailboxSyncStage>::names.size(), table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    const auto stage = static_cast<MailboxSyncStage>(i);
    EXPECT_EQ(enum_name(stage), table[i].first);
    EXPECT_EQ(sync_stage_label(stage), table[i].second) << table[i].first;
  }

  MailboxAccount a;
  a.id = "mailbox_1";
  a.email = "me@example.com";
  std::vector<SyncProgressDto> got;
  report_sync_stage([&](SyncProgressDto d) { got.push_back(std::move(d)); }, a,
                    MailboxSyncStage::Queued);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].to_json().value(),
            R"({"mailboxId":"mailbox_1","mailboxEmail":"me@example.com","stage":"queued",)"
            R"("label":"排队中","detail":null,"done":false,"ok":true})");
  // The discarding sink and an empty one take reports without effect.
  report_sync_stage(discarding_sync_sink(), a, MailboxSyncStage::Failed, "x", true, false);
  report_sync_stage(SyncProgressSink{}, a, MailboxSyncStage::Failed, "x", true, false);
}

TEST(SyncProgress, ParseMailUid) {
  const std::vector<std::pair<std::string, std::optional<uint32_t>>> table = {
      {"42", 42},         {"+7", 7},   {"4294967295", 4294967295u},
      {"4294967296", {}}, {"", {}},    {"+", {}},
      {"-1", {}},         {"12a", {}}, {" 3", {}},
      {"00009", 9},
  };
  for (const auto& [text, want] : table) EXPECT_EQ(parse_mail_uid(text), want) << text;
}

TEST_F(MailboxSyncTest, MissingConfiguration) {
  struct Case {
    std::optional<std::string> host;
    std::optional<std::string> cred;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"  ", " ", "未配置 IMAP 服务器和凭据，无法同步"},
      {std::nullopt, "secret", "未配置 IMAP 服务器，无法同步"},
      {"imap.example.com", std::nullopt, "未配置凭据，无法同步"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    reports_.clear();
    const std::string id = "mailbox_" + std::to_string(++n);
    add_account(id, id + "@example.com", c.host, c.cred, MailboxStatus::Paused);
    auto r = service_->mail().sync_mailbox_account_by_id(id, recorder());
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->message, c.text);
    EXPECT_EQ(r->fetched + r->imported + r->skipped, 0u);
    EXPECT_EQ(stage_keys(), (std::vector<std::string>{"queued", "failed"}));
    EXPECT_EQ(reports_.back().detail, c.text);
    EXPECT_TRUE(reports_.back().done);
    EXPECT_FALSE(reports_.back().ok);
    EXPECT_EQ(audit_notes(*service_).back(), (Note{"邮箱同步失败", c.text, id}));
    auto stored = store().get_mailbox_account(id);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->status, MailboxStatus::Paused);  // unchanged
  }
  auto missing = service_->mail().sync_mailbox_account_by_id("mailbox_none", recorder());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "not found: mailbox mailbox_none");
}

TEST_F(MailboxSyncTest, ImapFailureSetsErrorAndSyncAllSkipsPaused) {
  add_account("mailbox_a", "a@example.com");
  add_account("mailbox_b", "b@example.com", "127.0.0.1", "secret", MailboxStatus::Paused);
  auto all = service_->mail().sync_all_mailboxes(recorder());
  ASSERT_TRUE(all) << all.error().to_string();
  ASSERT_EQ(all->size(), 1u);
  const MailboxSyncDto& r = (*all)[0];
  EXPECT_EQ(r.mailbox_id, "mailbox_a");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.message.find("IMAP"), std::string::npos) << r.message;
  EXPECT_EQ(reports_.front().stage, MailboxSyncStage::Queued);
  EXPECT_EQ(reports_.back().stage, MailboxSyncStage::Failed);
  EXPECT_EQ(reports_.back().detail, r.message);
  auto stored = store().get_mailbox_account("mailbox_a");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->status, MailboxStatus::Error);
  EXPECT_EQ(audit_notes(*service_).back(), (Note{"邮箱同步失败", r.message, "mailbox_a"}));

  // The manual scan counts the failing mailbox; AI is off, so the thread part is empty.
  auto scan = service_->mail().run_manual_scan();
  ASSERT_TRUE(scan) << scan.error().to_string();
  EXPECT_EQ(*scan, "同步完成：新增 0 封，AI 处理 0 封，1 个邮箱需要处理配置");
  EXPECT_EQ(audit_notes(*service_).back(), (Note{"自动刷新主线跳过", "AI 未启用", "manual-scan"}));
}

TEST_F(MailboxSyncTest, ManualScanWithoutAccounts) {
  auto scan = service_->mail().run_manual_scan();
  ASSERT_TRUE(scan) << scan.error().to_string();
  EXPECT_EQ(*scan, "没有可同步的邮箱账户");
  EXPECT_TRUE(audit_notes(*service_).empty());
}

TEST_F(MailboxSyncTest, StartupRefetchRunsOncePerMarker) {
  MailboxAccount headers_only = add_account("mailbox_h", "h@example.com");
  headers_only.body_cache_policy = BodyCachePolicy::StoreHeadersOnly;
  ASSERT_TRUE(store().upsert_mailbox_account(headers_only));
  add_event("event_1", "mailbox_h", "1", "x@example.com", "s");

  auto first = service_->mail().refetch_bodies_once_at_startup();
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_TRUE(first->empty());  // the only account caches headers only
  auto second = service_->mail().refetch_bodies_once_at_startup();
  ASSERT_TRUE(second);
  const auto notes = audit_notes(*service_);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], (Note{"启动正文补抓", "queued", "body-refetch-startup-once"}));

  // 500 newer rows push the marker out of sight: the pass runs again.
  for (int i = 0; i < 500; ++i) {
    ASSERT_TRUE(store().insert_audit_log(AuditLog::create(
        AuditAction::Export, AuditTargetType::Settings, "x", JsonValue::object())));
  }
  ASSERT_TRUE(service_->mail().refetch_bodies_once_at_startup());
  EXPECT_EQ(audit_notes(*service_).size(), 2u);
}

TEST_F(MailboxSyncTest, BodiesOnDemandWithoutServer) {
  MailboxAccount a = add_account("mailbox_h", "h@example.com");
  a.body_cache_policy = BodyCachePolicy::StoreHeadersOnly;
  ASSERT_TRUE(store().upsert_mailbox_account(a));
  for (int i = 1; i <= 4; ++i) {
    add_event("event_" + std::to_string(i), "mailbox_h", std::to_string(i), "x@example.com", "s");
  }
  add_event("event_p", "mailbox_h", "9", "x@example.com", "s", "has a preview");
  auto r = service_->mail().refetch_mailbox_bodies("mailbox_h");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(
      r->to_json().value(),
      R"({"mailboxId":"mailbox_h","mailboxEmail":"h@example.com","scanned":4,)"
      R"("updated":0,"skipped":4,"ok":true,"message":"该邮箱启用了高隐私模式，仅缓存邮件头"})");
  EXPECT_TRUE(audit_notes(*service_).empty());

  MailEvent protected_event = add_event("event_x", "mailbox_h", "20", "x@example.com", "s");
  protected_event.set_decision(MailDecision::Protected, std::nullopt, PrivacyLevel::S3MailHeader);
  ASSERT_TRUE(store().update_mail_event(protected_event));
  add_event("event_bad", "mailbox_h", "abc", "x@example.com", "s");

  struct Case {
    std::string event;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"event_none", "not found: mail event event_none"},
      {"event_x", "validation: 该邮件已被拦截/保护，不支持读取正文"},
      {"event_bad", "validation: 邮件 UID 非法：abc"},
  };
  for (const auto& c : cases) {
    auto reveal = service_->mail().reveal_event_body(c.event);
    ASSERT_FALSE(reveal) << c.event;
    EXPECT_EQ(reveal.error().to_string(), c.error);
  }
  auto attachment = service_->mail().load_event_attachment("event_1", "1.0");
  ASSERT_FALSE(attachment);
  EXPECT_EQ(attachment.error().to_string(), "not found: attachment 1.0");
}

// Mail that has a body in any form (a preview, a text alone, images alone) is not fetched
// again: the mailbox's server, on a closed port, is never asked.
TEST_F(MailboxSyncTest, RefetchPassesOverEveryMailWithABody) {
  add_account("mailbox_f", "f@example.com");
  add_event("event_p", "mailbox_f", "1", "x@example.com", "s", "has a preview");
  MailEvent text_only = add_event("event_t", "mailbox_f", "2", "x@example.com", "s");
  text_only.body_text = "text, no preview";
  ASSERT_TRUE(store().update_mail_event(text_only));
  MailEvent images_only = add_event("event_i", "mailbox_f", "3", "x@example.com", "s");
  images_only.body_images.push_back(MailImage{"logo", "logo.png", "image/png", "iVBORw0K"});
  ASSERT_TRUE(store().update_mail_event(images_only));
  add_event("event_o", "mailbox_o", "4", "x@example.com", "another mailbox's, no body");
  // A row of the older layout keeps its text in the event's own payload and has no body row;
  // the heads pass over that text, the refetch must not.
  add_event("event_l", "mailbox_f", "5", "x@example.com", "s");
  ASSERT_TRUE(store().with_connection_for_testing([](const sqlite::Database& db) {
    if (auto r = db.exec("DELETE FROM mail_event_body WHERE event_id = 'event_l'"); !r) return r;
    return db.exec(
        "UPDATE mail_event SET payload = json_set(payload, '$.body_text', 'kept in the head') "
        "WHERE id = 'event_l'");
  }));

  auto r = service_->mail().refetch_mailbox_bodies("mailbox_f");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(r->ok);
  EXPECT_EQ(r->message, "没有需要补抓正文的邮件");
  EXPECT_EQ(r->scanned, 0u);
}

TEST_F(MailboxSyncTest, FirstScanSummary) {
  // One sender in three spellings; a second sender with two later mails.
  add_event("event_c", "mb_1", "1", "Alice <ALICE@corp.example>", "合同截止", "请查收发票", 100);
  add_event("event_a", "mb_1", "2", "alice@corp.example", "hello", std::nullopt, 200);
  add_event("event_b", "mb_1", "3", " Alice Z <alice@Corp.example> ", "the schedule", "x", 300);
  add_event("event_e", "mb_2", "4", "bob@corp.example", "Your code", std::nullopt, 400);
  add_event("event_d", "mb_2", "5", "bob@corp.example", "hi", std::nullopt, 500);
  add_event("event_z", "mb_2", "6", "solo@corp.example", "invoice", std::nullopt, 50);
  MailEvent stamped = add_event("event_s", "mb_2", "7", "bob@corp.example", "overdue", {}, 10);
  stamped.ai_processed_at = UtcTime{20, 0};
  ASSERT_TRUE(store().update_mail_event(stamped));

  auto s = service_->mail().first_scan_summary();
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_FALSE(s->account_id);
  EXPECT_EQ(s->scanned_count, 7u);
  ASSERT_EQ(s->top_senders.size(), 3u);
  // Same count: the later last message comes first.
  EXPECT_EQ(s->top_senders[0].sender, "bob@corp.example");
  EXPECT_EQ(s->top_senders[0].count, 3u);
  EXPECT_EQ(s->top_senders[0].last_seen, (UtcTime{500, 0}));
  EXPECT_EQ(s->top_senders[1].sender, "alice@corp.example");
  EXPECT_EQ(s->top_senders[1].count, 3u);
  EXPECT_EQ(s->top_senders[2].sender, "solo@corp.example");
  // Deadline: 截止 (event_c), "schedule" has no keyword, "overdue" holds "due" (event_s).
  EXPECT_EQ(s->deadline_hint_count, 2u);
  // Bill or code: 发票 (event_c), "code" (event_e), "invoice" (event_z).
  EXPECT_EQ(s->bill_or_otp_count, 3u);
  // event_z's sender has one mail; event_s was AI-processed.
  EXPECT_EQ(s->maybe_missed, (std::vector<std::string>{"event_c", "event_e"}));

  auto none = service_->mail().build_first_scan_summary("mb_none");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->scanned_count, 0u);
  EXPECT_TRUE(none->top_senders.empty());
}

// A deadline the decision extraction found is a deadline signal of its mail, whatever words the
// mail used ("周五前" is none of the list) and whatever became of the decision; a mail with both
// counts once, and a decision without a deadline adds nothing.
TEST_F(MailboxSyncTest, FirstScanCountsTheDeadlinesFound) {
  add_event("event_f", "mb_1", "1", "li.na@corp.example", "预算请周五前确认", std::nullopt, 100);
  add_event("event_w", "mb_1", "2", "li.na@corp.example", "合同截止日", std::nullopt, 200);
  add_event("event_n", "mb_1", "3", "li.na@corp.example", "周会纪要", std::nullopt, 300);
  add_event("event_q", "mb_1", "4", "li.na@corp.example", "能否改期", std::nullopt, 400);
  const UtcTime friday{1778832000, 0};
  DecisionItem found = DecisionItem::create("event_f", "确认预算", "周五前",
                                            DecisionUrgency::Normal, friday, "run_1");
  found.status = DecisionStatus::Resolved;
  ASSERT_TRUE(store().insert_decision_item(found));
  ASSERT_TRUE(store().insert_decision_item(DecisionItem::create(
      "event_w", "签合同", "截止日", DecisionUrgency::Urgent, friday, "run_2")));
  ASSERT_TRUE(store().insert_decision_item(DecisionItem::create(
      "event_q", "是否改期", "能否改期", DecisionUrgency::Low, std::nullopt, "run_3")));

  auto s = service_->mail().first_scan_summary();
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(s->deadline_hint_count, 2u);
  // Hinted mail from a repeat sender that no AI processing looked at.
  EXPECT_EQ(s->maybe_missed, (std::vector<std::string>{"event_f", "event_w"}));
}

// Each hint word is found wherever it stands in the subject and preview, in any ASCII case, and
// never made up of pieces on both sides of where the two texts meet.
TEST_F(MailboxSyncTest, FirstScanHintWordsAnywhereInTheTexts) {
  struct Case {
    std::string subject;
    std::optional<std::string> preview;
    uint32_t deadline;
    uint32_t bill;
  };
  const std::vector<Case> cases = {
      {"Pay before Friday", std::nullopt, 1, 0},
      {"DEADLINE moved", std::nullopt, 1, 0},
      {"it is due", std::nullopt, 1, 0},
      {"x", "最后期限是周五", 1, 0},
      {"您的验证码", std::nullopt, 0, 1},
      {"校验码 1234", std::nullopt, 0, 1},
      {"Your OTP", std::nullopt, 0, 1},
      {"对账单", "请查收", 0, 1},
      {"到期提醒：账单", std::nullopt, 1, 1},
      {"Verification Code", "and an invoice, due today", 1, 1},
      {"截", "止", 0, 0},
      {"d", "ue", 0, 0},
      {"期限", "账", 0, 0},
      {"", std::nullopt, 0, 0},
  };
  for (const Case& c : cases) {
    IncomingMessage m;
    m.mailbox_id = "mb_1";
    m.message_uid = "1";
    m.sender = "a@corp.example";
    m.subject = c.subject;
    MailEvent e = MailEvent::create(m);
    e.body_preview = c.preview;
    const FirstScanSummaryDto s = service_->mail().first_scan_summary_over({e}, {}, std::nullopt);
    EXPECT_EQ(s.deadline_hint_count, c.deadline) << c.subject;
    EXPECT_EQ(s.bill_or_otp_count, c.bill) << c.subject;
  }
}

// A store of many mails is looked through in parts side by side: each mail's hints count once,
// and the hinted ids kept are the store's smallest.
TEST_F(MailboxSyncTest, FirstScanHintsOfAManyMailStoreCountEachMailOnce) {
  constexpr int kCount = 3 * 4096 + 7;
  std::vector<MailEvent> events;
  events.reserve(kCount);
  uint32_t deadlines = 0;
  uint32_t bills = 0;
  std::vector<std::string> hinted;
  for (int i = 0; i < kCount; ++i) {
    IncomingMessage m;
    m.mailbox_id = "mb_1";
    m.message_uid = std::to_string(i + 1);
    m.sender = i % 2 == 0 ? "Even <even@corp.example>" : "odd@corp.example";
    // Half the mails hint a deadline and a third a bill, so that a mail missed or counted twice
    // shows in the counts; the smallest ids are the last mails'.
    const bool deadline = i % 2 == 0;
    const bool bill = i % 3 == 0;
    m.subject = std::string(deadline ? "截止 " : "weekly ") + (bill ? "invoice" : "notes");
    MailEvent e = MailEvent::create(m);
    char id[24];
    std::snprintf(id, sizeof id, "event_%05d", kCount - i);
    e.id = id;
    deadlines += deadline;
    bills += bill;
    if (deadline || bill) hinted.push_back(e.id);
    events.push_back(std::move(e));
  }
  const FirstScanSummaryDto s = service_->mail().first_scan_summary_over(events, {}, std::nullopt);
  EXPECT_EQ(s.scanned_count, static_cast<uint32_t>(kCount));
  EXPECT_EQ(s.deadline_hint_count, deadlines);
  EXPECT_EQ(s.bill_or_otp_count, bills);
  ASSERT_EQ(s.top_senders.size(), 2u);
  EXPECT_EQ(s.top_senders[0].sender, "even@corp.example");
  EXPECT_EQ(s.top_senders[0].count, static_cast<uint32_t>((kCount + 1) / 2));
  std::sort(hinted.begin(), hinted.end());
  hinted.resize(12);
  EXPECT_EQ(s.maybe_missed, hinted);
}

TEST_F(MailboxSyncTest, FirstScanSummaryKeepsTwelveSmallestIds) {
  for (int i = 0; i < 20; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "event_%02d", 19 - i);
    add_event(id, "mb_1", std::to_string(i + 1), "x@corp.example", "截止");
  }
  auto s = service_->mail().first_scan_summary();
  ASSERT_TRUE(s);
  ASSERT_EQ(s->maybe_missed.size(), 12u);
  EXPECT_EQ(s->maybe_missed.front(), "event_00");
  EXPECT_EQ(s->maybe_missed.back(), "event_11");
}

// --- against a scripted server ---

std::string mailbox_sync_raw_mail(uint32_t uid) {
  const std::string n = std::to_string(uid);
  return "From: s" + n + "@example.com\r\nSubject: Mail " + n + "\r\nMessage-ID: <m" + n +
         "@example.com>\r\nDate: Wed, 05 Mar 2025 10:00:00 +0800\r\n\r\nBody " + n + "\r\n";
}

std::string mailbox_sync_fetch_answer(uint32_t uid) {
  const std::string body = mailbox_sync_raw_mail(uid);
  return "* 1 FETCH (UID " + std::to_string(uid) + " BODY[] {" + std::to_string(body.size()) +
         "}\r\n" + body + ")\r\n";
}

// A server whose every search finds `uids` and whose every fetch answers them, each a small mail.
testing::ScriptedImapServer::Script serving_mails(std::vector<uint32_t> uids) {
  return testing::simple_imap_script([uids = std::move(uids)](testing::ScriptedImapConnection& c,
                                                              const testing::ImapCommand& cmd) {
    if (cmd.verb == "UID" && cmd.args.starts_with("SEARCH")) {
      std::string found = "* SEARCH";
      for (uint32_t uid : uids) found += " " + std::to_string(uid);
      c.send(found + "\r\n");
    } else if (cmd.verb == "UID" && cmd.args.starts_with("FETCH")) {
      for (uint32_t uid : uids) c.send(mailbox_sync_fetch_answer(uid));
    }
    c.reply(cmd, "OK done");
    return true;
  });
}

class ScriptedSync : public ScriptedImap {
 protected:
  void SetUp() override {
    ScriptedImap::SetUp();
    if (IsSkipped()) return;
    testing_support::clear_ai_env();
    service_ = testing_support::open_with(std::make_shared<MemoryCredentialStore>());
    ASSERT_TRUE(service_);
  }

  void add(const std::string& id) {
    MailboxAccount a = account(id + "@example.com");
    a.id = id;
    ASSERT_TRUE(store().upsert_mailbox_account(a));
  }

  std::optional<std::string> last_seen(const std::string& id) {
    auto a = store().get_mailbox_account(id);
    return a && *a ? (*a)->last_seen_uid : std::nullopt;
  }

  SqliteStore& store() { return *service_->core->store(); }

  // A scan of one mailbox whose mail (under the UIDs given) goes to the scripted model, which
  // classifies the mail with the replies given, in order; nothing when the model cannot start.
  std::optional<std::string> scan_through_the_model(const std::vector<uint32_t>& uids,
                                                    const std::vector<std::string>& replies,
                                                    uint64_t& requests) {
    serve(serving_mails(uids));
    add("mailbox_1");
    // Mail from the domain goes to the model.
    EXPECT_TRUE(store().upsert_mail_rule(
        MailRule::create(RuleType::SenderDomain, "example.com", {}, RuleAction::AiJudge, 0)));
    std::string why;
    auto model = testing::OpenAiServer::start(why);
    if (!model) return std::nullopt;
    testing_support::point_tiers_at(*service_, model->base_url());
    for (const std::string& reply : replies) {
      model->push(testing::ScriptedReply::content(reply));
      // The decision extraction that follows each classification.
      model->push(testing::ScriptedReply::content(R"({"is_decision_request":false})"));
    }
    auto scan = service_->mail().run_manual_scan();
    requests = model->request_count();
    EXPECT_TRUE(scan) << scan.error().to_string();
    return scan ? *scan : std::string();
  }

  std::shared_ptr<TestApp> service_;
};

TEST_F(ScriptedSync, AnswersForUidsNotAskedForMoveNothing) {
  // The mailbox gains one message per connection (17, then 18); every FETCH answer also brings
  // a message under the last possible UID, which would end all later syncs if it counted.
  serve(testing::simple_imap_script(
      [](testing::ScriptedImapConnection& c, const testing::ImapCommand& cmd) {
        const uint32_t uid = c.number() == 1 ? 17 : 18;
        if (cmd.verb == "UID" && cmd.args.starts_with("SEARCH")) {
          c.send("* SEARCH " + std::to_string(uid) + "\r\n");
        } else if (cmd.verb == "UID" && cmd.args.starts_with("FETCH")) {
          c.send(mailbox_sync_fetch_answer(4294967295u));
          c.send(mailbox_sync_fetch_answer(uid));
        }
        c.reply(cmd, "OK done");
        return true;
      }));
  add("mailbox_1");
  for (const char* want : {"17", "18"}) {
    auto r = service_->mail().sync_mailbox_account_by_id("mailbox_1", {});
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(r->ok) << r->message;
    EXPECT_EQ(r->imported, 1u);
    EXPECT_EQ(last_seen("mailbox_1"), want);
  }
  std::vector<std::string> uid_commands;
  for (const auto& c : server_->commands()) {
    if (c.verb == "UID") uid_commands.push_back(c.args);
  }
  EXPECT_EQ(uid_commands,
            (std::vector<std::string>{"SEARCH ALL", "FETCH 17 (UID RFC822.SIZE)",
                                      "FETCH 17 (UID BODY.PEEK[])", "SEARCH UID 18:*",
                                      "FETCH 18 (UID RFC822.SIZE)", "FETCH 18 (UID BODY.PEEK[])"}));
  auto events = store().list_mail_events();
  ASSERT_TRUE(events);
  std::vector<std::string> uids;
  for (const auto& e : *events) uids.push_back(e.message_uid);
  std::sort(uids.begin(), uids.end());
  EXPECT_EQ(uids, (std::vector<std::string>{"17", "18"}));
}

// Whatever came of it, each sync's last report is followed by one end of its intake, which
// carries the failure's text; a sync that fails before it starts (no server) ends it too.
TEST_F(ScriptedSync, EachSyncEndsItsIntakeOnceAfterItsLastReport) {
  serve(serving_mails({4}));
  MailboxAccount fine = account("a@example.com");
  fine.id = "mailbox_a";
  ASSERT_TRUE(store().upsert_mailbox_account(fine));
  MailboxAccount refused = account("b@example.com");
  refused.id = "mailbox_b";
  refused.imap_port = 1;  // nothing listens there
  ASSERT_TRUE(store().upsert_mailbox_account(refused));
  MailboxAccount unset = account("c@example.com");
  unset.id = "mailbox_c";
  unset.imap_host.reset();
  ASSERT_TRUE(store().upsert_mailbox_account(unset));

  std::vector<std::string> log;
  const SyncSinks sinks(
      [&](SyncProgressDto d) {
        if (d.done) log.push_back(d.mailbox_id + " " + std::string(enum_name(d.stage)));
      },
      [&](MailChangedDto d) {
        log.push_back(d.mailbox_id + " changed " + d.error.value_or("-"));
        const std::string error = d.error ? JsonValue(*d.error).dump() : "null";
        EXPECT_EQ(*d.to_json(), R"({"mailboxId":")" + d.mailbox_id + R"(","error":)" + error +
                                    R"(,"cause":"sync","eventId":null})");
      });
  auto all = service_->mail().sync_all_mailboxes(sinks);
  ASSERT_TRUE(all) << all.error().to_string();
  ASSERT_EQ(all->size(), 3u);
  EXPECT_TRUE((*all)[0].ok) << (*all)[0].message;
  EXPECT_EQ((*all)[0].imported, 1u);
  EXPECT_FALSE((*all)[1].ok);
  EXPECT_EQ((*all)[2].message, "未配置 IMAP 服务器，无法同步");
  EXPECT_EQ(log, (std::vector<std::string>{
                     "mailbox_a completed",
                     "mailbox_a changed -",
                     "mailbox_b failed",
                     "mailbox_b changed " + (*all)[1].message,
                     "mailbox_c failed",
                     "mailbox_c changed 未配置 IMAP 服务器，无法同步",
                 }));
}

// The server numbers the mailbox anew (another UIDVALIDITY): the two mails known as 5 and 6 are
// now 1 and 2, the one known as 7 is gone, and two new ones came as 3 and 5, the second under a
// UID an old mail had. The sync finds the old mails by their Message-IDs, gives them their new
// UIDs, retires the gone one's and takes in both new ones, fetching nothing it has; the next sync
// goes on from the new numbering.
TEST_F(ScriptedSync, ARenumberedMailboxKnowsItsMailByMessageIdAndTakesTheNewMail) {
  // Per numbering: UID -> the mail's name, which is its subject and its Message-ID.
  const std::map<uint32_t, std::string> before = {{5, "alpha"}, {6, "beta"}, {7, "omega"}};
  const std::map<uint32_t, std::string> after = {
      {1, "alpha"}, {2, "beta"}, {3, "gamma"}, {5, "delta"}};
  serve(testing::simple_imap_script([before, after](testing::ScriptedImapConnection& c,
                                                    const testing::ImapCommand& cmd) {
    const bool renumbered = c.number() > 1;
    const auto& mailbox = renumbered ? after : before;
    if (cmd.verb == "SELECT") {
      c.send(fmt::format("* {} EXISTS\r\n* OK [UIDVALIDITY {}] UIDs valid\r\n", mailbox.size(),
                         renumbered ? 200 : 100));
    } else if (cmd.verb == "UID" && cmd.args.starts_with("SEARCH")) {
      // "UID n:*" answers at least the highest UID, as servers do.
      uint32_t from = 1;
      if (cmd.args.starts_with("SEARCH UID ")) from = std::stoul(cmd.args.substr(11));
      std::string found;
      for (const auto& [uid, name] : mailbox) {
        if (uid >= from || uid == mailbox.rbegin()->first) found += " " + std::to_string(uid);
      }
      c.send("* SEARCH" + found + "\r\n");
    } else if (cmd.verb == "UID" && cmd.args.starts_with("FETCH ")) {
      std::stringstream asked(cmd.args.substr(6, cmd.args.find(' ', 6) - 6));
      for (std::string item; std::getline(asked, item, ',');) {
        // "3" or "1:3"
        const uint32_t first = std::stoul(item);
        const size_t colon = item.find(':');
        const uint32_t last =
            colon == std::string::npos ? first : std::stoul(item.substr(colon + 1));
        for (auto it = mailbox.lower_bound(first); it != mailbox.end() && it->first <= last; ++it) {
          const std::string id = "Message-ID: <" + it->second + "@example.com>\r\n";
          if (cmd.args.find("HEADER.FIELDS") != std::string::npos) {
            c.send(
                fmt::format("* {} FETCH (UID {} BODY[HEADER.FIELDS (MESSAGE-ID)] {{{}}}\r\n{})\r\n",
                            it->first, it->first, id.size() + 2, id + "\r\n"));
            continue;
          }
          const std::string raw = "From: s@example.com\r\nSubject: " + it->second + "\r\n" + id +
                                  "Date: Wed, 05 Mar 2025 10:00:00 +0800\r\n\r\n" + it->second +
                                  "\r\n";
          c.send(fmt::format("* {} FETCH (UID {} BODY[] {{{}}}\r\n{})\r\n", it->first, it->first,
                             raw.size(), raw));
        }
      }
    }
    c.reply(cmd, "OK done");
    return true;
  }));
  add("mailbox_1");
  const auto sync = [&](uint64_t imported, uint64_t skipped) {
    auto r = service_->mail().sync_mailbox_account_by_id("mailbox_1", {});
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(r->ok) << r->message;
    EXPECT_EQ(std::pair(r->imported, r->skipped), std::pair(imported, skipped));
  };
  const auto events = [&] {
    std::map<std::string, std::string> by_subject;
    const auto listed = store().list_mail_events();
    EXPECT_TRUE(listed) << listed.error().to_string();
    for (const MailEvent& e : listed.value_or(std::vector<MailEvent>{})) {
      by_subject[e.subject] = e.message_uid;
    }
    return by_subject;
  };

  sync(3, 0);
  EXPECT_EQ(last_seen("mailbox_1"), "7");
  sync(2, 0);
  EXPECT_EQ(last_seen("mailbox_1"), "5");
  EXPECT_EQ(store().get_mailbox_account("mailbox_1").value()->uid_validity, 200u);
  // The kept mail holds its UID of the new numbering; the gone one keeps the UID it had, retired,
  // which no UID of the new numbering can name.
  EXPECT_EQ(
      events(),
      (std::map<std::string, std::string>{
          {"alpha", "1"}, {"beta", "2"}, {"omega", "7@100"}, {"gamma", "3"}, {"delta", "5"}}));
  EXPECT_THAT(testing_support::audit_notes(*service_),
              ::testing::Contains(testing_support::Note{
                  "邮箱已重新编号",
                  "UIDVALIDITY 100 → 200：2 封已存的邮件按 Message-ID 找到了新的 UID，1 "
                  "封已不在服务器上",
                  "mailbox_1"}));
  sync(0, 0);
  EXPECT_EQ(events().size(), 5u);

  std::vector<std::string> uid_commands;
  for (const auto& c : server_->commands()) {
    if (c.verb == "UID") uid_commands.push_back(c.args);
  }
  EXPECT_EQ(uid_commands,
            (std::vector<std::string>{
                "SEARCH ALL", "FETCH 5:7 (UID RFC822.SIZE)", "FETCH 5,6,7 (UID BODY.PEEK[])",
                // The renumbered mailbox: every message's Message-ID, then only what is new.
                "SEARCH ALL", "FETCH 1:3,5 (UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)]<0.4352>)",
                "SEARCH UID 2:*", "FETCH 3,5 (UID RFC822.SIZE)", "FETCH 3,5 (UID BODY.PEEK[])",
                "SEARCH UID 6:*"}));
}

TEST_F(ScriptedSync, AMessageTooLargeToHoldIsStoredAndTheNextComesAfterIt) {
  // The first sync finds UID 17, of 73.5 MB, whose size the server does not give and which it
  // sends whole when asked for; the second finds 18.
  const auto huge =
      std::make_shared<std::string>(oversized_mail(17, 73 * 1024 * 1024 + 512 * 1024));
  serve(testing::simple_imap_script(
      [huge](testing::ScriptedImapConnection& c, const testing::ImapCommand& cmd) {
        const uint32_t uid = c.number() == 1 ? 17 : 18;
        if (cmd.verb == "UID" && cmd.args.starts_with("SEARCH")) {
          c.send("* SEARCH " + std::to_string(uid) + "\r\n");
        } else if (cmd.verb == "UID" && cmd.args.ends_with("(UID RFC822.SIZE)")) {
          c.send("* 1 FETCH (UID " + std::to_string(uid) + ")\r\n");
        } else if (cmd.verb == "UID" && cmd.args.find("BODY.PEEK[HEADER]") != std::string::npos) {
          const std::string header = huge->substr(0, huge->find("\r\n\r\n") + 4);
          c.send("* 1 FETCH (UID 17 RFC822.SIZE " + std::to_string(huge->size()) +
                 " BODY[HEADER]<0> {" + std::to_string(header.size()) + "}\r\n" + header + ")\r\n");
        } else if (cmd.verb == "UID" && cmd.args.starts_with("FETCH") && uid == 17) {
          c.send("* 1 FETCH (UID 17 BODY[] {" + std::to_string(huge->size()) + "}\r\n");
          c.send(*huge);
          c.send(")\r\n");
        } else if (cmd.verb == "UID" && cmd.args.starts_with("FETCH")) {
          c.send(mailbox_sync_fetch_answer(uid));
        }
        c.reply(cmd, "OK done");
        return true;
      }));
  add("mailbox_1");
  for (const char* want : {"17", "18"}) {
    auto r = service_->mail().sync_mailbox_account_by_id("mailbox_1", {});
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(r->ok) << r->message;
    EXPECT_EQ(r->imported, 1u);
    EXPECT_EQ(last_seen("mailbox_1"), want);
  }
  auto events = store().list_mail_events();
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 2u);
  std::map<std::string, MailEvent> by_uid;
  for (const auto& e : *events) by_uid.emplace(e.message_uid, e);
  const MailEvent& big = by_uid.at("17");
  EXPECT_EQ(big.subject, "Archive 17");
  EXPECT_EQ(big.body_preview, "邮件过大（73.5 MB），未下载正文");
  EXPECT_EQ(by_uid.at("18").subject, "Mail 18");
}

TEST_F(ScriptedSync, ABacklogDrainsInOneSessionPassByPass) {
  // 120 messages wait above the last seen UID 42: three passes of at most 50, one connection.
  // With `refuse_second`, the second pass's fetch is refused: the first stays stored, with the
  // last seen UID it moved, and the sync fails with the fetch's text.
  for (const bool refuse_second : {false, true}) {
    SCOPED_TRACE(refuse_second ? "second fetch refused" : "all passes");
    auto fetches = std::make_shared<int>(0);
    serve(testing::simple_imap_script([fetches, refuse_second](testing::ScriptedImapConnection& c,
                                                               const testing::ImapCommand& cmd) {
      if (cmd.verb == "UID" && cmd.args.starts_with("SEARCH")) {
        std::string line = "* SEARCH";
        for (uint32_t u = 43; u <= 162; ++u) line += " " + std::to_string(u);
        c.send(line + "\r\n");
      } else if (cmd.verb == "UID" && cmd.args.find("RFC822.SIZE") != std::string::npos) {
        // No sizes: every message is asked for whole, by count alone.
      } else if (cmd.verb == "UID" && cmd.args.starts_with("FETCH")) {
        if (++*fetches == 2 && refuse_second) {
          c.reply(cmd, "NO busy");
          return true;
        }
        const std::string set = cmd.args.substr(6, cmd.args.find(' ', 6) - 6);
        size_t start = 0;
        while (start < set.size()) {
          size_t comma = set.find(',', start);
          if (comma == std::string::npos) comma = set.size();
          c.send(mailbox_sync_fetch_answer(static_cast<uint32_t>(std::stoul(set.substr(start)))));
          start = comma + 1;
        }
      }
      c.reply(cmd, "OK done");
      return true;
    }));
    service_ = testing_support::open_with(std::make_shared<MemoryCredentialStore>());
    ASSERT_TRUE(service_);
    add("mailbox_1");
    MailboxAccount a = *store().get_mailbox_account("mailbox_1").value();
    a.last_seen_uid = "42";
    ASSERT_TRUE(store().upsert_mailbox_account(a));

    auto r = service_->mail().sync_mailbox_account_by_id("mailbox_1", {});
    ASSERT_TRUE(r) << r.error().to_string();
    std::vector<std::string> uid_commands;
    for (const auto& c : server_->commands()) {
      if (c.verb == "UID") uid_commands.push_back(c.args.substr(0, c.args.find(',')));
    }
    EXPECT_EQ(server_->connections(), 1);
    auto events = store().list_mail_events();
    ASSERT_TRUE(events);
    if (refuse_second) {
      // The failure says what the sync kept, and counts it.
      EXPECT_FALSE(r->ok);
      EXPECT_EQ(r->message,
                "拉取邮件失败：No Response: busy；本次已保存 50 封新邮件，下次同步接着收");
      EXPECT_EQ(std::tuple(r->fetched, r->imported, r->skipped), std::tuple(50u, 50u, 0u));
      EXPECT_EQ(uid_commands,
                (std::vector<std::string>{"SEARCH UID 43:*", "FETCH 43:162 (UID RFC822.SIZE)",
                                          "FETCH 43", "FETCH 93"}));
      EXPECT_EQ(last_seen("mailbox_1"), "92");
      EXPECT_EQ(events->size(), 50u);
    } else {
      EXPECT_TRUE(r->ok) << r->message;
      EXPECT_EQ(r->imported, 120u);
      EXPECT_EQ(r->fetched, 120u);
      EXPECT_EQ(uid_commands,
                (std::vector<std::string>{"SEARCH UID 43:*", "FETCH 43:162 (UID RFC822.SIZE)",
                                          "FETCH 43", "FETCH 93", "FETCH 143"}));
      EXPECT_EQ(server_->lines().back().substr(3), "LOGOUT");
      EXPECT_EQ(last_seen("mailbox_1"), "162");
      EXPECT_EQ(events->size(), 120u);
    }
  }
}

TEST_F(ScriptedSync, ADrippingServerFailsThePassAtItsDeadline) {
  ManualClock clock(UtcTime{1700000000, 0});
  ScopedClock scoped(clock);
  // The first connection answers the fetch a byte at a time, each 59 s after the last (the
  // clock moves instead of the test waiting): every read is within its own limit. The second
  // connection answers at once.
  serve(testing::simple_imap_script(
      [&clock](testing::ScriptedImapConnection& c, const testing::ImapCommand& cmd) {
        if (cmd.verb == "UID" && cmd.args.starts_with("SEARCH")) {
          c.send("* SEARCH 5\r\n");
        } else if (cmd.verb == "UID" && cmd.args.starts_with("FETCH") && c.number() == 1) {
          for (char byte : mailbox_sync_fetch_answer(5)) {
            if (c.peer_gone()) return false;
            clock.advance_seconds(59);
            c.send(std::string(1, byte));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        } else if (cmd.verb == "UID" && cmd.args.starts_with("FETCH")) {
          c.send(mailbox_sync_fetch_answer(5));
        }
        c.reply(cmd, "OK done");
        return true;
      }));
  add("mailbox_a");
  add("mailbox_b");
  std::optional<UtcTime> failed_at;
  auto all = service_->mail().sync_all_mailboxes(SyncProgressSink([&](SyncProgressDto d) {
    if (d.stage == MailboxSyncStage::Failed) failed_at = clock.now();
  }));
  ASSERT_TRUE(all) << all.error().to_string();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_FALSE((*all)[0].ok);
  EXPECT_EQ((*all)[0].message, "拉取邮件失败：IMAP 同步超时");
  ASSERT_TRUE(failed_at);
  EXPECT_GE(failed_at->seconds, 1700000000 + kImapSessionTimeLimit.count());
  // The pass gave up; the next account's pass went on and synced.
  EXPECT_TRUE((*all)[1].ok) << (*all)[1].message;
  EXPECT_EQ((*all)[1].imported, 1u);
  EXPECT_EQ(last_seen((*all)[0].mailbox_id), std::nullopt);
  EXPECT_EQ(last_seen((*all)[1].mailbox_id), "5");
}

// Every kind of session against a server that drips its answer a byte each 59 s of the clock
// (the clock moves instead of the test waiting): each read is within its own 60 s limit, so only
// the session's deadline ends it.
TEST_F(ScriptedSync, EverySessionEndsAtItsDeadline) {
  ManualClock clock(UtcTime{1'700'000'000, 0});
  ScopedClock scoped(clock);
  const auto tick = [&clock] { clock.advance_seconds(59); };
  serve(testing::simple_imap_script(
      [&tick](testing::ScriptedImapConnection& c, const testing::ImapCommand& cmd) {
        if (cmd.verb == "UID" && cmd.args.starts_with("SEARCH")) {
          c.send("* SEARCH 5\r\n");
        } else if (cmd.verb == "UID" && cmd.args.starts_with("FETCH")) {
          testing::drip_until_gone(c, "* 1 FETCH (UID 5 BODY[] {1000000}\r\n", tick);
          return false;
        } else if (cmd.verb == "LIST") {
          testing::drip_until_gone(c, "* LIST (\\HasNoChildren", tick);
          return false;
        }
        c.reply(cmd, "OK done");
        return true;
      }));
  add("mailbox_1");
  // Two mails stored without their bodies, the second with an attachment.
  for (const auto& [id, uid] : {std::pair{"event_1", "1"}, std::pair{"event_a", "2"}}) {
    IncomingMessage m;
    m.mailbox_id = "mailbox_1";
    m.message_uid = uid;
    m.sender = "bob@example.com";
    m.subject = "报价";
    m.received_at = UtcTime{1'700'000'000, 0};
    MailEvent e = MailEvent::create(m);
    e.id = id;
    if (e.id == "event_a") {
      e.body_attachments.push_back({"attachment_1", "quote.pdf", "application/pdf", 9, "1"});
    }
    ASSERT_TRUE(store().insert_mail_event(e));
  }
  const auto text_of = [](const auto& result, const auto& message_of) -> std::string {
    if (!result) {
      if constexpr (std::is_same_v<std::decay_t<decltype(result.error())>, std::string>) {
        return result.error();
      } else {
        return result.error().to_string();
      }
    }
    return message_of(*result);
  };
  struct Case {
    std::string session;
    std::function<std::string()> run;
    std::string text;
    std::chrono::seconds limit;
  };
  const std::vector<Case> cases = {
      {"sync",
       [&] {
         return text_of(service_->mail().sync_mailbox_account_by_id("mailbox_1", {}),
                        [](const MailboxSyncDto& r) { return r.message; });
       },
       "拉取邮件失败：IMAP 同步超时", kImapSessionTimeLimit},
      {"body refetch",
       [&] {
         return text_of(service_->mail().refetch_mailbox_bodies("mailbox_1"),
                        [](const RefetchSummaryDto& r) { return r.message; });
       },
       "补抓正文失败：IMAP 同步超时", backfill_time_limit(2)},
      {"start-up body refetch",
       [&] {
         return text_of(service_->mail().refetch_bodies_once_at_startup(),
                        [](const std::vector<RefetchSummaryDto>& r) {
                          return r.size() == 1 ? r[0].message
                                               : "summaries: " + std::to_string(r.size());
                        });
       },
       "补抓正文失败：IMAP 同步超时", backfill_time_limit(2)},
      {"body reveal",
       [&] {
         return text_of(service_->mail().reveal_event_body("event_1"),
                        [](bool r) { return r ? "revealed" : "no body"; });
       },
       "validation: 补抓正文失败：IMAP 同步超时", backfill_time_limit(1)},
      {"attachment",
       [&] {
         return text_of(service_->mail().fetch_event_attachment("event_a", "1"),
                        [](const AttachmentBytesDto& r) { return r.data_base64; });
       },
       "validation: 拉取附件失败：IMAP 同步超时", kImapSessionTimeLimit},
      {"Sent-folder copy",
       [&] {
         return text_of(append_to_sent_folder(account("mailbox_1@example.com"), "Sent",
                                              "Subject: x\r\n\r\nx\r\n", store_),
                        [](const std::string& folder) { return folder; });
       },
       "列出 IMAP 文件夹失败：IMAP 同步超时", kImapSessionTimeLimit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.session);
    const int64_t started = clock.now().seconds;
    // The deadline's own text: the session gave up at its deadline, long before the server
    // would have ended the answer.
    EXPECT_EQ(c.run(), c.text);
    EXPECT_GE(clock.now().seconds - started, c.limit.count());
  }
  // A refetch of many bodies has time for every batch and its pause, beyond a single session's.
  EXPECT_EQ(backfill_time_limit(3), kImapSessionTimeLimit);
  EXPECT_EQ(backfill_time_limit(7), kImapSessionTimeLimit + std::chrono::seconds(2 * 19));
  // The script moves the clock until it sees the client gone: stop it while the clock lives.
  server_.reset();
}

// Two syncs of one account asked for at once (the tick and a click): the second reports
// "queued" and waits until the first has ended, then starts from the last seen UID the first
// stored, so it fetches only what came after.
TEST_F(ScriptedSync, ASecondSyncOfAnAccountWaitsForTheFirst) {
  std::promise<void> searching;
  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  serve(testing::simple_imap_script(
      [&](testing::ScriptedImapConnection& c, const testing::ImapCommand& cmd) {
        if (cmd.verb == "UID" && cmd.args == "SEARCH ALL") {
          if (c.number() == 1) {
            searching.set_value();
            go.wait();
          }
          c.send("* SEARCH 5\r\n");
        } else if (cmd.verb == "UID" && cmd.args == "SEARCH UID 6:*") {
          c.send("* SEARCH 6\r\n");
        } else if (cmd.verb == "UID" && cmd.args.starts_with("FETCH")) {
          c.send(mailbox_sync_fetch_answer(cmd.args.starts_with("FETCH 5 ") ? 5 : 6));
        }
        c.reply(cmd, "OK done");
        return true;
      }));
  add("mailbox_1");
  std::mutex mu;
  std::vector<std::string> log;
  const auto logged = [&](const std::string& who) -> SyncProgressSink {
    return [&mu, &log, who](SyncProgressDto d) {
      std::lock_guard lock(mu);
      log.push_back(who + ":" + std::string(enum_name(d.stage)));
    };
  };
  const auto seen = [&](const std::string& entry) {
    std::lock_guard lock(mu);
    return std::find(log.begin(), log.end(), entry) != log.end();
  };
  AppResult<MailboxSyncDto> first = unexpected(AppError::Validation("not run"));
  AppResult<MailboxSyncDto> second = unexpected(AppError::Validation("not run"));
  std::thread a(
      [&] { first = service_->mail().sync_mailbox_account_by_id("mailbox_1", logged("A")); });
  searching.get_future().wait();
  std::thread b(
      [&] { second = service_->mail().sync_mailbox_account_by_id("mailbox_1", logged("B")); });
  // The second sync either waits for the first or goes ahead to the server.
  for (int i = 0; i < 10'000; ++i) {
    if (service_->mail().mailbox_sync_holds().waiting("mailbox_1") == 1 || seen("B:connecting"))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  release.set_value();
  a.join();
  b.join();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->ok && second->ok) << first->message << " / " << second->message;
  {
    std::lock_guard lock(mu);
    const auto at = [&](const std::string& entry) {
      return std::find(log.begin(), log.end(), entry) - log.begin();
    };
    EXPECT_LT(at("B:queued"), at("A:completed"));
    EXPECT_LT(at("A:completed"), at("B:connecting"));
    EXPECT_EQ(log.back(), "B:completed");
  }
  EXPECT_EQ(first->imported, 1u);
  EXPECT_EQ(second->imported, 1u);
  EXPECT_EQ(last_seen("mailbox_1"), "6");
  std::vector<std::string> uid_commands;
  for (const auto& c : server_->commands()) {
    if (c.verb == "UID") uid_commands.push_back(c.args);
  }
  EXPECT_EQ(uid_commands,
            (std::vector<std::string>{"SEARCH ALL", "FETCH 5 (UID RFC822.SIZE)",
                                      "FETCH 5 (UID BODY.PEEK[])", "SEARCH UID 6:*",
                                      "FETCH 6 (UID RFC822.SIZE)", "FETCH 6 (UID BODY.PEEK[])"}));
}

// The mail a sync sends through the AI is the scan's AI work too: the batch after the sync finds
// nothing left, and the sentence still counts both mails.
TEST_F(ScriptedSync, TheScanCountsTheMailItsSyncSentThroughTheAi) {
  const std::string plain =
      R"({"importance":"normal","score":0.4,"reason":"例行通知","action_items":[],)"
      R"("memory_candidates":[],"reminder":null,"used_memory_ids":[],"focus_project_ids":[]})";
  uint64_t requests = 0;
  const auto scan = scan_through_the_model({21, 22}, {plain, plain}, requests);
  if (!scan) GTEST_SKIP() << "scripted model server unavailable";
  EXPECT_EQ(*scan,
            "同步完成：新增 2 封，AI 处理 2 封，主线刷新 0 条主线 / 0 组暂无主线 / 0 簇，0 "
            "个邮箱需要处理配置");
  EXPECT_EQ(requests, 4u);
}

// What the triage of new mail proposes to remember is asked about once the sync stored it. One
// mail only: a second from the sender would bring a rule suggestion, which derives the asks too.
TEST_F(ScriptedSync, AMemoryCandidateOfNewMailComesWithItsAsk) {
  uint64_t requests = 0;
  const auto scan = scan_through_the_model(
      {21}, {testing_support::triage_reply_proposing("李总负责报价")}, requests);
  if (!scan) GTEST_SKIP() << "scripted model server unavailable";
  auto candidates = store().list_memory_candidates();
  ASSERT_TRUE(candidates);
  ASSERT_EQ(candidates->size(), 1u);
  EXPECT_EQ(testing_support::candidates_without_ask(*service_), std::vector<std::string>{});
}

// --- against Dovecot ---

class DovecotSync : public MailboxSyncTest, public testing_support::DovecotSuite {
 protected:
  static void SetUpTestSuite() {
    start_dovecot([](testing::DovecotPeer& peer, std::string& why) {
      return peer.add_user("sync@example.com", "pw-sync", testing::SentLayout::SpecialUse, why) &&
             peer.add_user("slow@example.com", "pw-slow", testing::SentLayout::SpecialUse, why);
    });
  }
  static void TearDownTestSuite() { stop_dovecot(); }
  void SetUp() override {
    if (!peer_) GTEST_SKIP() << "no Dovecot: " << *why_;
    MailboxSyncTest::SetUp();
    trust_dovecot();
  }
};

TEST_F(DovecotSync, ThreeNewMailsThenNothingNew) {
  std::string why;
  for (int n = 1; n <= 3; ++n) {
    const std::string s = std::to_string(n);
    ASSERT_TRUE(peer_->seed("sync@example.com",
                            "From: Seeder <seeder@example.com>\nTo: sync@example.com\nSubject: "
                            "Mail " +
                                s + "\nMessage-ID: <sync" + s +
                                "@example.com>\nDate: Tue, 04 Mar 2025 09:00:00 +0000\n\nBody " +
                                s + "\n",
                            why))
        << why;
  }
  MailboxAccount a;
  a.id = "mailbox_sync";
  a.email = "sync@example.com";
  a.imap_host = peer_->host();
  a.imap_port = peer_->port();
  a.credential_ref = "pw-sync";
  a.status = MailboxStatus::Paused;  // a new account reaches connected at its first sync
  ASSERT_TRUE(store().upsert_mailbox_account(a));

  auto r = service_->mail().sync_mailbox_account_by_id(a.id, recorder());
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->to_json().value(),
            R"({"mailboxId":"mailbox_sync","mailboxEmail":"sync@example.com","ok":true,)"
            R"("fetched":3,"imported":3,"skipped":0,"message":"已同步 3 封新邮件"})");
  EXPECT_EQ(stage_keys(), (std::vector<std::string>{"queued", "connecting", "tls", "authenticating",
                                                    "opening_inbox", "searching", "fetching",
                                                    "processing", "completed"}));
  EXPECT_EQ(reports_[7].detail, "待处理 3 封");
  EXPECT_TRUE(reports_.back().done && reports_.back().ok);

  auto stored = store().get_mailbox_account(a.id);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->status, MailboxStatus::Connected);
  EXPECT_EQ((*stored)->last_seen_uid, "3");
  auto events = store().list_mail_events();
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 3u);
  for (const auto& e : *events) {
    EXPECT_EQ(e.decision, MailDecision::Normal);
    EXPECT_TRUE(e.body_text && e.body_text->rfind("Body ", 0) == 0);
  }

  reports_.clear();
  auto again = service_->mail().sync_mailbox_account_by_id(a.id, recorder());
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_TRUE(again->ok);
  EXPECT_EQ(again->fetched, 0u);
  EXPECT_EQ(again->message, "已同步 0 封新邮件");
  bool nothing_new = false;
  for (const auto& rep : reports_) {
    if (rep.stage == MailboxSyncStage::Fetching && rep.detail == "无新邮件") nothing_new = true;
  }
  EXPECT_TRUE(nothing_new);
  EXPECT_EQ(reports_[reports_.size() - 2].detail, "待处理 0 封");

  const auto flags = peer_->flags("sync@example.com");
  EXPECT_EQ(flags.size(), 3u);
  for (const auto& f : flags) EXPECT_EQ(f.find("\\Seen"), std::string::npos) << f;
}

// A line of 0.2 MB/s, where the 66 MB message below would take longer than a whole session: its
// size is asked before any body, so only its header crosses the line, and the small mail beside
// it comes in the same pass. Two new mails are few enough that no pass needs their sizes to fit
// its bytes; the size is asked all the same.
TEST_F(DovecotSync, ABigMailOnASlowLineIsStoredByItsHeadersAndTheNextComesInTheSamePass) {
  constexpr size_t kBigBytes = 66u * 1024 * 1024;
  std::string why;
  ASSERT_TRUE(peer_->seed("slow@example.com", oversized_mail(1, kBigBytes), why)) << why;
  ASSERT_TRUE(peer_->seed("slow@example.com",
                          "From: Seeder <seeder@example.com>\nTo: slow@example.com\nSubject: "
                          "After the big one\nMessage-ID: <after@example.com>\nDate: Tue, 04 Mar "
                          "2025 09:00:00 +0000\n\nSmall body\n",
                          why))
      << why;
  auto line = testing::ThrottledProxy::start(peer_->port(), 200'000, why);
  ASSERT_TRUE(line) << why;
  MailboxAccount a =
      testing_support::dovecot_account(*peer_, "mailbox_slow", "slow@example.com", "pw-slow");
  a.imap_port = line->port();
  ASSERT_TRUE(store().upsert_mailbox_account(a));

  auto r = service_->mail().sync_mailbox_account_by_id(a.id, {});
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(r->ok) << r->message;
  EXPECT_EQ(r->fetched, 2u);
  EXPECT_EQ(r->imported, 2u);
  EXPECT_EQ(line->connections(), 1);
  // The TLS handshake, the dialogue, one header and one small mail: far less than a megabyte.
  EXPECT_LT(line->bytes_to_client(), 1'000'000u);
  auto events = store().list_mail_events();
  ASSERT_TRUE(events);
  std::map<std::string, MailEvent> by_subject;
  for (const auto& e : *events) by_subject.emplace(e.subject, e);
  ASSERT_EQ(by_subject.count("Archive 1"), 1u);
  ASSERT_EQ(by_subject.count("After the big one"), 1u);
  const MailEvent& big = by_subject.at("Archive 1");
  EXPECT_EQ(big.sender, "Archive <archive@example.com>");
  EXPECT_EQ(big.body_preview, "邮件过大（" + format_byte_size(kBigBytes) + "），未下载正文");
  EXPECT_EQ(by_subject.at("After the big one").body_text, "Small body");
  auto stored = store().get_mailbox_account(a.id);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->last_seen_uid, "2");
}

}  // namespace
}  // namespace tandrel
