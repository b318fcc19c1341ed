#include "app/tests/service_test_support.h"

#include <utility>

#include "app/mail/mail_service.h"
#include "app/notify/notify_service.h"
#include "app/settings/settings_service.h"

namespace tandrel::testing_support {

TestApp::TestApp(AppServices opened)
    : services(std::move(opened)),
      core(services.context->core),
      user_settings(services.settings->live_settings()->user_settings),
      ai_runtime(ai_runtime_of(services)),
      channels(services.notify->channel_state()->channels),
      credentials(services.context->credentials),
      toast_notifier(services.notify->senders().toast_notifier),
      bubble_sink(services.notify->senders().bubble_sink),
      webhook_sender(services.notify->senders().webhook_sender),
      webhook_settings(services.notify->channel_state()->webhook_settings),
      cloud_on(services.notify->channel_state()->cloud_on),
      mail_sender(services.mail->senders().mail_sender),
      sent_archiver(services.mail->senders().sent_archiver),
      last_tick_at(last_tick_of(services)),
      app_version(services.context->app_version) {}

}  // namespace tandrel::testing_support
