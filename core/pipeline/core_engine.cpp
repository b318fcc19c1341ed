#include "core/pipeline/core_engine.h"

namespace tandrel {

CoreResult<std::shared_ptr<CoreEngine>> CoreEngine::create(
    std::shared_ptr<SqliteStore> store, std::shared_ptr<ClassifierAdapter> classifier,
    CoreOptions options) {
  if (auto r = store->migrate(); !r) return unexpected(std::move(r).error());
  return std::shared_ptr<CoreEngine>(
      new CoreEngine(std::move(store), std::move(classifier), options));
}

}  // namespace tandrel
