/*
 * Decides whether a memory's texts may go to a model by testing the item first and then the stored
 * mail behind its source ids, stopping at the first one that closes it.
 */
#include "core/pipeline/memory_gate.h"

#include <string>
#include <utility>

#include "core/store/store.h"

namespace tandrel {

CoreResult<bool> memory_texts_open(Store& store, const PrivacyGate& gate, const MemoryItem& item) {
  if (!memory_reaches_model(item)) return false;
  const auto mail_closed = [&](const std::string& id) -> CoreResult<bool> {
    if (id.empty()) return false;
    auto mail = store.get_mail_event(id);
    if (!mail) return unexpected(std::move(mail).error());
    if (!*mail) return false;
    return gate.mode() == MailPrivacyMode::HeadersOnly || gate.protected_or_ignored(**mail);
  };
  auto closed = mail_closed(item.source_event_id);
  if (!closed) return unexpected(std::move(closed).error());
  if (*closed) return false;
  for (const std::string& id : item.source_event_ids) {
    // The main source was tested above, so skipping it saves a second read of the same mail.
    if (id == item.source_event_id) continue;
    auto other = mail_closed(id);
    if (!other) return unexpected(std::move(other).error());
    if (*other) return false;
  }
  return true;
}

}  // namespace tandrel
