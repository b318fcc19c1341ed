// The privacy gate: the verdict for a task level, a mail decision, the user's privacy setting and
// a grant; the texts it lets through at each level; the setting's texts; the header-only copy of
// an event.
#include "core/pipeline/privacy_gate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tandrel {
namespace {

using L = AccessLevel;
using D = MailDecision;
constexpr MailPrivacyMode kStd = MailPrivacyMode::Standard;
constexpr MailPrivacyMode kS3 = MailPrivacyMode::HeadersOnly;
constexpr BodyGrant kNone = BodyGrant::None;
constexpr BodyGrant kGrant = BodyGrant::Granted;

TEST(PrivacyGate, VerdictTable) {
  struct Case {
    L task;
    D decision;
    MailPrivacyMode mode;
    BodyGrant grant;
    bool include;
    L level;
  };
  const Case cases[] = {
      // Undecided and AI-decided mail keeps the task's level.
      {L::Body, D::Pending, kStd, kNone, true, L::Body},
      {L::Attachment, D::Important, kStd, kNone, true, L::Attachment},
      {L::SanitizedSummary, D::Normal, kStd, kNone, true, L::SanitizedSummary},
      {L::Metadata, D::Normal, kStd, kNone, true, L::Metadata},
      // Protected mail: headers at most, whatever the task asks.
      {L::Body, D::Protected, kStd, kNone, true, L::Header},
      {L::Attachment, D::Protected, kStd, kNone, true, L::Header},
      {L::SanitizedSummary, D::Protected, kStd, kNone, true, L::Header},
      {L::Metadata, D::Protected, kStd, kNone, true, L::Metadata},
      // Ignored mail: headers at most, and left out of lists.
      {L::Body, D::Ignored, kStd, kNone, false, L::Header},
      {L::SanitizedSummary, D::Ignored, kStd, kNone, false, L::Header},
      {L::Header, D::Ignored, kStd, kNone, false, L::Header},
      // Headers only: every mail, every task.
      {L::Body, D::Normal, kS3, kNone, true, L::Header},
      {L::Attachment, D::Pending, kS3, kNone, true, L::Header},
      {L::SanitizedSummary, D::Important, kS3, kNone, true, L::Header},
      {L::Body, D::Ignored, kS3, kNone, false, L::Header},
      // The user's grant opens a protected or ignored body, never past headers-only.
      {L::Body, D::Protected, kStd, kGrant, true, L::Body},
      {L::Body, D::Ignored, kStd, kGrant, true, L::Body},
      {L::SanitizedSummary, D::Protected, kStd, kGrant, true, L::SanitizedSummary},
      {L::Body, D::Protected, kS3, kGrant, true, L::Header},
      {L::Body, D::Normal, kStd, kGrant, true, L::Body},
  };
  for (const Case& c : cases) {
    const MailAccess got = gate_mail_access(c.task, c.decision, c.mode, c.grant);
    EXPECT_EQ(got, (MailAccess{c.include, c.level}))
        << enum_name(c.task) << " " << enum_name(c.decision) << (c.mode == kS3 ? " S3" : "")
        << (c.grant == kGrant ? " granted" : "") << " -> " << got.include << " "
        << enum_name(got.level);
  }
}

TEST(PrivacyGate, TextsLetThroughByLevel) {
  MailEvent e;
  e.id = "event_1";
  e.sender = "li@corp.com";
  e.subject = "报价";
  e.decision = D::Normal;
  e.body_preview = "预览";
  e.body_text = "正文";
  e.body_html = "<p>正文</p>";
  e.ai_summary = "摘要";
  e.body_images = {MailImage{"img_1", std::nullopt, "image/png", "AAAA"}};
  e.body_attachments = {MailAttachment{"att_1", std::string("a.txt"), "text/plain", 4, "2"}};

  struct Case {
    L level;
    bool preview;
    bool body;
    bool images;
  };
  const Case cases[] = {
      {L::Metadata, false, false, false},        {L::Header, false, false, false},
      {L::SanitizedSummary, true, false, false}, {L::Body, true, true, false},
      {L::Attachment, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(enum_name(c.level));
    const GatedMail got = gate_mail(e, c.level, kStd);
    EXPECT_EQ(got.access, (MailAccess{true, c.level}));
    EXPECT_EQ(got.preview, c.preview ? std::optional<std::string>("预览") : std::nullopt);
    EXPECT_EQ(got.ai_summary, c.preview ? std::optional<std::string>("摘要") : std::nullopt);
    EXPECT_EQ(got.body_text, c.body ? std::optional<std::string>("正文") : std::nullopt);
    EXPECT_EQ(got.images.size(), c.images ? 1u : 0u);
  }

  // A protected mail at body level, and any mail under headers-only, give no text at all.
  e.decision = D::Protected;
  EXPECT_EQ(gate_mail(e, L::Attachment, kStd), (GatedMail{MailAccess{true, L::Header}}));
  e.decision = D::Important;
  EXPECT_EQ(gate_mail(e, L::Attachment, kS3), (GatedMail{MailAccess{true, L::Header}}));
  // The user's grant opens the body of the protected mail.
  e.decision = D::Protected;
  EXPECT_EQ(gate_mail(e, L::Body, kStd, kGrant).body_text, "正文");

  // Without a stored preview the preview is the body's first 240 characters.
  e.decision = D::Normal;
  e.body_preview.reset();
  e.body_text = std::string(300, 'x');
  EXPECT_EQ(gate_mail(e, L::SanitizedSummary, kStd).preview, std::string(240, 'x') + "...");
}

TEST(PrivacyGate, LimitViewDropsWhatLiesAboveTheLevel) {
  const MailEventView full{{MailImage{"img_1", std::nullopt, "image/png", "AAAA"}},
                           std::string("正文"),
                           std::string("预览")};
  EXPECT_EQ(limit_view_to_level(full, L::Attachment), full);
  EXPECT_EQ(limit_view_to_level(full, L::Body),
            (MailEventView{{}, std::string("正文"), std::string("预览")}));
  EXPECT_EQ(limit_view_to_level(full, L::SanitizedSummary),
            (MailEventView{{}, std::nullopt, std::string("预览")}));
  EXPECT_EQ(limit_view_to_level(full, L::Header), MailEventView{});
}

TEST(PrivacyGate, SettingTexts) {
  const std::pair<std::string_view, MailPrivacyMode> cases[] = {
      {"S3", kS3},  {" s3\t", kS3}, {"standard", kStd}, {"S4", kStd},
      {"S5", kStd}, {"", kStd},     {"S33", kStd},      {"仅邮件头", kStd},
  };
  for (const auto& [text, mode] : cases) EXPECT_EQ(mail_privacy_mode(text), mode) << text;
}

TEST(PrivacyGate, HeadersOnlyCopyKeepsNoText) {
  MailEvent e;
  e.id = "event_1";
  e.mailbox_id = "mb";
  e.sender = "li@corp.com";
  e.subject = "报价";
  e.recipients_to = {"me@corp.com"};
  e.decision = D::Important;
  MailEvent bare = e;
  e.body_preview = "预览";
  e.body_text = "正文";
  e.body_html = "<p>正文</p>";
  e.ai_summary = "摘要";
  e.body_images = {MailImage{"img_1", std::nullopt, "image/png", "AAAA"}};
  e.body_attachments = {MailAttachment{"att_1", std::string("a.txt"), "text/plain", 4, "2"}};
  EXPECT_EQ(mail_headers_only(e), bare);
}

}  // namespace
}  // namespace tandrel
