// The user's changes beside the work that runs at the same time (syncs, settings saves, the AI,
// sends): threads started together, a bounded number of rounds each, and afterwards not one
// change undone. Each test counts what every thread did and checks the stored result against it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <latch>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/ai/ai_service.h"
#include "app/ai/model_tiers.h"
#include "app/mail/mail_service.h"
#include "app/mail/sync_dtos.h"
#include "app/memory/memory_service.h"
#include "app/rules/rule_service.h"
#include "app/settings/settings_dto.h"
#include "app/settings/settings_service.h"
#include "app/tests/scripted_imap_fixture.h"
#include "app/tests/service_test_support.h"
#include "app/wire/rule_views.h"
#include "testing/openai_server.h"

namespace tandrel {
namespace {

using testing::ImapCommand;
using testing::ScriptedImapConnection;

// Starts one thread per job, all released at once, and joins them.
void run_together(const std::vector<std::function<void()>>& jobs) {
  // The count has to equal the number of threads. With a higher one the threads would wait for
  // ever, with a lower one some would start before the others were there.
  std::latch start(static_cast<std::ptrdiff_t>(jobs.size()));
  std::vector<std::thread> threads;
  for (const auto& job : jobs) {
    // Both captures are references: `job` refers to the element in `jobs`, which outlives the
    // threads because they are joined before this function returns.
    threads.emplace_back([&start, &job] {
      start.arrive_and_wait();
      job();
    });
  }
  // After the joins the caller sees whatever the threads wrote, so tests read plain variables
  // filled by a single thread without a lock.
  for (auto& th : threads) th.join();
}

// What the threads saw go wrong; reported on the main thread after the join.
class Failures {
 public:
  // Called from several threads at once, hence the lock.
  void add(std::string what) {
    std::lock_guard lock(mu_);
    list_.push_back(std::move(what));
  }
  // Takes any result that tests as a bool and has an error with to_string(). A failure is only
  // noted, so the thread carries on with its remaining rounds.
  template <class R>
  void check(const R& r, const std::string& what) {
    if (!r) add(what + ": " + r.error().to_string());
  }
  // Reads the list without the lock, so call it only after run_together has returned.
  void report() {
    for (const auto& f : list_) ADD_FAILURE() << f;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> list_;
};

// A form every check accepts: local tiers, so no key is needed.
constexpr std::string_view kForm = R"({"email":"me@example.com","imapHost":"imap.example.com",
 "imapPort":993,"pollSeconds":60,"aiProvider":"local","aiBaseUrl":"local",
 "aiModel":"heuristic-keywords-v1","aiVisionProvider":"local","aiVisionBaseUrl":"local",
 "aiVisionModel":"vision-none","aiEnabled":false,"imageRecognitionEnabled":false,
 "cloudOn":false,"scanWindowDays":30,"privacyLevel":"standard"})";

// Parses a new form on each call, so a caller may change its copy freely. If the text is refused,
// the failure is recorded and a default form is returned.
SettingsUpdateDto concurrency_form() {
  auto dto = SettingsUpdateDto::from_json(kForm);
  EXPECT_TRUE(dto) << dto.error().to_string();
  return dto ? *dto : SettingsUpdateDto{};
}

// The classification every scripted model reply gives.
constexpr std::string_view kClassification =
    R"({"importance":"normal","score":0.4,"reason":"例行邮件","action_items":[],)"
    R"("memory_candidates":[],"reminder":null,"used_memory_ids":[],"focus_project_ids":[]})";

// A memory store that refuses every write of the settings blob.
class RefusingBlobStore final : public CredentialStore {
 public:
  // Only the settings blob is refused. Other secrets are written as usual, so a save fails at this
  // one step.
  CoreResult<void> write(const CredentialKey& key, std::string_view secret) override {
    if (key.kind == CredentialKind::AppSettings) {
      return unexpected(CoreError::Adapter("keychain write failed: refused"));
    }
    return inner_.write(key, secret);
  }
  CoreResult<std::optional<std::string>> read(const CredentialKey& key) override {
    return inner_.read(key);
  }
  CoreResult<void> remove(const CredentialKey& key) override { return inner_.remove(key); }

 private:
  MemoryCredentialStore inner_;
};

// A memory store that runs a hook before each write, as another thread would act while a slow
// credential store (a D-Bus peer) takes its time.
class HookedStore final : public CredentialStore {
 public:
  // The hook runs on the writing thread before the secret is stored, so code called from it still
  // finds the old secret in the store.
  CoreResult<void> write(const CredentialKey& key, std::string_view secret) override {
    if (before_write) before_write(key);
    return inner_.write(key, secret);
  }
  CoreResult<std::optional<std::string>> read(const CredentialKey& key) override {
    return inner_.read(key);
  }
  CoreResult<void> remove(const CredentialKey& key) override { return inner_.remove(key); }
  // Read without a lock on each write, so set or clear it only while no other thread uses the
  // store.
  std::function<void(const CredentialKey&)> before_write;

 private:
  MemoryCredentialStore inner_;
};

// A toggled record kept every toggle when the states its one toggler set alternate and the last
// one is the stored one: an undone toggle makes the next one set the same state again.
template <class S>
void expect_alternating(const std::vector<S>& set, const S& stored, const std::string& what) {
  // A fatal assertion leaves only this helper; the calling test goes on.
  ASSERT_FALSE(set.empty()) << what;
  // With two states A and B, undisturbed toggles set A, B, A. If B is overwritten by A in between,
  // the next toggle sets B again, and A, B, B has two equal neighbours.
  for (size_t i = 1; i < set.size(); ++i) {
    ASSERT_NE(set[i], set[i - 1]) << what << ": toggle " << i << " undone";
  }
  // No later toggle would reveal that the final one was undone, so it is compared with the stored
  // state.
  EXPECT_EQ(stored, set.back()) << what << ": the last toggle undone";
}

// Opens a new app for each test, over a credential store held in memory. A test that needs another
// kind of store calls open() again before it starts its threads.
class Concurrency : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::clear_ai_env();
    open(std::make_shared<MemoryCredentialStore>());
  }
  // Replaces the running app, so a reference taken earlier from store() must not be used
  // afterwards. The fixture keeps its own handle on the credential store, through which a test can
  // put secrets in place.
  void open(std::shared_ptr<CredentialStore> credentials) {
    credentials_ = credentials;
    service_ = testing_support::open_with(std::move(credentials));
    ASSERT_TRUE(service_);
  }
  SqliteStore& store() { return *service_->core->store(); }

  std::shared_ptr<CredentialStore> credentials_;
  std::shared_ptr<TestApp> service_;
};

// Both preferences are part of one stored blob, so a save built from an older copy would carry the
// other thread's previous value back. Each thread counts its own preference upwards, and the last
// values must be 249 and 1149.
TEST_F(Concurrency, TwoPreferenceChangesAtOnceBothStayAndAreStored) {
  constexpr uint32_t kRounds = 150;
  Failures failures;
  run_together({
      [&] {
        for (uint32_t i = 0; i < kRounds; ++i) {
          failures.check(service_->settings().update_user_preference("bubble_ttl_seconds_now",
                                                                     JsonValue(uint64_t{100 + i})),
                         "ttl now");
        }
      },
      [&] {
        for (uint32_t i = 0; i < kRounds; ++i) {
          failures.check(service_->settings().update_user_preference("bubble_ttl_seconds_today",
                                                                     JsonValue(uint64_t{1000 + i})),
                         "ttl today");
        }
      },
  });
  failures.report();
  const UserSettings live = service_->user_settings.copy();
  EXPECT_EQ(live.bubble_ttl_seconds_now, 100 + kRounds - 1);
  EXPECT_EQ(live.bubble_ttl_seconds_today, 1000 + kRounds - 1);
  // What the next start loads is what memory holds, not an older save that landed last.
  auto blob = service_->settings().read_settings_blob();
  // The read gives a result around an optional, so both levels are tested before the blob is used.
  ASSERT_TRUE(blob && *blob);
  EXPECT_EQ((*blob)->user, live.to_blob());
}

TEST_F(Concurrency, BreakerFailuresBesideARefusedSettingsSaveAreAllCounted) {
  open(std::make_shared<RefusingBlobStore>());
  constexpr int kSaves = 60;
  constexpr uint32_t kFailuresPerThread = 300;
  // Both snapshots are taken before the threads start; they are what the refused saves must leave
  // behind.
  const UserSettings user = service_->user_settings.copy();
  const AiRuntime ai = service_->ai_runtime->copy();
  Failures failures;
  const auto count_failures = [&] {
    for (uint32_t i = 0; i < kFailuresPerThread; ++i) {
      // Each failure is added inside write(), on the runtime as it stands, and not on a copy put
      // back later.
      service_->ai_runtime->write(
          [](AiRuntime& r) { record_tier_failure(r, ModelTier::Fast, "timeout"); });
    }
  };
  run_together({
      [&] {
        for (int i = 0; i < kSaves; ++i) {
          SettingsUpdateDto f = concurrency_form();
          // One change for the AI runtime and one for the user settings, so a refused save has
          // something to take back in both.
          f.text_model = "other-model";
          f.self_introduction = "新的自我介绍";
          auto r = service_->settings().update_settings(f);
          // A save that succeeds is a failure of the test too, and the order of the test keeps
          // error() from being asked of a success.
          if (r || r.error().to_string() != "core: adapter error: keychain write failed: refused") {
            failures.add("save " + std::to_string(i) + " was not refused as expected");
          }
        }
      },
      count_failures,
      count_failures,
  });
  failures.report();
  AiRuntime after = service_->ai_runtime->copy();
  // Two threads with 300 failures each give 600. A save that took its changes back by restoring a
  // whole earlier runtime would also drop the failures counted since, and the sum would fall
  // short.
  EXPECT_EQ(after.fast_health.consecutive_failures, 2 * kFailuresPerThread);
  EXPECT_TRUE(tier_circuit_open(after, ModelTier::Fast));
  // The refused saves took back their own changes and nothing else.
  EXPECT_EQ(service_->user_settings.copy(), user);
  // The health is the one part meant to differ, so it is set back to its first value and the
  // comparison covers the rest.
  after.fast_health = ai.fast_health;
  EXPECT_EQ(after, ai);
}

// Two threads approve the same candidates in the same order, so they tend to meet at the same one.
// Of each pair exactly one may succeed, and the other must be told that the candidate is already
// handled.
TEST_F(Concurrency, DoubleApprovalsMakeOneRuleAndOneItemEach) {
  constexpr int kCandidates = 30;
  std::vector<std::string> rule_ids;
  std::vector<std::string> memory_ids;
  for (int i = 0; i < kCandidates; ++i) {
    RuleCandidateDraft draft;
    draft.predicate.sender_domain = "spam" + std::to_string(i) + ".com";
    draft.result = RuleResult::Block;
    draft.action = RuleAction::Skip;
    draft.priority = 50;
    draft.rationale = "拦截垃圾";
    draft.source_utterance = "拦截 spam.com";
    draft.parser_confidence = 0.86f;
    const RuleCandidate rc = RuleCandidate::create(draft, "run_1");
    ASSERT_TRUE(store().insert_rule_candidate(rc));
    rule_ids.push_back(rc.id);
    const MemoryCandidate mc = MemoryCandidate::create(
        "event_" + std::to_string(i), "run_1",
        ModelMemoryCandidate{MemoryKind::Todo, "待办 " + std::to_string(i), "summary", {}, 0.7f});
    ASSERT_TRUE(store().insert_memory_candidate(mc));
    memory_ids.push_back(mc.id);
  }

  // Per candidate, the error texts of the two approvals ("" for success).
  std::vector<std::vector<std::string>> rule_results(kCandidates);
  std::vector<std::vector<std::string>> memory_results(kCandidates);
  std::mutex mu;
  const auto approver = [&] {
    for (int i = 0; i < kCandidates; ++i) {
      auto r = service_->rules().approve_rule_candidate(rule_ids[i], std::nullopt);
      auto m = service_->memory().approve_memory_candidate(memory_ids[i]);
      // Taken only after both approvals, so the lock guards the result lists and does not put the
      // approvals themselves in turn.
      std::lock_guard lock(mu);
      rule_results[i].push_back(r ? "" : r.error().to_string());
      memory_results[i].push_back(m ? "" : m.error().to_string());
    }
  };
  run_together({approver, approver});

  auto rules = store().list_mail_rules();
  auto items = store().list_memory_items();
  ASSERT_TRUE(rules && items);
  for (int i = 0; i < kCandidates; ++i) {
    // A multiset, because either thread may win: the order of the two results is open, but there
    // must be one success and one refusal.
    std::multiset<std::string> got(rule_results[i].begin(), rule_results[i].end());
    EXPECT_EQ(got, (std::multiset<std::string>{"", "validation: 该规则候选已经处理过"})) << i;
    got = std::multiset<std::string>(memory_results[i].begin(), memory_results[i].end());
    EXPECT_EQ(got, (std::multiset<std::string>{"", "validation: 该记忆候选已处理"})) << i;
    // The results alone would not show a second rule made by an approval that then reported a
    // refusal, so the stored rules are counted as well.
    EXPECT_EQ(
        std::count_if(rules->begin(), rules->end(),
                      [&](const MailRule& r) { return r.source_candidate_id == rule_ids[i]; }),
        1)
        << rule_ids[i];
    // Memory items are found by title, which the index makes different for each candidate.
    const std::string title = "待办 " + std::to_string(i);
    EXPECT_EQ(std::count_if(items->begin(), items->end(),
                            [&](const MemoryItem& m) { return m.title == title; }),
              1)
        << title;
  }
}

// Records what it sent; never fails.
class RecordingSender final : public MailSender {
 public:
  // Keeps each body under the message's id, so a message sent twice shows as two entries.
  AppResult<SentMail> send(const SmtpSendSettings&, const OutgoingMessage& m,
                           const MailAccepted&) override {
    std::lock_guard lock(mu_);
    sent_[m.id].push_back(m.body_text);
    return SentMail{"<" + m.id + "@example.com>", "raw"};
  }
  std::vector<std::string> bodies(const std::string& id) {
    std::lock_guard lock(mu_);
    // An id that was never sent gives an empty list.
    return sent_[id];
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::vector<std::string>> sent_;
};

// One thread sends the drafts while a second saves the first twenty again and a third deletes the
// last ten. A refused save or delete is a normal outcome here, but only with the one text that
// says the message is already sent or being sent.
TEST_F(Concurrency, DraftSavesAndDeletesBesideSendsNeverUndoASend) {
  constexpr int kSaved = 20;    // saved again and again while the sender works
  constexpr int kDeleted = 10;  // deleted while the sender works
  constexpr int kSaveRounds = 4;
  auto sender = std::make_shared<RecordingSender>();
  service_->mail_sender = sender;
  service_->sent_archiver = std::make_shared<NoopSentArchiver>();
  // Stored under the same kind and id that the account's smtp_credential_ref names below.
  ASSERT_TRUE(credentials_->write(CredentialKey::make(CredentialKind::Smtp, "mailbox_a"), "pw"));
  MailboxAccount account;
  account.id = "mailbox_a";
  account.email = "me@example.com";
  account.smtp_host = "smtp.example.com";
  account.smtp_credential_ref = "keychain://tandrel/smtp/mailbox_a";
  ASSERT_TRUE(store().upsert_mailbox_account(account));
  const auto draft = [](const std::string& id, const std::string& body) {
    OutgoingDraftInputDto in;
    in.id = id;
    in.mailbox_id = "mailbox_a";
    in.subject = "Subject";
    in.body_text = body;
    in.recipients_to = {"to@example.com"};
    return in;
  };
  std::vector<std::string> ids;
  for (int i = 0; i < kSaved + kDeleted; ++i) {
    ids.push_back("outgoing_" + std::to_string(i));
    // Each draft exists before the threads start, so a send that finds nothing can only mean that
    // the draft was deleted.
    ASSERT_TRUE(service_->mail().save_outgoing_draft(draft(ids.back(), "first")));
  }

  Failures failures;
  std::vector<std::string> send_errors(ids.size());
  // Only the deleting thread may write here during the run: vector<bool> packs its flags into
  // shared words, so writes to different indexes from two threads would still collide. send_errors
  // likewise belongs to the sending thread.
  std::vector<bool> deleted(ids.size(), false);
  run_together({
      [&] {
        for (size_t i = 0; i < ids.size(); ++i) {
          auto r = service_->mail().send_outgoing_message(ids[i]);
          send_errors[i] = r ? "" : r.error().to_string();
        }
      },
      [&] {
        for (int round = 0; round < kSaveRounds; ++round) {
          for (int i = 0; i < kSaved; ++i) {
            auto r = service_->mail().save_outgoing_draft(
                draft(ids[i], "round " + std::to_string(round)));
            // Once the sender has taken the message this refusal is the right answer; any other
            // error counts as a failure.
            if (!r && r.error().to_string() != "validation: 该邮件已发送或正在发送，不能再编辑") {
              failures.add("save " + ids[i] + ": " + r.error().to_string());
            }
          }
        }
      },
      [&] {
        // Counts down from 29 to 20 while the sender counts up from 0, so the two come towards
        // each other. The comparison sees the index before it is lowered: 30 > 20 runs the body
        // with 29, 21 > 20 runs it with 20, and 20 > 20 ends the loop.
        for (size_t i = ids.size(); i-- > static_cast<size_t>(kSaved);) {
          auto r = service_->mail().delete_outgoing_message(ids[i]);
          deleted[i] = r.has_value();
          if (!r && r.error().to_string() != "validation: 已发送或正在发送中的邮件不能删除") {
            failures.add("delete " + ids[i] + ": " + r.error().to_string());
          }
        }
      },
  });
  failures.report();

  for (size_t i = 0; i < ids.size(); ++i) {
    const auto sent = sender->bodies(ids[i]);
    auto stored = store().get_outgoing_message(ids[i]);
    ASSERT_TRUE(stored) << ids[i];
    // Whether the delete or the send came first is left to chance, so what the delete returned
    // decides which outcome is checked.
    if (deleted[i]) {
      // Deleted before the send took it: gone for good, and never sent.
      EXPECT_FALSE(*stored) << ids[i] << " came back after its delete";
      EXPECT_TRUE(sent.empty()) << ids[i];
      EXPECT_EQ(send_errors[i], "not found: outgoing " + ids[i]);
      continue;
    }
    // Sent once, stored as sent with exactly the text the server took.
    EXPECT_EQ(send_errors[i], "") << ids[i];
    // Fatal, because sent[0] is read below. Two entries would mean that the message went out
    // twice.
    ASSERT_EQ(sent.size(), 1u) << ids[i];
    ASSERT_TRUE(*stored) << ids[i];
    EXPECT_EQ((*stored)->status, OutgoingStatus::Sent) << ids[i];
    // A save that slipped in after the sender took the text would make these differ.
    EXPECT_EQ((*stored)->body_text, sent[0]) << ids[i];
  }
}

// Saves switch the fast tier back and forth between two servers, each with its own key, while
// other threads call the model. The servers keep the requests they got, so a URL paired with the
// wrong key shows up in the authorization header.
TEST_F(Concurrency, EndpointsAndKeysOfATierChangeTogether) {
  auto credentials = std::make_shared<HookedStore>();
  open(credentials);
  std::string why;
  auto first = testing::OpenAiServer::start(why);
  // The second server is started only if the first one came up, so one null check covers both.
  auto second = first ? testing::OpenAiServer::start(why) : nullptr;
  if (!second) GTEST_SKIP() << "scripted model server unavailable: " << why;
  constexpr int kSaves = 40;
  constexpr int kProbers = 3;
  constexpr int kProbes = 30;
  // The probers' calls, and one more made while each save writes its key.
  const size_t most = size_t{kProbers} * kProbes + kSaves;
  first->push_n(testing::ScriptedReply::content(kClassification), most);
  second->push_n(testing::ScriptedReply::content(kClassification), most);
  // Each server belongs to one key: a request that reaches it with the other key paired the
  // new URL with the old key (or the other way round).
  const std::string first_key = "sk-first-1111111111";
  const std::string second_key = "sk-second-2222222222";
  const auto remote = [&](const testing::OpenAiServer& server, const std::string& key) {
    SettingsUpdateDto f = concurrency_form();
    f.provider = "openai_compatible";
    f.base_url = server.base_url();
    f.text_model = "gpt-4o-mini";
    f.ai_api_key = key;
    f.ai_enabled = true;
    return f;
  };
  // Starts on the first server, before the hook is set, so this save makes no extra call.
  ASSERT_TRUE(service_->settings().update_settings(remote(*first, first_key)));

  Failures failures;
  std::atomic<int> answered{0};
  const auto probe = [&] {
    auto r = service_->ai().ai_diagnostic_probe();
    if (r && r->ok) {
      ++answered;
    } else {
      failures.add("probe: " + (r ? r->reason : r.error().to_string()));
    }
  };
  // A model call made while a save is storing the new key, the moment a runtime that already
  // shows the new URL would still hold the old key.
  credentials->before_write = [&](const CredentialKey& key) {
    if (key.kind == CredentialKind::AiFast) probe();
  };
  std::vector<std::function<void()>> jobs;
  jobs.emplace_back([&] {
    for (int i = 0; i < kSaves; ++i) {
      // Round 0 goes to the second server, so the saves change the endpoint from the first one on.
      const bool odd = i % 2 == 1;
      failures.check(service_->settings().update_settings(odd ? remote(*first, first_key)
                                                              : remote(*second, second_key)),
                     "save " + std::to_string(i));
    }
  });
  for (int p = 0; p < kProbers; ++p) {
    jobs.emplace_back([&] {
      for (int i = 0; i < kProbes; ++i) probe();
    });
  }
  run_together(jobs);
  // The hook refers to locals of this test, while the fixture keeps the store beyond its end, so
  // it is cleared here.
  credentials->before_write = nullptr;
  failures.report();

  size_t requests = 0;
  for (const auto& [server, key] :
       {std::pair{first.get(), first_key}, {second.get(), second_key}}) {
    for (const auto& request : server->requests()) {
      ++requests;
      EXPECT_EQ(request.header("authorization"), "Bearer " + key)
          << "a request to " << server->base_url() << " carried another key";
    }
  }
  // The requests received must equal the probes that succeeded, so a repeated or stray request
  // would show as well.
  EXPECT_EQ(requests, static_cast<size_t>(answered.load()));
}

// The tests that sync or fetch bodies over a scripted IMAP server. Every connection is served
// the same mailbox: SEARCH answers one fresh UID above all earlier ones, FETCH answers each asked
// UID with its own message, and the server notes the highest UID it handed to each login.
class ConcurrencyOverImap : public ScriptedImap {
 protected:
  void SetUp() override {
    ScriptedImap::SetUp();
    // A skip in the base SetUp only leaves that function, so it has to be checked here before the
    // app is opened.
    if (IsSkipped()) return;
    testing_support::clear_ai_env();
    credentials_ = std::make_shared<MemoryCredentialStore>();
    service_ = testing_support::open_with(credentials_);
    ASSERT_TRUE(service_);
  }

  // The text depends on the UID alone, so a test can tell in advance which body belongs to which
  // message.
  static std::string mail(uint32_t uid) {
    return "From: Sender " + std::to_string(uid) + " <s" + std::to_string(uid) +
           "@example.com>\r\nTo: me@example.com\r\nSubject: Mail " + std::to_string(uid) +
           "\r\nMessage-ID: <m" + std::to_string(uid) +
           "@example.com>\r\nDate: Wed, 05 Mar 2025 10:00:00 +0800\r\n\r\nBody of " +
           std::to_string(uid) + "\r\n";
  }

  void serve_mailbox() {
    serve(testing::simple_imap_script([this](ScriptedImapConnection& c, const ImapCommand& cmd) {
      if (cmd.verb == "LOGIN") {
        // The first argument of LOGIN, cut at the first space. It is kept with whatever quotes the
        // client put around it.
        login_ = cmd.args.substr(0, cmd.args.find(' '));
      } else if (cmd.verb == "UID" && cmd.args.starts_with("SEARCH")) {
        // Raised before it is sent, so the first search answers 101 and no two searches give the
        // same UID.
        c.send("* SEARCH " + std::to_string(++next_uid_) + "\r\n");
      } else if (cmd.verb == "UID" && cmd.args.starts_with("FETCH")) {
        // Skips the six characters of "FETCH " and stops at the next space, so `FETCH 101,102
        // (...)` leaves `101,102`, which the loop below splits at the commas.
        const std::string set = cmd.args.substr(6, cmd.args.find(' ', 6) - 6);
        int seq = 1;
        size_t start = 0;
        while (start < set.size()) {
          size_t comma = set.find(',', start);
          if (comma == std::string::npos) comma = set.size();
          const auto uid = static_cast<uint32_t>(std::stoul(set.substr(start, comma - start)));
          const std::string m = mail(uid);
          // The number in braces is the length of the literal in bytes, and the client reads
          // exactly that many. It therefore has to be the size of the string that follows it,
          // before the closing bracket.
          c.send("* " + std::to_string(seq++) + " FETCH (UID " + std::to_string(uid) + " BODY[] {" +
                 std::to_string(m.size()) + "}\r\n" + m + ")\r\n");
          std::lock_guard lock(mu_);
          uint32_t& highest = highest_fetched_[login_];
          // Keeps the maximum, so the order in which UIDs are asked for does not matter.
          highest = std::max(highest, uid);
          start = comma + 1;
        }
      }
      // The tagged reply ends the command, so it must come after the untagged data sent above.
      c.reply(cmd, "OK done");
      return true;
    }));
  }

  // The highest UID fetched by the login (the account's address, as the client quotes it).
  uint32_t highest_fetched(const std::string& email) {
    std::lock_guard lock(mu_);
    for (const auto& [login, uid] : highest_fetched_) {
      // Searches for the address inside the login instead of comparing the two, because of the
      // quotes.
      if (login.find(email) != std::string::npos) return uid;
    }
    // Means that nothing was fetched for this account; the search answers start at 101, so 0
    // cannot be one of them.
    return 0;
  }

  // The id is set by the caller, so that tests can build on a known one, and the account points at
  // the local scripted server.
  MailboxAccount add_account(const std::string& id, const std::string& email) {
    MailboxAccount a = account_for(email, "127.0.0.1", server_->port());
    a.id = id;
    a.created_at = a.updated_at = UtcTime{1'700'000'000, 0};
    EXPECT_TRUE(store().upsert_mailbox_account(a));
    return a;
  }

  SqliteStore& store() { return *service_->core->store(); }

  std::shared_ptr<MemoryCredentialStore> credentials_;
  std::shared_ptr<TestApp> service_;
  // Touched by the server thread only while it serves one connection, and read after the join.
  std::atomic<uint32_t> next_uid_{100};
  // Set by LOGIN and read by a later FETCH, which does not itself say whose mailbox it asks for.
  std::string login_;
  std::mutex mu_;
  std::map<std::string, uint32_t> highest_fetched_;
};

// Toggles, edits and syncs change different parts of the same account records while settings are
// saved beside them. A thread that wrote back a whole record it had read earlier would undo
// another's change, so at the end the status, the last seen UID, the name and the credential
// reference are each checked.
TEST_F(ConcurrencyOverImap, MailboxTogglesAndEditsBesideSettingsSavesAndSyncs) {
  serve_mailbox();
  constexpr int kAccounts = 3;
  constexpr int kToggleRounds = 60;
  constexpr int kSaves = 40;
  constexpr int kEdits = 40;
  constexpr int kSyncs = 10;
  std::vector<MailboxAccount> accounts;
  for (int a = 0; a < kAccounts; ++a) {
    accounts.push_back(
        add_account("mailbox_" + std::to_string(a), "user" + std::to_string(a) + "@example.com"));
  }

  Failures failures;
  // Filled by the toggling thread alone, one list per account, and read after the join.
  std::vector<std::vector<MailboxStatus>> toggled(kAccounts);
  std::string last_name;
  run_together({
      [&] {
        for (int round = 0; round < kToggleRounds; ++round) {
          for (int a = 0; a < kAccounts; ++a) {
            auto r = service_->mail().toggle_mailbox_account(accounts[a].id);
            if (!r) {
              failures.add("toggle: " + r.error().to_string());
              // A failed toggle adds no state, so the count checked after the run would fall short
              // as well.
              continue;
            }
            toggled[a].push_back(r->status);
          }
        }
      },
      [&] {
        for (int i = 0; i < kSaves; ++i) {
          SettingsUpdateDto f = concurrency_form();
          f.body_cache_policy = i % 2 == 0 ? "store_headers_only" : "store_full";
          failures.check(service_->settings().update_settings(f), "settings save");
        }
      },
      [&] {
        // The form edits the first account's name and, once, its password.
        for (int i = 0; i < kEdits; ++i) {
          MailboxUpdateDto in;
          in.id = accounts[0].id;
          in.provider = "imap";
          in.email = accounts[0].email;
          in.display_name = last_name = "名字 " + std::to_string(i);
          in.imap_host = "127.0.0.1";
          in.imap_port = server_->port();
          in.auth_type = "password";
          // Only the first edit carries a password. The other 39 leave the field unset, and they
          // must not drop the reference stored by the first.
          if (i == 0) in.credential_ref = "new-password";
          in.body_cache_policy = "store_full";
          in.smtp_security = "starttls";
          failures.check(service_->mail().update_mailbox_account(in), "account edit");
        }
      },
      [&] {
        for (int i = 0; i < kSyncs; ++i) {
          auto r = service_->mail().sync_all_mailboxes(discarding_sync_sink());
          if (!r) {
            failures.add("sync: " + r.error().to_string());
            continue;
          }
          // The call as a whole can succeed while a single account failed, so each account's own
          // result is looked at too.
          for (const auto& one : *r) {
            if (!one.ok) failures.add("sync of " + one.mailbox_email + ": " + one.message);
          }
        }
      },
  });
  failures.report();

  for (int a = 0; a < kAccounts; ++a) {
    auto stored = store().get_mailbox_account(accounts[a].id);
    ASSERT_TRUE(stored && *stored);
    const MailboxAccount& now = **stored;
    // Checked before the alternation, which says nothing about toggles that are missing.
    ASSERT_EQ(toggled[a].size(), size_t{kToggleRounds});
    expect_alternating(toggled[a], now.status, now.id);
    // The last seen UID is the highest one a sync took, never an older one written back.
    const uint32_t highest = highest_fetched(now.email);
    // An account for which no message was fetched must still have no last seen UID, hence the
    // nullopt for a highest of 0.
    EXPECT_EQ(now.last_seen_uid, highest ? std::optional(std::to_string(highest)) : std::nullopt)
        << now.id;
  }
  const MailboxAccount edited = **store().get_mailbox_account(accounts[0].id);
  EXPECT_EQ(edited.display_name, last_name);
  // The record holds a reference into the credential store and not the password typed into the
  // form.
  EXPECT_EQ(edited.credential_ref, "keychain://tandrel/imap/" + accounts[0].id);
}

// One thread classifies the events while another fetches their bodies. Both results end up in the
// same event record, so each event is read back and checked for the two together.
TEST_F(ConcurrencyOverImap, AiTriageBesideBodyRevealsKeepsBoth) {
  serve_mailbox();
  std::string why;
  auto model = testing::OpenAiServer::start(why);
  if (!model) GTEST_SKIP() << "scripted model server unavailable: " << why;
  constexpr int kEvents = 16;
  // Each event is classified, then its decision extraction reads the same answer as no request.
  model->push_n(testing::ScriptedReply::content(kClassification), 2 * kEvents);
  // Written straight into the runtime without a settings save. Both tiers use the same server, so
  // either kind of call finds a scripted reply.
  service_->ai_runtime->write([&](AiRuntime& r) {
    r.fast_provider = r.capable_provider = "openai_compatible";
    r.fast_base_url = r.capable_base_url = model->base_url();
    r.fast_model = "gpt-4o-mini";
    r.capable_model = "gpt-4o";
    r.fast_api_key = "sk-fast-1234567890";
    r.fast_api_key_set = true;
    r.enabled = true;
  });
  add_account("mailbox_1", "me@example.com");
  std::vector<std::string> events;
  for (int i = 0; i < kEvents; ++i) {
    // The UID fixes the text the IMAP server will send. The event is stored without a body, so
    // revealing it has to fetch one.
    const uint32_t uid = 500 + i;
    IncomingMessage m;
    m.mailbox_id = "mailbox_1";
    m.message_uid = std::to_string(uid);
    m.message_id = "<m" + std::to_string(uid) + "@example.com>";
    m.sender = "boss@corp.example";
    m.subject = "Mail " + std::to_string(uid);
    m.received_at = UtcTime{1'700'000'000 + i, 0};
    MailEvent e = MailEvent::create(m);
    ASSERT_TRUE(store().insert_mail_event(e));
    events.push_back(e.id);
  }

  Failures failures;
  // Both threads go through the events in the same order, which makes it likely that they work on
  // the same record at the same time.
  run_together({
      [&] {
        for (const auto& id : events)
          failures.check(service_->ai().ai_process_event(id), "ai " + id);
      },
      [&] {
        for (const auto& id : events) {
          // A success may still hold no body, and that counts as a failure here.
          auto r = service_->mail().reveal_event_body(id);
          if (!r || !*r)
            failures.add("reveal " + id + (r ? ": no body" : ": " + r.error().to_string()));
        }
      },
  });
  failures.report();
  for (int i = 0; i < kEvents; ++i) {
    auto e = store().get_mail_event(events[i]);
    ASSERT_TRUE(e && *e);
    // The decision comes from the "normal" importance in the scripted reply.
    EXPECT_EQ((*e)->decision, MailDecision::Normal) << events[i];
    EXPECT_TRUE((*e)->ai_processed_at) << events[i];
    // For the first event this is "Body of 500". The message sent ends with a line break, which
    // the stored text does not have.
    EXPECT_EQ((*e)->body_text, "Body of " + std::to_string(500 + i)) << events[i];
  }
}

}  // namespace
}  // namespace tandrel
