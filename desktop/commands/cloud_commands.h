// The cloud state the shell keeps for the cloud commands: this run's cloud configuration, or
// none when the cloud addresses are not set.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "app/cloud/cloud_config.h"

namespace tandrel::desktop {

struct CloudState {
  std::optional<CloudConfig> config;
};

// The device id of `data_dir` and the configuration from the environment; the account tokens
// live in the system credential store when `keychain` is true, else in memory for this run.
// Never fails: without the two cloud addresses the state holds no configuration.
std::shared_ptr<const CloudState> load_cloud_state(const std::filesystem::path& data_dir,
                                                   bool keychain);

}  // namespace tandrel::desktop
