/*
 * Turns a request path into a body with its headers, choosing by prefix between a mail document
 * held in memory and an embedded asset. Each kind gets its own policy, and a failure comes back as
 * text for the caller to report.
 */
#include "desktop/shell/gtk/app_scheme.h"

#include <fmt/format.h>

#include "desktop/assets/web_assets.h"
#include "desktop/shell/core/mail_frame.h"

namespace tandrel::desktop {

ShellValue<AppSchemeAnswer> answer_app_scheme(std::string_view path, MailFrameDocuments& frames,
                                              std::string_view app_policy) {
  // With neither mark present, find_first_of gives npos and the whole path stays;
  // "/mail-frame/a1?x=2" becomes "/mail-frame/a1".
  const std::string_view bare = path.substr(0, path.find_first_of("?#"));
  if (bare.starts_with(kMailFramePath)) {
    auto document = frames.take(bare);
    if (!document) return unexpected(fmt::format("not found: {}", bare));
    std::string type = "text/html; charset=utf-8";
    // As the web shell serves it: the frame's requests (its images) carry no address of the app.
    std::vector<std::pair<std::string, std::string>> headers = {
        {"Content-Type", type},
        {"Content-Security-Policy", std::move(document->policy)},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", "no-store"},
    };
    return AppSchemeAnswer{std::move(type), std::move(document->html), std::move(headers)};
  }
  auto asset = serve_asset(path);
  if (!asset) return unexpected(std::move(asset.error().text));
  std::string type(asset->content_type);
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", type},
      {"Content-Security-Policy", std::string(app_policy)},
      {"X-Content-Type-Options", "nosniff"},
  };
  // The headers already hold their own copy of the type, so moving it here leaves them intact.
  return AppSchemeAnswer{std::move(type), std::move(asset->body), std::move(headers)};
}

}  // namespace tandrel::desktop
