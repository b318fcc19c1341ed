// The event preview provider over the shared store.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/records/mail_event_view.h"
#include "core/store/store.h"

namespace tandrel {

class StoreEventPreviewProvider final : public EventPreviewProvider {
 public:
  explicit StoreEventPreviewProvider(std::shared_ptr<Store> store) : store_(std::move(store)) {}

  // Reads the one event by id (get_mail_event) and returns its view at the level; none for an
  // unknown id; the store's error unchanged.
  CoreResult<std::optional<MailEventView>> preview_event(const std::string& event_id,
                                                         AccessLevel level) override;

 private:
  std::shared_ptr<Store> store_;
};

}  // namespace tandrel
