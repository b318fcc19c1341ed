// The mail records the front end receives: the inbox row with its to-dos and attachments, the
// decision history page, attachment bytes, the mailbox account view (which never shows a
// password), the sync and refetch summaries and the outgoing message. Each is pinned as its
// exact compact text: key order, null for absent optionals, [] for empty lists, time fractions,
// escapes with Chinese kept raw.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/mail/mail_dtos.h"
#include "app/mail/sync_dtos.h"
#include "app/tests/records_test_support.h"
#include "app/views/mail_feed.h"
#include "app/wire/core_views.h"

namespace tandrel {
namespace {

using records_test::kQuarter;
using records_test::kT0;
using records_test::text_of;

// Fills the row so that its golden text shows both kinds of value. The block note, HTML body, Cc
// list, pending and failed flags, AI error and degrade fields keep their defaults, so null, [] and
// false are also pinned between keys that carry text.
DecisionRowDto full_row() {
  DecisionRowDto row;
  row.id = "event_1";
  row.mailbox_id = "mailbox_a";
  row.mailbox_email = "me@example.com";
  // The two times differ in form on purpose: kT0 is a whole second and is written without a
  // fraction, while kQuarter is written with ".250". Using one for both fields would leave one of
  // the two forms unpinned in this row.
  row.received_at = kT0;
  row.created_at = kQuarter;
  // The short time is a text of its own and is not worked out from received_at when the row is
  // written: the empty row below has a received time of 1970 and still writes "".
  row.time = "08:00";
  row.from = "boss@example.com";
  row.from_name = "boss";
  row.subject = "季度预算";
  row.rule = RuleResult::Protect;
  row.rule_src = "规则 rule_1";
  row.verdict = DecisionVerdict::Important;
  row.notified = {"系统通知 · 已发送"};
  row.protected_note = "受保护邮件：不读正文";
  row.ai_summary = "请批准预算";
  // The braces fill the to-do by position: id, text, from, due, priority, done. The third is left
  // absent to show that an optional inside a nested record is also written as null and its key is
  // not dropped.
  row.ai_todos = {TodoDto{"memory_1", "提交预算", std::nullopt, "05-16 09:00", "high", false}};
  row.ai_memory = "王总负责预算";
  row.preview = "请在周五前";
  row.body_text = "请在周五前批准";
  row.recipients_to = {"me@example.com"};
  // The size is written as a bare number, 2048, but the part path as a quoted string, "2", so the
  // two must not change type.
  row.body_attachments = {
      AttachmentMetadataDto{"att_1", "预算.xlsx", "application/vnd.ms-excel", 2048, "2"}};
  row.body_notes = {"附件过多，另有 6 个未列出"};
  row.used_memory_ids = {"memory_1"};
  row.used_memory = {"王总负责预算"};
  row.ai_processed = true;
  row.ai_processed_at = kQuarter;
  row.ai_tier_used = "capable";
  row.ai_model_used = "gpt-x";
  row.matched_rule_id = "rule_1";
  return row;
}

// Compares whole texts, so a key that is added, renamed, moved or given another default fails
// here. The adjacent raw literals are joined into one string, which is why each piece has to bring
// its own commas, and a line break between pieces adds nothing to the expected text.
TEST(MailRecords, InboxRowGoldenTexts) {
  EXPECT_EQ(
      text_of(full_row()),
      R"({"id":"event_1","mailboxId":"mailbox_a","mailboxEmail":"me@example.com",)"
      R"("receivedAt":"2026-05-15T08:00:00Z","createdAt":"2026-05-15T08:00:00.250Z",)"
      R"("time":"08:00","from":"boss@example.com","fromName":"boss","subject":"季度预算",)"
      R"("rule":"protect","ruleSrc":"规则 rule_1","verdict":"important",)"
      R"("notified":["系统通知 · 已发送"],"protectedNote":"受保护邮件：不读正文","blockNote":null,)"
      R"("aiSummary":"请批准预算","aiTodos":[{"id":"memory_1","text":"提交预算","from":null,)"
      R"("due":"05-16 09:00","priority":"high","done":false}],"aiMemory":"王总负责预算",)"
      R"("preview":"请在周五前","bodyText":"请在周五前批准","bodyHtml":null,)"
      R"("recipientsTo":["me@example.com"],"recipientsCc":[],"bodyAttachments":[{"id":"att_1",)"
      R"("filename":"预算.xlsx","mimeType":"application/vnd.ms-excel","sizeBytes":2048,)"
      R"("partPath":"2"}],"bodyNotes":["附件过多，另有 6 个未列出"],)"
      R"("usedMemoryIds":["memory_1"],"usedMemory":["王总负责预算"],)"
      R"("aiProcessed":true,"aiPending":false,"aiProcessedAt":"2026-05-15T08:00:00.250Z",)"
      R"("aiTierUsed":"capable",)"
      R"("aiModelUsed":"gpt-x","aiDegradedFromTier":null,"aiDegradeReason":null,)"
      R"("aiFailed":false,"aiError":null,"matchedRuleId":"rule_1"})");

  // A row of a mail without bodies, attachments or AI run: every optional null, every list [].
  EXPECT_EQ(text_of(DecisionRowDto{}),
            R"({"id":"","mailboxId":"","mailboxEmail":"","receivedAt":"1970-01-01T00:00:00Z",)"
            R"("createdAt":"1970-01-01T00:00:00Z","time":"","from":"","fromName":"",)"
            R"("subject":"","rule":"allow","ruleSrc":"","verdict":"none","notified":[],)"
            R"("protectedNote":null,"blockNote":null,"aiSummary":null,"aiTodos":[],)"
            R"("aiMemory":null,"preview":null,"bodyText":null,"bodyHtml":null,"recipientsTo":[],)"
            R"("recipientsCc":[],"bodyAttachments":[],"bodyNotes":[],"usedMemoryIds":[],)"
            R"("usedMemory":[],)"
            R"("aiProcessed":false,"aiPending":false,"aiProcessedAt":null,"aiTierUsed":null,)"
            R"("aiModelUsed":null,)"
            R"("aiDegradedFromTier":null,"aiDegradeReason":null,"aiFailed":false,)"
            R"("aiError":null,"matchedRuleId":null})");

  // The two golden rows cover only "important" and "none"; this table adds the other verdict names
  // and pairs each value with the key and text it must be written as.
  const std::pair<DecisionVerdict, std::string_view> verdicts[] = {
      {DecisionVerdict::Important, R"("verdict":"important")"},
      {DecisionVerdict::Reminder, R"("verdict":"reminder")"},
      {DecisionVerdict::Low, R"("verdict":"low")"},
      {DecisionVerdict::None, R"("verdict":"none")"},
  };
  for (const auto& [verdict, key] : verdicts) {
    // A fresh row for each verdict keeps everything else at its default, so the only thing that
    // varies is the field under test.
    DecisionRowDto row;
    row.verdict = verdict;
    // A search is enough here because the rest of the row is pinned above. The needle includes the
    // key name, so the word cannot be matched in some other field.
    EXPECT_NE(text_of(row).find(key), std::string::npos) << key;
  }
}

// Only the quote, the backslash and controls below U+0020 are escaped (short forms where JSON
// has them, else \u00xx in lower case); DEL, the slash and every non-ASCII character stay raw.
TEST(MailRecords, SubjectEscapes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"第一行\n第二行", R"("第一行\n第二行")"},
      {R"(回复 "报价")", R"("回复 \"报价\"")"},
      {R"(C:\报表)", R"("C:\\报表")"},
      {"\t\b\f\r", R"("\t\b\f\r")"},
      {"\x01\x1f", R"("\u0001\u001f")"},
      {"\x7f/</script>", "\"\x7f/</script>\""},
      {"报价单 ✓ 😀 \u2028", "\"报价单 ✓ 😀 \u2028\""},
  };
  for (const auto& [subject, written] : cases) {
    DecisionRowDto row;
    row.subject = std::string(subject);
    const std::string text = text_of(row);
    // The needle runs from the key up to the next key, so the whole value has to match and not
    // just its beginning. For C:\报表 it is "subject":"C:\\报表","rule", with the backslash doubled.
    // It also relies on "rule" following "subject" directly, so a change of key order fails here
    // too.
    EXPECT_NE(text.find(R"("subject":)" + std::string(written) + R"(,"rule")"), std::string::npos)
        << text;
    // Every text reads back unchanged.
    auto back = DecisionRowDto::from_json(text);
    // Stops this test when the text cannot be parsed, since the next line reads the parsed row.
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(back->subject, subject);
  }
}

// The records are filled by position, so the numbers matter: the sync row uses 5, 3 and 2 and the
// refetch row 10, 4 and 6, and two swapped counters would show in the text. The first half of each
// pair is a std::string because it has to own the text made for it; the second can be a view,
// since literals live as long as the program.
TEST(MailRecords, SmallResultRecords) {
  const std::pair<std::string, std::string_view> cases[] = {
      // A page past the last item still reports its figures.
      {text_of(DecisionItemHistoryPageDto{3, {}, 30, 3}),
       R"({"total":3,"items":[],"limit":30,"offset":3})"},
      {text_of(AttachmentBytesDto{std::nullopt, "image/png", "iVBORw0KGgo="}),
       R"({"filename":null,"mimeType":"image/png","dataBase64":"iVBORw0KGgo="})"},
      {text_of(MailboxSyncDto{"mailbox_a", "me@example.com", true, 5, 3, 2, "同步完成：新增 3 封"}),
       R"({"mailboxId":"mailbox_a","mailboxEmail":"me@example.com","ok":true,"fetched":5,)"
       R"("imported":3,"skipped":2,"message":"同步完成：新增 3 封"})"},
      {text_of(RefetchSummaryDto{"mailbox_a", "me@example.com", 10, 4, 6, false, "IMAP 连接失败"}),
       R"({"mailboxId":"mailbox_a","mailboxEmail":"me@example.com","scanned":10,"updated":4,)"
       R"("skipped":6,"ok":false,"message":"IMAP 连接失败"})"},
  };
  for (const auto& [text, golden] : cases) EXPECT_EQ(text, golden);
}

TEST(MailRecords, MailboxAccountGoldenTexts) {
  // Sets created_at and updated_at to different values, but the view has a key only for the
  // second. The golden text therefore also pins that the creation time is not sent.
  MailboxAccount a;
  a.id = "mailbox_a";
  a.provider = MailProvider::Gmail;
  a.email = "me@example.com";
  a.display_name = "我";
  a.imap_host = "imap.gmail.com";
  a.imap_port = 993;
  a.auth_type = AuthType::AppPassword;
  a.credential_ref = "keychain://tandrel/imap/mailbox_a";
  a.status = MailboxStatus::Error;
  a.last_seen_uid = "4711";
  a.body_cache_policy = BodyCachePolicy::StoreHeadersOnly;
  a.smtp_host = "smtp.gmail.com";
  a.smtp_port = 465;
  a.smtp_security = SmtpSecurity::Tls;
  // This reference does not reach the view as text. It appears only as smtpHasDedicatedCredential
  // being true, whereas the IMAP reference above is written out under credentialRef.
  a.smtp_credential_ref = "keychain://tandrel/smtp/mailbox_a";
  a.created_at = kT0;
  a.updated_at = kQuarter;
  // An optional count: 950 is written as a number here, and the account below, which does not set
  // it, writes null and not 0.
  a.mail_left_on_server = 950;
  // The port is a number, the last seen UID a string.
  EXPECT_EQ(text_of(MailboxAccountDto::from_record(a)),
            R"({"id":"mailbox_a","email":"me@example.com","provider":"gmail","displayName":"我",)"
            R"("imapHost":"imap.gmail.com","imapPort":993,"authType":"app_password",)"
            R"("credentialRef":"keychain://tandrel/imap/mailbox_a","status":"error",)"
            R"("lastSeenUid":"4711","bodyCachePolicy":"store_headers_only",)"
            R"("updatedAt":"2026-05-15T08:00:00.250Z","smtpHost":"smtp.gmail.com","smtpPort":465,)"
            R"("smtpSecurity":"tls","smtpHasDedicatedCredential":true,"mailLeftOnServer":950})");

  // Without SMTP settings; the OAuth login is named "oauth", not by its stored name.
  MailboxAccount bare;
  // Only the id, the address and the login type are set, so this text also pins the defaults of
  // the record: provider imap, status connected, full body caching, start_tls and the 1970 time.
  bare.id = "mailbox_b";
  bare.email = "b@example.com";
  bare.auth_type = AuthType::OAuth;
  EXPECT_EQ(text_of(MailboxAccountDto::from_record(bare)),
            R"({"id":"mailbox_b","email":"b@example.com","provider":"imap","displayName":null,)"
            R"("imapHost":null,"imapPort":null,"authType":"oauth","credentialRef":null,)"
            R"("status":"connected","lastSeenUid":null,"bodyCachePolicy":"store_full",)"
            R"("updatedAt":"1970-01-01T00:00:00Z","smtpHost":null,"smtpPort":null,)"
            R"("smtpSecurity":"start_tls","smtpHasDedicatedCredential":false,)"
            R"("mailLeftOnServer":null})");
}

// Older accounts may keep the IMAP password itself where the reference belongs: the view shows
// only credential-store references, and nothing of any other text.
TEST(MailRecords, MailboxViewShowsOnlyCredentialReferences) {
  const struct {
    std::optional<std::string> stored;
    std::string_view written;
  } cases[] = {
      {"keychain://tandrel/imap/mailbox_a",
       R"("credentialRef":"keychain://tandrel/imap/mailbox_a")"},
      {"  keychain://tandrel/imap/mailbox_a ",
       R"("credentialRef":"  keychain://tandrel/imap/mailbox_a ")"},
      {"Hunter2-plain-password", R"("credentialRef":null)"},
      {"KEYCHAIN://tandrel/imap/x", R"("credentialRef":null)"},
      {"keychain:/tandrel", R"("credentialRef":null)"},
      {"", R"("credentialRef":null)"},
      {std::nullopt, R"("credentialRef":null)"},
  };
  for (const auto& c : cases) {
    MailboxAccount a;
    a.credential_ref = c.stored;
    const std::string text = text_of(MailboxAccountDto::from_record(a));
    EXPECT_NE(text.find(c.written), std::string::npos) << text;
    // Where null is expected, the stored text must not turn up under any other key either. The
    // empty text is left out because find("") matches at position 0 of every string, and rows that
    // show their reference are left out because there the text is meant to be found.
    if (c.stored && !c.stored->empty() && c.written.ends_with("null")) {
      EXPECT_EQ(text.find(*c.stored), std::string::npos) << text;
    }
  }
}

TEST(MailRecords, OutgoingMessageGoldenTexts) {
  // The message holds only the id of its mailbox. The builder looks that id up among the accounts
  // passed with it to fill mailboxEmail, so the account further down must carry the same id,
  // mailbox_a.
  OutgoingMessage sent;
  sent.id = "outgoing_1";
  sent.mailbox_id = "mailbox_a";
  sent.source_event_id = "event_1";
  sent.source_run_id = "run_1";
  sent.source_assignment_id = "assignment_1";
  sent.subject = "回复：季度预算";
  sent.body_text = "已批准。";
  sent.body_html = "<p>已批准。</p>";
  sent.recipients_to = {"boss@example.com"};
  sent.recipients_cc = {"cfo@example.com"};
  // Bcc recipients are part of this view and are written under their own key.
  sent.recipients_bcc = {"me@example.com"};
  sent.in_reply_to = "<m1@example.com>";
  sent.references = {"<m0@example.com>", "<m1@example.com>"};
  sent.language = "zh";
  // The size and the content agree: four base64 characters without padding carry 3 bytes.
  sent.attachments = {OutgoingAttachment{"att_1", "批复.pdf", "application/pdf", 3, "YWJj"}};
  sent.status = OutgoingStatus::Sent;
  // The error of an earlier attempt is kept next to the status Sent on purpose: the view writes
  // last_error and the retry count as stored and does not blank them for a message that has gone
  // out.
  sent.last_error = "first try timed out";
  sent.retry_count = 1;
  sent.created_at = kT0;
  sent.updated_at = kQuarter;
  sent.sent_at = kQuarter;
  sent.sent_archive_status = SentArchiveStatus::Archived;
  sent.sent_archive_mailbox = "已发送";
  sent.sent_archived_at = kQuarter;
  MailboxAccount account;
  account.id = "mailbox_a";
  account.email = "me@example.com";
  const auto views = build_outgoing_message_dtos({sent}, {account});
  // Ends the test if the count is wrong, because views[0] on an empty vector would be undefined
  // behaviour.
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(
      text_of(views[0]),
      R"({"id":"outgoing_1","mailboxId":"mailbox_a","mailboxEmail":"me@example.com",)"
      R"("sourceEventId":"event_1","sourceRunId":"run_1","sourceAssignmentId":"assignment_1",)"
      R"("subject":"回复：季度预算","bodyText":"已批准。","bodyHtml":"<p>已批准。</p>",)"
      R"("recipientsTo":["boss@example.com"],"recipientsCc":["cfo@example.com"],)"
      R"("recipientsBcc":["me@example.com"],"inReplyTo":"<m1@example.com>",)"
      R"("references":["<m0@example.com>","<m1@example.com>"],"language":"zh",)"
      R"("attachments":[{"id":"att_1","filename":"批复.pdf","contentType":"application/pdf",)"
      R"("sizeBytes":3,"dataBase64":"YWJj"}],"status":"sent",)"
      R"("lastError":"first try timed out","retryCount":1,)"
      R"("createdAt":"2026-05-15T08:00:00Z","updatedAt":"2026-05-15T08:00:00.250Z",)"
      R"("sentAt":"2026-05-15T08:00:00.250Z","sentArchiveStatus":"archived",)"
      R"("sentArchiveMailbox":"已发送","sentArchiveError":null,)"
      R"("sentArchivedAt":"2026-05-15T08:00:00.250Z"})");

  // A draft never sent, whose account is gone.
  OutgoingMessage draft;
  // Status, retry count and archive state are left alone, so the text below pins what a new
  // message starts with: draft, 0 and not_attempted.
  draft.id = "outgoing_2";
  draft.mailbox_id = "mailbox_gone";
  draft.subject = "s";
  draft.body_text = "b";
  draft.created_at = kT0;
  draft.updated_at = kT0;
  // The only account passed is mailbox_a, which does not match mailbox_gone. The message is still
  // returned, with "未知邮箱" in place of the address. at(0) throws if it were dropped, which fails
  // the test.
  EXPECT_EQ(text_of(build_outgoing_message_dtos({draft}, {account}).at(0)),
            R"({"id":"outgoing_2","mailboxId":"mailbox_gone","mailboxEmail":"未知邮箱",)"
            R"("sourceEventId":null,"sourceRunId":null,"sourceAssignmentId":null,"subject":"s",)"
            R"("bodyText":"b","bodyHtml":null,"recipientsTo":[],"recipientsCc":[],)"
            R"("recipientsBcc":[],"inReplyTo":null,"references":[],"language":null,)"
            R"("attachments":[],"status":"draft","lastError":null,"retryCount":0,)"
            R"("createdAt":"2026-05-15T08:00:00Z","updatedAt":"2026-05-15T08:00:00Z",)"
            R"("sentAt":null,"sentArchiveStatus":"not_attempted","sentArchiveMailbox":null,)"
            R"("sentArchiveError":null,"sentArchivedAt":null})");
}

}  // namespace
}  // namespace tandrel
