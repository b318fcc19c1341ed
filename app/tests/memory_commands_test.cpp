// The memory screen's service operations: review with its notes, manual notes, todo switching,
// archiving, the pending list, the aggregator's note and the contact proposals.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/memory/memory_service.h"
#include "app/tests/service_test_support.h"
#include "app/wire/memory_views.h"

namespace tandrel {
namespace {

using testing_support::audit_notes;
using testing_support::Note;

// 1,750,000,000 seconds is 2025-06-15T15:06:40Z. Seeded rows are dated by an offset in seconds
// from it, so an expected time can be worked out by hand.
constexpr UtcTime kMemoryCommandsNow{1'750'000'000, 0};

// The seeding helpers write mails and candidates straight into the store, while the operations
// under test go through service->memory(). Helpers that return a value use EXPECT_* because
// gtest's ASSERT_* expands to a plain return and compiles only in a function returning void.
class MemoryCommands : public testing_support::ServiceTest {
 protected:
  MailEvent add_event(const std::string& id, const std::string& sender, const std::string& subject,
                      int64_t received_offset = 0) {
    IncomingMessage m;
    m.mailbox_id = "mb_1";
    m.message_uid = id;
    m.sender = sender;
    m.subject = subject;
    m.received_at = UtcTime{kMemoryCommandsNow.seconds + received_offset, 0};
    MailEvent e = MailEvent::create(m);
    // Replaces the id that create() set, so candidates and thread lines can refer to the mail by
    // the short name the test chose.
    e.id = id;
    EXPECT_TRUE(store().insert_mail_event(e));
    return e;
  }

  // Bypasses the review operations, so a candidate can start in any status. One seeded as Approved
  // therefore has no memory item behind it and leaves no review note.
  MemoryCandidate add_candidate(const std::string& event_id, MemoryKind kind,
                                const std::string& title, MemoryCandidateStatus status,
                                int64_t created_offset = 0) {
    // The fixed values here, run_1, "summary" and 0.7, come back in the exact JSON text that the
    // pending list test compares.
    auto c = MemoryCandidate::create(event_id, "run_1",
                                     ModelMemoryCandidate{kind, title, "summary", {}, 0.7f});
    c.status = status;
    c.created_at = UtcTime{kMemoryCommandsNow.seconds + created_offset, 0};
    EXPECT_TRUE(store().insert_memory_candidate(c));
    return c;
  }

  // Goes through the service, unlike the other two seeding helpers, so each accepted note also
  // adds an audit entry. Tests that compare audit notes have to allow for it. The due text is free
  // form and may be absent; a refused note gives an empty id.
  std::string add_note(const std::string& kind, const std::string& title,
                       std::optional<std::string> due = std::nullopt) {
    auto id = service->memory().add_memory_note(
        MemoryDraftDto{kind, title, std::nullopt, std::move(due)});
    EXPECT_TRUE(id) << (id ? "" : id.error().to_string());
    return id ? *id : std::string();
  }

  // The store answers on two levels: the call may fail, or it may succeed and find nothing. Both
  // are reported here, and a default item is returned so that the caller's own checks still run
  // without dereferencing an empty result.
  MemoryItem item(const std::string& id) {
    auto r = store().get_memory_item(id);
    EXPECT_TRUE(r && *r) << id;
    return r && *r ? **r : MemoryItem{};
  }
};

TEST_F(MemoryCommands, ManualNotes) {
  const struct {
    MemoryDraftDto draft;
    std::string error;  // empty: accepted
    // A missing or blank summary is replaced by the fixed text 手动记录; any other is trimmed.
    std::string summary;
    // The due text as typed, trimmed. It is kept whether or not it can be read as a time, and a
    // blank one counts as absent.
    std::optional<std::string> scope_value;
    // Set only for a full RFC 3339 time, converted to UTC: 09:00 at +08:00 becomes 01:00Z. The
    // bare date 2025-06-01 and the words 明天下午 stay in scope_value alone.
    std::optional<std::string> due_at;  // RFC 3339 with Z
  } cases[] = {
      {{" preference ", " \u3000 ", std::nullopt, std::nullopt},
       "validation: 记忆内容不能为空",
       "",
       std::nullopt,
       std::nullopt},
      {{"Todo", "交报告", std::nullopt, std::nullopt},
       "validation: 未知记忆类型：Todo",
       "",
       std::nullopt,
       std::nullopt},
      {{" preference ", "喜欢短邮件", std::nullopt, std::nullopt},
       "validation: 未知记忆类型：preference",
       "",
       std::nullopt,
       std::nullopt},
      {{" todo ", "  交报告 ", std::nullopt, "明天下午"}, "", "手动记录", "明天下午", std::nullopt},
      {{"commitment", "交付 v2", "  与王总确认  ", " 2025-06-01T09:00:00+08:00 "},
       "",
       "与王总确认",
       "2025-06-01T09:00:00+08:00",
       "2025-06-01T01:00:00Z"},
      {{"risk", "合同到期", "   ", "2025-06-01"}, "", "手动记录", "2025-06-01", std::nullopt},
      {{"contact", "li@corp.com", std::nullopt, "  "}, "", "手动记录", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto id = service->memory().add_memory_note(c.draft);
    if (!c.error.empty()) {
      ASSERT_FALSE(id) << c.draft.title;
      EXPECT_EQ(id.error().to_string(), c.error);
      continue;
    }
    ASSERT_TRUE(id) << id.error().to_string();
    const MemoryItem m = item(*id);
    // The trim must know Unicode blanks, since the ideographic space U+3000 counts as blank in
    // titles too.
    EXPECT_EQ(m.title, std::string(trim_unicode_whitespace(c.draft.title)));
    EXPECT_EQ(m.summary, c.summary) << m.title;
    EXPECT_EQ(m.scope, MemoryScope::Global);
    EXPECT_EQ(m.scope_value, c.scope_value) << m.title;
    // Both sides are optionals, so a row without a due time passes only if the item has none
    // either.
    EXPECT_EQ(m.due_at ? std::optional(format_rfc3339(*m.due_at)) : std::nullopt, c.due_at)
        << m.title;
    EXPECT_EQ(m.sensitivity, MemorySensitivity::Normal);
    // A manual note has no mail behind it: the word "manual" fills both source ids, and the list
    // of source events stays empty.
    EXPECT_EQ(m.source_event_id, "manual");
    EXPECT_TRUE(m.source_event_ids.empty());
    EXPECT_EQ(m.source_run_id, "manual");
    EXPECT_FLOAT_EQ(m.confidence, 1.0f);
    EXPECT_TRUE(m.approved_by_user);
    EXPECT_EQ(m.status, MemoryStatus::Active);
    // The newest note comes last, and it carries the trimmed title and the id of the new item.
    EXPECT_EQ(audit_notes(*service).back(), (Note{"新增手动记忆", m.title, m.id}));
  }
}

TEST_F(MemoryCommands, ToggleTodo) {
  const std::string todo = add_note("todo", "回复李总");
  auto done = service->memory().toggle_todo(todo);
  ASSERT_TRUE(done);
  EXPECT_TRUE(*done);
  EXPECT_EQ(item(todo).status, MemoryStatus::Done);
  auto reopened = service->memory().toggle_todo(todo);
  ASSERT_TRUE(reopened);
  EXPECT_FALSE(*reopened);
  EXPECT_EQ(item(todo).status, MemoryStatus::Active);

  ASSERT_TRUE(service->memory().archive_memory_item(todo));
  EXPECT_EQ(item(todo).status, MemoryStatus::Archived);
  EXPECT_EQ(service->memory().toggle_todo(todo).value_or(false), true);  // archived becomes done

  const auto notes = audit_notes(*service);
  // Guards the iterator arithmetic below, since end() - 4 is valid only with four notes or more.
  // The note written by add_note comes before these four and is left out of the comparison.
  ASSERT_GE(notes.size(), 4u);
  EXPECT_EQ(std::vector<Note>(notes.end() - 4, notes.end()),
            (std::vector<Note>{{"完成待办", "回复李总", todo},
                               {"重新打开待办", "回复李总", todo},
                               {"归档记忆", "回复李总", todo},
                               {"完成待办", "回复李总", todo}}));

  const std::string commitment = add_note("commitment", "周五交付");
  EXPECT_EQ(service->memory().toggle_todo(commitment).error().to_string(),
            "validation: 只能切换待办类型记忆");
  EXPECT_EQ(service->memory().toggle_todo("memory_gone").error().to_string(),
            "not found: todo memory_gone");
  EXPECT_EQ(service->memory().archive_memory_item("memory_gone").error().to_string(),
            "core: not found: memory item memory_gone");
}

// Approval creates a memory item and its note points at that new item. Rejection creates none, so
// its note points at the candidate.
TEST_F(MemoryCommands, ReviewWritesTheCoreRowAndTheNote) {
  add_event("event_1", "Li <li@corp.com>", "报价");
  const auto approve =
      add_candidate("event_1", MemoryKind::Todo, "回复报价", MemoryCandidateStatus::Pending);
  const auto reject =
      add_candidate("event_1", MemoryKind::Risk, "价格风险", MemoryCandidateStatus::Pending);
  // The order matters below: the approval note is expected second to last and the rejection note
  // last.
  ASSERT_TRUE(service->memory().approve_memory_candidate(approve.id));
  ASSERT_TRUE(service->memory().reject_memory_candidate(reject.id));

  auto items = store().list_memory_items();
  ASSERT_TRUE(items);
  // Has to be a fatal check, because the lines below index the first item. One item from two
  // reviews also shows that the rejected candidate was not saved.
  ASSERT_EQ(items->size(), 1u);
  const auto notes = audit_notes(*service);
  ASSERT_GE(notes.size(), 2u);
  EXPECT_EQ(notes[notes.size() - 2], (Note{"批准记忆候选", "回复报价", (*items)[0].id}));
  EXPECT_EQ(notes.back(), (Note{"驳回记忆候选", "价格风险", reject.id}));
  auto rows = store().list_audit_logs_for_target((*items)[0].id);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 2u);  // the core's memory_review row and the note

  EXPECT_EQ(service->memory().approve_memory_candidate("candidate_gone").error().to_string(),
            "core: not found: memory candidate candidate_gone");
  EXPECT_EQ(service->memory().reject_memory_candidate("candidate_gone").error().to_string(),
            "core: not found: memory candidate candidate_gone");
}

// The older candidate is inserted first, so the expected order cannot come from insertion. The
// approved one has the latest creation time of the three and must still be left out.
TEST_F(MemoryCommands, PendingListIsNewestFirstWithItsMail) {
  add_event("event_1", "Li <li@corp.com>", "报价");
  const auto older =
      add_candidate("event_1", MemoryKind::Todo, "older", MemoryCandidateStatus::Pending, -60);
  // No mail is stored under event_gone. The candidate stays in the list, with its subject empty,
  // instead of being dropped or failing the call.
  const auto newer =
      add_candidate("event_gone", MemoryKind::Todo, "newer", MemoryCandidateStatus::Pending, 0);
  add_candidate("event_1", MemoryKind::Todo, "done", MemoryCandidateStatus::Approved, 30);

  auto list = service->memory().list_pending_memory_candidates();
  ASSERT_TRUE(list) << list.error().to_string();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, newer.id);
  EXPECT_EQ((*list)[0].source_subject, std::nullopt);
  EXPECT_EQ((*list)[1].id, older.id);
  EXPECT_EQ((*list)[1].source_subject, "报价");
  EXPECT_EQ((*list)[1].source_sender, "Li <li@corp.com>");
  // 15:06:40 less the 60 second offset. The view writes UTC as +00:00, whereas format_rfc3339 in
  // the manual notes test ends in Z.
  EXPECT_EQ((*list)[1].created_at, "2025-06-15T15:05:40+00:00");
  auto text = (*list)[1].to_json();
  ASSERT_TRUE(text);
  // Compared as one string, so the key order, the explicit null for reviewedAt and the number
  // format are all part of the contract. Confidence must print as 0.7, although the float 0.7f
  // widened to double is about 0.69999999.
  EXPECT_EQ(*text,
            R"({"id":")" + older.id +
                R"(","eventId":"event_1","kind":"todo","title":"older","summary":"summary",)"
                R"("proposedAction":"remember","confidence":0.7,"status":"pending",)"
                R"("createdByRunId":"run_1","createdAt":"2025-06-15T15:05:40+00:00",)"
                R"("reviewedAt":null,"sourceSubject":"报价","sourceSender":"Li <li@corp.com>"})");
}

TEST_F(MemoryCommands, AggregatorNotesOnlyWhatItMade) {
  // Counted before the first run, to show that a run that makes nothing adds no audit note.
  const auto before = audit_notes(*service).size();
  auto none = service->memory().run_notify_response_aggregator();
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
  EXPECT_EQ(audit_notes(*service).size(), before);

  // Five opened notifications for one sender in one mailbox, shown about an hour before the
  // current time and one second apart. Together they yield a single candidate, not one each.
  for (int i = 0; i < 5; ++i) {
    auto n = NotificationEvent::create("reminder_1", "event_1", "mb_1", "li@corp.com", "bubble",
                                       std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    n.shown_at = UtcTime{now_utc().seconds - 3600 - i, 0};
    n.user_action = NotificationUserAction::Opened;
    ASSERT_TRUE(store().insert_notification_event(n));
  }
  auto made = service->memory().run_notify_response_aggregator();
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, 1u);
  // The note's target is the fixed aggregator name, not the id of the candidate that was made.
  EXPECT_EQ(audit_notes(*service).back(),
            (Note{"通知响应聚合", "新增候选 1 个，扫描 1 维度", "aggregator:notify_response_v1"}));
}

class ContactCandidates : public MemoryCommands {
 protected:
  // Overwrites the update time because it decides which line's title a proposal quotes. The
  // function returns void so that ASSERT_TRUE compiles, but a failure there leaves only this
  // helper, not the test that called it.
  void line(const std::string& title, std::vector<std::string> members, int64_t updated_offset,
            ThreadLineState state = ThreadLineState::Active) {
    auto l = ThreadLine::create(title, "summary", ThreadUrgency::Calm, std::move(members), "run_t");
    l.state = state;
    l.updated_at = UtcTime{kMemoryCommandsNow.seconds + updated_offset, 0};
    ASSERT_TRUE(store().insert_thread_line(l));
  }

  // Keeps only contact candidates still waiting for review, so rejected or approved ones seeded by
  // a test do not show up as new proposals.
  std::vector<MemoryCandidate> contacts() {
    auto all = store().list_memory_candidates();
    EXPECT_TRUE(all);
    std::vector<MemoryCandidate> out;
    for (auto& c : *all) {
      if (c.kind == MemoryKind::Contact && c.status == MemoryCandidateStatus::Pending) {
        out.push_back(c);
      }
    }
    return out;
  }
};

// The rows put the bar at three counted mails, or at two lines with different titles. Two mails
// under one title fall short, even when spread over two lines. A mail is counted once per line, so
// e1 in two lines gives 2.
TEST_F(ContactCandidates, Thresholds) {
  const struct {
    const char* name;
    // Thread lines, most recently updated first: title, members, state.
    std::vector<std::tuple<std::string, std::vector<std::string>, ThreadLineState>> lines;
    std::optional<std::string> summary;  // none: no candidate
  } cases[] = {
      {"three mails in one line",
       {{"报价", {"e1", "e2", "e3"}, ThreadLineState::Active}},
       "该联系人近期频繁出现在主线「报价」等邮件中，共 3 封证据邮件。"},
      {"two lines with different titles",
       {{"报价", {"e1"}, ThreadLineState::Active}, {"合同", {"e2"}, ThreadLineState::Active}},
       "该联系人近期频繁出现在主线「报价」等邮件中，共 2 封证据邮件。"},
      {"two lines with one title",
       {{"报价", {"e1"}, ThreadLineState::Active}, {"报价", {"e2"}, ThreadLineState::Active}},
       std::nullopt},
      {"two mails in one line", {{"报价", {"e1", "e2"}, ThreadLineState::Active}}, std::nullopt},
      {"one mail in two lines counts twice",
       {{"报价", {"e1"}, ThreadLineState::Active}, {"合同", {"e1"}, ThreadLineState::Active}},
       "该联系人近期频繁出现在主线「报价」等邮件中，共 2 封证据邮件。"},
      {"blank titles",
       {{"  ", {"e1", "e2", "e3"}, ThreadLineState::Active}},
       "该联系人近期频繁出现在主线「活跃主线」等邮件中，共 3 封证据邮件。"},
      {"lines that are not active",
       {{"a", {"e1", "e2", "e3"}, ThreadLineState::Archived},
        {"b", {"e1", "e2", "e3"}, ThreadLineState::NoThreadLine},
        {"c", {"e1", "e2", "e3"}, ThreadLineState::ExtractionFailed}},
       std::nullopt},
      {"unknown members are skipped",
       {{"报价", {"e1", "e2", "gone"}, ThreadLineState::Active}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    // Every row stores e1 to e3 again and expects at most one pending contact, so it relies on a
    // fresh set-up without the rows before it.
    SetUp();
    // One person written three ways: case and blanks do not make another participant.
    add_event("e1", "Li <LI@corp.com>", "s");
    add_event("e2", "  li <li@corp.com> ", "s");
    add_event("e3", "LI <li@CORP.com>", "s");
    // Counts down, so the first line gets -1 and the second -2. The order in the table is thus the
    // order of recency, and 报价 is the title quoted when 合同 follows it.
    int64_t offset = 0;
    for (const auto& [title, members, state] : c.lines) line(title, members, --offset, state);
    auto made = service->memory().propose_contact_memory_candidates();
    ASSERT_TRUE(made) << made.error().to_string();
    const auto found = contacts();
    if (!c.summary) {
      EXPECT_EQ(*made, 0u) << c.name;
      EXPECT_TRUE(found.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(*made, 1u) << c.name;
    ASSERT_EQ(found.size(), 1u) << c.name;
    // The participant key is the sender trimmed and in lower case, so all three spellings become
    // this one. The same key ends the run id checked below.
    EXPECT_EQ(found[0].title, "li <li@corp.com>") << c.name;
    EXPECT_EQ(found[0].summary, *c.summary) << c.name;
    EXPECT_EQ(found[0].event_id, "e1") << c.name;
    EXPECT_EQ(found[0].created_by_run_id, "thread_participant:li <li@corp.com>");
    EXPECT_EQ(found[0].proposed_action, MemoryProposedAction::Remember);
    EXPECT_FLOAT_EQ(found[0].confidence, 0.65f);
  }
}

TEST_F(ContactCandidates, KnownOrProposedContactsAreSkipped) {
  add_event("e1", "wang@corp.com", "s");
  add_event("e2", "wang@corp.com", "s");
  add_event("e3", "wang@corp.com", "s");
  line("报价", {"e1", "e2", "e3"}, 0);
  // On failure it gives 99, which matches neither of the expected counts, 0 and 1.
  const auto propose = [&] {
    auto r = service->memory().propose_contact_memory_candidates();
    EXPECT_TRUE(r);
    return r ? *r : 99;
  };

  // An archived contact item and an active item of another kind do not block. (The archived one
  // has a scope value, so the approval below cannot merge into it.)
  const std::string archived = add_note("contact", "WANG@corp.com", "下周");
  ASSERT_TRUE(service->memory().archive_memory_item(archived));
  add_note("project", "wang@corp.com");
  // A rejected candidate does not block either.
  add_candidate("e1", MemoryKind::Contact, "wang@corp.com", MemoryCandidateStatus::Rejected);
  // The three mails in one line reach the bar, and nothing seeded so far stands in the way.
  EXPECT_EQ(propose(), 1u);
  // The pending one now does.
  EXPECT_EQ(propose(), 0u);

  // Once approved, the active contact item (in any case) blocks.
  auto pending = contacts();
  // The rejected candidate is filtered out by contacts(), which leaves the new proposal alone and
  // makes pending[0] valid.
  ASSERT_EQ(pending.size(), 1u);
  ASSERT_TRUE(service->memory().approve_memory_candidate(pending[0].id));
  // The candidate is no longer pending after approval, so the block now has to come from the saved
  // item.
  EXPECT_EQ(propose(), 0u);
}

// The contact the model proposed by the sender's name ("张伟" for a mail of "张伟 <z@…>") is
// the person the thread line names: not offered a second time, before or after it is saved.
TEST_F(ContactCandidates, AContactTheModelNamedIsNotProposedAgain) {
  // Three mails in one active line would be enough for a proposal, so the zeros below come from
  // recognising the name.
  for (const char* id : {"e1", "e2", "e3"}) add_event(id, "张伟 <zhang.wei@corp.com>", "报价");
  line("报价", {"e1", "e2", "e3"}, 0);
  // The title holds only the display name, while the thread participant also includes the address.
  // Comparing the two texts for equality would miss the match.
  const MemoryCandidate named =
      add_candidate("e2", MemoryKind::Contact, "张伟", MemoryCandidateStatus::Pending);
  auto made = service->memory().propose_contact_memory_candidates();
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_EQ(*made, 0u);
  ASSERT_TRUE(service->memory().approve_memory_candidate(named.id));
  // The second run meets the saved item instead of the pending candidate, so both places must be
  // matched by name.
  made = service->memory().propose_contact_memory_candidates();
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_EQ(*made, 0u);
  EXPECT_TRUE(contacts().empty());
}

TEST_F(ContactCandidates, NoActiveLinesGivesZero) {
  add_event("e1", "wang@corp.com", "s");
  // The only line is archived, which leaves nothing to scan; that is a success with zero, not an
  // error.
  line("报价", {"e1", "e1", "e1"}, 0, ThreadLineState::Archived);
  auto made = service->memory().propose_contact_memory_candidates();
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, 0u);
}

}  // namespace
}  // namespace tandrel
