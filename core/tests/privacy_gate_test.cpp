// The privacy gate: the verdict for a task level from the rules as they are now, the mail's
// stored decision and label, the user's privacy setting and a grant; the texts it lets through at
// each level; the setting's texts; the copies of an event with texts removed; sensitive memory.
#include "core/pipeline/privacy_gate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tandrel {
namespace {

using L = AccessLevel;
using D = MailDecision;
using P = PrivacyLevel;
using M = MailPrivacyMode;
// The grant is an argument of each query, not part of the gate, so the same gate can answer with
// and without it.
constexpr BodyGrant kPrivacyGateNone = BodyGrant::None;
constexpr BodyGrant kGrant = BodyGrant::Granted;

constexpr const char* kAllowed = "Ally <ally@corp.com>";
constexpr const char* kHr = "HR <hr@corp.com>";
constexpr const char* kSpam = "spam@ads.example";
constexpr const char* kPing = "ping@corp.com";
// None of the rules below names this sender, so it stands for mail that no rule covers.
constexpr const char* kStranger = "stranger@else.example";

// An allow rule, a protect rule, a block rule, a notify-only action, and a protect rule for the
// allowed sender that is switched off.
std::vector<MailRule> rules() {
  // This rule names the same sender as the allow rule. If the gate took disabled rules into
  // account, the rows expecting the body for that sender would drop to headers.
  MailRule off = MailRule::create(RuleType::Protect, "ally@corp.com", {}, RuleAction::AiJudge, 90);
  off.enabled = false;
  return {
      off,
      MailRule::create(RuleType::Allow, "ally@corp.com", {}, RuleAction::AiJudge, 10),
      MailRule::create(RuleType::Protect, "hr@corp.com", {}, RuleAction::AiJudge, 10),
      MailRule::create(RuleType::Block, "spam@ads.example", {}, RuleAction::Skip, 10),
      MailRule::create(RuleType::Allow, "ping@corp.com", {}, RuleAction::NotifyOnly, 10),
  };
}

// No text is filled in, since the verdict depends on the sender, the decision and the label alone.
// Tests that look at texts add them afterwards.
MailEvent mail(const char* sender, D decision, P label) {
  MailEvent e;
  e.id = "event_1";
  e.mailbox_id = "mb";
  e.sender = sender;
  e.subject = "报价";
  e.decision = decision;
  e.privacy_level = label;
  return e;
}

TEST(PrivacyGate, VerdictTable) {
  // `decision` and `label` are what is stored with the mail, `task` is the level asked for, and
  // `mode` and `grant` come from the user. `include` and `level` are the expected verdict.
  struct Case {
    const char* what;
    const char* sender;
    D decision;
    P label;
    L task;
    M mode;
    BodyGrant grant;
    bool include;
    L level;
  };
  // The levels rise from metadata through header, summary and body to attachment, and the verdict
  // is the lowest limit that applies. An allowed mail labelled S4 with an attachment task gets the
  // body. A pending mail is not held to its label, so S3 still gives the body. A grant lifts the
  // limits of rule, decision and label but not that of the setting: protected mail labelled S3
  // gets the body under the standard setting and headers under S3. Refused mail comes back as not
  // included, at metadata level.
  const Case cases[] = {
      // An allow rule opens what the task asks, up to what the decided mail's label says.
      {"allowed pending", kAllowed, D::Pending, P::S3MailHeader, L::Body, M::Standard,
       kPrivacyGateNone, true, L::Body},
      {"allowed, triaged on the body", kAllowed, D::Important, P::S4MailBody, L::Attachment,
       M::Standard, kPrivacyGateNone, true, L::Body},
      {"allowed, triaged with images", kAllowed, D::Normal, P::S5Attachment, L::Attachment,
       M::Standard, kPrivacyGateNone, true, L::Attachment},
      {"allowed, triaged on headers", kAllowed, D::Important, P::S3MailHeader, L::Body, M::Standard,
       kPrivacyGateNone, true, L::Header},
      {"allowed, metadata task", kAllowed, D::Important, P::S4MailBody, L::Metadata, M::Standard,
       kPrivacyGateNone, true, L::Metadata},
      {"allowed, stored protected", kAllowed, D::Protected, P::S4MailBody, L::Body, M::Standard,
       kPrivacyGateNone, true, L::Header},
      {"allowed, stored ignored", kAllowed, D::Ignored, P::S4MailBody, L::Body, M::Standard,
       kPrivacyGateNone, false, L::Metadata},
      // A rule added after the triage holds: the stored decision is not enough.
      {"protect rule added later", kHr, D::Important, P::S4MailBody, L::Body, M::Standard,
       kPrivacyGateNone, true, L::Header},
      {"block rule added later", kSpam, D::Normal, P::S4MailBody, L::SanitizedSummary, M::Standard,
       kPrivacyGateNone, false, L::Metadata},
      {"notify-only action", kPing, D::Important, P::S4MailBody, L::Body, M::Standard,
       kPrivacyGateNone, true, L::Header},
      // No rule speaks for the mail: headers only, as its label says.
      {"no rule, decided", kStranger, D::Normal, P::S3MailHeader, L::Body, M::Standard,
       kPrivacyGateNone, true, L::Header},
      {"no rule, mislabelled", kStranger, D::Important, P::S4MailBody, L::SanitizedSummary,
       M::Standard, kPrivacyGateNone, true, L::Header},
      {"no rule, pending", kStranger, D::Pending, P::S3MailHeader, L::Body, M::Standard,
       kPrivacyGateNone, true, L::Header},
      // The user's setting: a ceiling for every mail and every task.
      {"S3", kAllowed, D::Important, P::S5Attachment, L::Attachment, M::HeadersOnly,
       kPrivacyGateNone, true, L::Header},
      {"S4", kAllowed, D::Important, P::S5Attachment, L::Attachment, M::BodyWithoutAttachments,
       kPrivacyGateNone, true, L::Body},
      {"S5", kAllowed, D::Important, P::S5Attachment, L::Attachment, M::BodyAndAttachments,
       kPrivacyGateNone, true, L::Attachment},
      // The user's grant opens a protected body, never past the setting, never ignored mail.
      {"granted protected", kHr, D::Protected, P::S3MailHeader, L::Body, M::Standard, kGrant, true,
       L::Body},
      {"granted no rule", kStranger, D::Normal, P::S3MailHeader, L::Body, M::Standard, kGrant, true,
       L::Body},
      {"granted under S3", kHr, D::Protected, P::S3MailHeader, L::Body, M::HeadersOnly, kGrant,
       true, L::Header},
      {"granted under S4", kHr, D::Protected, P::S3MailHeader, L::Attachment,
       M::BodyWithoutAttachments, kGrant, true, L::Body},
      {"granted blocked", kSpam, D::Ignored, P::S3MailHeader, L::Body, M::Standard, kGrant, false,
       L::Metadata},
  };
  for (const Case& c : cases) {
    // The gate keeps the rules and the setting it was built with, so each row needs its own.
    const PrivacyGate gate(rules(), c.mode);
    const MailAccess got = gate.access(mail(c.sender, c.decision, c.label), c.task, c.grant);
    EXPECT_EQ(got, (MailAccess{c.include, c.level}))
        << c.what << " -> " << got.include << " " << enum_name(got.level);
  }
}

TEST(PrivacyGate, TextsLetThroughByLevel) {
  // Allowed sender, S5 label and standard setting: nothing here lowers the level, so the table
  // below shows the effect of the requested level alone.
  MailEvent e = mail(kAllowed, D::Normal, P::S5Attachment);
  e.body_preview = "预览";
  e.body_text = "正文";
  e.body_html = "<p>正文</p>";
  e.ai_summary = "摘要";
  e.body_images = {MailImage{"img_1", std::nullopt, "image/png", "AAAA"}};
  e.body_attachments = {MailAttachment{"att_1", std::string("a.txt"), "text/plain", 4, "2"}};
  const PrivacyGate gate(rules(), M::Standard);

  // There is no column for the AI summary because it goes with the preview. It is derived from the
  // mail's text, so headers alone must not reveal it.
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
  // The step at each level: metadata and header give no text, the summary level adds preview and
  // AI summary, the body level adds the text, and the attachment level adds the images.
  for (const Case& c : cases) {
    SCOPED_TRACE(enum_name(c.level));
    const GatedMail got = gate.mail(e, c.level);
    EXPECT_EQ(got.access, (MailAccess{true, c.level}));
    EXPECT_EQ(got.preview, c.preview ? std::optional<std::string>("预览") : std::nullopt);
    EXPECT_EQ(got.ai_summary, c.preview ? std::optional<std::string>("摘要") : std::nullopt);
    EXPECT_EQ(got.body_text, c.body ? std::optional<std::string>("正文") : std::nullopt);
    EXPECT_EQ(got.images.size(), c.images ? 1u : 0u);
  }

  // Protected mail, mail of a sender a rule now protects, and any mail under headers-only give
  // no text at all; ignored mail gives nothing, not even a level.
  e.decision = D::Protected;
  // The expected value sets only the access, so the comparison also proves that the preview,
  // summary, body and images are all empty.
  EXPECT_EQ(gate.mail(e, L::Attachment), (GatedMail{MailAccess{true, L::Header}}));
  e.decision = D::Important;
  // The decision is back to one that lets the body through, so here the setting alone closes the
  // mail.
  EXPECT_EQ(PrivacyGate(rules(), M::HeadersOnly).mail(e, L::Attachment),
            (GatedMail{MailAccess{true, L::Header}}));
  // The stored decision still says important. The rule for the new sender is enough to close the
  // mail, and for the blocked sender below to refuse it.
  e.sender = kHr;
  EXPECT_EQ(gate.mail(e, L::Attachment), (GatedMail{MailAccess{true, L::Header}}));
  e.sender = kSpam;
  EXPECT_EQ(gate.mail(e, L::Attachment), (GatedMail{MailAccess{false, L::Metadata}}));
  // Under S4 the body goes, its images do not.
  e.sender = kAllowed;
  // The request is for attachments, and the setting lowers it to the body.
  const GatedMail s4 = PrivacyGate(rules(), M::BodyWithoutAttachments).mail(e, L::Attachment);
  EXPECT_EQ(s4.body_text, "正文");
  EXPECT_TRUE(s4.images.empty());
  // The user's grant opens the body of the protected mail.
  e.sender = kHr;
  // This mail is closed twice, by its protect rule and by its stored decision. The grant has to
  // overcome both.
  e.decision = D::Protected;
  EXPECT_EQ(gate.mail(e, L::Body, kGrant).body_text, "正文");

  // Without a stored preview the preview is the body's first 240 characters.
  e.sender = kAllowed;
  // The decision must be reset as well as the sender, or the protected state set above would leave
  // no preview to check.
  e.decision = D::Normal;
  e.body_preview.reset();
  // The body is longer than the limit, so the preview is cut and marked: 240 characters and three
  // dots, 243 in all.
  e.body_text = std::string(300, 'x');
  EXPECT_EQ(gate.mail(e, L::SanitizedSummary).preview, std::string(240, 'x') + "...");
}

TEST(PrivacyGate, TriageLevelFollowsTheSetting) {
  // `triage_level` takes no mail. It lowers the requested level to the setting's ceiling and never
  // raises it: headers-only turns an attachment request into headers, and a header request stays a
  // header request under all four settings. The standard setting has the same ceiling as S5 here.
  const std::pair<M, L> ceilings[] = {{M::Standard, L::Attachment},
                                      {M::HeadersOnly, L::Header},
                                      {M::BodyWithoutAttachments, L::Body},
                                      {M::BodyAndAttachments, L::Attachment}};
  for (const auto& [mode, level] : ceilings) {
    const PrivacyGate gate(rules(), mode);
    EXPECT_EQ(gate.triage_level(L::Attachment), level) << privacy_setting_text(mode);
    EXPECT_EQ(gate.triage_level(L::Header), L::Header) << privacy_setting_text(mode);
  }
}

TEST(PrivacyGate, ProtectedReadingFollowsTheRulesNow) {
  // Either source is enough for true: the stored decision or a rule as it stands now. An allowed
  // sender with a stored protected decision counts, and so does a protected sender whose stored
  // decision says important. The notify-only sender counts too, although its rule is an allow
  // rule. A mail that no rule names does not count, even though its body stays closed elsewhere.
  const PrivacyGate gate(rules(), M::Standard);
  EXPECT_FALSE(gate.protected_or_ignored(mail(kAllowed, D::Important, P::S4MailBody)));
  EXPECT_FALSE(gate.protected_or_ignored(mail(kStranger, D::Normal, P::S3MailHeader)));
  EXPECT_TRUE(gate.protected_or_ignored(mail(kAllowed, D::Protected, P::S3MailHeader)));
  EXPECT_TRUE(gate.protected_or_ignored(mail(kAllowed, D::Ignored, P::S3MailHeader)));
  EXPECT_TRUE(gate.protected_or_ignored(mail(kHr, D::Important, P::S4MailBody)));
  EXPECT_TRUE(gate.protected_or_ignored(mail(kSpam, D::Normal, P::S4MailBody)));
  EXPECT_TRUE(gate.protected_or_ignored(mail(kPing, D::Important, P::S3MailHeader)));
}

TEST(PrivacyGate, LimitViewDropsWhatLiesAboveTheLevel) {
  // The members are the images, the body text and the preview, in that order. They are dropped in
  // that order too as the level falls, until the view equals an empty one.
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
  // Surrounding blanks and letter case are ignored, so " s3" with a tab after it is accepted.
  // Beyond that the text must match an offered value exactly: "S33" and the misspelt "stadnard"
  // are not guessed at.
  const std::pair<std::string_view, std::optional<M>> cases[] = {
      {"S3", M::HeadersOnly},
      {" s3\t", M::HeadersOnly},
      {"standard", M::Standard},
      {"Standard", M::Standard},
      {"S4", M::BodyWithoutAttachments},
      {"S5", M::BodyAndAttachments},
      {"", std::nullopt},
      {"S33", std::nullopt},
      {"仅邮件头", std::nullopt},
      {"标准策略", std::nullopt},
      {"stadnard", std::nullopt},
  };
  for (const auto& [text, mode] : cases) {
    // The same text goes through both readers. `parse_privacy_setting` reports an unknown text as
    // no value, so a caller can refuse it. `mail_privacy_mode` always has to give a mode, and a
    // typing error must not open more mail than the user meant.
    EXPECT_EQ(parse_privacy_setting(text), mode) << text;
    // What no offered value names is read as the strictest level.
    EXPECT_EQ(mail_privacy_mode(text), mode.value_or(M::HeadersOnly)) << text;
  }
  // Each text the program writes must read back as the same mode. Otherwise a saved setting would
  // later fall to the strictest level.
  for (const M mode :
       {M::Standard, M::HeadersOnly, M::BodyWithoutAttachments, M::BodyAndAttachments}) {
    EXPECT_EQ(parse_privacy_setting(privacy_setting_text(mode)), mode);
  }
  EXPECT_EQ(privacy_setting_text(M::Standard), "standard");
  EXPECT_EQ(privacy_setting_text(M::BodyWithoutAttachments), "S4");
}

TEST(PrivacyGate, CopiesKeepOnlyWhatTheVerdictLetsThrough) {
  MailEvent e = mail(kAllowed, D::Important, P::S5Attachment);
  e.recipients_to = {"me@corp.com"};
  // Copied before the texts are added, so it is the expected form of a mail without them. It keeps
  // the sender, recipients, subject, decision and label, which the copies must not lose.
  MailEvent bare = e;
  e.body_preview = "预览";
  e.body_text = "正文";
  e.body_html = "<p>正文</p>";
  e.ai_summary = "摘要";
  e.body_images = {MailImage{"img_1", std::nullopt, "image/png", "AAAA"}};
  e.body_attachments = {MailAttachment{"att_1", std::string("a.txt"), "text/plain", 4, "2"}};
  // Texts, images and attachments all go, and the AI summary goes with them.
  EXPECT_EQ(mail_headers_only(e), bare);

  EXPECT_EQ(mail_visible_to_model(e, MailAccess{true, L::Header}), bare);
  // `include` outranks the level: a refused mail loses its texts even when the level says
  // attachment.
  EXPECT_EQ(mail_visible_to_model(e, MailAccess{false, L::Attachment}), bare);
  // Each expected copy extends the one before it, so a level adds only the members named here.
  MailEvent summary = bare;
  summary.body_preview = "预览";
  summary.ai_summary = "摘要";
  EXPECT_EQ(mail_visible_to_model(e, MailAccess{true, L::SanitizedSummary}), summary);
  MailEvent body = summary;
  body.body_text = "正文";
  EXPECT_EQ(mail_visible_to_model(e, MailAccess{true, L::Body}), body);
  // Even the highest level adds only the images. The HTML body and the list of attachments were
  // set on `e` but stay out of each copy, as the base they are built on never had them.
  MailEvent images = body;
  images.body_images = e.body_images;
  EXPECT_EQ(mail_visible_to_model(e, MailAccess{true, L::Attachment}), images);
}

TEST(PrivacyGate, SensitiveMemoryNeverReachesAModel) {
  MemoryItem item;
  // Private memory still reaches a model; only the sensitive grade is held back. A new grade
  // should get a row here, so that its treatment is a decision.
  for (const auto& [sensitivity, reaches] :
       {std::pair{MemorySensitivity::Normal, true}, std::pair{MemorySensitivity::Private, true},
        std::pair{MemorySensitivity::Sensitive, false}}) {
    // Only this member changes between the rows, so the answer depends on nothing else in the
    // item.
    item.sensitivity = sensitivity;
    EXPECT_EQ(memory_reaches_model(item), reaches) << enum_name(sensitivity);
  }
}

}  // namespace
}  // namespace tandrel
