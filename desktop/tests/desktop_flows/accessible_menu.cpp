#include "desktop/tests/desktop_flows/accessible_menu.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "desktop/tests/desktop_flows/x_desktop.h"

namespace tandrel::desktop::flows {

std::optional<std::vector<MenuEntry>> shown_menu(const std::string& app, double seconds,
                                                 std::string* why) {
  const std::filesystem::path out =
      std::filesystem::temp_directory_path() / ("tandrel-menu-" + std::to_string(getpid()));
  std::filesystem::remove(out);
  // The accessibility library keeps what it read for the process's life, which leak checking
  // would count and answer with a failed exit, read here as no menu.
  const pid_t reader = spawn_logged({TANDREL_MENU_READER, app, std::to_string(seconds)}, out,
                                    {"ASAN_OPTIONS=detect_leaks=0"});
  int status = 0;
  // A bus slow to answer may take a while; the reader gives up on its own then.
  const bool ended =
      eventually([&] { return waitpid(reader, &status, WNOHANG) == reader; }, seconds + 60);
  if (!ended) {
    kill(reader, SIGKILL);
    waitpid(reader, &status, 0);
  }
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  std::filesystem::remove(out);
  if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) == 2) {
    if (why) *why = text.str().empty() ? "the menu reader did not end" : text.str();
    return std::nullopt;
  }
  if (WEXITSTATUS(status) != 0) return std::nullopt;
  std::vector<MenuEntry> entries;
  for (std::string line; std::getline(text, line);) {
    if (!line.starts_with("entry\t")) continue;
    std::vector<std::string> fields;
    std::istringstream parts(line.substr(6));
    for (std::string field; fields.size() < 5 && std::getline(parts, field, '\t');) {
      fields.push_back(field);
    }
    std::string name;
    std::getline(parts, name);
    if (fields.size() != 5) continue;
    entries.push_back(MenuEntry{name, fields[0], std::atoi(fields[1].c_str()),
                                std::atoi(fields[2].c_str()), std::atoi(fields[3].c_str()),
                                std::atoi(fields[4].c_str())});
  }
  return entries;
}

}  // namespace tandrel::desktop::flows
