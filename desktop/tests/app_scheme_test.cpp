/*
 * Checks how answer_app_scheme divides requests between published mail frames and the embedded
 * front end. A document is published to get its one-time path, then that path, near misses of it
 * and ordinary page paths are requested. Each answer is judged by its body and its exact headers,
 * and after the misses the real path is asked for again to see that the document was not used up.
 */
#include "desktop/shell/gtk/app_scheme.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "desktop/assets/web_assets.h"
#include "desktop/context/app_context.h"
#include "desktop/shell/core/mail_frame.h"

namespace tandrel::desktop {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// When publishing fails, the failure is recorded and an empty path returned, so the calling test
// goes on and fails at its next check as well.
std::string published(MailFrameDocuments& frames, std::string html, bool remote) {
  auto path = frames.publish(std::move(html), remote);
  EXPECT_TRUE(path) << path.error();
  return path ? *path : std::string();
}

TEST(AppSchemeTest, AMailFrameIsServedOnceUnderItsOwnPolicy) {
  MailFrameDocuments frames;
  const std::string html = "<!DOCTYPE html><p>五月刊</p><img src=\"https://127.0.0.1:9/p.png\">";
  // Both values are tried because the frame's policy is built from this flag.
  for (const bool remote : {false, true}) {
    const std::string path = published(frames, html, remote);
    // The app's policy is passed in, yet the answer must carry the frame's own, so the argument
    // has to be ignored for a mail frame.
    auto answer = answer_app_scheme(path, frames, kAppContentSecurityPolicy);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->content_type, "text/html; charset=utf-8");
    EXPECT_EQ(answer->body, html);
    // Not the app page's policy; no referrer for the frame's requests, nothing kept.
    EXPECT_EQ(answer->headers, (Headers{{"Content-Type", "text/html; charset=utf-8"},
                                        {"Content-Security-Policy", mail_frame_policy(remote)},
                                        {"X-Content-Type-Options", "nosniff"},
                                        {"Referrer-Policy", "no-referrer"},
                                        {"Cache-Control", "no-store"}}));
    // Its load took it: a second one finds nothing.
    auto again = answer_app_scheme(path, frames, kAppContentSecurityPolicy);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "not found: " + path);
  }

  // The query and fragment of the request do not count.
  const std::string path = published(frames, "<p>x</p>", false);
  auto queried = answer_app_scheme(path + "?reload=1#top", frames, kAppContentSecurityPolicy);
  ASSERT_TRUE(queried) << queried.error();
  EXPECT_EQ(queried->body, "<p>x</p>");
}

TEST(AppSchemeTest, AGuessedFramePathFindsNothingAndTakesNothing) {
  MailFrameDocuments frames;
  const std::string path = published(frames, "<p>x</p>", false);
  const std::string id = path.substr(kMailFramePath.size());
  // The guesses are an empty id, a path with dot segments that must not resolve to the index page,
  // an id of 64 zeros, the real path one character short and one too long, and the real id with a
  // trailing slash. None may fall back to the front end.
  for (const std::string& guess :
       {std::string("/mail-frame/"), std::string("/mail-frame/../index.html"),
        "/mail-frame/" + std::string(64, '0'), path.substr(0, path.size() - 1), path + "0",
        "/mail-frame/" + id + "/"}) {
    auto answer = answer_app_scheme(guess, frames, kAppContentSecurityPolicy);
    ASSERT_FALSE(answer) << guess;
    // The expected text is cut at a query or fragment like the request; without either,
    // find_first_of gives npos and substr keeps the whole guess.
    EXPECT_EQ(answer.error(), "not found: " + guess.substr(0, guess.find_first_of("?#")));
  }
  // The document still waits for its own path.
  EXPECT_TRUE(answer_app_scheme(path, frames, kAppContentSecurityPolicy));
}

TEST(AppSchemeTest, EveryOtherPathIsTheFrontEndUnderTheAppPolicy) {
  MailFrameDocuments frames;
  const std::string path = published(frames, "<p>x</p>", false);
  // The asset lookup's own answer serves as the reference, so the test does not depend on the
  // contents of the built page.
  auto index = serve_asset("/index.html");
  ASSERT_TRUE(index) << index.error().text;
  // "/mail-frame" without the trailing slash is no frame path and gets the index page like any
  // other unknown path.
  for (const std::string_view target : {"/", "/index.html?window=bubble", "/mail-frame"}) {
    // A policy made up for this test shows that the header is the one the caller passed, not a
    // built-in one.
    auto answer = answer_app_scheme(target, frames, "default-src 'self'");
    ASSERT_TRUE(answer) << target << ": " << answer.error();
    EXPECT_EQ(answer->content_type, index->content_type) << target;
    EXPECT_EQ(answer->body, index->body) << target;
    EXPECT_EQ(answer->headers, (Headers{{"Content-Type", std::string(index->content_type)},
                                        {"Content-Security-Policy", "default-src 'self'"},
                                        {"X-Content-Type-Options", "nosniff"}}))
        << target;
  }
  // None of them took the waiting document.
  EXPECT_TRUE(answer_app_scheme(path, frames, kAppContentSecurityPolicy));
}

}  // namespace
}  // namespace tandrel::desktop
