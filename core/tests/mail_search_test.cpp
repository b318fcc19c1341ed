// Query terms, the match score, merging of hits and the full-text mail search over the store.
#include "core/store/mail_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/store/sqlite_store.h"

namespace tandrel {
namespace {

using Terms = std::vector<std::string>;

TEST(MailSearchTerms, TokenizerAndChinesePieces) {
  struct Case {
    std::string query;
    Terms tokens;
    Terms search_terms;  // empty: the same as tokens
  };
  const std::vector<Case> cases = {
      {"Invoice from ACME?", {"invoice", "from", "acme"}, {}},
      {"帮我查一下项目进度的邮件", {"项目进度"}, {"项目进度", "项目", "目进", "进度"}},
      {"什么时候开会", {"开会"}, {}},
      {"有没有张三的消息了吗", {"张三", "消息"}, {}},
      {"你好，世界！【通知】", {"你好", "世界", "通知"}, {}},
      {"Report report REPORT", {"report"}, {}},
      {"-budget- c++ pr-42 50%off", {"budget", "pr-42", "50%off"}, {}},
      {"what's new", {"what", "new"}, {}},
      {"ΣΊΣΥΦΟΣ", {"σίσυφος"}, {}},
      {"帮我看一下最近的邮件", {}, {}},
      {"最近 事情 ? a", {}, {}},
      {"报价单", {"报价单"}, {"报价单", "报价", "价单"}},
      {"q3报告 プロジェクト", {"q3报告", "プロジェクト"}, {}},
      // A piece that is a stop term, or a repeat of a term or an earlier piece, is left out.
      {"重要邮件", {"重要邮件"}, {"重要邮件", "重要", "要邮"}},
      {"项目 项目项目", {"项目", "项目项目"}, {"项目", "项目项目", "目项"}},
      // A term is kept to its first 64 characters, and only the query's first 2048 bytes are
      // read (no character is cut in two).
      {std::string(300, 'a') + " b" + std::string(70, 'c'),
       {std::string(64, 'a'), "b" + std::string(63, 'c')},
       {}},
      {std::string(2046, 'x') + " 报价单", {std::string(64, 'x')}, {}},
      {std::string(2040, ' ') + "报价单 更多", {"报价"}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tokenize_search_query(c.query), c.tokens) << c.query;
    EXPECT_EQ(search_query_terms(c.query), c.search_terms.empty() ? c.tokens : c.search_terms)
        << c.query;
  }
}

TEST(MailSearchTerms, FullTextAndLikeForms) {
  EXPECT_EQ(fts_match_expression({"invoice", "from", "acme"}),
            "\"invoice\" OR \"from\" OR \"acme\"");
  // Two-character terms are left to LIKE; a quote inside a term stays literal.
  EXPECT_EQ(fts_match_expression({"报价单", "报价", "a\"b*c"}), "\"报价单\" OR \"a\"\"b*c\"");
  EXPECT_EQ(fts_match_expression({"报价", "ab"}), "");
  EXPECT_EQ(like_contains_pattern("50%off"), "%50\\%off%");
  EXPECT_EQ(like_contains_pattern("a_b\\c"), "%a\\_b\\\\c%");
}

MailEvent event_with(const std::string& id, const std::string& subject, const std::string& sender,
                     std::optional<std::string> summary, std::optional<std::string> preview,
                     UtcTime received = UtcTime{1'700'000'000, 0}) {
  IncomingMessage m;
  m.mailbox_id = "mb1";
  m.message_uid = id;
  m.sender = sender;
  m.subject = subject;
  m.received_at = received;
  MailEvent e = MailEvent::create(m);
  e.id = id;
  e.ai_summary = std::move(summary);
  e.body_preview = std::move(preview);
  return e;
}

TEST(MailSearchScore, FieldsWeighOncePerTerm) {
  const MailEvent e = event_with("e1", "Budget Review: BUDGET", "Boss <boss@ACME.com>",
                                 "review of the budget", "see the attached budget");
  const MailEvent bare = event_with("e2", "Budget", "x@y", std::nullopt, std::nullopt);
  struct Case {
    const MailEvent* event;
    Terms terms;
    MailMatch expected;
  };
  const std::vector<Case> cases = {
      {&e, {"budget"}, {true, 145}},
      {&e, {"acme"}, {true, 50}},
      {&e, {"review", "attached"}, {true, 145}},
      {&e, {"budget", "boss"}, {true, 195}},
      {&e, {"missing"}, {false, 0}},
      {&e, {}, {false, 0}},
      {&bare, {"budget"}, {true, 100}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mail_event_match_score(*c.event, c.terms), c.expected)
        << c.event->id << " " << (c.terms.empty() ? "" : c.terms[0]);
  }
}

TEST(MailSearchScore, KeepBestHitReplacesOnlyOnAHigherScore) {
  MailHitMap hits;
  MailEvent first = event_with("e1", "first", "x", std::nullopt, std::nullopt);
  MailEvent second = first;
  second.subject = "second";
  MailEvent third = first;
  third.subject = "third";
  keep_best_hit(hits, first, 10);
  keep_best_hit(hits, second, 10);
  EXPECT_EQ(hits.at("e1").first.subject, "first");
  keep_best_hit(hits, third, 11);
  keep_best_hit(hits, first, 3);
  EXPECT_EQ(hits.at("e1").first.subject, "third");
  EXPECT_EQ(hits.at("e1").second, 11);
  EXPECT_EQ(hits.size(), 1u);
}

class MailSearchStore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = SqliteStore::open_in_memory();
    ASSERT_TRUE(s) << s.error().to_string();
    store_ = *s;
  }
  void add(const MailEvent& e) {
    auto r = store_->insert_mail_event(e);
    ASSERT_TRUE(r) << r.error().to_string();
  }
  void exec(const std::string& sql) {
    auto r = store_->with_connection_for_testing(
        [&](const sqlite::Database& db) { return db.exec(sql.c_str()); });
    ASSERT_TRUE(r) << r.error().to_string();
  }
  std::vector<std::string> search(const std::string& q, uint64_t limit = 10) {
    auto r = store_->search_mail_events(q, limit);
    EXPECT_TRUE(r) << q << ": " << r.error().to_string();
    std::vector<std::string> ids;
    if (r) {
      for (const auto& e : *r) ids.push_back(e.id);
    }
    return ids;
  }
  std::shared_ptr<SqliteStore> store_;
};

UtcTime mail_search_at(int64_t s) { return UtcTime{1'700'000'000 + s, 0}; }

TEST_F(MailSearchStore, RanksByScoreThenLatestReceived) {
  add(event_with("sender_hit", "hello", "billing@acme.com", std::nullopt, std::nullopt,
                 mail_search_at(9)));
  add(event_with("subject_old", "Your invoice", "a@x", std::nullopt, std::nullopt,
                 mail_search_at(1)));
  add(event_with("subject_new", "Invoice due", "b@x", std::nullopt, std::nullopt,
                 mail_search_at(2)));
  add(event_with("preview_hit", "hi", "c@x", std::nullopt, "invoice attached", mail_search_at(5)));
  add(event_with("no_hit", "lunch", "d@x", "about lunch", "pizza", mail_search_at(7)));
  // Subject 100 + 5 for the full-text hit, sender 50 + 5, preview 10 + 5.
  EXPECT_EQ(search("Invoice from ACME?"),
            (std::vector<std::string>{"subject_new", "subject_old", "sender_hit", "preview_hit"}));
  // Quoted, FTS operators in a query are plain text.
  EXPECT_EQ(search("invoice^due NEAR* AND"), std::vector<std::string>{});
}

TEST_F(MailSearchStore, ChineseQueriesFindWordsAndTheirPieces) {
  add(event_with("whole", "项目进度汇报", "a@x", std::nullopt, std::nullopt, mail_search_at(1)));
  add(event_with("piece", "进度更新", "b@x", std::nullopt, std::nullopt, mail_search_at(2)));
  add(event_with("summary", "周报", "c@x", "本周报价单已发出", std::nullopt, mail_search_at(3)));
  add(event_with("other", "午餐", "d@x", std::nullopt, std::nullopt, mail_search_at(4)));
  EXPECT_EQ(search("帮我查一下项目进度的邮件"), (std::vector<std::string>{"whole", "piece"}));
  EXPECT_EQ(search("报价"), std::vector<std::string>{"summary"});
  EXPECT_EQ(search("帮我看一下最近的邮件"), std::vector<std::string>{});
}

TEST_F(MailSearchStore, EachPassKeepsItsOwnRuleForRowsWithoutATerm) {
  add(event_with("fts_only", "hello", "a@x", std::nullopt, std::nullopt, mail_search_at(1)));
  add(event_with("preview", "hi", "b@x", std::nullopt, "a secret plan", mail_search_at(2)));
  add(event_with("like_only", "hey", "c@x", std::nullopt, std::nullopt, mail_search_at(3)));
  ASSERT_TRUE(store_->catch_up_search_index());
  // The full-text rows now hold words the payloads do not.
  exec(
      "UPDATE mail_event_fts SET subject = 'secret words' WHERE rowid = "
      "(SELECT rowid FROM mail_event WHERE id = 'fts_only');"
      "UPDATE mail_event_fts SET subject = 'xy' WHERE rowid = "
      "(SELECT rowid FROM mail_event WHERE id = 'like_only');");
  // preview scores 10 + 5; fts_only enters the full-text pass with 6.
  EXPECT_EQ(search("secret"), (std::vector<std::string>{"preview", "fts_only"}));
  // Two characters go to LIKE only, whose rows must hold the term themselves.
  EXPECT_EQ(search("xy"), std::vector<std::string>{});
}

TEST_F(MailSearchStore, LimitIsClampedAndTermsCapped) {
  for (int i = 0; i < 60; ++i) {
    add(event_with("e" + std::to_string(i), "weekly report", "a@x", std::nullopt, std::nullopt,
                   mail_search_at(i)));
  }
  struct Case {
    uint64_t limit;
    size_t size;
  };
  for (const Case c : {Case{0, 1}, Case{3, 3}, Case{50, 50}, Case{200, 50}}) {
    EXPECT_EQ(search("report", c.limit).size(), c.size) << c.limit;
  }

  add(event_with("w16", "w16", "a@x", std::nullopt, std::nullopt));
  add(event_with("w17", "w17", "a@x", std::nullopt, std::nullopt));
  std::string seventeen;
  for (int i = 1; i <= 17; ++i) {
    seventeen += (i < 10 ? "w0" : "w") + std::to_string(i) + " ";
  }
  // Only the first 16 terms are searched.
  EXPECT_EQ(search(seventeen), std::vector<std::string>{"w16"});
}

// A query the model writes may be a quarter of a megabyte of one letter, over mail that holds
// that letter's trigram in every text: the search keeps to its caps, so a reader beside it waits
// no longer than a short search takes. The bound is far above what the capped search needs on a
// loaded machine with the sanitizers on, and far below what the uncapped one held the store for.
TEST_F(MailSearchStore, ALongQueryHoldsTheStoreOnlyBriefly) {
  const std::string run(200, 'a');
  for (int i = 0; i < 40; ++i) {
    add(event_with("run" + std::to_string(i), run, "a@x", run, run, mail_search_at(i)));
  }
  add(event_with("other", "lunch", "b@x", std::nullopt, std::nullopt));
  using Clock = std::chrono::steady_clock;
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  Clock::duration longest{};
  std::thread reader([&] {
    while (!done) {
      const auto start = Clock::now();
      auto read = store_->get_mail_event("other");
      longest = std::max(longest, Clock::now() - start);
      if (!read || !*read) ADD_FAILURE() << "the reader's event is gone";
      ++reads;
    }
  });
  while (reads == 0) std::this_thread::yield();
  auto found = store_->search_mail_events(std::string(256 * 1024, 'a'), 10);
  done = true;
  reader.join();
  ASSERT_TRUE(found) << found.error().to_string();
  EXPECT_EQ(found->size(), 10u);
  EXPECT_LT(longest, std::chrono::seconds(2))
      << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
}

TEST_F(MailSearchStore, FailuresAndQueriesWithoutTerms) {
  exec(
      "INSERT INTO mail_event (id, mailbox_id, message_uid, decision, received_at, payload) "
      "VALUES ('bad', 'mb1', '1', '\"pending\"', 't', '{\"subject\":\"budget\"}')");
  auto bad = store_->search_mail_events("budget", 10);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(),
            "storage error: Conversion error from type Text at index: 0, missing field `id` at "
            "line 1 column 20");

  // Poison the lock: a query without terms still answers, as it never reaches the database.
  auto thrown = [&] {
    (void)store_->with_connection_for_testing(
        [](const sqlite::Database&) -> CoreResult<void> { throw std::runtime_error("boom"); });
  };
  EXPECT_THROW(thrown(), std::runtime_error);
  auto empty = store_->search_mail_events("帮我看一下最近的邮件 ? a", 10);
  ASSERT_TRUE(empty) << empty.error().to_string();
  EXPECT_TRUE(empty->empty());
  auto poisoned = store_->search_mail_events("budget", 10);
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error().to_string(), "storage error: sqlite connection lock poisoned");
}

}  // namespace
}  // namespace tandrel
