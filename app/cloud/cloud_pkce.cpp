#include "app/cloud/cloud_pkce.h"

#include "account/pkce_sign_in.h"

namespace tandrel {

Expected<CloudPkceStartDto, std::string> cloud_start_pkce(
    const std::optional<CloudConfig>& config) {
  if (!config) return unexpected(std::string(kCloudNotConfigured));
  auto start =
      ostivane::account::start_pkce_sign_in(*config->account_client, *config->pkce_sessions);
  if (!start) return unexpected(start.error().to_string());
  return CloudPkceStartDto{std::move(start->session_id), std::move(start->authorize_url),
                           std::move(start->redirect_uri)};
}

Expected<void, std::string> cloud_wait_pkce(const std::optional<CloudConfig>& config,
                                            std::string_view session_id, uint64_t deadline_secs) {
  if (!config) return unexpected(std::string(kCloudNotConfigured));
  using Kind = ostivane::account::SignInWaits::Kind;
  ostivane::account::SignInWaits* waits = config->sign_in_waits.get();
  auto wait = waits ? waits->begin(Kind::Browser) : nullptr;
  ostivane::account::PkceWaitOptions options;
  options.cancel = wait.get();
  auto result = ostivane::account::wait_pkce_sign_in(*config->pkce_sessions, session_id,
                                                     deadline_secs, options);
  if (waits) waits->end(Kind::Browser, wait);
  return result;
}

}  // namespace tandrel
