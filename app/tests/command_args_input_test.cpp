// Record arguments taken out of a command's parsed argument object: the texts of an absent key and
// of an argument that cannot be read, a key repeated in the request, a list of records read all
// or nothing, and an argument that may be left out or null.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/mail/mail_dtos.h"
#include "app/wire/command_args.h"
#include "app/wire/core_views.h"
#include "app/wire/rule_views.h"

namespace tandrel {
namespace {

// Checks how one named argument is read out of a command's JSON arguments, with the error texts
// compared in full. The text is parsed into a JsonValue first and then goes with the command name
// and the key to read_argument or read_optional_argument, so the errors name key, command and
// cause but no line or column. If a test's own text does not parse, this helper records the
// failure and hands back a default value, so the test can go on.
JsonValue command_args_input_value_of(std::string_view text) {
  auto v = parse_json_value(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : JsonValue();
}

// Success becomes "ok", so a case that is read against expectation fails the comparison and
// error() is never asked of a good result.
template <class T>
std::string failure(std::string_view args, std::string_view command, std::string_view key) {
  auto r = read_argument<T>(command_args_input_value_of(args), command, key);
  return r ? "ok" : r.error();
}

// An absent key and a null are told apart: the first is reported as a missing required key, the
// second reaches the record's reader and fails there on its type.
TEST(CommandArgsInput, MissingAndUnreadableArguments) {
  const std::string add = "cmd_add_mailbox_account";
  // The key has to match exactly; `drafts` does not stand in for `draft`.
  EXPECT_EQ(failure<MailboxDraftDto>(R"({"drafts":{}})", add, "draft"),
            "invalid args `draft` for command `cmd_add_mailbox_account`: command "
            "cmd_add_mailbox_account missing required key draft");
  EXPECT_EQ(failure<MailboxDraftDto>(R"({"draft":null})", add, "draft"),
            "invalid args `draft` for command `cmd_add_mailbox_account`: invalid type: null, "
            "expected struct MailboxDraftDto");
  EXPECT_EQ(failure<MailboxDraftDto>(R"({"draft":"imap"})", add, "draft"),
            "invalid args `draft` for command `cmd_add_mailbox_account`: invalid type: string "
            "\"imap\", expected struct MailboxDraftDto");
  EXPECT_EQ(failure<MailboxUpdateDto>(R"({"input":{"id":"m1","provider":"imap"}})",
                                      "cmd_update_mailbox_account", "input"),
            "invalid args `input` for command `cmd_update_mailbox_account`: missing field "
            "`email`");
  EXPECT_EQ(failure<DecisionItemHistoryQuery>(R"({})", "cmd_list_decision_items_history", "query"),
            "invalid args `query` for command `cmd_list_decision_items_history`: command "
            "cmd_list_decision_items_history missing required key query");

  // A key sent twice, in the arguments or in a record, is read once with its later value.
  auto twice = read_argument<MailboxDraftDto>(
      command_args_input_value_of(
          R"({"draft":null,"draft":{"provider":"gmail","provider":"imap","email":"a",)"
          R"("authType":"password"}})"),
      add, "draft");
  // Had the earlier values counted, the read would have failed on the null or given "gmail".
  ASSERT_TRUE(twice) << twice.error();
  EXPECT_EQ(twice->provider, "imap");
}

TEST(CommandArgsInput, RecordListsAndOptionalRecords) {
  const std::string import = "invalid args `drafts` for command `cmd_import_rules`: ";
  auto drafts = [](std::string_view args) {
    return read_argument<std::vector<RuleDraftDto>>(command_args_input_value_of(args),
                                                    "cmd_import_rules", "drafts");
  };
  // A single object is not taken as a list of one.
  EXPECT_EQ(drafts(R"({"drafts":{}})").error(), import + "invalid type: map, expected a sequence");
  EXPECT_EQ(drafts(R"({"drafts":null})").error(),
            import + "invalid type: null, expected a sequence");
  ASSERT_TRUE(drafts(R"({"drafts":[]})"));
  EXPECT_TRUE(drafts(R"({"drafts":[]})")->empty());
  // The first two drafts are sound, yet the third, which lacks `value`, fails the whole call. The
  // message does not say which element was at fault.
  EXPECT_EQ(drafts(R"({"drafts":[{"kind":"域名","value":"a.com","result":"block"},)"
                   R"(["关键词","发票","allow",null],{"kind":"域名","result":"block"}]})")
                .error(),
            import + "missing field `value`");
  // Object and array forms may be mixed in one list. The fourth position is optional: left out of
  // the object it reads as nullopt, given in the array it is "n".
  auto two = drafts(R"({"drafts":[{"kind":"域名","value":"a.com","result":"block"},)"
                    R"(["关键词","发票","allow","n"]]})");
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ(*two, (std::vector<RuleDraftDto>{{"域名", "a.com", "block", std::nullopt},
                                             {"关键词", "发票", "allow", "n"}}));

  auto edited = [](std::string_view args) {
    return read_optional_argument<RuleCandidateDraftDto>(command_args_input_value_of(args),
                                                         "cmd_approve_rule_candidate", "edited");
  };
  // Two levels are checked: the outer result says whether the argument could be read, the inner
  // optional whether one was given. An absent key and a null both give success with nothing
  // inside.
  ASSERT_TRUE(edited(R"({"id":"c1"})"));
  EXPECT_FALSE(*edited(R"({"id":"c1"})"));
  ASSERT_TRUE(edited(R"({"id":"c1","edited":null})"));
  EXPECT_FALSE(*edited(R"({"id":"c1","edited":null})"));
  EXPECT_EQ(edited(R"({"id":"c1","edited":"x"})").error(),
            "invalid args `edited` for command `cmd_approve_rule_candidate`: invalid type: string "
            "\"x\", expected struct RuleCandidateDraftDto");
  // The record and the predicate inside it are both given by position: "a.com" is the predicate's
  // second element, and 3 is the fourth of the draft.
  auto given = edited(R"({"edited":[[null,"a.com",[],null],"block","skip",3,"r","u",0.5]})");
  ASSERT_TRUE(given) << given.error();
  // The read may succeed with nothing inside, so this is needed before the double dereference
  // below.
  ASSERT_TRUE(*given);
  EXPECT_EQ((*given)->predicate.sender_domain, "a.com");
  EXPECT_EQ((*given)->priority, 3);
}

}  // namespace
}  // namespace tandrel
