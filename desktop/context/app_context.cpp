/*
 * Turns an AppConfig into one shared, immutable AppContext, or into an exit status with a message
 * on the given stream. The build runs on a helper thread with its own stack size while the caller
 * waits, and on the calling thread if none can be started. It checks version, permissions and icon
 * in that order and stops at the first failure, so a context exists only when all three passed.
 */
#include "desktop/context/app_context.h"

#include <fmt/format.h>
#include <pthread.h>

#include <charconv>

#include "desktop/assets/asset_table.h"
#include "desktop/assets/web_assets.h"
#include "desktop/version.h"

namespace tandrel::desktop {

namespace {

bool identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// False for empty text, so a missing number as in "1..3" fails here.
bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Checks a dot-separated identifier list; `numeric_no_zero` refuses "01" (pre-release rule).
const char* check_identifiers(std::string_view list, bool numeric_no_zero) {
  // Null means the list is good; otherwise the reason is a string literal, which needs no freeing.
  // An empty list has one empty part, so "1.0.0-" and "1.0.0+" are refused.
  size_t start = 0;
  while (true) {
    size_t dot = list.find('.', start);
    std::string_view part = list.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (part.empty()) return "empty identifier";
    for (char c : part) {
      if (!identifier_char(c)) return "invalid character";
    }
    // "0" and "0a" pass, "01" does not.
    if (numeric_no_zero && all_digits(part) && part.size() > 1 && part[0] == '0') {
      return "leading zero";
    }
    if (dot == std::string_view::npos) return nullptr;
    start = dot + 1;
  }
}

}  // namespace

// The build part is cut off first because it may itself hold hyphens: "1.2.3-rc.1+b-7" gives build
// "b-7", then pre-release "rc.1", then "1.2.3".
ShellValue<SemVer> parse_semver(std::string_view text) {
  auto fail = [&](std::string_view why) {
    return unexpected(fmt::format("invalid version {}: {}", text, why));
  };
  std::string_view rest = text;
  SemVer v;
  size_t plus = rest.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    if (const char* why = check_identifiers(v.build, false)) return fail(why);
    rest = rest.substr(0, plus);
  }
  size_t dash = rest.find('-');
  if (dash != std::string_view::npos) {
    v.pre_release = std::string(rest.substr(dash + 1));
    if (const char* why = check_identifiers(v.pre_release, true)) return fail(why);
    rest = rest.substr(0, dash);
  }
  uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    size_t dot = rest.find('.');
    if ((i < 2) != (dot != std::string_view::npos)) return fail("expected MAJOR.MINOR.PATCH");
    std::string_view number = rest.substr(0, dot);
    if (!all_digits(number)) return fail("expected MAJOR.MINOR.PATCH");
    if (number.size() > 1 && number[0] == '0') return fail("leading zero");
    // The text is known to be digits by now, so only a value beyond 64 bits fails, such as
    // 18446744073709551616.
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), *parts[i]);
    if (ec != std::errc() || end != number.data() + number.size()) return fail("number too large");
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  }
  return v;
}

AppConfig app_config() {
  AppConfig config;
  config.version = std::string(kAppVersion);
  return config;
}

ShellValue<AppContext> build_app_context(const AppConfig& config) {
  auto version = parse_semver(config.version);
  if (!version) return unexpected(std::move(version).error());
  auto permissions = CommandPermissions::build(config.permission_windows);
  if (!permissions) return unexpected(std::move(permissions).error());
  auto icon = assets::generated_default_icon();
  // Exactly 1024 bytes; any other size fails the whole build.
  if (icon.size() != 16u * 16u * 4u) return unexpected(std::string("default window icon missing"));

  AppContext context{
      .product_name = config.product_name,
      .version = config.version,
      .identifier = config.identifier,
      .main_window = config.main_window,
      .bundle = config.bundle,
      .package = PackageInfo{.name = config.product_name,
                             .version = std::move(*version),
                             .authors = {},
                             .description = config.description,
                             .package_name = config.package_name},
      .default_icon = icon,
      .security = SecuritySettings{.content_security_policy = kAppContentSecurityPolicy,
                                   .script_hashes = script_hashes()},
      .permissions = std::move(*permissions),
  };
  return context;
}

namespace {

// Lives on the stack of load_app_context and borrows its config, which holds because that function
// joins the thread before returning. Until the build has run, the result reads as a failure.
struct BuildJob {
  const AppConfig* config;
  ShellValue<AppContext> result = unexpected(std::string("not built"));
};

void* run_build(void* arg) {
  auto* job = static_cast<BuildJob*>(arg);
  job->result = build_app_context(*job->config);
  return nullptr;
}

}  // namespace

Expected<std::shared_ptr<const AppContext>, int> load_app_context(const AppConfig& config,
                                                                  std::FILE* err) {
  BuildJob job{&config};
  pthread_attr_t attr;
  pthread_t thread;
  bool started = pthread_attr_init(&attr) == 0;
  if (started) {
    // 8 MiB. The attributes matter only while the thread is created, so they are destroyed right
    // after.
    pthread_attr_setstacksize(&attr, 8u << 20);
    started = pthread_create(&thread, &attr, run_build, &job) == 0;
    pthread_attr_destroy(&attr);
  }
  if (started) {
    // The result may be read only after this join.
    pthread_join(thread, nullptr);
  } else {
    // No thread to be had: build here rather than not at all.
    run_build(&job);
  }
  // The caller gets just the status, so the reason is printed and flushed here.
  if (!job.result) {
    fmt::print(err, "tandrel: cannot build the application context: {}\n", job.result.error());
    std::fflush(err);
    return unexpected(kContextFailureExitStatus);
  }
  return std::make_shared<const AppContext>(std::move(*job.result));
}

}  // namespace tandrel::desktop
