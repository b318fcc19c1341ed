/*
 * Builds the shared context only once the store has migrated, and gives tasks two operations over
 * that store: a privacy gate made from a fresh read of the mail rules, and the archiving of one
 * memory item, which is read, changed and written back.
 */
#include "core/pipeline/core_engine.h"

namespace tandrel {

CoreResult<std::shared_ptr<CoreEngine>> CoreEngine::create(
    std::shared_ptr<SqliteStore> store, std::shared_ptr<ClassifierAdapter> classifier,
    CoreOptions options) {
  if (auto r = store->migrate(); !r) return unexpected(std::move(r).error());
  return std::shared_ptr<CoreEngine>(
      new CoreEngine(std::move(store), std::move(classifier), options));
}

CoreResult<PrivacyGate> CoreEngine::privacy_gate() const {
  auto rules = store_->list_mail_rules();
  if (!rules) return unexpected(std::move(rules).error());
  return PrivacyGate(std::move(*rules), mail_privacy_mode());
}

CoreResult<MemoryItem> CoreEngine::archive_memory_item(const std::string& item_id) const {
  auto item = store_->get_memory_item(item_id);
  if (!item) return unexpected(std::move(item).error());
  // The read has two layers: an error above means the store failed, while an empty optional here
  // means there is no such item.
  if (!*item) return unexpected(CoreError::NotFound("memory item " + item_id));
  MemoryItem archived = std::move(**item);
  archived.archive();
  if (auto r = store_->update_memory_item(archived); !r) return unexpected(std::move(r).error());
  return archived;
}

}  // namespace tandrel
