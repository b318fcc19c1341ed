/*
 * Runs http_status_reason over one table of codes, expecting the exact phrase for registered
 * statuses and an empty string for unassigned codes as well as for zero, negative and four-digit
 * numbers.
 */
#include "core/net/http_status.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

TEST(HttpStatusReason, RegisteredStatusesHaveTheirPhraseAndOthersNone) {
  const struct {
    long status;
    std::string_view reason;
  } cases[] = {
      {100, "Continue"},
      {203, "Non-Authoritative Information"},
      {206, "Partial Content"},
      {226, "IM Used"},
      {308, "Permanent Redirect"},
      {407, "Proxy Authentication Required"},
      {416, "Range Not Satisfiable"},
      {421, "Misdirected Request"},
      {425, "Too Early"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {505, "HTTP Version Not Supported"},
      {511, "Network Authentication Required"},
      // Unassigned codes, and numbers outside the status range.
      {306, ""},
      {419, ""},
      {509, ""},
      {599, ""},
      {0, ""},
      {-404, ""},
      {1000, ""},
  };
  // Printing the status identifies the failing row, since a mismatch does not end the loop.
  for (const auto& c : cases) EXPECT_EQ(http_status_reason(c.status), c.reason) << c.status;
}

}  // namespace
}  // namespace tandrel
