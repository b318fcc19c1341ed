// What a tool result shows under an answer: record and mail cards (the first present key names
// a card), the reply suggestion after a search or its two quick replies, the candidate, ask and
// draft links with the draft preview and its cut, and the results that show nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/chat/result_links.h"
#include "app/tests/chat_tools_test_support.h"
#include "core/json/json.h"

namespace tandrel {
namespace {

using testing_support::json;

// The attachments as their stored JSON, one text per attachment.
std::vector<std::string> shown(ToolName tool, std::string_view result) {
  // Keeps the order in which the attachments were built, so the tests check the order as well as
  // the content.
  std::vector<std::string> out;
  for (const ChatAttachment& a : build_tool_result_attachments(tool, json(result))) {
    out.push_back(to_json_value(a).dump());
  }
  return out;
}

// Builds the expected card text with its keys in the order the dump writes them. The values are
// pasted in without escaping, so callers may pass only texts free of quotes and backslashes.
std::string card(std::string_view kind, std::string_view id, std::string_view snippet) {
  return R"({"kind":"rich_card","value":{"kind":")" + std::string(kind) + R"(","snippet":")" +
         std::string(snippet) + R"(","target_id":")" + std::string(id) + R"("}})";
}

TEST(ChatResultCards, RecordCardsTakeTheFirstPresentKey) {
  // Only the first entry makes a card: the second has no id and the third has a number for one. A
  // bad entry is skipped without losing the rest.
  EXPECT_EQ(shown(ToolName::ListDecisionItems,
                  R"({"decisions":[{"id":"d1","ask_text":"Approve"},{"ask_text":"x"},{"id":7}]})"),
            (std::vector<std::string>{card("decision_item", "d1", "Approve")}));
  // A title that is present ends the search, even when it is null. So t1 ignores its subject "S"
  // and falls back to its id, as t2 does with neither key, while the empty title of t3 is kept as
  // an empty snippet.
  EXPECT_EQ(
      shown(ToolName::ListThreadLines,
            R"({"threads":[{"id":"t1","title":null,"subject":"S"},{"id":"t2"},
                                 {"id":"t3","title":""}]})"),
      (std::vector<std::string>{card("thread_line", "t1", "t1"), card("thread_line", "t2", "t2"),
                                card("thread_line", "t3", "")}));
  EXPECT_EQ(shown(ToolName::RetrieveMemory, R"({"items":[{"id":"m1","title":"王总"}]})"),
            (std::vector<std::string>{card("memory_item", "m1", "王总")}));
  // An object where a list is expected gives no card, even though it has an id.
  EXPECT_EQ(shown(ToolName::ListFocusProjects, R"({"focusProjects":{"id":"f1"}})"),
            std::vector<std::string>{});
}

TEST(ChatResultCards, MailCardsAndTheSearchFollowUps) {
  // The texts that exist are joined with " · " and a null one leaves no gap. A mail with no text
  // still gets its card, with an empty snippet.
  EXPECT_EQ(
      shown(ToolName::SummarizeRecentInbox,
            R"({"events":[{"id":"e1","subject":"S","sender":"A","summary":null},
                                {"id":"e2"},{"id":"e3","preview":""}]})"),
      (std::vector<std::string>{card("email_summary", "e1", "S · A"),
                                card("email_summary", "e2", ""), card("email_summary", "e3", "")}));
  // An empty inbox summary shows nothing, in contrast to the empty search below.
  EXPECT_EQ(shown(ToolName::SummarizeRecentInbox, R"({"events":[]})"), std::vector<std::string>{});

  const std::vector<std::string> found =
      shown(ToolName::SearchEmails, R"({"events":[{"id":"e1","subject":"S","sender":"A",
                                                    "summary":"Z","preview":"P"},{"id":"e2"}]})");
  // The snippet's order is subject, sender, summary, preview. Only one suggestion follows the
  // cards, and it belongs to the first mail.
  EXPECT_EQ(
      found,
      (std::vector<std::string>{
          card("email_summary", "e1", "S · A · Z · P"),
          card("email_summary", "e2", ""),
          // The follow-up names the mail it drafts to.
          R"({"kind":"suggested_action","value":{"label":"起草回复《S》","suggested_tool_call":{"args":{"eventId":"e1"},"tool":"draft_reply"}}})",
      }));
  // Shown in this order when a search gives no mail to list, whether events is empty, absent or
  // not a list.
  const std::vector<std::string> quick = {
      R"({"kind":"suggested_action","value":{"label":"查看活跃主线","suggested_tool_call":{"args":{},"tool":"list_thread_lines"}}})",
      R"({"kind":"suggested_action","value":{"label":"查看待处理决断","suggested_tool_call":{"args":{},"tool":"list_decision_items"}}})",
  };
  for (const char* empty : {R"({"events":[]})", "{}", R"({"events":"x"})"}) {
    EXPECT_EQ(shown(ToolName::SearchEmails, empty), quick) << empty;
  }
}

TEST(ChatResultCards, LinksAndDraftPreviews) {
  // The label ends with the candidate's id while the route leads to the section, not to the single
  // record. With a numeric id, as in the next check, there is no link at all.
  EXPECT_EQ(
      shown(ToolName::CreateAssignment, R"({"candidate":{"id":"ac_1"}})"),
      std::vector<std::string>{
          R"({"kind":"deep_link","value":{"label":"查看嘱托候选 ac_1","route":"/sentinel#assignments"}})"});
  EXPECT_EQ(shown(ToolName::CreateAssignment, R"({"candidate":{"id":1}})"),
            std::vector<std::string>{});
  EXPECT_EQ(
      shown(ToolName::RequestBodyAccess, R"({"askId":"ask_1"})"),
      std::vector<std::string>{
          R"({"kind":"deep_link","value":{"label":"查看正文授权请求 ask_1","route":"/sentinel#agent-asks"}})"});

  // The preview is cut at 280 characters: one body lies above the limit and the other exactly on
  // it.
  const std::string body300(300, 'b');
  const std::string body280(280, 'c');
  // Checks the link to the draft and returns the preview behind it. The size is tested a second
  // time because the lambda returns a value and cannot use ASSERT, and indexing a shorter list
  // would be undefined.
  const auto preview = [](ToolName tool, const std::string& draft) {
    auto attachments = build_tool_result_attachments(tool, json(R"({"draft":)" + draft + "}"));
    EXPECT_EQ(attachments.size(), 2u) << draft;
    if (attachments.size() != 2) return ChatAttachment::DraftPreview{};
    EXPECT_EQ(std::get<ChatAttachment::DeepLink>(attachments[0].v),
              (ChatAttachment::DeepLink{"/compose/o1", "打开草稿"}));
    return std::get<ChatAttachment::DraftPreview>(attachments[1].v);
  };
  // A missing subject gets the placeholder title. The body of 300 becomes 280 characters plus
  // "...", 283 in all. Of the recipients the number is dropped, while " b " keeps its blanks.
  EXPECT_EQ(preview(ToolName::DraftReply, R"({"id":"o1","bodyText":")" + body300 +
                                              R"(","recipientsTo":["a@x.io",3," b "]})"),
            (ChatAttachment::DraftPreview{
                "o1", "未命名草稿", body300.substr(0, 280) + "...", {"a@x.io", " b "}}));
  // A present but empty subject stays empty, and a body of exactly 280 is not cut. The snake_case
  // keys are read too, but a single text in place of the recipient list gives none.
  EXPECT_EQ(preview(ToolName::DraftFreshEmail, R"({"id":"o1","subject":"","body_text":")" +
                                                   body280 + R"(","recipients_to":"a@x.io"})"),
            (ChatAttachment::DraftPreview{"o1", "", body280, {}}));
  // Without an id there is nothing to open, so both the link and the preview are left out.
  EXPECT_EQ(shown(ToolName::DraftReply, R"({"draft":{"subject":"S"}})"),
            std::vector<std::string>{});

  // The result holds keys that give cards or links for other tools. For these three it must show
  // nothing, so the tool decides what is displayed and not the shape of the result.
  for (ToolName quiet :
       {ToolName::EditAssignment, ToolName::GetThreadDetail, ToolName::ProposeActions}) {
    EXPECT_EQ(shown(quiet, R"({"candidate":{"id":"c"},"thread":{"id":"t"},"events":[{"id":"e"}],
                               "actions":[{"label":"Go","tool":"draft_reply"}]})"),
              std::vector<std::string>{})
        << enum_name(quiet);
  }
}

}  // namespace
}  // namespace tandrel
