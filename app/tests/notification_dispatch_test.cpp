// The service's notification dispatch: switched-off channels deliver nothing and write no note;
// a switched-on desktop row twins the bubble reminders onto the system channel and delivers
// them as toasts, and a channel without a delivery object fails its reminder.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/service.h"
#include "app/tests/service_test_support.h"
#include "core/pipeline/reminder_dispatch.h"

namespace tandrel {
namespace {

using testing_support::audit_notes;
using testing_support::Note;

class NotificationDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::clear_ai_env();
    service_ = testing_support::open_with(std::make_shared<MemoryCredentialStore>());
    ASSERT_TRUE(service_);
  }

  void add(std::string event, ReminderChannel channel) {
    ReminderTask t =
        ReminderTask::create(std::move(event), {"标题", "正文", UtcTime{1, 0}, channel});
    ASSERT_TRUE(service_->core->store()->insert_reminder_task(t));
  }

  std::vector<ReminderTask> reminders() {
    auto all = service_->core->store()->list_reminder_tasks();
    EXPECT_TRUE(all);
    return all ? *all : std::vector<ReminderTask>{};
  }

  std::shared_ptr<Service> service_;
};

TEST_F(NotificationDispatchTest, NothingDueWritesNoNote) {
  ASSERT_TRUE(service_->dispatch_notifications());
  EXPECT_TRUE(audit_notes(*service_).empty());
}

TEST_F(NotificationDispatchTest, DesktopRowOnDeliversSystemTwinsAsToasts) {
  add("event_1", ReminderChannel::Bubble);
  service_->channels.write([](std::vector<ChannelEntry>& rows) {
    for (auto& row : rows) {
      if (row.id == "desktop") row.on = true;
    }
  });

  ASSERT_TRUE(service_->dispatch_notifications());
  const auto all = reminders();
  ASSERT_EQ(all.size(), 2u);
  for (const ReminderTask& t : all) {
    EXPECT_EQ(t.event_id, "event_1");
    if (t.channel == ReminderChannel::System) {
      EXPECT_EQ(t.status, ReminderStatus::Sent) << t.last_error.value_or("");
    } else {
      EXPECT_EQ(t.status, ReminderStatus::Failed);
      EXPECT_EQ(t.last_error, std::string(kNotificationAdapterMissing));
    }
  }
  EXPECT_EQ(audit_notes(*service_), (std::vector<Note>{{"通知投递", "2 条", "notify-dispatch"}}));

  // A second pass makes no second twin and delivers nothing again.
  ASSERT_TRUE(service_->dispatch_notifications());
  EXPECT_EQ(reminders().size(), 2u);
  for (const ReminderTask& t : reminders()) {
    if (t.channel == ReminderChannel::System) {
      EXPECT_EQ(t.status, ReminderStatus::Sent);
    }
  }
}

}  // namespace
}  // namespace tandrel
