/*
 * Walks the arguments once from left to right, filling LaunchOptions and returning at the first
 * problem. A repeated option overwrites the earlier one, so "--web --shell=gtk" ends with kGtk in
 * `shell` while `web` stays true.
 */
#include "desktop/shell/core/launch_options.h"

#include <fmt/format.h>

#include <charconv>

namespace tandrel::desktop {

Expected<LaunchOptions, std::string> parse_launch_options(const std::vector<std::string>& args) {
  LaunchOptions out;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    std::string_view name = arg;
    std::optional<std::string_view> value;
    // Splits at the first "=" only: "--data-dir=a=b" gives the value "a=b".
    if (const size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    // An inline value wins, even an empty one. Otherwise the next argument is consumed whatever it
    // looks like, so "--port --web" fails with "invalid port: --web".
    const auto take_value = [&]() -> Expected<std::string_view, std::string> {
      if (value) return *value;
      if (i + 1 >= args.size()) return unexpected(fmt::format("missing value for {}", name));
      return std::string_view(args[++i]);
    };
    // The plain switches take no value: "--help=1" matches no branch and ends as an unknown
    // argument.
    if (name == "--help" && !value) {
      out.show_help = true;
    } else if (name == "--version" && !value) {
      out.show_version = true;
    } else if (name == "--automation" && !value) {
      out.automation = true;
    } else if (name == "--new-web-key" && !value) {
      out.new_web_key = true;
    } else if (name == "--web" && !value) {
      out.web = true;
      out.shell = ShellKind::kWeb;
    } else if (name == "--shell") {
      auto v = take_value();
      if (!v) return unexpected(std::move(v).error());
      if (*v == "web") {
        out.shell = ShellKind::kWeb;
      } else if (*v == "gtk") {
        out.shell = ShellKind::kGtk;
      } else {
        return unexpected(fmt::format("invalid shell: {}", *v));
      }
    } else if (name == "--data-dir") {
      auto v = take_value();
      if (!v) return unexpected(std::move(v).error());
      if (v->empty()) return unexpected(std::string("empty data directory"));
      out.data_dir = std::filesystem::path(std::string(*v));
    } else if (name == "--port") {
      auto v = take_value();
      if (!v) return unexpected(std::move(v).error());
      unsigned port = 0;
      auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), port);
      // from_chars stops at the first character that is not a digit, so "80x" leaves `end` short
      // of the text's end and is refused; so are "-1", an empty value and 65536.
      if (ec != std::errc() || end != v->data() + v->size() || port == 0 || port > 65535) {
        return unexpected(fmt::format("invalid port: {}", *v));
      }
      out.port = static_cast<uint16_t>(port);
    } else {
      return unexpected(fmt::format("unknown argument: {}", arg));
    }
  }
  return out;
}

}  // namespace tandrel::desktop
