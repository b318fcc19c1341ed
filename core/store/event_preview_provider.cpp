#include "core/store/event_preview_provider.h"

namespace tandrel {

CoreResult<std::optional<MailEventView>> StoreEventPreviewProvider::preview_event(
    const std::string& event_id, AccessLevel level) {
  // One row by id gives the same event as scanning the whole list for the first id match.
  auto event = store_->get_mail_event(event_id);
  if (!event) return unexpected(event.error());
  if (!*event) return std::optional<MailEventView>();
  return std::optional<MailEventView>((*event)->view_for_access_level(level));
}

}  // namespace tandrel
