// What every feature service shares: the store and engine, the credential store and the version
// this run reports. Built once by the composition root (app/compose/app_services.h) and held by
// shared pointer by every feature service. The state a feature owns lives in its own service
// (each service's header says what it owns) and another feature reaches it only through what the
// composition root hands it, never through this.
#pragma once

#include <memory>
#include <string>

#include "core/pipeline/core_engine.h"

namespace tandrel {

class CredentialStore;

struct ServiceContext {
  std::shared_ptr<CoreEngine> core;
  std::shared_ptr<CredentialStore> credentials;
  std::string app_version;
};

}  // namespace tandrel
