// A sync killed at random moments. A child process (this test binary again, by fork and exec)
// syncs 50 mails from the private Dovecot into a database file, the mail of one sender judged by
// the scripted model, and is SIGKILLed while it does,
// eight times, each time once the store holds a randomly chosen number of mails (so the kill
// lands inside the ingest) or at a random moment after it started; then one more child finishes
// the sync. Afterwards the file is sound and its full-text index too, and every mail is stored
// once, decided, with its fetch and rule audit rows and its rule hits once each.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/mail/mail_service.h"
#include "app/mail/sync_dtos.h"
#include "app/mail/sync_progress.h"
#include "app/tests/dovecot_test_support.h"
#include "app/tests/service_test_support.h"
#include "core/store/sqlite_store.h"
#include "testing/dovecot_peer.h"
#include "testing/openai_server.h"
#include "testing/process.h"
#include "testing/test_folder.h"

namespace tandrel {
namespace {

// Set in the child's environment: the database file it syncs into.
constexpr const char* kChildDbVariable = "TANDREL_INGEST_CRASH_DB";
constexpr const char* kUser = "crash@example.com";
constexpr const char* kPassword = "pw-crash";
constexpr const char* kAccountId = "mailbox_crash";
constexpr int kMails = 50;
constexpr int kKills = 8;

// Who sent mail n, and what the rules make of it: a protected sender, a blocked one, one whose
// mail the model judges, and senders no rule names.
std::string sender_of(int n) {
  switch (n % 4) {
    case 0:
      return "boss@corp.example";
    case 1:
      return "promo@shop.example";
    case 2:
      return "client@partner.example";
    default:
      return "colleague" + std::to_string(n) + "@corp.example";
  }
}

std::string ingest_crash_seeded_mail(int n) {
  const std::string s = std::to_string(n);
  return testing_support::utf8_message(
      "Sender <" + sender_of(n) + ">", kUser, "Mail " + s + " 项目进度",
      "crash" + s + "@example.com", "Tue, 04 Mar 2025 09:00:00 +0000",
      "Body of mail " + s + "，请在周五前确认。\n" + std::string(2000, 'x') + "\n");
}

bool in_child() { return std::getenv(kChildDbVariable) != nullptr; }

std::shared_ptr<CredentialStore> credentials_with_password() {
  auto store = std::make_shared<MemoryCredentialStore>();
  (void)store->write(CredentialKey::make(CredentialKind::Imap, kAccountId), kPassword);
  return store;
}

// The child's whole life: open the service on the file (its AI configured by the environment the
// parent gave it), sync the account once, exit.
[[noreturn]] void run_child() {
  ServiceOptions options;
  options.database_path = std::filesystem::path(std::getenv(kChildDbVariable));
  options.credential_store = credentials_with_password();
  auto service = testing_support::open_app_service(std::move(options));
  if (!service) {
    std::fprintf(stderr, "open: %s\n", service.error().to_string().c_str());
    std::_Exit(3);
  }
  auto r = (*service)->mail().sync_mailbox_account_by_id(kAccountId, discarding_sync_sink());
  if (!r || !r->ok) {
    std::fprintf(stderr, "sync: %s\n", r ? r->message.c_str() : r.error().to_string().c_str());
    std::_Exit(4);
  }
  std::_Exit(0);
}

// Starts this binary again as a child that syncs into `db` with the model at `model_url`, its
// output going to `log`.
pid_t spawn_child(const std::filesystem::path& db, const std::string& model_url,
                  const std::filesystem::path& log) {
  return testing::spawn_self(
      "IngestCrash.*",
      {std::string(kChildDbVariable) + "=" + db.string(), "TANDREL_OPENAI_API_KEY=sk-crash",
       "TANDREL_OPENAI_BASE_URL=" + model_url},
      log.string());
}

// A look at the file from outside the child, one reading statement at a time. (Read-write, so
// that it may make the log's index file when the child has not yet.)
class Peek {
 public:
  explicit Peek(const std::filesystem::path& db) {
    sqlite3_open_v2(db.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_busy_timeout(db_, 5000);
  }
  ~Peek() { sqlite3_close_v2(db_); }
  Peek(const Peek&) = delete;
  Peek& operator=(const Peek&) = delete;
  // The number of stored mails; -1 while the file has no table yet.
  int events() const {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT count(*) FROM mail_event", -1, &st, nullptr) != SQLITE_OK) {
      return -1;
    }
    const int n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
    sqlite3_finalize(st);
    return n;
  }

 private:
  sqlite3* db_ = nullptr;
};

std::string ingest_crash_read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The first column of every row, joined by "\n".
std::string store_query(SqliteStore& store, const std::string& sql) {
  std::string out;
  auto r = store.with_connection_for_testing([&](const sqlite::Database& db) -> CoreResult<void> {
    auto st = sqlite::Statement::prepare(db, sql);
    if (!st) return unexpected(st.error());
    while (true) {
      auto row = st->step();
      if (!row) return unexpected(row.error());
      if (!*row) return {};
      if (!out.empty()) out += "\n";
      out += st->column_text(0);
    }
  });
  EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
  return out;
}

class IngestCrash : public ::testing::Test, public testing_support::DovecotSuite {
 protected:
  static void SetUpTestSuite() {
    if (in_child()) return;
    start_dovecot([](testing::DovecotPeer& peer, std::string& why) {
      if (!peer.add_user(kUser, kPassword, testing::SentLayout::SpecialUse, why)) return false;
      for (int n = 1; n <= kMails; ++n) {
        if (!peer.seed(kUser, ingest_crash_seeded_mail(n), why)) return false;
      }
      return true;
    });
  }
  static void TearDownTestSuite() {
    if (!in_child()) stop_dovecot();
  }
};

TEST_F(IngestCrash, SyncsKilledAtRandomLeaveEveryMailWholeAndOnce) {
  if (in_child()) run_child();
  if (!peer_) GTEST_SKIP() << "no Dovecot: " << *why_;
  trust_dovecot();
  testing_support::clear_ai_env();

  const testing::TestFolder folder("tandrel_ingest_crash");
  const std::filesystem::path& dir = folder.path();
  const auto db = dir / "tandrel.sqlite3";
  const auto log = dir / "children.log";

  // The model judges every mail it is sent as normal and finds no decision request in it.
  testing::OpenAiServerOptions model_options;
  model_options.on_unscripted = [](const std::string&) {};
  model_options.responder =
      [](const testing::RecordedRequest& r) -> std::optional<testing::ScriptedReply> {
    if (r.body.find("is_decision_request") != std::string::npos) {
      return testing::ScriptedReply::content(R"({"is_decision_request":false})");
    }
    return testing::ScriptedReply::content(
        R"({"importance":"normal","score":0.4,"reason":"例行通知","action_items":[],)"
        R"("memory_candidates":[],"reminder":null,"used_memory_ids":[],"focus_project_ids":[]})");
  };
  std::string why;
  auto model = testing::OpenAiServer::start(why, std::move(model_options));
  if (!model) GTEST_SKIP() << "scripted model server unavailable: " << why;

  // The account and the rules, stored by a service that is closed before the children run.
  {
    ServiceOptions options;
    options.database_path = db;
    options.credential_store = credentials_with_password();
    auto service = testing_support::open_app_service(std::move(options));
    ASSERT_TRUE(service) << service.error().to_string();
    SqliteStore& store = *(*service)->core->store();
    MailboxAccount a = testing_support::dovecot_account(
        *peer_, kAccountId, kUser, CredentialKey::make(CredentialKind::Imap, kAccountId).to_ref());
    ASSERT_TRUE(store.upsert_mailbox_account(a));
    ASSERT_TRUE(store.upsert_mail_rule(
        MailRule::create(RuleType::Protect, "boss@corp.example", {}, RuleAction::AiJudge, 0)));
    ASSERT_TRUE(store.upsert_mail_rule(
        MailRule::create(RuleType::Block, "promo@shop.example", {}, RuleAction::Skip, 0)));
    ASSERT_TRUE(store.upsert_mail_rule(
        MailRule::create(RuleType::Allow, "client@partner.example", {}, RuleAction::AiJudge, 0)));
  }

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

  Peek peek(db);
  int mid_ingest = 0;
  for (int kill_no = 0; kill_no < kKills; ++kill_no) {
    const int stored = std::max(peek.events(), 0);
    // Usually a number of mails still to come; sometimes none, which kills the child while it
    // starts, connects or fetches.
    const int target = uniform(0, 3) == 0 ? stored : uniform(stored + 1, (stored + kMails) / 2 + 1);
    const pid_t pid = spawn_child(db, model->base_url(), log);
    ASSERT_GT(pid, 0);
    const auto start = std::chrono::steady_clock::now();
    bool exited = false;
    if (target == stored) {
      std::this_thread::sleep_for(std::chrono::milliseconds(uniform(0, 400)));
    } else {
      // Waits for the store to reach the target; a minute is far more than a pass takes.
      while (peek.events() < target) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
          exited = true;
          break;
        }
        ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1))
            << ingest_crash_read_file(log);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      // Somewhere inside the next mail's ingest.
      std::this_thread::sleep_for(std::chrono::microseconds(uniform(0, 3000)));
    }
    if (!exited) {
      ::kill(pid, SIGKILL);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
    }
    const int after = peek.events();
    if (after > 0 && after < kMails) ++mid_ingest;
  }
  // A child left alone finishes the sync.
  {
    const pid_t pid = spawn_child(db, model->base_url(), log);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ingest_crash_read_file(log);
  }
  RecordProperty("kills_inside_the_ingest", mid_ingest);

  auto opened = SqliteStore::open(db);
  ASSERT_TRUE(opened) << opened.error().to_string();
  SqliteStore& store = **opened;
  auto q = [&](const std::string& sql) { return store_query(store, sql); };
  EXPECT_EQ(q("PRAGMA integrity_check"), "ok");
  auto fts = store.with_connection_for_testing([](const sqlite::Database& d) {
    return d.exec("INSERT INTO mail_event_fts(mail_event_fts) VALUES ('integrity-check')");
  });
  EXPECT_TRUE(fts) << fts.error().to_string();

  // Every mail once, each with its full-text row.
  EXPECT_EQ(q("SELECT count(*) || ',' || count(DISTINCT message_uid) || ',' || "
              "min(CAST(message_uid AS INTEGER)) || ',' || max(CAST(message_uid AS INTEGER)) "
              "FROM mail_event"),
            "50,50,1,50");
  EXPECT_EQ(q("SELECT count(*) FROM mail_event_fts f JOIN mail_event m ON m.rowid = f.rowid"),
            "50");
  EXPECT_EQ(q("SELECT count(*) FROM mail_event_fts"), "50");
  // Decided, each by its sender's rule; the judged mail by the model.
  EXPECT_EQ(q("SELECT count(*) FROM mail_event WHERE decision = '\"pending\"'"), "0");
  EXPECT_EQ(q("SELECT k || ' ' || count(*) FROM (SELECT CASE WHEN json_extract(payload, "
              "'$.sender') LIKE '%colleague%' THEN 'colleague' ELSE json_extract(payload, "
              "'$.sender') END || ' ' || decision AS k FROM mail_event) GROUP BY k ORDER BY k"),
            "Sender <boss@corp.example> \"protected\" 12\n"
            "Sender <client@partner.example> \"normal\" 13\n"
            "Sender <promo@shop.example> \"ignored\" 13\n"
            "colleague \"normal\" 12");
  // One fetch row and one rule row for each, and a rule hit once for each mail a rule named.
  EXPECT_EQ(q("SELECT count(*) FROM mail_event m WHERE "
              "(SELECT count(*) FROM audit_log a WHERE a.target_id = m.id "
              "AND a.action = '\"fetch\"') != 1 OR "
              "(SELECT count(*) FROM audit_log a WHERE a.target_id = m.id "
              "AND a.action = '\"rule_hit\"') != 1"),
            "0");
  EXPECT_EQ(q("SELECT count(*) || ',' || count(DISTINCT event_id) FROM rule_hit_event"), "38,38");
  EXPECT_EQ(q("SELECT count(*) FROM rule_hit_event h LEFT JOIN mail_event m ON m.id = h.event_id "
              "WHERE m.id IS NULL"),
            "0");
  // The account's progress reached the last mail.
  auto account = store.get_mailbox_account(kAccountId);
  ASSERT_TRUE(account && *account);
  EXPECT_EQ((*account)->last_seen_uid, "50");
}

}  // namespace
}  // namespace tandrel
