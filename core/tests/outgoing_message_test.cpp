// Outgoing messages: the constructor from a draft, the stored JSON form, and the reader of the
// message and its attachments with their defaults.
#include "core/records/outgoing_message.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace tandrel {
namespace {

// The result is dereferenced unchecked, so pass only valid literals.
UtcTime outgoing_message_at(std::string_view text) { return *parse_rfc3339(text); }

// Returns "ok" on success, so a row whose text is unexpectedly accepted fails with a readable
// difference.
template <class T>
std::string outgoing_message_read_error(std::string_view text) {
  auto v = T::from_json(text);
  return v ? "ok" : v.error().to_string();
}

// For errors found at the closing bracket. Columns count from 1, so the last character's column
// equals the size of the text. The size is in bytes, and the texts used with it are plain ASCII.
std::string outgoing_message_at_end(std::string message, std::string_view text) {
  return message + " at line 1 column " + std::to_string(text.size());
}

struct OutgoingMessageCase {
  std::string text;
  std::string expected;
};

// The optional members are left unset, so tests can see how they are stored. The attachment is an
// empty file: size 0 and empty data are valid and must not be dropped.
OutgoingDraft sample_draft() {
  OutgoingDraft d;
  d.mailbox_id = "mailbox_1";
  d.source_event_id = "event_1";
  d.subject = "Re: 预算";
  d.body_text = "好的\n";
  d.recipients_to = {"a@x.org"};
  d.recipients_cc = {"b@x.org", "c@x.org"};
  d.references = {"<m1@x.org>"};
  d.attachments = {{"att1", "empty.txt", "text/plain", 0, ""}};
  return d;
}

TEST(OutgoingMessageRecord, CreateFromDraft) {
  // The scope makes this clock the current one until the test ends. `create` then stamps a known
  // time, and both stamps can be compared exactly.
  ManualClock clock(outgoing_message_at("2024-03-01T08:00:00Z"));
  ScopedClock scope(clock);
  OutgoingMessage m = OutgoingMessage::create(sample_draft());
  EXPECT_TRUE(m.id.starts_with("outgoing_")) << m.id;
  // The prefix has 9 characters and the generated part 32.
  EXPECT_EQ(m.id.size(), 9u + 32u);
  EXPECT_EQ(m.status, OutgoingStatus::Draft);
  EXPECT_EQ(m.retry_count, 0u);
  EXPECT_EQ(m.sent_archive_status, SentArchiveStatus::NotAttempted);
  EXPECT_EQ(m.created_at, clock.now());
  EXPECT_EQ(m.updated_at, clock.now());

  // The generated id differs from run to run, so it is replaced before the whole text is compared.
  m.id = "outgoing_1";
  auto text = m.to_json();
  ASSERT_TRUE(text);
  // The stored form has a fixed member order, writes unset optionals as null instead of leaving
  // them out, and keeps non-ASCII text unescaped. Comparing the full text makes a renamed, moved
  // or dropped member fail here.
  EXPECT_EQ(*text,
            R"({"id":"outgoing_1","mailbox_id":"mailbox_1","source_event_id":"event_1",)"
            R"("source_run_id":null,"source_assignment_id":null,"subject":"Re: 预算",)"
            R"("body_text":"好的\n","body_html":null,"recipients_to":["a@x.org"],)"
            R"("recipients_cc":["b@x.org","c@x.org"],"recipients_bcc":[],"in_reply_to":null,)"
            R"("references":["<m1@x.org>"],"language":null,"attachments":[{"id":"att1",)"
            R"("filename":"empty.txt","content_type":"text/plain","size_bytes":0,)"
            R"("data_base64":""}],"status":"draft","last_error":null,"retry_count":0,)"
            R"("created_at":"2024-03-01T08:00:00Z","updated_at":"2024-03-01T08:00:00Z",)"
            R"("sent_at":null,"sent_archive_status":"not_attempted","sent_archive_mailbox":null,)"
            R"("sent_archive_error":null,"sent_archived_at":null})");

  // A draft that carries an id keeps it exactly, whatever its form.
  OutgoingDraft with_id = sample_draft();
  with_id.id = " not an id ";
  EXPECT_EQ(OutgoingMessage::create(with_id).id, " not an id ");
  EXPECT_EQ(to_json_value(OutgoingStatus::Sending).dump(), R"("sending")");
}

TEST(OutgoingMessageJson, RoundTrips) {
  ManualClock clock(outgoing_message_at("2024-03-01T08:00:00Z"));
  ScopedClock scope(clock);
  // Each optional member gets a value here, and the plain sample further down covers the unset
  // ones, so the round trip sees both states.
  OutgoingDraft d = sample_draft();
  d.id = "outgoing_full";
  d.source_run_id = "run_1";
  d.source_assignment_id = "assignment_1";
  d.body_html = "<p>好的</p>";
  d.recipients_bcc = {"d@x.org"};
  d.in_reply_to = "<m1@x.org>";
  d.language = "zh-CN";
  // The largest 64-bit size must come back exactly. Passed through a double it would become 2^64.
  d.attachments.push_back({"att2", "big.bin", "application/octet-stream",
                           std::numeric_limits<uint64_t>::max(), "AA=="});
  OutgoingMessage sent = OutgoingMessage::create(d);
  sent.status = OutgoingStatus::Sent;
  sent.last_error = "535 auth failed";
  sent.retry_count = std::numeric_limits<uint32_t>::max();
  // The half second checks that fractions survive writing and reading.
  sent.sent_at = outgoing_message_at("2024-03-01T08:05:00.5Z");
  sent.sent_archive_status = SentArchiveStatus::Archived;
  sent.sent_archive_mailbox = "已发送";
  sent.sent_archive_error = "none";
  sent.sent_archived_at = outgoing_message_at("2024-03-01T08:05:01Z");
  // This second message takes the failure values of both enums, which the sent one does not use.
  OutgoingMessage failed = OutgoingMessage::create(sample_draft());
  failed.status = OutgoingStatus::Failed;
  failed.sent_archive_status = SentArchiveStatus::Failed;
  for (const OutgoingMessage& m : {OutgoingMessage::create(sample_draft()), sent, failed}) {
    auto back = OutgoingMessage::from_json(*m.to_json());
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, m);
  }
}

// The eight members without a default, in order, as object members and as array elements.
const std::string kOutgoingMessageRequired =
    R"("id":"o","mailbox_id":"mb","subject":"","body_text":"","recipients_to":[],)"
    R"("status":"draft","created_at":"2024-03-01T08:00:00Z","updated_at":"2024-03-01T08:00:00Z")";

// `extra` must be empty or begin with a comma, because it is appended straight after the last
// required member.
std::string message_with(std::string_view extra) {
  return "{" + kOutgoingMessageRequired + std::string(extra) + "}";
}

// Elements 0 to 19 of the array form: the required ones given, the others null or empty.
const std::string kArray20 =
    R"("o","mb",null,null,null,"s","b",null,[],[],[],null,[],null,[],"draft",null,0,)"
    R"("2024-03-01T08:00:00Z","2024-03-01T08:00:00Z")";

TEST(OutgoingMessageJson, DefaultsWhenLeftOut) {
  // An array may stop after `updated_at`, its twentieth element. The five members after that can
  // all be absent: four are optional and `sent_archive_status` has a default. Both forms must end
  // in the same defaults.
  for (const std::string& text : {message_with(""), "[" + kArray20 + "]"}) {
    auto m = OutgoingMessage::from_json(text);
    ASSERT_TRUE(m) << text << ": " << m.error().to_string();
    EXPECT_TRUE(m->recipients_cc.empty());
    EXPECT_TRUE(m->recipients_bcc.empty());
    EXPECT_TRUE(m->references.empty());
    EXPECT_TRUE(m->attachments.empty());
    EXPECT_EQ(m->retry_count, 0u);
    EXPECT_EQ(m->sent_archive_status, SentArchiveStatus::NotAttempted);
    EXPECT_EQ(m->source_assignment_id, std::nullopt);
    EXPECT_EQ(m->language, std::nullopt);
    EXPECT_EQ(m->in_reply_to, std::nullopt);
    EXPECT_EQ(m->sent_at, std::nullopt);
    EXPECT_EQ(m->sent_archived_at, std::nullopt);
  }
  // Enums in their one-key object form; unknown members skipped whole, also in attachments.
  auto m = OutgoingMessage::from_json(
      R"({"id":"o","mailbox_id":"mb","subject":"","body_text":"","recipients_to":[],)"
      R"("status":{"sent":null},"x":{"y":[1,{"z":null}]},"created_at":"2024-03-01T08:00:00Z",)"
      R"("updated_at":"2024-03-01T08:00:00Z",)"
      R"("attachments":[["a","f","text/plain",4294967296,"AA=="],)"
      R"({"id":"b","filename":"g","content_type":"c","size_bytes":1,"data_base64":"","q":[{}]}]})");
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->status, OutgoingStatus::Sent);
  // The first attachment was given as an array, the second as an object with an unknown member.
  // 4294967296 is 2^32, one more than 32 bits can hold, so the size must be read as 64 bits.
  const std::vector<OutgoingAttachment> attachments = {{"a", "f", "text/plain", 4294967296, "AA=="},
                                                       {"b", "g", "c", 1, ""}};
  EXPECT_EQ(m->attachments, attachments);
}

TEST(OutgoingMessageJson, ReaderErrors) {
  // Both `status` and `created_at` are absent. The error names the one that comes first in the
  // member order.
  const std::string no_status_no_created =
      R"({"id":"o","mailbox_id":"mb","subject":"","body_text":"","recipients_to":[],)"
      R"("updated_at":"2024-03-01T08:00:00Z"})";
  // The reported length is the index where reading had to stop, not the number of elements given.
  // After two elements, indexes 2 to 4 are optional and count as absent; index 5, `subject`, is
  // required, so the error says 5.
  const std::string two = R"(["o","mb"])";
  // The cut leaves the elements up to "draft". Index 16, `last_error`, is optional and index 17,
  // `retry_count`, has a default, so reading stops at 18, `created_at`.
  const std::string sixteen = "[" + kArray20.substr(0, kArray20.find(",null,0,")) + "]";
  // 25 elements are complete, so the surplus one counts as trailing characters. The text ends in
  // `"x"]`, and the opening quote of that element sits three characters before the end.
  const std::string twenty_six = "[" + kArray20 + R"(,null,"not_attempted",null,null,null,"x"])";
  // The error is placed at the closing brace of the attachment. The list's bracket and the
  // message's brace follow it, which is why the expected column is measured on the text without
  // its last two characters.
  const std::string without_size = message_with(
      R"(,"attachments":[{"id":"a","filename":"f","content_type":"t","data_base64":""}])");
  // Nothing in an attachment is optional, so here the reported length does equal the number of
  // elements given.
  const std::string short_attachment = R"({"attachments":[["a","f","t",1]]})";
  // The first bad value ends the read, so most rows can leave out the other required members. Null
  // is not the same as leaving a member out: `retry_count` and `recipients_cc` have defaults, yet
  // null is an error for them. A wrong type such as a null `subject` is reported at the value's
  // last character, a null enum at its first. A repeated member is refused even if its earlier
  // value was null.
  const OutgoingMessageCase cases[] = {
      {"{}", "missing field `id` at line 1 column 2"},
      {no_status_no_created,
       outgoing_message_at_end("missing field `status`", no_status_no_created)},
      {two, outgoing_message_at_end(
                "invalid length 5, expected struct OutgoingMessage with 25 elements", two)},
      {sixteen,
       outgoing_message_at_end(
           "invalid length 18, expected struct OutgoingMessage with 25 elements", sixteen)},
      {twenty_six, "trailing characters at line 1 column " + std::to_string(twenty_six.size() - 3)},
      {R"({"recipients_cc":null})", "invalid type: null, expected a sequence at line 1 column 21"},
      {R"({"attachments":null})", "invalid type: null, expected a sequence at line 1 column 19"},
      {R"({"subject":null})", "invalid type: null, expected a string at line 1 column 15"},
      {R"({"created_at":null})",
       "invalid type: null, expected an RFC 3339 formatted date and time string at line 1 "
       "column 18"},
      {R"({"retry_count":null})", "invalid type: null, expected u32 at line 1 column 19"},
      {R"({"retry_count":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 17"},
      {R"({"retry_count":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 25"},
      {R"({"retry_count":1.5})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 18"},
      {R"({"status":null})", "expected value at line 1 column 11"},
      {R"({"sent_archive_status":null})", "expected value at line 1 column 24"},
      {R"({"status":"queued"})",
       "unknown variant `queued`, expected one of `draft`, `sending`, `sent`, `failed` at line 1 "
       "column 18"},
      {R"({"in_reply_to":null,"in_reply_to":"<m@x>"})",
       "duplicate field `in_reply_to` at line 1 column 33"},
      {R"({"sent_at":"2024-13-01T00:00:00Z"})", "input is out of range at line 1 column 33"},
      {short_attachment,
       "invalid length 4, expected struct OutgoingAttachment with 5 elements at "
       "line 1 column 31"},
      {R"({"attachments":[["a","f","t",1,"",2]]})", "trailing characters at line 1 column 35"},
      {without_size, outgoing_message_at_end("missing field `size_bytes`",
                                             without_size.substr(0, without_size.size() - 2))},
      {R"({"attachments":[{"id":"a","filename":"f","content_type":"t","size_bytes":-1}]})",
       "invalid value: integer `-1`, expected u64 at line 1 column 75"},
      {"[]",
       "invalid length 0, expected struct OutgoingMessage with 25 elements at line 1 column 2"},
      {"true", "invalid type: boolean `true`, expected struct OutgoingMessage at line 1 column 4"},
  };
  for (const auto& c : cases) {
    // The text is printed on failure because the rows have no names.
    EXPECT_EQ(outgoing_message_read_error<OutgoingMessage>(c.text), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace tandrel
