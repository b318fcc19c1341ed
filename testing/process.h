// Starting and stopping the helper programs of the test peers (daemons, openssl, ...).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tandrel::testing {

// Starts argv[0] (searched on PATH) with its output discarded and its standard input read from
// `stdin_fd`, or from /dev/null when it is negative. The pid, or -1 when it cannot start.
pid_t spawn_quiet(const std::vector<std::string>& argv, int stdin_fd = -1);

// Runs the program as spawn_quiet does and waits for it; true on exit status 0.
bool run_quiet(const std::vector<std::string>& argv);

// Asks the process to end (SIGTERM), kills it after a second, and reaps it. Ignores pid <= 0.
void stop_process(pid_t pid);

// Starts this test binary again, running the tests `gtest_filter` names, with the environment of
// this process and `extra_env` ("NAME=value" each) added, its output appended to `log`. The
// child's tests tell from the added environment that they are the child. The pid, or -1.
pid_t spawn_self(const std::string& gtest_filter, const std::vector<std::string>& extra_env,
                 const std::string& log);

// Whether an executable of that name lies on PATH.
bool on_path(const char* program);

}  // namespace tandrel::testing
