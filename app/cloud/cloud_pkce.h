// The two command bodies of the browser sign-in over the run's cloud configuration: the start,
// which binds the loopback listener and answers the address to open, and the wait, which serves
// the browser's return and stores the tokens. Neither opens the browser.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/cloud/cloud_config.h"
#include "app/cloud/cloud_dtos.h"
#include "core/util/expected.h"

namespace tandrel {

// A new pending browser sign-in with the configuration's account client. Fails with the
// not-configured text (nothing bound) or the AccountError text of the start.
Expected<CloudPkceStartDto, std::string> cloud_start_pkce(const std::optional<CloudConfig>& config);

// Waits up to max(deadline_secs, 60) s for the browser of the session, then exchanges the code
// and stores the tokens. Fails with the not-configured text, "PKCE session not found", or the
// AccountError text (see ostivane::account::wait_pkce_sign_in). A later browser wait cancels
// this one, and so does cancel_sign_in_waits: it then fails at once with the reason
// ("sign-in cancelled: a newer sign-in started" / "... the application is closing").
Expected<void, std::string> cloud_wait_pkce(const std::optional<CloudConfig>& config,
                                            std::string_view session_id, uint64_t deadline_secs);

}  // namespace tandrel
