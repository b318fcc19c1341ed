// The cleaning of short texts and address lists before they are stored or sent: shortening,
// address keys, keyword tests, blank filters and list cleaners.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/text/address.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

// The two cutters count their limits differently. truncate_chars adds three dots on top of the
// limit, so 9 kept characters become 12. truncate_with_ellipsis trims first and fits its
// one-character ellipsis inside 72, so 73 letters become 71 plus the ellipsis.
TEST(TextCleanup, Shortening) {
  const std::string ten = "一二三四五六七八九十";
  EXPECT_EQ(truncate_chars(ten, 10), ten);
  EXPECT_EQ(truncate_chars(ten, 9), "一二三四五六七八九...");
  const std::string s72(72, 'a');
  EXPECT_EQ(truncate_with_ellipsis("  " + s72 + "\n"), s72);
  EXPECT_EQ(truncate_with_ellipsis(s72 + "b"), std::string(71, 'a') + "…");
}

// With two bracketed addresses the last one wins, and blank brackets fall back to the whole
// trimmed text. The domain is what lies between the first and second @, so a@b@c gives b. A blank
// domain counts as none.
TEST(TextCleanup, Addresses) {
  const struct {
    std::string in, angle, domain_or_address;
    std::optional<std::string> domain;
  } cases[] = {
      {"Boss <Boss@Corp.COM>", "boss@corp.com", "corp.com", "corp.com"},
      {"A <a@x.io> B <b@Y.io>", "b@y.io", "y.io", "y.io"},
      {"  Name <  >  ", "name <  >", "name <  >", std::nullopt},
      {"Plain@Mail.Net", "plain@mail.net", "mail.net", "mail.net"},
      {"  No Address ", "no address", "no address", std::nullopt},
      {"a@b@c", "a@b@c", "b", "b"},
      {"x@   ", "x@", "x@", std::nullopt},
      {"Ünïcode <U@Ä.de>", "u@Ä.de", "Ä.de", "Ä.de"},  // only ASCII letters are lower-cased
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lowercase_angle_address(c.in), c.angle) << c.in;
    EXPECT_EQ(sender_domain_or_address(c.in), c.domain_or_address) << c.in;
    EXPECT_EQ(email_domain(c.in), c.domain) << c.in;
  }
  // Duplicates are found without regard to ASCII case, and the first spelling is the one kept.
  EXPECT_EQ(
      collect_unique_addresses({" Li@Corp.com ", "li@corp.COM", "nobody", "", "wang@corp.com"}),
      (std::vector<std::string>{"Li@Corp.com", "wang@corp.com"}));
}

TEST(TextCleanup, KeywordsAndBlanks) {
  EXPECT_TRUE(contains_any_keyword("Weekly NEWSLETTER", {"promo", "newsletter"}));
  EXPECT_TRUE(contains_any_keyword("anything", {""}));
  EXPECT_FALSE(contains_any_keyword("anything", {}));
  EXPECT_FALSE(contains_any_keyword("ÉCOLE", {"école"}));

  EXPECT_EQ(filter_non_blank(std::nullopt), std::nullopt);
  EXPECT_EQ(filter_non_blank(" \t"), std::nullopt);
  // The blank test looks at a trimmed view, but the text comes back with its spaces.
  EXPECT_EQ(filter_non_blank(" k "), " k ");
}

TEST(TextCleanup, TextLists) {
  using Texts = std::vector<std::string>;
  EXPECT_EQ(collect_non_blank_texts({" keep ", std::nullopt, "\t", "x"}), (Texts{" keep ", "x"}));
  EXPECT_EQ(collect_non_blank_set_entries({" ", "only"}), Texts{"only"});

  // Brackets go after the outer trim, so spaces inside them survive.
  EXPECT_EQ(clean_message_ids({" <id@host> ", "<<twice>>", "<>", "< a b >"}),
            (Texts{"id@host", "twice", " a b "}));
  // The comma inside the quoted name does not split the entry.
  EXPECT_EQ(flatten_address_lists({"A <a@x>, \"B, b\" <b@x>", "", "c@x"}),
            (Texts{"A <a@x>", "\"B, b\" <b@x>", "c@x"}));

  std::string tag = "<";
  lowercase_leading_alphanumerics(tag, "DiV2 class=x");
  EXPECT_EQ(tag, "<div2");
  // Copying stops at the first non-alphanumeric, here at once, so the tag is unchanged.
  lowercase_leading_alphanumerics(tag, " p");
  EXPECT_EQ(tag, "<div2");
}

}  // namespace
}  // namespace tandrel
