// What the feature services share: the store and engine, the credential store and the service
// state. Built once by the composition root (app/compose/app_services.h) and held by
// shared pointer by every feature service, so that a feature is given exactly these and reaches
// no other feature through them. The state a feature owns lives in its service.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/credentials/credential_store.h"
#include "app/rw_lock.h"
#include "core/pipeline/core_engine.h"
#include "core/time/utc_time.h"

namespace tandrel {

struct ServiceState {
  UtcTime started_at;
  // Absent until the first background tick, which reads and sets it.
  std::optional<UtcTime> last_tick_at;
};

// Its locks are taken in the order of app/settings/live_settings.h.
struct ServiceContext {
  std::shared_ptr<CoreEngine> core;
  std::shared_ptr<CredentialStore> credentials;
  RwLock<ServiceState> state;
  std::string app_version;
};

}  // namespace tandrel
