// The chat assistant's request to read a mail body and its suggested follow-up actions, against a
// store file with ingested mail: the model sees metadata until the user answers the one ask of a
// mail or sender, an allow-once answer opens the body in that chat session only, and the
// suggestions keep at most four valid elements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/agent/agent_service.h"
#include "app/asks/ask_service.h"
#include "app/tests/chat_tools_test_support.h"
#include "app/wire/core_views.h"
#include "core/records/agent_ask.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

using testing_support::audit_notes;
using testing_support::kChatSession;
using testing_support::text_at;

// Calls the chat tools with JSON arguments, as the model would, and checks both the JSON reply and
// the asks kept in the store. Requesting access reveals nothing by itself: it opens an ask, the
// answer given through the agent service grants access, and a later mail detail call shows the
// body. A grant made for one session does not reach another, so helpers that read a body take the
// session. Suggested actions need no ask and are checked through the reply alone.
class ChatBodyAccessTools : public testing_support::ChatToolsTest {
 protected:
  // Each call in a harness run of its own, as the planner runs them.
  std::string request(std::string_view scope, std::string_view target,
                      std::string_view reason = "核对金额") {
    // Counts from 1 in each test, as gtest builds a new fixture object for every test.
    const std::string run_id = "run_chat_" + std::to_string(++runs_);
    // The arguments are pasted into the JSON without escaping, so they must hold no quotes or
    // backslashes.
    const JsonValue r =
        run(ToolName::RequestBodyAccess,
            R"({"scope":")" + std::string(scope) + R"(","target":")" + std::string(target) +
                R"(","reason":")" + std::string(reason) + R"("})",
            kChatSession, run_id);
    return text_at(r, {"askId"});
  }
  std::string body_access(const std::string& event_id, std::string_view session) {
    const JsonValue r =
        run(ToolName::GetMailEventDetail, R"({"id":")" + event_id + R"("})", session);
    // Joins the access level and the text, so one comparison covers both. A withheld body reads as
    // "null", as in "metadata_only|null".
    return text_at(r, {"event", "bodyAccess"}) + "|" + text_at(r, {"event", "bodyText"});
  }
  AgentAsk ask(const std::string& id) {
    auto found = store().get_agent_ask(id);
    EXPECT_TRUE(found && *found) << id;
    return found && *found ? **found : AgentAsk{};
  }
  size_t waiting_notes() {
    size_t n = 0;
    // Adds a bool, so each matching note counts as 1.
    for (const auto& note : audit_notes(*service)) n += note.action == "等待正文授权";
    return n;
  }

  int runs_ = 0;
};

TEST_F(ChatBodyAccessTools, OneAskPerMailAndAllowOnceOpensTheBodyInThatSessionOnly) {
  const MailEvent mail = ingest("1", "Li <li@partner.com>", "采购合同", "合同金额 12 万");
  EXPECT_EQ(body_access(mail.id, kChatSession), "metadata_only|null");

  const JsonValue first = run(ToolName::RequestBodyAccess,
                              R"({"scope":"event","target":")" + mail.id + R"(","reason":"核对"})");
  const std::string ask_id = text_at(first, {"askId"});
  // The exact reply is compared, so the order of its keys matters too; they come out in
  // alphabetical order.
  EXPECT_EQ(first.dump(),
            R"({"askId":")" + ask_id +
                R"(","reason":"核对","scope":"event","status":"waiting_for_approval",)"
                R"("target":")" +
                mail.id + R"("})");
  const AgentAsk made = ask(ask_id);
  EXPECT_EQ(made.kind, AskKind::Approval);
  EXPECT_EQ(made.urgency, AskUrgency::Whenever);
  EXPECT_EQ(made.question, "坦德尔需要阅读《采购合同》的正文，原因：核对");
  EXPECT_FALSE(made.expires_at);
  // The call above passes no run id, so this is the one run() uses by default; the ask keeps it as
  // its origin.
  EXPECT_EQ(made.origin, (AskOrigin{AskOrigin::HarnessRun{"run_chat_1"}}));
  EXPECT_EQ(made.context_refs,
            (std::vector<ContextRef>{{ContextKind::Event, mail.id, "《采购合同》的正文"}}));
  ASSERT_EQ(made.options.size(), 3u);
  // The grant names the session as well as the mail, which is what confines the answer to this
  // chat.
  EXPECT_EQ(made.options[0],
            (AskOption{"allow_once", "仅本轮允许",
                       SideEffect{SideEffect::GrantBodyAccessOnce{"chat_s1", "event", mail.id}}}));
  EXPECT_EQ(made.options[1].side_effect,
            (SideEffect{SideEffect::GrantBodyAccessAlways{"chat_s1", "event", mail.id}}));
  EXPECT_EQ(made.options[2], (AskOption{"deny", "不允许", SideEffect{SideEffect::None{}}}));

  // Asked again while the ask waits: the same ask, one note.
  EXPECT_EQ(request("event", mail.id), ask_id);
  EXPECT_EQ(waiting_notes(), 1u);
  // The sender is another context, even of the same mail.
  const std::string sender_ask = request("sender", "li@partner.com");
  EXPECT_NE(sender_ask, ask_id);

  auto answered = service->agent().answer_agent_ask(ask_id, "allow_once", std::nullopt, "chat");
  ASSERT_TRUE(answered) << answered.error().to_string();
  EXPECT_EQ(body_access(mail.id, kChatSession), "granted|合同金额 12 万");
  // Same mail, another session: it still sees metadata alone.
  EXPECT_EQ(body_access(mail.id, "chat_other"), "metadata_only|null");

  // Once answered, a new request makes a new ask.
  const std::string again = request("event", mail.id);
  EXPECT_NE(again, ask_id);
  // One note for each ask made: the first mail ask, the sender ask and the new mail ask. The
  // repeated request added none.
  EXPECT_EQ(waiting_notes(), 3u);
}

TEST_F(ChatBodyAccessTools, TextsAreCutAndScopesAreExact) {
  const MailEvent mail = ingest("1", "li@partner.com", std::string(60, 's'), "正文");
  const JsonValue long_reason =
      run(ToolName::RequestBodyAccess, R"({"scope":"event","target":")" + mail.id +
                                           R"(","reason":")" + std::string(100, 'r') + R"("})");
  // Of 100 characters 96 are kept and three dots added; the subject below is cut from 60 to 48 in
  // the same way.
  EXPECT_EQ(text_at(long_reason, {"reason"}), std::string(96, 'r') + "...");
  const AgentAsk cut = ask(text_at(long_reason, {"askId"}));
  EXPECT_EQ(cut.context_refs.front().label, "《" + std::string(48, 's') + "...》的正文");
  // The question is built from the parts already cut, not from the full subject and reason.
  EXPECT_EQ(cut.question, "坦德尔需要阅读《" + std::string(48, 's') + "...》的正文，原因：" +
                              std::string(96, 'r') + "...");

  // A sender long enough to overflow the question still gets its ask, cut to 200 characters.
  const std::string sender = std::string(250, 'a') + "@x.io";
  const AgentAsk overflowing = ask(request("sender", sender));
  // The sender alone has 255 characters. The limit of 200 includes the closing dots.
  EXPECT_EQ(char_count(overflowing.question), 200u);
  EXPECT_TRUE(overflowing.question.ends_with("...")) << overflowing.question;
  EXPECT_EQ(overflowing.context_refs.front().kind, ContextKind::Sender);

  // Two of these differ from a valid scope in case alone and are still refused, unlike the words
  // of a bubble.
  for (std::string_view scope : {"Event", "thread", "SENDER"}) {
    EXPECT_EQ(
        failure(ToolName::RequestBodyAccess,
                R"({"scope":")" + std::string(scope) + R"(","target":"x","reason":"r"})"),
        R"({"code":"validation_error","message":"validation: 正文授权 scope 只能是 event 或 sender"})")
        << scope;
  }
  EXPECT_EQ(failure(ToolName::RequestBodyAccess,
                    R"({"scope":"event","target":"event_gone","reason":"r"})"),
            R"({"code":"not_found","message":"not found: mail event event_gone"})");
  EXPECT_EQ(failure(ToolName::RequestBodyAccess, R"({"scope":"event","reason":"r"})"),
            R"({"code":"validation_error","message":"validation: 缺少参数 target"})");
}

TEST_F(ChatBodyAccessTools, AnAskOfAnotherPurposeDoesNotStandForABodyRequest) {
  const MailEvent mail = ingest("1", "li@partner.com", "报价", "正文");
  // It refers to the same mail as a body request would, and it is open, but none of its options
  // grants access. Matching on the mail alone would return this ask, and the user could not allow
  // the reading there.
  auto other = create_agent_ask(AskKind::Approval, AskUrgency::Whenever, "记住这封邮件？",
                                {ContextRef{ContextKind::Event, mail.id, std::nullopt}},
                                {AskOption{"ok", "好", SideEffect{SideEffect::None{}}}},
                                AskOrigin{AskOrigin::Manual{}}, std::nullopt);
  ASSERT_TRUE(other);
  ASSERT_TRUE(service->asks().post_agent_ask(*other));
  EXPECT_NE(request("event", mail.id), other->id);
}

TEST_F(ChatBodyAccessTools, SuggestedActionsKeepTheFirstFourValidOnes) {
  // No tool, a tool the user cannot start from a suggestion, a blank label.
  std::string list = R"([{"label":"无工具"},{"label":"搜索","tool":"search_emails"},)"
                     R"({"label":" ","tool":"draft_reply"})";
  // Six valid suggestions follow the three invalid ones, so both the filter and the limit come
  // into play.
  for (int i = 1; i <= 6; ++i) {
    list += R"(,{"label":"起草 )" + std::to_string(i) +
            R"(","tool":"draft_reply","args":{"eventId":"e)" + std::to_string(i) + R"("}})";
  }
  list += "]";
  const JsonValue kept = run(ToolName::ProposeActions, R"({"actions":)" + list + "}");
  const JsonValue::Array& actions = *kept.find("actions")->as_array();
  // Filtering comes before the limit: taking the first four elements and then filtering would
  // leave one.
  ASSERT_EQ(actions.size(), 4u) << kept.dump();
  EXPECT_EQ(actions.front().dump(),
            R"({"args":{"eventId":"e1"},"label":"起草 1","tool":"draft_reply"})");
  EXPECT_EQ(text_at(actions.back(), {"label"}), "起草 4");
  // A missing list and one that is not an array both give an empty list rather than an error.
  for (std::string_view args : {"{}", R"({"actions":{"label":"x","tool":"draft_reply"}})"}) {
    EXPECT_EQ(run(ToolName::ProposeActions, args).dump(), R"({"actions":[]})") << args;
  }
}

}  // namespace
}  // namespace tandrel
