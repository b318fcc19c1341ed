// A rule's sender condition meets the sender's address, not its display name.
#include "core/pipeline/rule_sender_match.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tandrel {
namespace {

TEST(RuleSenderMatch, AddressPartDecides) {
  const struct {
    const char* rule;
    const char* sender;
    bool matches;
  } cases[] = {
      // A display name that looks like the address must not pass the rule.
      {"boss@corp.com", R"("boss@corp.com" <x@evil.io>)", false},
      {"boss@corp.com", "boss@corp.com <x@evil.io>", false},
      {"boss", "Boss Wang <x@evil.io>", false},
      // A bare address meets a sender with a display name, in any ASCII case.
      {"boss@corp.com", "Boss <Boss@Corp.COM>", true},
      {"boss@corp.com", "  boss@corp.com  ", true},
      // A partial text meets every address holding it.
      {"corp.com", "Li <li@corp.com>", true},
      {"@corp.com", "wang@corp.com", true},
      // The last bracketed part is the address; empty brackets leave the whole text.
      {"b@y.io", "A <a@x.io> B <b@y.io>", true},
      {"a@x.io", "A <a@x.io> B <b@y.io>", false},
      {"name", "Name <  >", true},
      // No text or only "@" is no condition and matches nothing on its own.
      {"@", "anyone@corp.com", false},
      {"  @ ", "anyone@corp.com", false},
      {"   ", "anyone@corp.com", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rule_sender_matches(c.rule, c.sender), c.matches) << c.rule << " / " << c.sender;
  }
}

TEST(RuleSenderMatch, NormalisedRuleSender) {
  EXPECT_EQ(normalize_rule_sender(std::nullopt), std::nullopt);
  EXPECT_EQ(normalize_rule_sender(std::string(" @ ")), std::nullopt);
  EXPECT_EQ(normalize_rule_sender(std::string("\u3000")), std::nullopt);
  EXPECT_EQ(normalize_rule_sender(std::string(" Boss@Corp.com ")), "Boss@Corp.com");
  EXPECT_EQ(sender_match_text(" Li <li@x.io> "), "li@x.io");
  EXPECT_EQ(sender_match_text("li@x.io <unclosed"), "li@x.io <unclosed");
}

}  // namespace
}  // namespace tandrel
