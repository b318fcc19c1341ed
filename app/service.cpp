/*
 * Constructs the Service as a thin layer over the shared context.
 */
#include "app/service.h"

#include <utility>

namespace tandrel {

// context_ is declared before the reference members and so is initialised first; they bind to
// fields of the context it keeps alive, which must not be null.
Service::Service(Passkey, std::shared_ptr<ServiceContext> context)
    : context_(std::move(context)),
      core(context_->core),
      user_settings(context_->user_settings),
      ai_runtime(context_->ai_runtime),
      channels(context_->channels),
      credentials(context_->credentials),
      toast_notifier(context_->toast_notifier),
      bubble_sink(context_->bubble_sink),
      webhook_sender(context_->webhook_sender),
      webhook_settings(context_->webhook_settings),
      mail_sender(context_->mail_sender),
      sent_archiver(context_->sent_archiver),
      state(context_->state),
      app_version(context_->app_version) {}

}  // namespace tandrel
