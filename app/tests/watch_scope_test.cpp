// Watch-scope matching over mail events: each kind of scope against senders with and without
// display names, absent summaries and previews, letter case beyond ASCII, the combinators to
// depth, and the collection of an assignment's events by linked mailbox.
#include "app/assignments/watch_scope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tandrel {
namespace {

// The id and mailbox are fixed, so a test that needs others overwrites them. Summary and preview
// are absent by default, which lets a row show that a missing field simply does not match.
MailEvent watch_scope_event(std::string sender, std::string subject = "季度报价",
                            std::optional<std::string> summary = std::nullopt,
                            std::optional<std::string> preview = std::nullopt) {
  MailEvent e;
  e.id = "event_1";
  e.mailbox_id = "mailbox_1";
  e.sender = std::move(sender);
  e.subject = std::move(subject);
  e.ai_summary = std::move(summary);
  e.body_preview = std::move(preview);
  return e;
}

using W = WatchScope;
// These helpers each wrap a value in one kind of scope. The two combinators take finished scopes,
// so the rows below can nest them freely.
W from(std::string v) { return W{W::FromSender{std::move(v)}}; }
W domain(std::string v) { return W{W::SenderDomain{std::move(v)}}; }
W keywords(std::vector<std::string> v) { return W{W::KeywordMatch{std::move(v)}}; }
W focus(std::string v) { return W{W::FocusProject{std::move(v)}}; }
W thread(std::string v) { return W{W::ThreadLine{std::move(v)}}; }
W all(std::vector<W> v) { return W{W::All{std::move(v)}}; }
W any(std::vector<W> v) { return W{W::Any{std::move(v)}}; }

TEST(WatchScopeMatching, Table) {
  // The display name, angle brackets and capitals are deliberate: the domain must be taken from
  // the address without the closing bracket and compared without regard to ASCII case.
  const MailEvent named = watch_scope_event("Li Wei <Li.Wei@Example.COM>");
  const MailEvent bare = watch_scope_event("li.wei@example.com");
  const MailEvent no_at = watch_scope_event("Li Wei");
  const MailEvent summarized =
      watch_scope_event("ops@vendor.cn", "Re: 进度", "与 focus_abc 项目相关的回复", "请查收附件");
  struct Row {
    const char* label;
    W scope;
    MailEvent mail;
    bool matches;
  };
  // A sender value matches anywhere in the sender text, while a domain must equal the whole part
  // after the @, so "example.com" and "mail.example.com" do not match each other. Sender, domain
  // and keyword checks fold ASCII case; focus and thread ids compare exactly. An empty sender
  // value or keyword is contained in any text, but an empty keyword list has nothing that could
  // match. An empty all holds because no member fails, and an empty any fails because none holds.
  const std::vector<Row> rows = {
      {"sender: bare address in another case", from("LI.WEI@example.com"), named, true},
      {"sender: the part before the @ matches any domain", from("li.wei"),
       watch_scope_event("li.wei@other.org"), true},
      {"sender: the display name is part of the text", from("li wei <"), named, true},
      {"sender: empty value", from(""), no_at, true},
      {"sender: not contained", from("wang@example.com"), named, false},
      {"sender: full-width letters are not folded", from("ｌｉ"),
       watch_scope_event("ＬＩ@example.com"), false},
      {"domain: inside angle brackets, case folded", domain("EXAMPLE.com"), named, true},
      {"domain: bare address", domain("example.com"), bare, true},
      {"domain: no @ in the sender", domain("example.com"), no_at, false},
      {"domain: a leading @ is not removed", domain("@example.com"), bare, false},
      {"domain: the value is not trimmed", domain("example.com "), bare, false},
      {"domain: a subdomain does not match", domain("example.com"),
       watch_scope_event("a@mail.example.com"), false},
      {"domain: nor a parent domain", domain("mail.example.com"), bare, false},
      {"keywords: subject", keywords({"报价"}), bare, true},
      {"keywords: across the blank between subject and sender", keywords({"报价 li"}), bare, true},
      {"keywords: preview and summary count", keywords({"附件"}), summarized, true},
      {"keywords: summary, ASCII case folded", keywords({"FOCUS_ABC"}), summarized, true},
      {"keywords: a later keyword", keywords({"合同", "进度"}), summarized, true},
      {"keywords: empty keyword", keywords({""}), no_at, true},
      {"keywords: none", keywords({}), bare, false},
      {"keywords: no keyword found", keywords({"合同", "发票"}), bare, false},
      {"focus: id in the summary", focus("focus_abc"), summarized, true},
      {"focus: case-sensitive", focus("FOCUS_ABC"), summarized, false},
      {"focus: no summary", focus("focus_abc"), watch_scope_event("x@y.z", "focus_abc"), false},
      {"thread: the event id", thread("event_1"), bare, true},
      {"thread: exact bytes only", thread("Event_1"), bare, false},
      {"all: empty", all({}), bare, true},
      {"any: empty", any({}), bare, false},
      {"all: one member fails", all({from("li.wei"), domain("vendor.cn")}), bare, false},
      {"any: one member holds", any({domain("vendor.cn"), from("li.wei")}), bare, true},
      {"nested", any({all({keywords({"报价"}), any({thread("x"), domain("example.com")})})}), named,
       true},
      {"nested, innermost fails", all({any({all({any({thread("x")})})})}), named, false},
  };
  // A mismatch is reported by its label and the loop goes on, so one run shows every row that
  // fails.
  for (const Row& row : rows) {
    EXPECT_EQ(watch_scope_matches(row.scope, row.mail), row.matches) << row.label;
  }
}

TEST(WatchScopeMatching, CollectsByLinkedMailboxInOrder) {
  auto mail = [](std::string id, std::string mailbox, std::string sender) {
    MailEvent e = watch_scope_event(std::move(sender));
    e.id = std::move(id);
    e.mailbox_id = std::move(mailbox);
    return e;
  };
  // event_0 differs from the linked mailbox only by a capital M, and event_1 is in that mailbox
  // but outside the domain. The mailbox check and the scope check therefore each have an event
  // that they alone must reject.
  const std::vector<MailEvent> events = {
      mail("event_3", "mailbox_2", "li@example.com"),
      mail("event_2", "mailbox_1", "li@example.com"),
      mail("event_1", "mailbox_1", "wang@other.org"),
      mail("event_0", "Mailbox_1", "li@example.com"),
  };
  UserAssignment assignment;
  assignment.watch_scope = domain("example.com");
  auto ids = [](const std::vector<MailEvent>& kept) {
    std::vector<std::string> out;
    for (const auto& e : kept) out.push_back(e.id);
    return out;
  };
  // Without a linked mailbox only the scope decides, so just event_1 from other.org is dropped.
  // The kept events stay in the order of the input.
  EXPECT_EQ(ids(events_in_watch_scope(assignment, events)),
            (std::vector<std::string>{"event_3", "event_2", "event_0"}));
  // A linked mailbox leaves out the mail of every other one (compared exactly), even in scope.
  assignment.linked_mailbox_id = "mailbox_1";
  EXPECT_EQ(ids(events_in_watch_scope(assignment, events)), (std::vector<std::string>{"event_2"}));
}

}  // namespace
}  // namespace tandrel
