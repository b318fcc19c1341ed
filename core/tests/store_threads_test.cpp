// Many threads on one file-backed store at once, as the command threads, the blocking pool and
// the background thread use it: every write must land, every row must stay readable, the
// multi-statement operations must stay whole, and no read-modify-write undoes another's change.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <latch>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/pipeline/ai_triage.h"
#include "core/pipeline/classifier_adapter.h"
#include "core/records/audit_log.h"
#include "core/records/chat.h"
#include "core/records/mail_event.h"
#include "core/store/event_preview_provider.h"
#include "core/store/sqlite_store.h"

namespace tandrel {
namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 24;
const UtcTime kStoreThreadsT0{1'700'000'000, 0};

// A word that occurs in one event only: fixed width, so no token is a piece of another.
std::string token(int t, int i) { return fmt::format("tok{}n{:03}", t, i); }
std::string summary_token(int t, int i) { return fmt::format("upd{}n{:03}", t, i); }
std::string event_id(int t, int i) { return fmt::format("event_t{}_{:03}", t, i); }
std::string cursor_kind(int t) { return fmt::format("kind-{}", t); }

MailEvent store_threads_make_event(int t, int i) {
  IncomingMessage m;
  m.mailbox_id = fmt::format("mb{}", t);
  m.message_uid = std::to_string(i);
  m.message_id = fmt::format("<{}.{}@example.com>", t, i);
  m.sender = fmt::format("sender{}@example.com", i % 5);
  m.subject = fmt::format("项目进度 {} round {}", token(t, i), i);
  m.received_at = UtcTime{kStoreThreadsT0.seconds + t * 1000 + i, static_cast<uint32_t>(i) * 1000};
  MailEvent e = MailEvent::create(m);
  e.id = event_id(t, i);
  e.body_preview = fmt::format("预览 preview of thread {} round {}", t, i);
  return e;
}

// What one thread did and what went wrong on its side; checked after the join, so no test
// assertion runs off the main thread.
struct ThreadResult {
  std::vector<MailEvent> events;  // the last version written of each event, by round
  std::string session_id;
  std::optional<int64_t> last_push_ms;
  std::vector<std::string> failures;
};

void run_thread(SqliteStore& store, int t, std::latch& start, ThreadResult& out) {
  auto fail = [&](int i, const std::string& what) {
    out.failures.push_back(fmt::format("thread {} round {}: {}", t, i, what));
  };
  ChatSession session = new_chat_session(fmt::format("thread {}", t));
  out.session_id = session.id;
  start.arrive_and_wait();
  if (auto r = store.save_chat_session(session); !r) fail(-1, r.error().to_string());

  for (int i = 0; i < kRounds; ++i) {
    MailEvent e = store_threads_make_event(t, i);
    if (auto r = store.insert_mail_event(e); !r) fail(i, "insert: " + r.error().to_string());
    out.events.push_back(e);
    if (auto r = store.get_mail_event(e.id); !r || !*r || **r != e) fail(i, "read back");

    auto audit = AuditLog::create(AuditAction::Fetch, AuditTargetType::Event, e.id,
                                  JsonValue(JsonValue::Object{{"round", JsonValue(i)}}));
    if (auto r = store.insert_audit_log(audit); !r) fail(i, "audit: " + r.error().to_string());

    // Every other write gives no push time, which must keep the one stored before.
    std::optional<int64_t> push;
    if (i % 2 == 0) push = out.last_push_ms = int64_t{i} * 10;
    if (auto r = store.upsert_sync_state(cursor_kind(t), i, push, e.received_at); !r) {
      fail(i, "cursor: " + r.error().to_string());
    }

    if (i % 3 == 1) {
      MailEvent& earlier = out.events[static_cast<size_t>(i - 1)];
      earlier.set_decision(MailDecision::Important, fmt::format("round {}", i),
                           PrivacyLevel::S4MailBody);
      earlier.ai_summary = summary_token(t, i - 1) + " 摘要";
      if (auto r = store.update_mail_event(earlier); !r) {
        fail(i, "update: " + r.error().to_string());
      }
    }

    ChatTurn turn = new_chat_turn(session.id, static_cast<uint32_t>(i), ChatRole::User,
                                  ChatContent{ChatContent::UserText{fmt::format("turn {}", i)}});
    if (auto r = store.append_chat_turn(turn); !r) fail(i, "turn: " + r.error().to_string());

    auto found = store.search_mail_events(token(t, i), 10);
    if (!found) {
      fail(i, "search: " + found.error().to_string());
    } else if (found->size() != 1 || found->front().id != e.id) {
      fail(i, fmt::format("search of {} found {} events", token(t, i), found->size()));
    }

    if (auto r = store.list_audit_logs_for_target(e.id); !r || r->size() != 1) {
      fail(i, "audit listing of the event");
    }

    // The two heaviest reads, now and then: other threads write meanwhile, so a listing holds
    // at least this thread's rows and only rows of the test, and the Chinese query (a word of
    // every subject) fills its limit once enough rows are there.
    if (i % 12 == 11) {
      auto all = store.list_mail_events();
      if (!all) {
        fail(i, "listing: " + all.error().to_string());
      } else if (all->size() < static_cast<size_t>(i + 1) ||
                 all->size() > static_cast<size_t>(kThreads * kRounds) ||
                 !std::all_of(all->begin(), all->end(),
                              [](const MailEvent& m) { return m.id.starts_with("event_t"); })) {
        fail(i, fmt::format("listing holds {} events", all->size()));
      }
    }
    if (i % 12 == 5) {
      auto chinese = store.search_mail_events("帮我查一下项目进度的邮件", 3);
      if (!chinese) {
        fail(i, "chinese search: " + chinese.error().to_string());
      } else if (chinese->size() != 3 ||
                 !std::all_of(chinese->begin(), chinese->end(), [](const MailEvent& m) {
                   return m.subject.find("项目进度") != std::string::npos;
                 })) {
        fail(i, fmt::format("chinese search found {} events", chinese->size()));
      }
    }
  }
}

class StoreThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    // A directory of its own: other runs of this test may share the temp directory.
    std::string pattern = ::testing::TempDir() + "tandrel_threads_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    auto s = SqliteStore::open(dir_ / "tandrel.sqlite3");
    ASSERT_TRUE(s) << s.error().to_string();
    store_ = *s;
    // The file and its journal stay real, but without a disk flush per commit: on a slow disk
    // the flushes alone would take tens of seconds, and they are not what this test is about.
    auto r = store_->with_connection_for_testing(
        [](const sqlite::Database& db) { return db.exec("PRAGMA synchronous = OFF"); });
    ASSERT_TRUE(r) << r.error().to_string();
  }
  void TearDown() override {
    store_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  int64_t count(const std::string& sql) {
    int64_t n = -1;
    auto r =
        store_->with_connection_for_testing([&](const sqlite::Database& db) -> CoreResult<void> {
          auto st = sqlite::Statement::prepare(db, sql);
          if (!st) return unexpected(st.error());
          auto row = st->step();
          if (!row) return unexpected(row.error());
          n = st->column_int64(0);
          return {};
        });
    EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
    return n;
  }

  std::filesystem::path dir_;
  std::shared_ptr<SqliteStore> store_;
};

TEST_F(StoreThreads, MixedOperationsLoseNothing) {
  std::vector<ThreadResult> results(kThreads);
  {
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back(run_thread, std::ref(*store_), t, std::ref(start),
                           std::ref(results[static_cast<size_t>(t)]));
    }
    for (auto& th : threads) th.join();
  }
  for (const auto& r : results) {
    for (const auto& f : r.failures) ADD_FAILURE() << f;
  }

  constexpr size_t kEvents = size_t{kThreads} * kRounds;
  std::map<std::string, MailEvent> expected;
  for (const auto& r : results) {
    for (const auto& e : r.events) expected.emplace(e.id, e);
  }
  ASSERT_EQ(expected.size(), kEvents);

  // Every event, in its last written version, by listing, by id and by message.
  auto listed = store_->list_mail_events();
  ASSERT_TRUE(listed) << listed.error().to_string();
  ASSERT_EQ(listed->size(), kEvents);
  for (const auto& e : *listed) {
    auto it = expected.find(e.id);
    ASSERT_NE(it, expected.end()) << e.id;
    EXPECT_EQ(e, it->second) << e.id;
  }
  for (const auto& [id, e] : expected) {
    auto got = store_->get_mail_event(id);
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_TRUE(*got && **got == e) << id;
    auto by_message = store_->find_mail_event_by_message(e.mailbox_id, e.message_uid, e.message_id);
    EXPECT_TRUE(by_message && *by_message && (*by_message)->id == id) << id;
  }

  // The full-text rows followed every insert and update, one row per event, once the events still
  // waiting for theirs have them.
  ASSERT_TRUE(store_->catch_up_search_index());
  EXPECT_EQ(count("SELECT count(*) FROM mail_event_fts"), static_cast<int64_t>(kEvents));
  EXPECT_EQ(count("SELECT count(*) FROM mail_event_fts f JOIN mail_event m ON m.rowid = f.rowid"),
            static_cast<int64_t>(kEvents));
  size_t updated = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kRounds; ++i) {
      const std::string id = event_id(t, i);
      auto by_subject = store_->search_mail_events(token(t, i), 10);
      ASSERT_TRUE(by_subject) << by_subject.error().to_string();
      EXPECT_TRUE(by_subject->size() == 1 && by_subject->front().id == id) << id;
      if (!expected.at(id).ai_summary) continue;
      ++updated;
      EXPECT_EQ(expected.at(id).decision, MailDecision::Important);
      auto by_summary = store_->search_mail_events(summary_token(t, i), 10);
      ASSERT_TRUE(by_summary) << by_summary.error().to_string();
      EXPECT_TRUE(by_summary->size() == 1 && by_summary->front().id == id) << id;
    }
  }
  EXPECT_EQ(updated, size_t{kThreads} * ((kRounds + 1) / 3));
  EXPECT_EQ(count("SELECT count(*) FROM mail_event WHERE decision = '\"important\"'"),
            static_cast<int64_t>(updated));

  // One audit row per insert, each for its event.
  auto audits = store_->list_audit_logs(std::numeric_limits<uint64_t>::max());
  ASSERT_TRUE(audits) << audits.error().to_string();
  std::set<std::string> audited;
  for (const auto& a : *audits) audited.insert(a.target_id);
  EXPECT_EQ(audits->size(), kEvents);
  EXPECT_EQ(audited.size(), kEvents);
  EXPECT_TRUE(std::all_of(audited.begin(), audited.end(),
                          [&](const std::string& id) { return expected.contains(id); }));

  // The cursors: the last pull of each thread, and its last push kept over the writes without.
  auto cursors = store_->list_sync_states();
  ASSERT_TRUE(cursors) << cursors.error().to_string();
  ASSERT_EQ(cursors->size(), size_t{kThreads});
  for (int t = 0; t < kThreads; ++t) {
    const SyncCursorRow& row = (*cursors)[static_cast<size_t>(t)];
    EXPECT_EQ(row.kind, cursor_kind(t));
    EXPECT_EQ(row.pull_cursor_ms, kRounds - 1);
    EXPECT_EQ(row.last_push_ms, results[static_cast<size_t>(t)].last_push_ms);
  }

  // The chat transactions: every turn counted on its session, and of the eight sessions saved
  // as active only the last one saved still is.
  auto sessions = store_->list_chat_sessions(std::nullopt);
  ASSERT_TRUE(sessions) << sessions.error().to_string();
  ASSERT_EQ(sessions->size(), size_t{kThreads});
  EXPECT_EQ(
      std::count_if(sessions->begin(), sessions->end(),
                    [](const ChatSession& s) { return s.status == ChatSessionStatus::Active; }),
      1);
  for (const auto& s : *sessions) EXPECT_EQ(s.turn_count, uint32_t{kRounds}) << s.id;
  for (const auto& r : results) {
    auto turns = store_->list_chat_turns(r.session_id);
    ASSERT_TRUE(turns) << turns.error().to_string();
    ASSERT_EQ(turns->size(), size_t{kRounds});
    for (int i = 0; i < kRounds; ++i) EXPECT_EQ((*turns)[static_cast<size_t>(i)].seq, uint32_t(i));
  }
}

// Starts one thread per job, all released at once, and joins them.
void run_together(const std::vector<std::function<void()>>& jobs) {
  std::latch start(static_cast<std::ptrdiff_t>(jobs.size()));
  std::vector<std::thread> threads;
  for (const auto& job : jobs) {
    threads.emplace_back([&start, &job] {
      start.arrive_and_wait();
      job();
    });
  }
  for (auto& th : threads) th.join();
}

// What a thread saw go wrong; checked after the join, on the main thread.
struct Failures {
  std::mutex mu;
  std::vector<std::string> list;
  void add(std::string what) {
    std::lock_guard lock(mu);
    list.push_back(std::move(what));
  }
  void report() {
    for (const auto& f : list) ADD_FAILURE() << f;
  }
};

// The flip toggle_todo makes: active becomes done, done becomes active; the status it set.
std::optional<MemoryStatus> flip_todo(Store& store, const std::string& id, Failures& failures) {
  auto flipped = store.modify_memory_item(id, [](MemoryItem& m) -> CoreResult<ChangeAction> {
    m.status = m.status == MemoryStatus::Done ? MemoryStatus::Active : MemoryStatus::Done;
    m.updated_at = now_utc();
    return ChangeAction::Write;
  });
  if (!flipped || !*flipped) {
    failures.add("toggle of " + id + ": " + (flipped ? "gone" : flipped.error().to_string()));
    return std::nullopt;
  }
  return (*flipped)->status;
}

// A toggled item kept every toggle when the statuses its toggler set alternate and the last one
// is the stored one: an undone toggle makes the next one set the same status again.
void expect_toggles_kept(Store& store, const std::string& id,
                         const std::vector<MemoryStatus>& set) {
  for (size_t i = 1; i < set.size(); ++i) {
    ASSERT_NE(set[i], set[i - 1]) << id << ": toggle " << i << " undone";
  }
  auto stored = store.get_memory_item(id);
  ASSERT_TRUE(stored && *stored) << id;
  ASSERT_FALSE(set.empty());
  EXPECT_EQ((*stored)->status, set.back()) << id << ": the last toggle undone";
}

MemoryItem todo_item(const std::string& id, const std::string& title) {
  MemoryCandidate c = MemoryCandidate::create(
      "event_0", "manual", ModelMemoryCandidate{MemoryKind::Todo, title, "待办", {}, 0.9f});
  MemoryItem item = MemoryItem::from_candidate(c, true);
  item.id = id;
  item.scope_value = "mb_1";
  return item;
}

TEST_F(StoreThreads, ConcurrentModifiesOfOneRecordLoseNoChange) {
  constexpr int kAppenders = 8;
  constexpr int kAppends = 60;
  ASSERT_TRUE(store_->insert_memory_item(todo_item("memory_shared", "共享")));
  Failures failures;
  std::vector<std::function<void()>> jobs;
  for (int t = 0; t < kAppenders; ++t) {
    jobs.emplace_back([&, t] {
      for (int i = 0; i < kAppends; ++i) {
        const std::string mark = fmt::format("t{}-{:03}", t, i);
        auto r = store_->modify_memory_item("memory_shared",
                                            [&](MemoryItem& m) -> CoreResult<ChangeAction> {
                                              m.source_event_ids.push_back(mark);
                                              return ChangeAction::Write;
                                            });
        if (!r || !*r) failures.add("append " + mark);
      }
    });
  }
  run_together(jobs);
  failures.report();

  auto item = store_->get_memory_item("memory_shared");
  ASSERT_TRUE(item && *item);
  std::vector<std::string> marks = (*item)->source_event_ids;
  ASSERT_EQ(marks.size(), size_t{1} + kAppenders * kAppends);  // from_candidate's own event
  marks.erase(marks.begin());
  // Every append once, and each appender's in its own order.
  std::map<int, int> next;
  for (const auto& mark : marks) {
    int t = -1;
    int i = -1;
    ASSERT_EQ(std::sscanf(mark.c_str(), "t%d-%d", &t, &i), 2) << mark;
    EXPECT_EQ(i, next[t]++) << mark;
  }
  for (int t = 0; t < kAppenders; ++t) EXPECT_EQ(next[t], kAppends) << t;
}

// Writers of one chat session that all ask for the same turn number: each turn is stored, the
// numbers run 1, 2, 3 … without a gap or a repeat, each writer's turns in its own order, and the
// session counts every one.
TEST_F(StoreThreads, AppendsToOneSessionTakeOneNumberEach) {
  constexpr int kWriters = 8;
  constexpr int kAppends = 40;
  const ChatSession session = new_chat_session("共享对话");
  ASSERT_TRUE(store_->save_chat_session(session));
  Failures failures;
  std::vector<std::function<void()>> jobs;
  for (int t = 0; t < kWriters; ++t) {
    jobs.emplace_back([&, t] {
      for (int i = 0; i < kAppends; ++i) {
        ChatTurn turn =
            new_chat_turn(session.id, 1, ChatRole::User,
                          ChatContent{ChatContent::UserText{fmt::format("t{}-{:03}", t, i)}});
        if (auto r = store_->append_next_chat_turn(turn); !r) {
          failures.add(fmt::format("append t{}-{}: {}", t, i, r.error().to_string()));
        }
      }
    });
  }
  run_together(jobs);
  failures.report();

  auto turns = store_->list_chat_turns(session.id);
  ASSERT_TRUE(turns) << turns.error().to_string();
  ASSERT_EQ(turns->size(), size_t{kWriters * kAppends});
  std::map<int, int> next;
  for (size_t k = 0; k < turns->size(); ++k) {
    const ChatTurn& turn = (*turns)[k];
    EXPECT_EQ(turn.seq, k + 1);
    const auto* text = std::get_if<ChatContent::UserText>(&turn.content.v);
    ASSERT_NE(text, nullptr);
    int t = -1;
    int i = -1;
    ASSERT_EQ(std::sscanf(text->text.c_str(), "t%d-%d", &t, &i), 2) << text->text;
    EXPECT_EQ(i, next[t]++) << text->text;
  }
  auto sessions = store_->list_chat_sessions(std::nullopt);
  ASSERT_TRUE(sessions);
  ASSERT_EQ(sessions->size(), 1u);
  EXPECT_EQ(sessions->front().turn_count, uint32_t{kWriters * kAppends});
}

// A classifier that answers at once and names every memory it was handed as used.
class UsingEveryMemory final : public ClassifierAdapter {
 public:
  CoreResult<ClassificationOutcome> classify(const ClassificationRequest& request) const override {
    ClassificationOutcome o;
    o.importance = Importance::Normal;
    o.score = 0.4f;
    o.reason = "例行邮件";
    for (const auto& m : request.memory) o.used_memory_ids.push_back(m.id);
    return o;
  }
  std::string name() const override { return "scripted"; }
  std::string model_version(const ClassificationRequest&) const override { return "m"; }
  bool enabled() const override { return true; }
};

// The background AI triage (which stamps the memories it used) beside bodies fetched on request
// and todos switched by the user: the triage's decision, each fetched body and each toggle stay.
TEST_F(StoreThreads, TriageBesideBodyFetchesAndTodoTogglesUndoesNothing) {
  constexpr int kEvents = 40;
  constexpr int kItems = 8;  // the most memories one triage is handed
  constexpr int kToggles = 40;
  auto engine = CoreEngine::create(store_, std::make_shared<UsingEveryMemory>(), CoreOptions{});
  ASSERT_TRUE(engine) << engine.error().to_string();
  for (int k = 0; k < kItems; ++k) {
    ASSERT_TRUE(store_->insert_memory_item(todo_item(fmt::format("memory_{}", k), "预算确认")));
  }
  std::vector<std::string> events;
  for (int i = 0; i < kEvents; ++i) {
    IncomingMessage m;
    m.mailbox_id = "mb_1";
    m.message_uid = std::to_string(i + 1);
    m.sender = "Alice <alice@corp.example>";
    m.subject = fmt::format("季度预算 {}", i);
    m.received_at = UtcTime{kStoreThreadsT0.seconds + i, 0};
    MailEvent e = MailEvent::create(m);
    ASSERT_TRUE(store_->insert_mail_event(e));
    events.push_back(e.id);
  }
  const auto body_of = [](int i) { return fmt::format("第 {} 封的正文", i); };

  Failures failures;
  std::vector<std::vector<MemoryStatus>> toggled(kItems);
  std::vector<std::function<void()>> jobs;
  for (int half = 0; half < 2; ++half) {
    jobs.emplace_back([&, half] {
      StoreEventPreviewProvider previews(store_);
      for (int i = half; i < kEvents; i += 2) {
        auto r = reprocess_event_with_ai(**engine, events[i], previews);
        if (!r) failures.add("triage " + events[i] + ": " + r.error().to_string());
      }
    });
    jobs.emplace_back([&, half] {
      for (int i = half; i < kEvents; i += 2) {
        MailBodyParts parts;
        parts.body_text = body_of(i);
        auto r =
            store_->modify_mail_event(events[i], [&](MailEvent& e) -> CoreResult<ChangeAction> {
              e.apply_fetched_body(parts);
              return ChangeAction::Write;
            });
        if (!r || !*r) failures.add("body of " + events[i]);
      }
    });
    jobs.emplace_back([&, half] {
      for (int round = 0; round < kToggles; ++round) {
        for (int k = half; k < kItems; k += 2) {
          if (auto s = flip_todo(*store_, fmt::format("memory_{}", k), failures)) {
            toggled[k].push_back(*s);
          }
        }
      }
    });
  }
  run_together(jobs);
  failures.report();

  for (int i = 0; i < kEvents; ++i) {
    auto e = store_->get_mail_event(events[i]);
    ASSERT_TRUE(e && *e) << events[i];
    EXPECT_EQ((*e)->decision, MailDecision::Normal) << events[i];
    EXPECT_TRUE((*e)->ai_processed_at) << events[i];
    EXPECT_EQ((*e)->body_text, body_of(i)) << events[i];
  }
  int stamped = 0;
  for (int k = 0; k < kItems; ++k) {
    const std::string id = fmt::format("memory_{}", k);
    ASSERT_EQ(toggled[k].size(), size_t{kToggles}) << id;
    expect_toggles_kept(*store_, id, toggled[k]);
    auto item = store_->get_memory_item(id);
    ASSERT_TRUE(item && *item);
    if ((*item)->last_used_at) ++stamped;
  }
  // Only active items are handed to the model, so a todo that happened to be done at every
  // retrieval was never used; the triage did stamp the others.
  EXPECT_GT(stamped, 0);
}

// A listing of more mail than one thread decodes, beside a writer: the listing's own threads
// decode their rows at once, each event whole and in its place.
TEST_F(StoreThreads, ListingsDecodedOnSeveralThreadsBesideAWriterAreWhole) {
  ASSERT_TRUE(store_->insert_mail_event(store_threads_make_event(0, 0)));
  // 3,000 more from the first one's row, with SQL alone: enough for the listing to share them out.
  auto seeded = store_->with_connection_for_testing([](const sqlite::Database& db) {
    return db.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
        "INSERT INTO mail_event (id, mailbox_id, message_uid, decision, received_at, payload) "
        "SELECT 'event_s' || i, 'mb_seed', i, decision, received_at, json_set(payload, '$.id', "
        "'event_s' || i, '$.mailbox_id', 'mb_seed', '$.subject', 'event_s' || i) FROM mail_event, "
        "n");
  });
  ASSERT_TRUE(seeded) << seeded.error().to_string();
  std::latch start(2);
  std::vector<std::string> failures;
  std::thread writer([&] {
    start.arrive_and_wait();
    for (int i = 1; i <= kRounds; ++i) {
      if (auto r = store_->insert_mail_event(store_threads_make_event(1, i)); !r) {
        failures.push_back("insert: " + r.error().to_string());
      }
    }
  });
  start.arrive_and_wait();
  for (int round = 0; round < 3; ++round) {
    for (auto listed : {store_->list_mail_events(), store_->list_mail_events_without_bodies()}) {
      if (!listed) {
        ADD_FAILURE() << listed.error().to_string();
        continue;
      }
      EXPECT_GE(listed->size(), 3001u);
      for (const MailEvent& e : *listed) {
        if (e.mailbox_id == "mb_seed" && e.subject != e.id) {
          ADD_FAILURE() << e.id << " was decoded as " << e.subject;
          break;
        }
      }
    }
  }
  writer.join();
  EXPECT_EQ(failures, std::vector<std::string>{});
}

}  // namespace
}  // namespace tandrel
