// The front end's input records read from parsed JSON values, as the command layer reads them:
// the object form (keys matched exactly, unknown keys skipped unread, members read in byte order
// so the first wrong member by name is the one reported, then the first missing required key),
// the array form (defaulted trailing fields, invalid length at the first field the array does
// not reach, too many elements), and the value kinds with their exact failure texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/chat/chat_planning.h"
#include "app/mail/mail_dtos.h"
#include "app/settings/settings_dto.h"
#include "app/wire/core_views.h"
#include "app/wire/memory_views.h"
#include "app/wire/rule_views.h"
#include "core/json/json.h"

namespace tandrel {
namespace {

// A text that does not parse fails the test but does not stop it. The caller gets a default
// JsonValue instead, so a mistyped row shows up as its own failure with the text printed, and the
// rows after it still run.
JsonValue input_records_value_of(std::string_view text) {
  auto v = parse_json_value(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : JsonValue();
}

// "ok", or the reader's failure text.
template <class T>
std::string input_records_read(std::string_view json) {
  // Parsing and reading are separate steps: the text first becomes a JsonValue, and the record is
  // built from that value. A failure text therefore describes the parsed value, not its spelling,
  // which is why 9.93e2 is reported as `993.0`.
  auto r = from_json_value<T>(input_records_value_of(json));
  return r ? "ok" : r.error().to_string();
}

// For input that must be accepted. On failure it records the JSON and the reader's error and
// returns T{}, so T has to be default constructible and the field checks after the call still run.
// Two failed reads would compare equal as T{}, but each has already failed the test here.
template <class T>
T input_records_read_ok(std::string_view json) {
  auto r = from_json_value<T>(input_records_value_of(json));
  EXPECT_TRUE(r) << json << ": " << (r ? "" : r.error().to_string());
  return r ? *r : T{};
}

// One input and its exact outcome: "ok" or the whole failure text. The members own their strings
// because many rows are built from temporaries, such as the result of draft().
struct Row {
  std::string json;
  std::string expected;
};

// T cannot be deduced from the rows, so each call names it. EXPECT_EQ lets the loop go on after a
// mismatch, and the streamed JSON tells which row failed.
template <class T>
void expect_rows(const std::vector<Row>& rows) {
  for (const Row& row : rows) EXPECT_EQ(input_records_read<T>(row.json), row.expected) << row.json;
}

// Left without its closing brace on purpose, so that draft() can append members before closing the
// object. It is not valid JSON by itself.
constexpr std::string_view kDraft = R"({"provider":"imap","email":"me@example.com",)"
                                    R"("authType":"password")";

// A mailbox draft with `extra` members after the three required ones.
std::string draft(std::string_view extra = "") {
  // `extra` is pasted in as raw JSON and must bring its own leading comma: `,"imapPort":0` gives
  // `..."authType":"password","imapPort":0}`. An empty `extra` gives the smallest object the
  // reader accepts.
  return std::string(kDraft) + std::string(extra) + "}";
}

TEST(InputRecords, MailboxDraftObjectForm) {
  // The email is an empty string and still passes: a required key has to be present with the right
  // type, but its content is not judged by the reader.
  const MailboxDraftDto minimal = input_records_read_ok<MailboxDraftDto>(
      R"({"provider":"imap","email":"","authType":"password","display_name":"Li","Email":"x"})");
  EXPECT_EQ(minimal.email, "");
  EXPECT_FALSE(minimal.display_name);  // display_name and Email are other keys
  EXPECT_FALSE(minimal.imap_host);
  EXPECT_FALSE(minimal.imap_port);
  EXPECT_FALSE(minimal.credential_ref);
  // These two fields are plain strings with a default, unlike the optional ones around them.
  // Leaving the key out gives the default, but an explicit null is an error, as the smtpSecurity
  // and bodyCachePolicy rows below show.
  EXPECT_EQ(minimal.body_cache_policy, "store_full");
  EXPECT_EQ(minimal.smtp_security, "start_tls");
  EXPECT_FALSE(minimal.smtp_host);
  EXPECT_FALSE(minimal.smtp_port);
  EXPECT_FALSE(minimal.smtp_credential);

  // For an optional member, null and an absent key must give equal records.
  EXPECT_EQ(input_records_read_ok<MailboxDraftDto>(draft(R"(,"imapPort":null,"smtpHost":null)")),
            input_records_read_ok<MailboxDraftDto>(draft()));
  // Both ends of the u16 range are accepted, including 0. The rows below go one step past each
  // end, with -1 and 65536.
  EXPECT_EQ(input_records_read_ok<MailboxDraftDto>(draft(R"(,"imapPort":0)")).imap_port, 0);
  EXPECT_EQ(input_records_read_ok<MailboxDraftDto>(draft(R"(,"imapPort":65535)")).imap_port, 65535);
  // Texts are kept as sent, whatever the provider or the spaces.
  EXPECT_EQ(
      input_records_read_ok<MailboxDraftDto>(R"({"provider":" yahoo ","email":"a","authType":"x"})")
          .provider,
      " yahoo ");

  // Missing keys are reported in the record's field order, not in byte order: `{}` names provider,
  // although authType sorts first. The number rows separate two failures: a number written with a
  // fraction or exponent is an invalid type even when it is whole, as 993.0 is, while an integer
  // outside the range is an invalid value.
  expect_rows<MailboxDraftDto>({
      {"{}", "missing field `provider`"},
      {R"({"provider":"imap"})", "missing field `email`"},
      {R"({"provider":"imap","email":"a"})", "missing field `authType`"},
      {"null", "invalid type: null, expected struct MailboxDraftDto"},
      {R"("imap")", "invalid type: string \"imap\", expected struct MailboxDraftDto"},
      {"5", "invalid type: integer `5`, expected struct MailboxDraftDto"},
      {"true", "invalid type: boolean `true`, expected struct MailboxDraftDto"},
      {draft(R"(,"imapPort":993.0)"), "invalid type: floating point `993.0`, expected u16"},
      {draft(R"(,"imapPort":9.93e2)"), "invalid type: floating point `993.0`, expected u16"},
      {draft(R"(,"imapPort":70000)"), "invalid value: integer `70000`, expected u16"},
      {draft(R"(,"imapPort":65536)"), "invalid value: integer `65536`, expected u16"},
      {draft(R"(,"imapPort":-1)"), "invalid value: integer `-1`, expected u16"},
      {draft(R"(,"imapPort":"993")"), "invalid type: string \"993\", expected u16"},
      {draft(R"(,"smtpPort":[465])"), "invalid type: sequence, expected u16"},
      {draft(R"(,"smtpSecurity":null)"), "invalid type: null, expected a string"},
      {draft(R"(,"bodyCachePolicy":null)"), "invalid type: null, expected a string"},
      {draft(R"(,"displayName":{"a":1})"), "invalid type: map, expected a string"},
      // Quotes, backslashes and control characters are escaped in the description of a string.
      {draft(R"(,"imapPort":"9\"9\\3\n")"),
       "invalid type: string \"9\\\"9\\\\3\\n\", expected u16"},
      // An unknown key is skipped whatever its value.
      {draft(R"(,"color":{"nested":[1,{"x":null}]},"imap_port":"no")"), "ok"},
  });
}

TEST(InputRecords, FirstWrongMemberByNameBeforeAnyMissingKey) {
  // A wrong member hides a missing one. `{"provider":1}` lacks both email and authType, yet the
  // failure is about the integer 1, because the missing keys are only looked for once the members
  // present have been read without error.
  expect_rows<MailboxDraftDto>({
      // authType sorts before email and provider, whatever the order in the text.
      {R"({"email":5,"authType":true})", "invalid type: boolean `true`, expected a string"},
      {R"({"provider":1,"authType":[]})", "invalid type: sequence, expected a string"},
      {R"({"provider":1})", "invalid type: integer `1`, expected a string"},
      // imapHost sorts before imapPort, and both before provider.
      {R"({"provider":2,"imapPort":1.5,"imapHost":false})",
       "invalid type: boolean `false`, expected a string"},
  });
  // The update record also requires an id. A null id counts as present with the wrong type, so it
  // does not give the missing-field text. In the last row smtpPort sorts after every other key, so
  // its range error can surface only because authType, email, id and provider were read first and
  // were fine.
  expect_rows<MailboxUpdateDto>({
      {R"({"provider":"imap","email":"a","authType":"p"})", "missing field `id`"},
      {R"({"id":null,"provider":"imap","email":"a","authType":"p"})",
       "invalid type: null, expected a string"},
      {R"({"provider":"imap","email":"a","authType":"p","id":"m1","smtpPort":70000})",
       "invalid value: integer `70000`, expected u16"},
  });
}

TEST(InputRecords, MailboxArrayForm) {
  // Seven elements are the shortest array accepted. Positions 0 to 6 run from provider to
  // credentialRef, with authType at 5, and the five fields after them fall back to their defaults.
  const auto seven =
      input_records_read_ok<MailboxDraftDto>(R"(["imap","a@b.c",null,null,null,"password",null])");
  EXPECT_EQ(seven.auth_type, "password");
  EXPECT_EQ(seven.body_cache_policy, "store_full");
  EXPECT_EQ(seven.smtp_security, "start_tls");
  const auto twelve = input_records_read_ok<MailboxDraftDto>(
      R"(["imap","a@b.c","Li","imap.b.c",993,"password","pw","store_headers_only","smtp.b.c",465,)"
      R"("tls","spw"])");
  EXPECT_EQ(twelve.smtp_port, 465);
  EXPECT_EQ(twelve.smtp_credential, "spw");
  // The array may also stop in the middle of the defaulted fields: smtpHost at position 8 is taken
  // from it, while smtpSecurity at position 10 still gets `start_tls`.
  const auto nine = input_records_read_ok<MailboxDraftDto>(
      R"(["imap","a@b.c",null,null,null,"password",null,"store_full","smtp.b.c"])");
  EXPECT_EQ(nine.smtp_host, "smtp.b.c");
  EXPECT_EQ(nine.smtp_security, "start_tls");

  // The number in a too-short failure is the position of the first field that needed an element.
  // Three elements fill positions 0 to 2, so imapHost at 3 gives `invalid length 3`, although the
  // object form lets that key be left out. For a too-long array the number is its full element
  // count, 13 against 12 fields.
  expect_rows<MailboxDraftDto>({
      {"[]", "invalid length 0, expected struct MailboxDraftDto with 12 elements"},
      {R"(["imap","a@b.c","x"])",
       "invalid length 3, expected struct MailboxDraftDto with 12 elements"},
      // credentialRef is optional but not defaulted: its element is needed.
      {R"(["imap","a@b.c",null,null,null,"password"])",
       "invalid length 6, expected struct MailboxDraftDto with 12 elements"},
      {R"(["imap","a@b.c",null,null,null,"password",null,"f",null,null,"tls",null,1])",
       "invalid length 13, expected fewer elements in array"},
      // A bad element is reported before the length.
      {R"(["imap","a@b.c",null,null,993.0,"password",null,"f",null,null,"tls",null,1])",
       "invalid type: floating point `993.0`, expected u16"},
  });
  // The id comes first here and moves every other field up by one. The shortest accepted array
  // therefore has 8 elements, the longest 13, and one without credentialRef fails at length 7
  // where the draft record fails at 6.
  expect_rows<MailboxUpdateDto>({
      {R"(["m1","imap","a@b.c",null,null,null,"password",null])", "ok"},
      {R"(["m1","imap","a@b.c",null,null,null,"password"])",
       "invalid length 7, expected struct MailboxUpdateDto with 13 elements"},
      {R"(["m1","imap","a@b.c",null,null,null,"p",null,"f",null,null,"tls",null,1])",
       "invalid length 14, expected fewer elements in array"},
  });
}

TEST(InputRecords, MemoryDraft) {
  const MemoryDraftDto note =
      input_records_read_ok<MemoryDraftDto>(R"({"kind":"todo","title":""})");
  // The empty title is kept as an empty string, and the two optional fields end up without a
  // value.
  EXPECT_EQ(note, (MemoryDraftDto{"todo", "", std::nullopt, std::nullopt}));
  EXPECT_EQ(input_records_read_ok<MemoryDraftDto>(R"({"kind":"todo","title":"","detail":null})"),
            note);
  EXPECT_EQ(input_records_read_ok<MemoryDraftDto>(R"(["preference","x",null,null])").kind,
            "preference");
  // In the row where both title and detail are wrong, detail is reported because it sorts first,
  // though it comes last in the text. The array rows show that optional does not mean defaulted:
  // an object may leave out detail and due, but an array must give all four elements, with null
  // for an absent one.
  expect_rows<MemoryDraftDto>({
      {"{}", "missing field `kind`"},
      {R"({"kind":"todo"})", "missing field `title`"},
      {R"({"kind":"todo","note":"x"})", "missing field `title`"},
      {R"({"kind":"todo","title":"x","due":5})", "invalid type: integer `5`, expected a string"},
      {R"({"kind":"todo","title":null})", "invalid type: null, expected a string"},
      {R"({"kind":"todo","title":2,"detail":1})", "invalid type: integer `1`, expected a string"},
      {R"(["todo","x"])", "invalid length 2, expected struct MemoryDraftDto with 4 elements"},
      {R"(["todo","x",null,null,null])", "invalid length 5, expected fewer elements in array"},
  });
}

// One attachment in object form, spliced below into an attachments list as an element. Its closing
// brace is included, unlike the draft prefix above.
constexpr std::string_view kAttachment =
    R"({"id":"att_1","filename":"a.pdf","contentType":"application/pdf","sizeBytes":3,)"
    R"("dataBase64":"YWJj"})";

TEST(InputRecords, OutgoingDraftAndAttachments) {
  // recipientsTo must be given but may be empty. The other lists, recipientsCc, references and
  // attachments, become empty when their keys are absent.
  const auto minimal = input_records_read_ok<OutgoingDraftInputDto>(
      R"({"mailboxId":"m1","subject":"s","bodyText":"b","recipientsTo":[]})");
  EXPECT_FALSE(minimal.id);
  EXPECT_FALSE(minimal.source_event_id);
  EXPECT_FALSE(minimal.body_html);
  EXPECT_FALSE(minimal.in_reply_to);
  EXPECT_FALSE(minimal.language);
  EXPECT_TRUE(minimal.recipients_to.empty());
  EXPECT_TRUE(minimal.recipients_cc.empty());
  EXPECT_TRUE(minimal.references.empty());
  EXPECT_TRUE(minimal.attachments.empty());
  EXPECT_EQ(input_records_read_ok<OutgoingDraftInputDto>(
                R"({"mailboxId":"m1","subject":"s","bodyText":"b",)"
                R"("recipientsTo":[],"bodyHtml":null,"id":null})"),
            minimal);
  // An empty bodyHtml stays a present, empty string. Only null or an absent key leaves the field
  // without a value, so the two cases must not be merged.
  EXPECT_EQ(input_records_read_ok<OutgoingDraftInputDto>(
                R"({"mailboxId":"m1","subject":"s","bodyText":"b",)"
                R"("recipientsTo":["a","a",""],"bodyHtml":""})")
                .body_html,
            "");

  // The list mixes both forms, an object first and a five-element array second. Each element picks
  // its form by itself, so a list need not be uniform.
  const std::string with_attachments = R"({"mailboxId":"m1","subject":"s","bodyText":"b",)"
                                       R"("recipientsTo":["a"],"attachments":[)" +
                                       std::string(kAttachment) +
                                       R"(,["att_2","b.txt","text/plain",0,""]]})";
  const auto attached = input_records_read_ok<OutgoingDraftInputDto>(with_attachments);
  ASSERT_EQ(attached.attachments.size(), 2u);
  EXPECT_EQ(attached.attachments[0],
            (OutgoingAttachmentDto{"att_1", "a.pdf", "application/pdf", 3, "YWJj"}));
  EXPECT_EQ(attached.attachments[1].size_bytes, 0u);

  // The base is again an object without its closing brace. `with` can also repeat a key the base
  // already has: adding `,"subject":null` after `"subject":"s"` must fail on the null, so the
  // later value may not be ignored.
  const std::string base = R"({"mailboxId":"m1","subject":"s","bodyText":"b","recipientsTo":["a"])";
  auto with = [&](std::string_view extra) { return base + std::string(extra) + "}"; };
  // `size` is raw JSON text, not a number, so a row can put a fraction, a negative number or a
  // quoted string in sizeBytes. 18446744073709551615 is the largest u64 and must pass.
  auto attachment = [&](std::string_view size) {
    return with(R"(,"attachments":[{"id":"a","filename":"f","contentType":"t","sizeBytes":)" +
                std::string(size) + R"(,"dataBase64":""}])");
  };
  // An error inside an attachment comes out unchanged, with no hint of the element it came from.
  // In the array rows `[null,"m1"]` has two elements, but positions 2 to 4 are defaulted, so the
  // first one missed is subject at 5. With seven elements position 7 is defaulted and recipientsTo
  // at 8 is missed, so seven and eight elements give the same `invalid length 8`.
  expect_rows<OutgoingDraftInputDto>({
      {"{}", "missing field `mailboxId`"},
      {R"({"mailbox_id":"m1","subject":"s","bodyText":"b","recipientsTo":[]})",
       "missing field `mailboxId`"},
      {R"({"mailboxId":"m1","subject":"s","bodyText":"b"})", "missing field `recipientsTo`"},
      {R"({"subject":7})", "invalid type: integer `7`, expected a string"},
      {with(R"(,"recipientsCc":null)"), "invalid type: null, expected a sequence"},
      {with(R"(,"subject":null)"), "invalid type: null, expected a string"},
      {R"({"mailboxId":"m1","subject":"s","bodyText":"b","recipientsTo":["a",5]})",
       "invalid type: integer `5`, expected a string"},
      {R"({"mailboxId":"m1","subject":"s","bodyText":"b","recipientsTo":"a"})",
       "invalid type: string \"a\", expected a sequence"},
      {attachment("1.5"), "invalid type: floating point `1.5`, expected u64"},
      {attachment("-1"), "invalid value: integer `-1`, expected u64"},
      {attachment("18446744073709551615"), "ok"},
      {attachment(R"("3")"), "invalid type: string \"3\", expected u64"},
      {with(R"(,"attachments":[5])"),
       "invalid type: integer `5`, expected struct OutgoingAttachmentDto"},
      {with(R"(,"attachments":[{"id":"a","filename":"f","contentType":"t","sizeBytes":1}])"),
       "missing field `dataBase64`"},
      {with(R"(,"attachments":[{}])"), "missing field `id`"},
      {with(R"(,"attachments":[["a","f","t",1]])"),
       "invalid length 4, expected struct OutgoingAttachmentDto with 5 elements"},
      // The array form: positions 2 to 4 and 7 are defaulted, so the first missing required
      // position can lie past the end of the array.
      {R"([null])", "invalid length 1, expected struct OutgoingDraftInputDto with 15 elements"},
      {R"([null,"m1"])",
       "invalid length 5, expected struct OutgoingDraftInputDto with 15 elements"},
      {R"([null,"m1",null,null,null,"s"])",
       "invalid length 6, expected struct OutgoingDraftInputDto with 15 elements"},
      {R"([null,"m1",null,null,null,"s","b"])",
       "invalid length 8, expected struct OutgoingDraftInputDto with 15 elements"},
      {R"([null,"m1",null,null,null,"s","b",null])",
       "invalid length 8, expected struct OutgoingDraftInputDto with 15 elements"},
      {R"([null,"m1",null,null,null,"s","b",null,["a"]])", "ok"},
      {R"([null,"m1",null,null,null,"s","b",null,[],[],[],null,[],null,[],1])",
       "invalid length 16, expected fewer elements in array"},
  });

  // Here the two optional fields are defaulted in the array form too, so `["e1"]` is enough and
  // equals the object with just eventId. The memory draft's optional fields behave differently.
  const auto reply = input_records_read_ok<GenerateReplyRequestDto>(R"({"eventId":"e1"})");
  EXPECT_EQ(reply, (GenerateReplyRequestDto{"e1", std::nullopt, std::nullopt}));
  EXPECT_EQ(input_records_read_ok<GenerateReplyRequestDto>(R"(["e1"])"), reply);
  expect_rows<GenerateReplyRequestDto>({
      {"{}", "missing field `eventId`"},
      {"[]", "invalid length 0, expected struct GenerateReplyRequestDto with 3 elements"},
      {R"({"eventId":"e1","instructions":3})", "invalid type: integer `3`, expected a string"},
  });
}

// The 30 tool names in registry order, as the unknown-variant failure lists them.
constexpr std::string_view kToolNames =
    "one of `list_thread_lines`, `get_thread_detail`, `list_decision_items`, "
    "`list_focus_projects`, `list_assignments`, `search_emails`, `get_mail_event_detail`, "
    "`get_audit_trail`, `summarize_recent_inbox`, `trigger_synthesize_threads`, "
    "`trigger_review_assignment`, `trigger_extract_decision`, `create_assignment`, "
    "`edit_assignment`, `create_focus_project`, `edit_focus_project`, `propose_rule`, "
    "`propose_memory_item`, `draft_reply`, `draft_fresh_email`, `update_user_preference`, "
    "`cancel_assignment`, `dismiss_decision_item`, `archive_focus_project`, "
    "`delete_memory_item`, `dismiss_agent_ask`, `list_memory_items`, `retrieve_memory`, "
    "`request_body_access`, `propose_actions`";

TEST(InputRecords, ChatRequests) {
  // sessionId may be absent or null with the same result, and an empty text is accepted as it
  // stands.
  EXPECT_EQ(input_records_read_ok<ChatMessageRequestDto>(R"({"text":"hi"})"),
            (ChatMessageRequestDto{std::nullopt, "hi"}));
  EXPECT_EQ(input_records_read_ok<ChatMessageRequestDto>(R"({"text":"","sessionId":null})"),
            (ChatMessageRequestDto{std::nullopt, ""}));
  // `[]` reports length 1, not 0: sessionId at position 0 is defaulted, so the first element
  // really needed is text at position 1.
  expect_rows<ChatMessageRequestDto>({
      {R"({"sessionId":"s1"})", "missing field `text`"},
      {R"({"text":null})", "invalid type: null, expected a string"},
      {"[]", "invalid length 1, expected struct ChatMessageRequestDto with 2 elements"},
      {R"([null,"hi"])", "ok"},
  });
  // A boolean is never converted from another kind, so neither 1 nor the string "true" can pass
  // for an accepted confirmation.
  expect_rows<ChatConfirmationRequestDto>({
      {R"({"sessionId":"s1","turnId":"t1"})", "missing field `accept`"},
      {R"({"sessionId":"s1","turnId":"t1","accept":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"sessionId":"s1","turnId":"t1","accept":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {R"(["s1","t1"])",
       "invalid length 2, expected struct ChatConfirmationRequestDto with 3 "
       "elements"},
  });

  // Absent args become a JSON null, not an empty object, in both the object form and the
  // two-element array. Code that uses args has to expect null.
  const auto click = input_records_read_ok<ChatSuggestedActionRequestDto>(
      R"({"sessionId":"s1","tool":"draft_reply"})");
  EXPECT_EQ(click.tool, ToolName::DraftReply);
  EXPECT_TRUE(click.args.is_null());
  EXPECT_FALSE(click.label);
  const auto pair =
      input_records_read_ok<ChatSuggestedActionRequestDto>(R"(["s1","list_thread_lines"])");
  EXPECT_EQ(pair.tool, ToolName::ListThreadLines);
  EXPECT_TRUE(pair.args.is_null());
  // A tool may also be written as a map with its name as the single key and null as the value.
  // args takes any JSON value and keeps it unchanged: an array here, a bare string in the next
  // check.
  EXPECT_EQ(input_records_read_ok<ChatSuggestedActionRequestDto>(
                R"({"sessionId":"s1","tool":{"propose_actions":null},"args":[1,"x"]})")
                .args.dump(),
            R"([1,"x"])");
  EXPECT_EQ(input_records_read_ok<ChatSuggestedActionRequestDto>(
                R"({"sessionId":"s1","tool":"draft_reply","args":"x"})")
                .args,
            JsonValue("x"));
  // Tool names match by exact case, so `Draft_Reply` is unknown. In the map form the value has to
  // be null, which is why an empty object under the name fails with `expected unit`, and a map
  // with no key or two keys is rejected for its key count. The row with a label of 5 also lacks
  // its tool, but the wrong label is reported first.
  expect_rows<ChatSuggestedActionRequestDto>({
      {R"({"sessionId":"s1","tool":"Draft_Reply"})",
       "unknown variant `Draft_Reply`, expected " + std::string(kToolNames)},
      {R"({"sessionId":"s1","tool":{"draft_reply":{}}})", "invalid type: map, expected unit"},
      {R"({"sessionId":"s1","tool":{}})", "invalid value: map, expected map with a single key"},
      {R"({"sessionId":"s1","tool":{"draft_reply":null,"propose_rule":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"sessionId":"s1","tool":3})", "invalid type: integer `3`, expected string or map"},
      {R"({"sessionId":null,"tool":"draft_reply"})", "invalid type: null, expected a string"},
      {R"({"sessionId":"s1","label":5})", "invalid type: integer `5`, expected a string"},
      {R"(["s1"])",
       "invalid length 1, expected struct ChatSuggestedActionRequestDto with 4 "
       "elements"},
      {R"(["s1","draft_reply",null,null,1])", "invalid length 5, expected fewer elements in array"},
  });
}

TEST(InputRecords, RuleInputs) {
  // kind and result stay free text at this stage: `BLOCK` is stored in capitals as sent, not
  // matched against a set of names.
  const auto rule =
      input_records_read_ok<RuleDraftDto>(R"({"kind":"域名","value":"x.com","result":"BLOCK"})");
  EXPECT_EQ(rule, (RuleDraftDto{"域名", "x.com", "BLOCK", std::nullopt}));
  EXPECT_EQ(input_records_read_ok<RuleDraftDto>(R"(["域名","x.com","BLOCK",null])"), rule);
  // With only value given, both kind and result are missing, and kind is named because it is the
  // earlier field. Adding a note of 3 changes the failure to the wrong type.
  expect_rows<RuleDraftDto>({
      {R"({"kind":"域名","value":"x"})", "missing field `result`"},
      {R"({"value":"x"})", "missing field `kind`"},
      {R"({"value":"x","note":3})", "invalid type: integer `3`, expected a string"},
      {R"(["域名","x.com","BLOCK"])",
       "invalid length 3, expected struct RuleDraftDto with 4 elements"},
  });

  // The array order is sender, senderDomain, subjectContains, mailboxId. Only subjectContains is
  // required in the object form, and an empty list satisfies it, so a predicate with no condition
  // at all can be read.
  const auto predicate = input_records_read_ok<RulePredicateDto>(R"([null,"x.com",[],null])");
  EXPECT_EQ(predicate, (RulePredicateDto{std::nullopt, "x.com", {}, std::nullopt}));
  EXPECT_EQ(input_records_read_ok<RulePredicateDto>(R"({"subjectContains":[]})"),
            RulePredicateDto{});
  expect_rows<RulePredicateDto>({
      {R"({"sender":null,"senderDomain":null,"mailboxId":null})",
       "missing field `subjectContains`"},
      {R"({"SenderDomain":"x.com","subject_contains":[]})", "missing field `subjectContains`"},
      {R"({"subjectContains":["a",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"subjectContains":"a"})", "invalid type: string \"a\", expected a sequence"},
      {R"([null,null,[]])", "invalid length 3, expected struct RulePredicateDto with 4 elements"},
  });

  // This prefix ends in a comma, so it is usable only through `candidate`, which adds the last two
  // members and the closing brace. Both arguments are raw JSON, which lets the rows pass null or a
  // quoted number.
  const std::string draft_head = R"({"predicate":{"subjectContains":["发票"]},"result":"block",)"
                                 R"("action":"notify_only","rationale":"r","sourceUtterance":"u",)";
  auto candidate = [&](std::string_view priority, std::string_view confidence) {
    return draft_head + R"("priority":)" + std::string(priority) + R"(,"parserConfidence":)" +
           std::string(confidence) + "}";
  };
  // Conversion between number kinds goes one way: the integer 1 is accepted for the f32 field,
  // while 10.0 is refused for the i32 one. The confidence is compared exactly, so 0.86 has to
  // arrive as the same float as the literal 0.86f.
  EXPECT_EQ(input_records_read_ok<RuleCandidateDraftDto>(candidate("-5", "1")).priority, -5);
  EXPECT_EQ(input_records_read_ok<RuleCandidateDraftDto>(candidate("0", "1")).parser_confidence,
            1.0f);
  EXPECT_EQ(input_records_read_ok<RuleCandidateDraftDto>(candidate("0", "0.86")).parser_confidence,
            0.86f);
  // 3000000000 is above the i32 maximum of 2147483647, hence an invalid value and not an invalid
  // type. A wrong subjectContains inside predicate is reported even though every other required
  // key of the outer record is missing.
  expect_rows<RuleCandidateDraftDto>({
      {candidate("10.0", "1"), "invalid type: floating point `10.0`, expected i32"},
      {candidate("3000000000", "1"), "invalid value: integer `3000000000`, expected i32"},
      {candidate("1", "null"), "invalid type: null, expected f32"},
      {candidate("1", R"("0.5")"), "invalid type: string \"0.5\", expected f32"},
      // action sorts first among the wrong members.
      {R"({"result":1,"action":2,"parserConfidence":null})",
       "invalid type: integer `2`, expected a string"},
      {R"({"predicate":{"subjectContains":5}})", "invalid type: integer `5`, expected a sequence"},
      {R"({"predicate":"x"})", "invalid type: string \"x\", expected struct RulePredicateDto"},
      {R"({})", "missing field `predicate`"},
      {R"([{"subjectContains":[]},"block","skip",1,"r","u"])",
       "invalid length 6, expected struct RuleCandidateDraftDto with 7 elements"},
  });
}

TEST(InputRecords, HistoryQueryAndTaskOverride) {
  // Every field of this query has a default, so the empty object and the empty array both read as
  // the default query. An array may stop anywhere: three elements set statuses, search and limit,
  // and offset stays 0.
  const DecisionItemHistoryQuery defaults{};
  EXPECT_EQ(input_records_read_ok<DecisionItemHistoryQuery>("{}"), defaults);
  EXPECT_EQ(input_records_read_ok<DecisionItemHistoryQuery>("[]"), defaults);
  EXPECT_EQ(input_records_read_ok<DecisionItemHistoryQuery>(R"([["Resolved"],"报价",30])"),
            (DecisionItemHistoryQuery{{"Resolved"}, "报价", 30, 0}));
  // Defaults apply only to what is left out. Null is refused for the whole query as well as for
  // search and statuses, and a limit of 20.0 is refused like 2.5.
  expect_rows<DecisionItemHistoryQuery>({
      {"null", "invalid type: null, expected struct DecisionItemHistoryQuery"},
      {R"([[],"",0,0,0])", "invalid length 5, expected fewer elements in array"},
      {R"({"search":null})", "invalid type: null, expected a string"},
      {R"({"statuses":null})", "invalid type: null, expected a sequence"},
      {R"({"statuses":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"offset":-1})", "invalid value: integer `-1`, expected usize"},
      {R"({"limit":20.0})", "invalid type: floating point `20.0`, expected usize"},
      {R"({"limit":2.5})", "invalid type: floating point `2.5`, expected usize"},
  });

  // All four fields are required in both forms. The allowEscalate flag must be stated even when it
  // is false, and the unknown key `extra` has no effect on the result.
  EXPECT_EQ(input_records_read_ok<AiTaskOverrideDto>(
                R"({"taskType":"parse_rule","tier":"capable","allowDegrade":false,)"
                R"("allowEscalate":true,"extra":[1]})"),
            (AiTaskOverrideDto{"parse_rule", "capable", false, true}));
  expect_rows<AiTaskOverrideDto>({
      {R"({"taskType":"parse_rule","tier":"capable","allowDegrade":false})",
       "missing field `allowEscalate`"},
      {R"({"taskType":"parse_rule","tier":"capable","allowDegrade":0,"allowEscalate":true})",
       "invalid type: integer `0`, expected a boolean"},
      {R"(["parse_rule","fast",true])",
       "invalid length 3, expected struct AiTaskOverrideDto with 4 elements"},
      {R"(["parse_rule","fast",true,true,true])",
       "invalid length 5, expected fewer elements in array"},
  });
}

}  // namespace
}  // namespace tandrel
