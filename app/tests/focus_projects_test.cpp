// Focus projects through the service over a real store: saving the form (new and edited, the
// cleaning of its texts and keywords, archived_at through status changes), the limit of two
// active top projects, the due-date wake-up and its cancellation, archiving and listing.
#include "app/focus/focus_projects.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/focus/focus_service.h"
#include "app/tests/service_test_support.h"
#include "app/wire/core_views.h"
#include "core/json/json.h"

namespace tandrel {
namespace {

// The instant at which every fixture test starts; expected stamps and wake-up hours are measured
// from it.
constexpr UtcTime kFocusProjectsNow{1'750'000'000, 0};
constexpr int64_t kFocusProjectsHour = 3600;

UtcTime focus_projects_after(int64_t seconds) {
  return UtcTime{kFocusProjectsNow.seconds + seconds, 0};
}

// Counts whole pieces, not bytes: 201 copies of a Chinese character are 201 characters but 603
// bytes in UTF-8, which is what the length limits are tried with.
std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// Leaves id, due time, outcome, scope and keywords at their defaults, so saving the form as it is
// creates a new project without a wake-up.
FocusProjectInputDto focus_projects_form(std::string title,
                                         FocusPriority priority = FocusPriority::Normal,
                                         FocusStatus status = FocusStatus::Active) {
  FocusProjectInputDto input;
  input.title = std::move(title);
  input.waiting_on = WaitingOn::person("李伟");
  input.priority = priority;
  input.status = status;
  return input;
}

// gtest builds a new fixture object for each test, so time advanced in one test doesn't carry into
// the next.
class FocusProjects : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::clear_ai_env();
    service = testing_support::open_with(std::make_shared<MemoryCredentialStore>());
    // A fatal failure in SetUp keeps the test body from running, so the tests use `service`
    // without checking it.
    ASSERT_TRUE(service);
  }

  // For saves that must succeed. A refusal is recorded with its message and a default project is
  // returned, so the test goes on to its other checks.
  FocusProjectDto save(const FocusProjectInputDto& input) {
    auto saved = service->focus().save_focus_project(input);
    EXPECT_TRUE(saved) << (saved ? "" : saved.error().to_string());
    return saved ? *saved : FocusProjectDto{};
  }

  // For saves whose outcome is itself under test: a refusal is returned as text and not recorded
  // as a failure.
  std::string save_error(const FocusProjectInputDto& input) {
    auto saved = service->focus().save_focus_project(input);
    return saved ? "ok" : saved.error().to_string();
  }

  // Asks the store directly, not the service. The empty filter takes in every status, so paused
  // and archived projects count too.
  size_t stored_count() {
    auto all = service->core->store()->list_focus_projects(std::nullopt);
    EXPECT_TRUE(all);
    return all ? all->size() : 0;
  }

  // The project's wake-ups as "{kind}@{hours from kNow}:{status}", earliest first.
  std::vector<std::string> wakeups(const std::string& id) {
    // No status filter is given, so cancelled wake-ups are listed beside pending ones.
    auto listed = service->core->store()->list_agent_wakeups_for_target(
        WakeupTargetKind::FocusProject, id, std::nullopt);
    EXPECT_TRUE(listed);
    std::vector<std::string> out;
    if (!listed) return out;
    for (const AgentWakeup& w : *listed) {
      // Reason and gap are the same for every focus wake-up, so they are checked here and left out
      // of the returned strings. The gap of 21600 seconds is six hours.
      EXPECT_EQ(w.reason, "focus due T-24h");
      EXPECT_EQ(w.min_gap_seconds, 21600u);
      // The division drops any part of an hour, so a wake-up 90 minutes ahead would show as 1. The
      // tests use whole hours to keep the text exact.
      out.push_back(
          std::string(enum_name(w.kind)) + "@" +
          std::to_string((w.wake_at.seconds - kFocusProjectsNow.seconds) / kFocusProjectsHour) +
          ":" + std::string(enum_name(w.status)));
    }
    return out;
  }

  // Declaration order matters: `scoped` is built from `clock` and is destroyed before it.
  // `service` comes last, so it is released while both still exist.
  ManualClock clock{kFocusProjectsNow};
  ScopedClock scoped{clock};
  std::shared_ptr<TestApp> service;
};

TEST_F(FocusProjects, NewProjectIsCleanedStoredAndNoted) {
  FocusProjectInputDto input = focus_projects_form("\u3000 季度报价 ");
  // An id of blanks only counts as no id, so a new one is generated instead of a lookup being
  // made.
  input.id = "   ";
  // An outcome that is blank after trimming is stored as absent, not as an empty string.
  input.desired_outcome = " \t ";
  input.mailbox_scope = " mailbox_1 ";
  // Keywords are trimmed, blank ones dropped, and repeats removed without regard to case. The
  // first spelling and the order are kept, so these five leave Alpha and Beta.
  input.keywords = {" Alpha ", "alpha", "", "Beta", "BETA "};
  const FocusProjectDto dto = save(input);
  EXPECT_TRUE(dto.id.starts_with("focus_")) << dto.id;
  EXPECT_NE(dto.id, "   ");
  EXPECT_EQ(dto.title, "季度报价");
  EXPECT_EQ(dto.waiting_on, WaitingOn::person("李伟"));
  EXPECT_EQ(dto.desired_outcome, std::nullopt);
  EXPECT_EQ(dto.mailbox_scope, "mailbox_1");
  EXPECT_EQ(dto.keywords, (std::vector<std::string>{"Alpha", "Beta"}));
  EXPECT_EQ(dto.status, FocusStatus::Active);
  EXPECT_EQ(dto.created_at, kFocusProjectsNow);
  EXPECT_EQ(dto.updated_at, kFocusProjectsNow);
  EXPECT_EQ(dto.archived_at, std::nullopt);

  auto stored = service->core->store()->get_focus_project(dto.id);
  // The outer result says whether the read worked, the inner one whether the project exists; both
  // must hold before the double dereference below.
  ASSERT_TRUE(stored && *stored);
  // The project returned by the save must equal one rebuilt from the stored record, so a field
  // that was returned but not stored would show up here.
  EXPECT_EQ(FocusProjectDto::from_record(**stored), dto);
  EXPECT_EQ(testing_support::audit_notes(*service),
            (std::vector<testing_support::Note>{{"保存焦点", "季度报价", dto.id}}));
}

TEST_F(FocusProjects, RefusedFormsStoreNothing) {
  const std::string title_error =
      "core: validation error: focus project title must be 1..=60 chars";
  struct Row {
    FocusProjectInputDto input;
    std::string expected;
  };
  FocusProjectInputDto long_outcome = focus_projects_form("报价");
  long_outcome.desired_outcome = repeat("好", 201);
  FocusProjectInputDto outcome_200 = focus_projects_form("报价");
  outcome_200.desired_outcome = " " + repeat("好", 200) + " ";
  // Limits apply after trimming: 60 characters between two blanks pass although the raw title has
  // 62. The limits are inclusive, so 60 and 200 are accepted while 61 and 201 are refused.
  const std::vector<Row> rows = {
      {focus_projects_form(repeat("项", 61)), title_error},
      {focus_projects_form(" \u3000 "), title_error},
      {focus_projects_form(""), title_error},
      {long_outcome, "core: validation error: focus project desired_outcome must be <= 200 chars"},
      {focus_projects_form(" " + repeat("项", 60) + " "), "ok"},
      {outcome_200, "ok"},
  };
  // Follows the number of stored projects row by row: it stays at 0 through the four refusals,
  // then goes to 1 and 2. The final check on notes shows that a refusal leaves no audit note
  // either.
  size_t accepted = 0;
  for (const Row& row : rows) {
    EXPECT_EQ(save_error(row.input), row.expected) << row.input.title;
    if (row.expected == "ok") ++accepted;
    EXPECT_EQ(stored_count(), accepted) << row.input.title;
  }
  EXPECT_EQ(testing_support::audit_notes(*service).size(), accepted);
}

TEST_F(FocusProjects, AtMostTwoActiveTopProjects) {
  const FocusProjectDto first = save(focus_projects_form("一号", FocusPriority::Top));
  const FocusProjectDto second = save(focus_projects_form("二号", FocusPriority::Top));
  // Paused and archived top projects do not count.
  save(focus_projects_form("暂停", FocusPriority::Top, FocusStatus::Paused));
  save(focus_projects_form("归档", FocusPriority::Top, FocusStatus::Archived));

  EXPECT_EQ(save_error(focus_projects_form("三号", FocusPriority::Top)),
            "core: validation error: active top focus projects are limited to 2");
  // Two active, one paused and one archived; the refused third added nothing.
  EXPECT_EQ(stored_count(), 4u);
  EXPECT_EQ(save_error(focus_projects_form("三号", FocusPriority::Normal)), "ok");
  EXPECT_EQ(save_error(focus_projects_form("三号", FocusPriority::Top, FocusStatus::Paused)), "ok");

  // Re-saving one of the two is not a third.
  FocusProjectInputDto again = focus_projects_form("一号（改）", FocusPriority::Top);
  // With its id set, the save is an edit, and the project being edited isn't counted against the
  // limit. Otherwise neither of the two could be changed while both are active.
  again.id = first.id;
  EXPECT_EQ(save_error(again), "ok");
  // An edit that makes a paused top project active is a third.
  FocusProjectInputDto wake = focus_projects_form("暂停", FocusPriority::Top);
  auto listed = service->focus().list_focus_projects();
  ASSERT_TRUE(listed);
  for (const auto& p : *listed) {
    // The id wasn't kept when the paused project was saved, so it is found again by its title.
    if (p.title == "暂停") wake.id = p.id;
  }
  EXPECT_EQ(save_error(wake), "core: validation error: active top focus projects are limited to 2");
  // Archiving one of the two makes room.
  ASSERT_TRUE(service->focus().archive_focus_project(second.id));
  // One active top project is left after the archiving, so this edit brings the count back to two.
  EXPECT_EQ(save_error(wake), "ok");
}

TEST_F(FocusProjects, DueWakeupIsPlacedOnceAndMovesWithTheDueTime) {
  FocusProjectInputDto input = focus_projects_form("交付");
  // The wake-up falls 24 hours before the due time: due at hour 25, it is placed at hour 1.
  input.due_at = focus_projects_after(25 * kFocusProjectsHour);
  const FocusProjectDto dto = save(input);
  EXPECT_EQ(wakeups(dto.id), (std::vector<std::string>{"focus_review@1:pending"}));

  // Saving it again unchanged adds none.
  input.id = dto.id;
  save(input);
  EXPECT_EQ(wakeups(dto.id), (std::vector<std::string>{"focus_review@1:pending"}));

  // A new due time adds its own wake-up and leaves the earlier one pending.
  input.due_at = focus_projects_after(50 * kFocusProjectsHour);
  // Due at hour 50, the new wake-up lands at hour 26. Saving doesn't withdraw the one for the old
  // due time as long as the project stays active.
  save(input);
  EXPECT_EQ(wakeups(dto.id),
            (std::vector<std::string>{"focus_review@1:pending", "focus_review@26:pending"}));

  // Due within a day: nothing to place.
  FocusProjectInputDto soon = focus_projects_form("明天截止");
  // 24 hours before hour 23 is already an hour in the past.
  soon.due_at = focus_projects_after(23 * kFocusProjectsHour);
  EXPECT_TRUE(wakeups(save(soon).id).empty());
  // A paused project gets none.
  FocusProjectInputDto paused =
      focus_projects_form("暂停中", FocusPriority::Normal, FocusStatus::Paused);
  // With this due time an active project would get a wake-up at hour 26, so its absence comes from
  // the status alone.
  paused.due_at = focus_projects_after(50 * kFocusProjectsHour);
  EXPECT_TRUE(wakeups(save(paused).id).empty());
}

TEST_F(FocusProjects, ArchivedAtFollowsTheStatusAndWakeupsAreCancelled) {
  FocusProjectInputDto input = focus_projects_form("交付");
  input.due_at = focus_projects_after(48 * kFocusProjectsHour);
  // Keeping the new id in the form turns each later save in this test into an edit of the same
  // project.
  input.id = save(input).id;
  ASSERT_EQ(wakeups(*input.id), (std::vector<std::string>{"focus_review@24:pending"}));

  // Moving the clock separates the stamps, so archived_at and updated_at can be told apart from
  // created_at.
  clock.advance_seconds(kFocusProjectsHour);
  input.status = FocusStatus::Archived;
  FocusProjectDto archived = save(input);
  EXPECT_EQ(archived.archived_at, focus_projects_after(kFocusProjectsHour));
  EXPECT_EQ(archived.updated_at, focus_projects_after(kFocusProjectsHour));
  EXPECT_EQ(wakeups(*input.id), (std::vector<std::string>{"focus_review@24:cancelled"}));

  // Saving it again as archived keeps the first archived_at.
  clock.advance_seconds(kFocusProjectsHour);
  // The status doesn't change here, so only updated_at moves, to hour 2, while archived_at stays
  // at hour 1.
  archived = save(input);
  EXPECT_EQ(archived.archived_at, focus_projects_after(kFocusProjectsHour));
  EXPECT_EQ(archived.updated_at, focus_projects_after(2 * kFocusProjectsHour));

  // Active again: archived_at cleared, a fresh wake-up at the same time placed.
  input.status = FocusStatus::Active;
  // The cancelled wake-up stays on record and doesn't stop a new one at the same hour, unlike a
  // pending one. It is now hour 2, so hour 24 is still ahead.
  const FocusProjectDto active = save(input);
  EXPECT_EQ(active.archived_at, std::nullopt);
  EXPECT_EQ(active.created_at, kFocusProjectsNow);
  EXPECT_EQ(wakeups(*input.id),
            (std::vector<std::string>{"focus_review@24:cancelled", "focus_review@24:pending"}));

  // Paused: pending wake-ups cancelled, no archived_at.
  input.status = FocusStatus::Paused;
  EXPECT_EQ(save(input).archived_at, std::nullopt);
  // Two cancelled entries: pausing cancels the fresh wake-up, and the earlier one remains as it
  // was.
  EXPECT_EQ(wakeups(*input.id),
            (std::vector<std::string>{"focus_review@24:cancelled", "focus_review@24:cancelled"}));
}

TEST_F(FocusProjects, ArchiveCancelsWakeupsAndRenewsItsStamps) {
  FocusProjectInputDto input = focus_projects_form("交付");
  input.due_at = focus_projects_after(48 * kFocusProjectsHour);
  const std::string id = save(input).id;

  clock.advance_seconds(kFocusProjectsHour);
  // Archives by id alone, without a form, and cancels pending wake-ups just as saving with the
  // archived status does.
  auto first = service->focus().archive_focus_project(id);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->status, FocusStatus::Archived);
  EXPECT_EQ(first->archived_at, focus_projects_after(kFocusProjectsHour));
  EXPECT_EQ(wakeups(id), (std::vector<std::string>{"focus_review@24:cancelled"}));

  clock.advance_seconds(kFocusProjectsHour);
  auto again = service->focus().archive_focus_project(id);
  ASSERT_TRUE(again) << again.error().to_string();
  // Here archiving again moves archived_at from hour 1 to hour 2, whereas saving an archived form
  // again keeps the first stamp.
  EXPECT_EQ(again->archived_at, focus_projects_after(2 * kFocusProjectsHour));
  EXPECT_EQ(again->updated_at, focus_projects_after(2 * kFocusProjectsHour));

  auto stored = service->core->store()->get_focus_project(id);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->archived_at, focus_projects_after(2 * kFocusProjectsHour));
  const auto notes = testing_support::audit_notes(*service);
  // One note for the save and one for each archive call, oldest first. The two archive notes are
  // equal because a note here holds just the action, title and id.
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[1], (testing_support::Note{"归档焦点", "交付", id}));
  EXPECT_EQ(notes[2], notes[1]);
}

TEST_F(FocusProjects, UnknownIdsAreNotFound) {
  const std::string id = save(focus_projects_form("交付")).id;
  FocusProjectInputDto edit = focus_projects_form("改名");
  edit.id = "focus_missing";
  // A non-blank id always means an edit, so an unknown one is refused and no project is created
  // under it.
  EXPECT_EQ(save_error(edit), "not found: focus focus_missing");
  // The id is looked up as given: a blank before a stored id does not find it.
  edit.id = " " + id;
  // The message has two blanks in a row, one of its own and one from the id, which is repeated
  // untrimmed.
  EXPECT_EQ(save_error(edit), "not found: focus  " + id);
  EXPECT_EQ(service->focus().archive_focus_project("focus_missing").error().to_string(),
            "not found: focus focus_missing");
  EXPECT_EQ(stored_count(), 1u);
}

TEST_F(FocusProjects, ListShowsEveryStatusNewestUpdateFirst) {
  const std::string a = save(focus_projects_form("甲")).id;
  clock.advance_seconds(60);
  const std::string b =
      save(focus_projects_form("乙", FocusPriority::Normal, FocusStatus::Paused)).id;
  clock.advance_seconds(60);
  // The first project is created first but updated last, at 120 seconds against 60 for the other.
  // An order by creation time would therefore put them the other way round.
  ASSERT_TRUE(service->focus().archive_focus_project(a));
  auto listed = service->focus().list_focus_projects();
  ASSERT_TRUE(listed) << listed.error().to_string();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].id, a);
  EXPECT_EQ((*listed)[0].status, FocusStatus::Archived);
  EXPECT_EQ((*listed)[1].id, b);
}

TEST(FocusProjectInput, ReadsTheFormKeys) {
  auto value = parse_json_value(
      R"({"id":null,"title":"交付","waitingOn":{"kind":"external","value":"甲方"},)"
      R"("dueAt":"2025-03-01T17:00:00+08:00","priority":"top","status":"paused","keywords":["a"]})");
  ASSERT_TRUE(value);
  auto input = FocusProjectInputDto::from_value(*value);
  ASSERT_TRUE(input) << input.error().to_string();
  EXPECT_EQ(input->id, std::nullopt);
  EXPECT_EQ(input->waiting_on, WaitingOn::external("甲方"));
  // 17:00 at eight hours east of UTC is 09:00 UTC.
  EXPECT_EQ(input->due_at, *parse_rfc3339("2025-03-01T09:00:00Z"));
  EXPECT_EQ(input->desired_outcome, std::nullopt);
  EXPECT_EQ(input->mailbox_scope, std::nullopt);
  EXPECT_EQ(input->priority, FocusPriority::Top);
  EXPECT_EQ(input->status, FocusStatus::Paused);

  // Left out, the keywords are an empty list.
  value->as_object()->erase("keywords");
  auto without_keywords = FocusProjectInputDto::from_value(*value);
  ASSERT_TRUE(without_keywords) << without_keywords.error().to_string();
  EXPECT_TRUE(without_keywords->keywords.empty());
}

TEST(FocusProjectHash, DigestsAndFocusHash) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // An empty list succeeds but holds no hash, so callers have to check for both a failure and an
  // absent value.
  auto none = hash_focus_projects({});
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);  // not the hash of "[]"

  const auto a = FocusProject::create("Launch", WaitingOn{WaitingOn::Self_{}}, std::nullopt,
                                      std::nullopt, FocusPriority::Top, {"launch"}, std::nullopt);
  // A copy that differs only in its id, which is enough to give the two projects different JSON
  // texts.
  auto b = a;
  b.id = "focus_b";
  auto hash = hash_focus_projects({a, b});
  ASSERT_TRUE(hash && *hash);
  // The hash covers the projects' JSON texts joined by commas inside brackets, with no blanks
  // between them. Any change to how a project is written as JSON therefore changes the hash.
  EXPECT_EQ(**hash, sha256_hex("[" + *to_json_text(a) + "," + *to_json_text(b) + "]"));
}

}  // namespace
}  // namespace tandrel
