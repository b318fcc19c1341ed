/*
 * Exercises the address check and the program start, the latter with real child processes. A small
 * shell script in a temporary directory plays the browser and records what it was given in a file.
 * The first test calls the check directly; the second goes through the opener, then through the
 * bare spawn function, whose pid it can wait for.
 */
#include "account/url_opener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ostivane::account {
namespace {

TEST(UrlOpener, OnlyHttpAndHttpsAddressesPass) {
  for (const char* url : {"https://account.example/authorize?a=1&b=%20", "http://127.0.0.1:4/cb",
                          "HTTPS://Account.Example/x"}) {
    EXPECT_TRUE(check_external_url(url)) << url;
  }
  const std::pair<const char*, const char*> refused[] = {
      {"file:///etc/passwd", "refusing to open non-http(s) url: file:///etc/passwd"},
      {"javascript:alert(1)", "refusing to open non-http(s) url: javascript:alert(1)"},
      {"mailto:a@b.example", "refusing to open non-http(s) url: mailto:a@b.example"},
      {"--help", "refusing to open non-http(s) url: --help"},
      {"", "refusing to open non-http(s) url: "},
      {"https://a.example/ x", "invalid url: holds a blank or a control character"},
      {"https://a.example/\nx", "invalid url: holds a blank or a control character"},
  };
  for (auto [url, text] : refused) EXPECT_EQ(check_external_url(url).error(), text) << url;
  // The scheme passes here and the missing host is refused by the URL parser, whose wording
  // belongs to libcurl, so only the prefix is compared.
  EXPECT_TRUE(check_external_url("http://").error().starts_with("invalid url: "));
}

// The opener hands the address over as one argument, untouched by any shell.
TEST(UrlOpener, StartsTheProgramWithTheAddressAsItsOnlyArgument) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // directory.
  const auto dir =
      std::filesystem::temp_directory_path() / ("url-opener-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto program = dir / "fake-open";
  const auto out = dir / "args";
  {
    // The inner block closes the stream before the script is started; Linux refuses to execute a
    // file that is still open for writing.
    std::ofstream script(program);
    script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"" << out.string() << ".tmp\"\nmv \""
           << out.string() << ".tmp\" \"" << out.string() << "\"\n";
  }
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);

  // The address is full of shell syntax but holds no blank, so it passes the check and must arrive
  // character for character.
  const std::string url = "https://a.example/?q=$(touch${IFS}pwned)&x=`id`;echo|cat";
  const UrlOpener open = spawning_url_opener(program.string());
  ASSERT_TRUE(open(url));
  // The opener's child is reaped in the background; the same start, waited for here, shows what
  // the program received.
  auto pid = spawn_url_program(program.string(), url);
  ASSERT_TRUE(pid) << pid.error();
  int status = 0;
  // The opener's background thread waits for its own pid only, so it cannot collect this child
  // first.
  ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
  std::ifstream in(out);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "1\n" + url + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));

  EXPECT_EQ(open("file:///etc/passwd").error(),
            "refusing to open non-http(s) url: file:///etc/passwd");
  const std::string missing = (dir / "missing").string();
  EXPECT_EQ(spawning_url_opener(missing)("https://a.example").error(),
            "spawn " + missing + ": No such file or directory");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ostivane::account
