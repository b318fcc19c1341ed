// Mail events: the constructor and transitions, the stored JSON form with its strict reader, the
// body and attachment records, and the plain-text body preview.
#include "core/records/mail_event.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/records/mail_preview.h"

namespace tandrel {
namespace {

// The parse result is dereferenced without a check, so the text must be a complete RFC 3339 date
// and time with its offset. A bare date such as 2024-03-01, which the reader tests use as a bad
// value, must not be passed here.
UtcTime mail_event_at(std::string_view text) { return *parse_rfc3339(text); }

// Folds both outcomes into one string, so a table row needs a single comparison: "ok" for a text
// that reads, otherwise the error with its position.
std::string mail_event_read_error(std::string_view text) {
  auto v = MailEvent::from_json(text);
  return v ? "ok" : v.error().to_string();
}

// Other tests lean on these values: the subject "Hello" is the preview that ApplyFetchedBody
// expects when a fetched preview text is blank, and the exact JSON in
// CreateTakesTheHeaderAndTheDefaults repeats each header value. Change one here and those
// expectations have to follow.
IncomingMessage sample_message() {
  return IncomingMessage{
      .mailbox_id = "mb1",
      .message_uid = "42",
      .message_id = "<m1@x.org>",
      .sender = "Ann <ann@x.org>",
      .subject = "Hello",
      .recipients_to = {"bob@x.org"},
      .recipients_cc = {},
      .received_at = mail_event_at("2024-02-29T23:59:59Z"),
      .references = {"<m0@x.org>"},
  };
}

// An event with every optional member set and both lists filled.
MailEvent full_event() {
  MailEvent e;
  e.id = "event_full";
  e.mailbox_id = "mb1";
  // The uid is kept as text, so 4294967295, the largest unsigned 32-bit value, is written in
  // quotes and never passes through a number type.
  e.message_uid = "4294967295";
  e.message_id = "<m2@x.org>";
  // The quotes here, and the quotes, newline and tab in the subject below, must be escaped in
  // JSON, while the non-ASCII letters may stand as they are. A round trip that loses an escape
  // shows up in this pair.
  e.sender = "\"Zhang, Wei\" <wei@例子.cn>";
  e.subject = "季度预算 \"Q3\"\n\ttab";
  // Year 1 with nine fraction digits, and year 9999 with three in updated_at, take the timestamp
  // writer and reader near both ends of the four-digit year range and down to single nanoseconds.
  e.received_at = mail_event_at("0001-01-01T00:00:00.123456789Z");
  e.privacy_level = PrivacyLevel::C3CloudAttachment;
  e.decision = MailDecision::Important;
  e.decision_reason = "matched rule rule_1";
  e.processed_at = mail_event_at("2024-03-01T08:00:00.5Z");
  e.created_at = mail_event_at("2024-03-01T07:00:00Z");
  e.updated_at = mail_event_at("9999-12-31T23:59:59.999Z");
  e.body_preview = "preview";
  e.body_text = "body";
  // One image has no name and the other has a name but empty data, so an absent optional and an
  // empty string must both come back as what they were.
  e.body_images = {{"img1", std::nullopt, "image/png", "iVBORw0KGgo="},
                   {"img2", "b.gif", "image/gif", ""}};
  // The sizes are the two ends of uint64_t. 18446744073709551615 has no exact double, so a writer
  // or reader that went through floating point would give back a different number and break the
  // round trip.
  e.body_attachments = {
      {"attachment_1", "a.pdf", "application/pdf", 0, "1"},
      {"attachment_2", std::nullopt, "text/plain", std::numeric_limits<uint64_t>::max(), "1.0.2"}};
  e.body_html = "<p>body</p>";
  e.body_notes = {"正文过长，只保存了前 2 MB 的文字"};
  e.ai_summary = "summary";
  e.ai_processed_at = mail_event_at("2024-03-01T08:00:01Z");
  e.ai_tier_used = "capable";
  e.ai_model_used = "gpt-4o-mini";
  e.ai_degraded_from_tier = "capable";
  e.ai_degrade_reason = "capable_unavailable";
  e.recipients_to = {"a@x.org", "b@x.org"};
  e.recipients_cc = {"c@x.org"};
  e.ai_failed_attempts = 2;
  e.ai_retry_at = mail_event_at("2024-03-01T09:00:00Z");
  e.ai_last_error = "core: validation error: \"x\"";
  e.references = {"<m0@x.org>", "<m1@x.org>"};
  return e;
}

class MailEventClock : public ::testing::Test {
 protected:
  // Must be declared before scope_: members are built in declaration order and destroyed in
  // reverse, so the clock exists before it is installed and outlives the scope that refers to it.
  // Tests move time by advancing this object.
  ManualClock clock_{mail_event_at("2024-03-01T08:00:00Z")};
  ScopedClock scope_{clock_};
};

TEST_F(MailEventClock, CreateTakesTheHeaderAndTheDefaults) {
  const IncomingMessage message = sample_message();
  MailEvent e = MailEvent::create(message);
  EXPECT_TRUE(e.id.starts_with("event_")) << e.id;
  // Six characters for "event_" and 32 for the generated part. The next check makes a second event
  // from the same message, so the id cannot be derived from the message alone.
  EXPECT_EQ(e.id.size(), 6u + 32u);
  EXPECT_NE(MailEvent::create(message).id, e.id);
  EXPECT_EQ(IncomingMessage::from_event(e), message);

  // The generated id is replaced by a fixed one, since the comparison below covers the whole text.
  e.id = "event_1";
  auto text = e.to_json();
  ASSERT_TRUE(text);
  // Pins the member order and that absent values are written as null and empty lists as [] instead
  // of being left out. The order is more than looks: the reader also takes an event as a bare
  // array, where position alone names a member. body_notes and references therefore stand at the
  // end, as elements 30 and 31.
  EXPECT_EQ(
      *text,
      R"({"id":"event_1","mailbox_id":"mb1","message_uid":"42","message_id":"<m1@x.org>",)"
      R"("sender":"Ann <ann@x.org>","subject":"Hello","received_at":"2024-02-29T23:59:59Z",)"
      R"("privacy_level":"s3_mail_header","decision":"pending","decision_reason":null,)"
      R"("processed_at":null,"created_at":"2024-03-01T08:00:00Z",)"
      R"("updated_at":"2024-03-01T08:00:00Z","body_preview":null,"body_text":null,)"
      R"("body_images":[],"body_attachments":[],"body_html":null,"ai_summary":null,)"
      R"("ai_processed_at":null,"ai_tier_used":null,"ai_model_used":null,)"
      R"("ai_degraded_from_tier":null,"ai_degrade_reason":null,"recipients_to":["bob@x.org"],)"
      R"("recipients_cc":[],"ai_failed_attempts":0,"ai_retry_at":null,"ai_last_error":null,)"
      R"("body_notes":[],"references":["<m0@x.org>"]})");
}

TEST_F(MailEventClock, SetDecisionReplacesReasonAndStamps) {
  MailEvent e = MailEvent::create(sample_message());
  // Moves the clock from 08:00 to 08:01, so the stamps set by the decision differ from those set
  // by create. Without the step, an unchanged updated_at would still match and created_at could be
  // overwritten unnoticed.
  clock_.advance_seconds(60);
  e.set_decision(MailDecision::Ignored, "blocked by rule rule_1", PrivacyLevel::S1Rules);
  EXPECT_EQ(e.decision, MailDecision::Ignored);
  EXPECT_EQ(e.decision_reason, "blocked by rule rule_1");
  EXPECT_EQ(e.privacy_level, PrivacyLevel::S1Rules);
  EXPECT_EQ(e.processed_at, mail_event_at("2024-03-01T08:01:00Z"));
  EXPECT_EQ(e.updated_at, mail_event_at("2024-03-01T08:01:00Z"));
  EXPECT_EQ(e.created_at, mail_event_at("2024-03-01T08:00:00Z"));

  clock_.advance_seconds(60);
  // The second decision carries no reason, and the old "blocked by rule rule_1" has to go with it;
  // a reason kept from an earlier decision would explain the wrong one.
  e.set_decision(MailDecision::Normal, std::nullopt, PrivacyLevel::S4MailBody);
  EXPECT_EQ(e.decision_reason, std::nullopt);
  EXPECT_EQ(e.processed_at, mail_event_at("2024-03-01T08:02:00Z"));
}

// The label comes from the tier unless the provider or the reason says that local rules did the
// work. The first row shows the precedence: provider "local" with tier Capable still gives
// "local_heuristic", not "capable". With neither a local sign nor a tier there is no label at all.
TEST(MailEventTier, EffectiveLabel) {
  struct TierCase {
    std::optional<std::string> provider;
    std::string reason;
    std::optional<ModelTier> tier_used;
    std::optional<std::string> expected;
  };
  // The reason is matched by case too: "used local fallback" without a provider gives the
  // heuristic label, while "Used Local Fallback" gives none. Rewording that text where reasons are
  // made would change the label without any type error.
  const TierCase cases[] = {
      {"local", "ok", ModelTier::Capable, "local_heuristic"},
      {"heuristic", "ok", std::nullopt, "local_heuristic"},
      {"offline", "ok", ModelTier::Fast, "local_heuristic"},
      {"local_heuristic", "ok", std::nullopt, "local_heuristic"},
      // Provider names are compared exactly; only the fallback text catches a capital L.
      {"Local", "ok", ModelTier::Fast, "fast"},
      {"Local", "model down; used local fallback rules", ModelTier::Fast, "local_heuristic"},
      {std::nullopt, "used local fallback", std::nullopt, "local_heuristic"},
      {std::nullopt, "Used Local Fallback", std::nullopt, std::nullopt},
      {"openai", "ok", ModelTier::Capable, "capable"},
      {"openai", "ok", ModelTier::Fast, "fast"},
      {std::nullopt, "ok", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    ClassificationOutcome outcome;
    outcome.provider = c.provider;
    outcome.reason = c.reason;
    outcome.tier_used = c.tier_used;
    EXPECT_EQ(effective_ai_tier_label(outcome), c.expected)
        << c.provider.value_or("-") << " / " << c.reason;
  }
}

TEST_F(MailEventClock, ApplyAiOutcomeOverwritesTheRouteAndKeepsABlankSummaryOut) {
  MailEvent e = MailEvent::create(sample_message());
  ClassificationOutcome degraded{.reason = "ok",
                                 .provider = "openai",
                                 .model = "small-model",
                                 .tier_used = ModelTier::Fast,
                                 .degraded_from_tier = ModelTier::Capable,
                                 .degrade_reason = "capable_unavailable"};
  clock_.advance_seconds(5);
  // Blankness decides only whether a summary is taken. One that has content is stored with its
  // outer spaces, unlike the fetched body text, which is trimmed.
  e.apply_ai_outcome("  kept as given  ", degraded);
  EXPECT_EQ(e.ai_summary, "  kept as given  ");
  EXPECT_EQ(e.ai_tier_used, "fast");
  EXPECT_EQ(e.ai_model_used, "small-model");
  EXPECT_EQ(e.ai_degraded_from_tier, "capable");
  EXPECT_EQ(e.ai_degrade_reason, "capable_unavailable");
  EXPECT_EQ(e.ai_processed_at, mail_event_at("2024-03-01T08:00:05Z"));
  EXPECT_EQ(e.updated_at, mail_event_at("2024-03-01T08:00:05Z"));

  // An outcome without tier, model or degradation clears them; a blank summary (U+3000 and
  // blanks) leaves the old one, but the outcome is still stamped.
  clock_.advance_seconds(5);
  // Only the reason is set, so provider, model, tier and both degradation members are absent.
  // Applying it after the degraded outcome shows that the route members are assigned as a group: a
  // model name left over from the earlier run would otherwise stand beside a newer
  // ai_processed_at.
  ClassificationOutcome bare;
  bare.reason = "ok";
  e.apply_ai_outcome(" \u3000 ", bare);
  EXPECT_EQ(e.ai_summary, "  kept as given  ");
  EXPECT_EQ(e.ai_tier_used, std::nullopt);
  EXPECT_EQ(e.ai_model_used, std::nullopt);
  EXPECT_EQ(e.ai_degraded_from_tier, std::nullopt);
  EXPECT_EQ(e.ai_degrade_reason, std::nullopt);
  // Ten seconds after creation, from two steps of five: the skipped summary does not skip the
  // stamp.
  EXPECT_EQ(e.ai_processed_at, mail_event_at("2024-03-01T08:00:10Z"));
}

TEST_F(MailEventClock, ApplyFetchedBody) {
  const MailAttachment pdf{"attachment_1", "a.pdf", "application/pdf", 10, "1"};
  const MailImage png{"img1", std::nullopt, "image/png", "AAAA"};
  // old_text and old_preview are what the event holds before the fetch, parts is what the fetch
  // brings, and the last three members are the state expected afterwards.
  struct BodyCase {
    std::string name;
    std::optional<std::string> old_text;
    std::optional<std::string> old_preview;
    MailBodyParts parts;
    std::optional<std::string> text;
    std::optional<std::string> html;
    std::optional<std::string> preview;
  };
  // The preview has an order of sources: the fetched preview text, then the old preview, then the
  // event's body text. Absent and blank differ: a preview text of "   " is present, folds to
  // nothing and gives the subject "Hello", whereas with no source at all the preview stays absent
  // and the subject is not used. In the first row the body keeps its inner U+3000, since only the
  // ends are trimmed, while the preview folds two blanks into one.
  const BodyCase cases[] = {
      {"text and html trimmed, preview from the preview text",
       std::nullopt,
       std::nullopt,
       {{png}, {pdf}, "\n  Hello\u3000there \n", "Hello  there", "  <p>x</p>\n", {"正文过长"}},
       "Hello\u3000there",
       "<p>x</p>",
       "Hello there"},
      {"blank text keeps the old text; preview text still wins",
       "old body",
       "old preview",
       {{}, {}, " \t\n", "fresh\npreview", std::nullopt, {}},
       "old body",
       std::nullopt,
       "fresh preview"},
      {"no preview text keeps the old preview",
       "old body",
       "old preview",
       {{}, {}, "  ", std::nullopt, std::nullopt, {}},
       "old body",
       std::nullopt,
       "old preview"},
      {"no preview at all: made from the cached text",
       "cached\n\nbody",
       std::nullopt,
       {{}, {}, std::nullopt, std::nullopt, std::nullopt, {}},
       "cached\n\nbody",
       std::nullopt,
       "cached body"},
      {"a blank preview text falls back to the subject",
       std::nullopt,
       std::nullopt,
       {{}, {}, std::nullopt, "   ", std::nullopt, {}},
       std::nullopt,
       std::nullopt,
       "Hello"},
      {"nothing at all: no preview",
       std::nullopt,
       std::nullopt,
       {{}, {}, std::nullopt, std::nullopt, std::nullopt, {}},
       std::nullopt,
       std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    MailEvent e = MailEvent::create(sample_message());
    e.body_text = c.old_text;
    e.body_preview = c.old_preview;
    // Filled before each fetch so that replacing can be told from appending. In the first case two
    // images become one, and in the later cases the lists must end up empty.
    e.body_images = {png, png};
    e.body_attachments = {pdf};
    e.body_notes = {"old note"};
    // create has just stamped updated_at with the current time, so the clock must move before the
    // fetch or the last check would hold without a new stamp. The clock is not set back between
    // cases, which is why the check compares with clock_.now() and not with a literal.
    clock_.advance_seconds(1);
    e.apply_fetched_body(c.parts);
    EXPECT_EQ(e.body_text, c.text) << c.name;
    EXPECT_EQ(e.body_html, c.html) << c.name;
    EXPECT_EQ(e.body_preview, c.preview) << c.name;
    // The lists are replaced, also by empty ones.
    EXPECT_EQ(e.body_images, c.parts.images) << c.name;
    EXPECT_EQ(e.body_attachments, c.parts.attachments) << c.name;
    EXPECT_EQ(e.body_notes, c.parts.notes) << c.name;
    EXPECT_EQ(e.updated_at, clock_.now()) << c.name;
  }
}

// Each event takes two roads back: through text, and through the JSON tree without any parsing of
// text. Both must give an equal event, so a member added to the writer but not to the reader is
// caught once full_event sets it.
TEST(MailEventJson, RoundTrips) {
  // Only the id is set, so the enum and time defaults must have a written form that the reader
  // accepts as well.
  MailEvent fresh;
  fresh.id = "e";
  const MailEvent events[] = {fresh, full_event()};
  for (const auto& e : events) {
    auto text = e.to_json();
    ASSERT_TRUE(text);
    auto back = MailEvent::from_json(*text);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, e) << *text;
    auto from_tree = from_json_value<MailEvent>(e.to_json_value());
    ASSERT_TRUE(from_tree) << from_tree.error().to_string();
    EXPECT_EQ(*from_tree, e);
  }
}

// The whole road of a fetched message on the real clock (nanosecond stamps): made into an event,
// given its body, decision and AI outcome, stored as text and read back equal.
TEST(MailEventJson, FetchedMessageReadsBackIdentical) {
  MailEvent e = MailEvent::create(sample_message());
  e.apply_fetched_body(MailBodyParts{
      .images = {{"img1", "a.png", "image/png", "iVBORw0KGgo="}},
      .attachments = {{"attachment_1", std::nullopt, "application/pdf", 12345, "2"}},
      .body_text = "  第一行\n\"quoted\" \\ tab\t ",
      .preview_text = "第一行 quoted",
      .body_html = "<p>第一行</p>",
      .notes = {"附件过多，另有 6 个未列出"},
  });
  e.set_decision(MailDecision::Important, "rule rule_1", PrivacyLevel::S4MailBody);
  e.apply_ai_outcome("需要回复", ClassificationOutcome{.reason = "ok",
                                                       .provider = "openai",
                                                       .model = "gpt-4o-mini",
                                                       .tier_used = ModelTier::Fast,
                                                       .degraded_from_tier = ModelTier::Capable,
                                                       .degrade_reason = "primary_unconfigured"});
  auto text = e.to_json();
  ASSERT_TRUE(text);
  auto back = MailEvent::from_json(*text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, e) << *text;
  EXPECT_EQ(back->ai_tier_used, "fast");
  EXPECT_EQ(back->ai_degraded_from_tier, "capable");
  // The body, the decision and the AI outcome must leave the header members alone; otherwise the
  // message rebuilt from the stored event would no longer equal the one that was fetched.
  EXPECT_EQ(IncomingMessage::from_event(*back), sample_message());
}

// The header half of a payload: the thirteen members that carry no default.
const std::string kHead =
    R"("id":"e1","mailbox_id":"mb1","message_uid":"42","message_id":null,"sender":"a@x",)"
    R"("subject":"s","received_at":"2024-03-01T08:00:00Z","privacy_level":"s3_mail_header",)"
    R"("decision":"pending","decision_reason":null,"processed_at":null,)"
    R"("created_at":"2024-03-01T08:00:00Z","updated_at":"2024-03-01T08:00:00Z")";
// The same thirteen values by position, in the order to_json writes them. Absent values need an
// explicit null here, because leaving one out would shift all that follow it. The brackets are
// left to the callers so that they can append or cut elements.
const std::string kHeadArray =
    R"("e1","mb1","42",null,"a@x","s","2024-03-01T08:00:00Z","s3_mail_header","pending",null,)"
    R"(null,"2024-03-01T08:00:00Z","2024-03-01T08:00:00Z")";

// Extra members must bring their own leading comma, as kHead ends without one; an empty string
// gives the bare header object.
std::string with_head(std::string_view members) { return "{" + kHead + std::string(members) + "}"; }

TEST(MailEventJson, HeaderOnlyReadsWithDefaults) {
  // The array stops after thirteen of 31 elements and still reads, since the remaining ones have
  // defaults. One element fewer is an error, as ReaderErrors shows with twelve.
  for (const std::string& text : {with_head(""), "[" + kHeadArray + "]"}) {
    auto e = MailEvent::from_json(text);
    ASSERT_TRUE(e) << e.error().to_string();
    EXPECT_EQ(e->message_id, std::nullopt);
    EXPECT_EQ(e->body_preview, std::nullopt);
    EXPECT_TRUE(e->body_images.empty());
    EXPECT_TRUE(e->body_attachments.empty());
    EXPECT_EQ(e->ai_summary, std::nullopt);
    EXPECT_TRUE(e->recipients_to.empty());
    EXPECT_TRUE(e->recipients_cc.empty());
    // Rows stored before AI failures were counted read as never failed.
    EXPECT_EQ(e->ai_failed_attempts, 0u);
    EXPECT_EQ(e->ai_retry_at, std::nullopt);
    EXPECT_EQ(e->ai_last_error, std::nullopt);
  }
  // The tier fields are free text, and enums also read in their one-key object form.
  auto e = MailEvent::from_json(
      "{" + kHead.substr(0, kHead.find(R"("decision")")) +
      R"("decision":{"normal":null},"decision_reason":null,"processed_at":null,)"
      R"("created_at":"2024-03-01T08:00:00Z","updated_at":"2024-03-01T08:00:00Z",)"
      R"("ai_tier_used":"turbo-9"})");
  // The head was cut at the name "decision" with its closing quote, so the search cannot stop at
  // decision_reason, and the rest was written anew. Appending a second decision to the full head
  // would have failed as a duplicate field.
  ASSERT_TRUE(e) << e.error().to_string();
  EXPECT_EQ(e->decision, MailDecision::Normal);
  EXPECT_EQ(e->ai_tier_used, "turbo-9");
}

// A reader error and where it is placed: just after the first occurrence of `where` in the
// one-line text, or at its end when `where` is empty.
struct ErrorCase {
  std::string text;
  // The message alone, without the position that placed() adds.
  std::string message;
  std::string where;
};

// Columns count bytes from 1, so the index just past a match is also the column of its last byte.
// For {"message_uid":42} with where "42", the match starts at index 15 and the column is 15 + 2 =
// 17. A non-empty where has to occur in the text, and its first occurrence has to be the intended
// one, which is why some rows carry extra quotes or commas.
std::string placed(const ErrorCase& c) {
  const size_t column = c.where.empty() ? c.text.size() : c.text.find(c.where) + c.where.size();
  return c.message + " at line 1 column " + std::to_string(column);
}

TEST(MailEventJson, ReaderErrors) {
  // Also leaves out message_id, decision_reason and processed_at. The error still names decision,
  // so absent optional members read as none, and of the required ones missing the first in member
  // order is reported, not created_at.
  const std::string without_decision_and_created =
      R"({"id":"e1","mailbox_id":"mb1","message_uid":"42","sender":"a@x","subject":"s",)"
      R"("received_at":"2024-03-01T08:00:00Z","privacy_level":"s3_mail_header",)"
      R"("updated_at":"2024-03-01T08:00:00Z"})";
  // Nine characters, "id":"e1", are cut from the head and put back under a capital name. Names
  // match by case, so "ID" is passed over as unknown and id counts as missing once the object
  // ends.
  const std::string capital_id = R"({"ID":"e1")" + kHead.substr(9) + "}";
  const std::string twelve = "[" + kHeadArray.substr(0, kHeadArray.rfind(',')) + "]";
  // Thirteen head values and eighteen more make the full 31, and "x" is one too many. The error
  // stands on the opening quote of that extra element, hence the expected place that ends in a
  // quote.
  const std::string thirty_two = "[" + kHeadArray +
                                 R"(,null,null,[],[],null,null,null,null,null,null,null,[],[],0,)"
                                 R"(null,null,[],[],"x"])";
  const std::string sequence = "invalid type: null, expected a sequence";

  // Several rows hold a single member and lack all the others. They still report the bad value and
  // not a missing field, because a value is checked as it is read, while missing members are known
  // only at the closing brace.
  const ErrorCase cases[] = {
      {"{}", "missing field `id`", ""},
      {without_decision_and_created, "missing field `decision`", ""},
      {capital_id, "missing field `id`", ""},
      {twelve, "invalid length 12, expected struct MailEvent with 31 elements", ""},
      {thirty_two, "trailing characters", R"(,0,null,null,[],[],")"},
      {"null", "invalid type: null, expected struct MailEvent", ""},
      {with_head(R"(,"body_images":null)"), sequence, R"("body_images":null)"},
      {with_head(R"(,"body_attachments":null)"), sequence, R"("body_attachments":null)"},
      {with_head(R"(,"recipients_to":null)"), sequence, R"("recipients_to":null)"},
      {with_head(R"(,"recipients_cc":null)"), sequence, R"("recipients_cc":null)"},
      {with_head(R"(,"id":"e2")"), "duplicate field `id`", R"(,"id")"},
      {R"({"message_uid":42})", "invalid type: integer `42`, expected a string", "42"},
      {R"({"received_at":null})",
       "invalid type: null, expected an RFC 3339 formatted date and time string", "null"},
      {R"({"processed_at":"2024-03-01"})", "premature end of input", R"("2024-03-01")"},
      {R"({"privacy_level":null})", "expected value", ":n"},
      {R"({"privacy_level":"s6_secret"})",
       "unknown variant `s6_secret`, expected one of `s0_settings`, `s1_rules`, `s2_memory`, "
       "`s3_mail_header`, `s4_mail_body`, `s5_attachment`, `c0_cloud_settings`, "
       "`c1_cloud_header`, `c2_cloud_body`, `c3_cloud_attachment`",
       R"("s6_secret")"},
      {R"({"decision":"Pending"})",
       "unknown variant `Pending`, expected one of `ignored`, `protected`, `important`, `normal`, "
       "`pending`",
       R"("Pending")"},
      // A failing attachment or image fails the whole event.
      {with_head(R"(,"body_attachments":[{"id":"a","mime_type":"m","size_bytes":1}])"),
       "missing field `part_path`", R"("size_bytes":1})"},
      {with_head(
           R"(,"body_attachments":[{"id":"a","mime_type":"m","size_bytes":-1,"part_path":"1"}])"),
       "invalid value: integer `-1`, expected u64", "-1"},
      {with_head(
           R"(,"body_attachments":[{"id":"a","mime_type":"m","size_bytes":1.0,"part_path":"1"}])"),
       "invalid type: floating point `1.0`, expected u64", "1.0"},
      {with_head(R"(,"body_attachments":[["a",null,"m",1]])"),
       "invalid length 4, expected struct MailAttachment with 5 elements", "1]"},
      {with_head(R"(,"body_attachments":[["a",null,"m",1,"1","x"]])"), "trailing characters",
       R"("1",")"},
      {with_head(R"(,"body_images":[["i1","a.png","image/png"]])"),
       "invalid length 3, expected struct MailImage with 4 elements", R"("image/png"])"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mail_event_read_error(c.text), placed(c)) << c.text;
  }
}

TEST(MailEventJson, NestedBodyRecordsRead) {
  // One list mixes the object form, with its name left out, and the array form, where the name has
  // a fixed second place. The unknown member "x" is passed over with everything nested in it, and
  // the largest uint64_t must arrive exactly.
  auto e = MailEvent::from_json(with_head(
      R"(,"body_attachments":[{"id":"a","mime_type":"m","size_bytes":18446744073709551615,)"
      R"("part_path":"1.0"},["b","b.txt","text/plain",0,"2"]],)"
      R"("body_images":[{"id":"i1","mime_type":"image/png","data_base64":"AAAA","x":{"y":[1]}}])"));
  ASSERT_TRUE(e) << e.error().to_string();
  const std::vector<MailAttachment> attachments = {
      {"a", std::nullopt, "m", std::numeric_limits<uint64_t>::max(), "1.0"},
      {"b", "b.txt", "text/plain", 0, "2"}};
  EXPECT_EQ(e->body_attachments, attachments);
  const std::vector<MailImage> images = {{"i1", std::nullopt, "image/png", "AAAA"}};
  EXPECT_EQ(e->body_images, images);
}

// The read for views that show no body passes over the three body members wherever they stand
// without looking into their texts, still refuses a value that does not end, and leaves alone
// the same names inside nested records.
TEST(MailEventJson, ReadWithoutBodiesLeavesOnlyTheBodiesOut) {
  const MailEvent full = full_event();
  // The preview, the notes and the attachment records are expected to survive; just the text, the
  // HTML and the images are dropped, so a view built on this read can still list attachments.
  MailEvent expected = full;
  expected.body_text.reset();
  expected.body_html.reset();
  expected.body_images.clear();
  auto text = full.to_json();
  ASSERT_TRUE(text);
  auto light = MailEvent::from_json_without_bodies(*text);
  ASSERT_TRUE(light) << light.error().to_string();
  EXPECT_EQ(*light, expected);

  // Bodies before the header members, values of any type, escaped quotes and backslashes, and
  // texts that only opening the mail refuses.
  const std::string odd = R"({"body_html":{"x":[1,"<p>"]},"body_text":"a\"b\\\\\"c\\",)" +
                          std::string("\"body_images\":\"zq\\x\xFF\",") + kHead + "}";
  // To find where body_text ends, backslashes have to be taken in pairs: the five before the
  // middle quote are two pairs and one that escapes it, so the string goes on, while the two
  // before the last quote are one pair, so it ends there. The image text holds an invalid escape
  // and a byte that is not UTF-8, neither of which may stop the skip.
  auto passed = MailEvent::from_json_without_bodies(odd);
  ASSERT_TRUE(passed) << passed.error().to_string();
  EXPECT_EQ(passed->id, "e1");
  EXPECT_EQ(passed->body_text, std::nullopt);
  EXPECT_EQ(passed->body_html, std::nullopt);
  // The full read refuses the same text, which shows that the success above comes from skipping
  // and not from a tolerant reader.
  EXPECT_FALSE(MailEvent::from_json(odd));

  // In the first text the backslash escapes the last quote, so the string swallows the closing
  // brace and the input ends inside it. In the second the skipped value lacks a colon: skipping
  // ignores what a value means but still follows its structure.
  const ErrorCase broken[] = {
      {with_head(R"(,"body_text":"zq\")"), "EOF while parsing a string", ""},
      {with_head(R"(,"body_images":[{"id" 1}])"), "expected `:`", R"([{"id" 1)"},
  };
  for (const auto& c : broken) {
    auto e = MailEvent::from_json_without_bodies(c.text);
    ASSERT_FALSE(e) << c.text;
    EXPECT_EQ(e.error().to_string(), placed(c)) << c.text;
  }

  // Skipping works on the event's own members only: nested attachments keep theirs.
  static constexpr std::string_view kNested[] = {"mime_type", "part_path"};
  auto nested = from_json_text_skipping<MailEvent>(*text, kNested);
  ASSERT_TRUE(nested) << nested.error().to_string();
  EXPECT_EQ(*nested, full);
}

// The double quotes belong to the expected text, because dump() gives the JSON string and not the
// bare name. Code that compares such a column has to include them.
TEST(MailEventJson, EnumColumnsHoldQuotedNames) {
  EXPECT_EQ(to_json_value(MailDecision::Pending).dump(), R"("pending")");
  EXPECT_EQ(to_json_value(PrivacyLevel::C0CloudSettings).dump(), R"("c0_cloud_settings")");
  EXPECT_EQ(to_json_value(BodyCachePolicy::StoreHeadersOnly).dump(), R"("store_headers_only")");
  EXPECT_EQ(to_json_value(AccessLevel::SanitizedSummary).dump(), R"("sanitized_summary")");
  EXPECT_EQ(to_json_value(Importance::Unknown).dump(), R"("unknown")");
}

TEST(MailPreview, PlainTextPreview) {
  // Each of these characters takes three bytes in UTF-8, so the text is 720 bytes long. A limit
  // counted in bytes would cut it, or even split a character.
  const std::string cjk_240 = [] {
    std::string s;
    for (int i = 0; i < 240; ++i) s += "字";
    return s;
  }();
  struct PreviewCase {
    std::string text;
    std::string fallback;
    std::optional<std::string> expected;
  };
  // The limit is 240 characters after white space is folded, and the dots come on top of it. The
  // 239 letters, two blanks and "bc" fold to 242 characters; the first 240 end in the blank, which
  // is kept, giving " ...". Exactly 240 characters stay whole. The fallback is folded like the
  // text, and is used only when the text has nothing but white space, U+00A0 included.
  const PreviewCase cases[] = {
      {"  Hello\r\n\t world \u3000 again ", "subject", "Hello world again"},
      {cjk_240, "subject", cjk_240},
      {cjk_240 + "多", "subject", cjk_240 + "..."},
      {std::string(239, 'a') + "  bc", "s", std::string(239, 'a') + " ..."},
      {" \n\u00a0", "  Re:\tHello  ", "Re: Hello"},
      // Bytes that are no UTF-8 stay as they are and are not white space.
      {"a\xFF\xC0\xA0\u2028 b", "s", "a\xFF\xC0\xA0 b"},
      {"", " ", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(body_preview(c.text, c.fallback), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace tandrel
