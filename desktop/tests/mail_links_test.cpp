#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "desktop/shell/core/mail_frame.h"

namespace tandrel::desktop {
namespace {

// A marker as the page writes it: the index, and the address as encodeURIComponent gives it.
std::string marker(int index, std::string_view encoded) {
  return "https://l" + std::to_string(index) + ".link.tandrel.invalid/" + std::string(encoded);
}

TEST(MailLinksTest, AMarkerStandsForTheAddressItCarries) {
  const struct {
    std::string uri;
    std::optional<std::string> address;
  } cases[] = {
      {marker(0, "https%3A%2F%2Fnews.example.test%2Fmay%3Fissue%3D5%26a%3Db"),
       "https://news.example.test/may?issue=5&a=b"},
      {marker(12, "mailto%3Aeditor%40example.test%3Fsubject%3D%25E9%2580%2580%25E8%25AE%25A2"),
       "mailto:editor@example.test?subject=%E9%80%80%E8%AE%A2"},
      {marker(3, "https%3A%2F%2F%E4%BE%8B%E5%AD%90.test%2F%E8%B7%AF%E5%BE%84"),
       "https://例子.test/路径"},
      // Blanks and line breaks inside an address stay escaped: one address, never two.
      {marker(1, "https%3A%2F%2Fa.test%2Fx%0D%0Afile%3A%2F%2F%2Fetc%2Fpasswd"),
       "https://a.test/x%0D%0Afile:///etc/passwd"},
      {marker(0, ""), std::nullopt},
      {"https://l.link.tandrel.invalid/x", std::nullopt},
      {"https://l0.link.tandrel.invalid.evil.test/x", std::nullopt},
      {"https://news.example.test/", std::nullopt},
      {marker(0, "a") + " ", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mail_link_address(c.uri), c.address) << c.uri;
  }
  EXPECT_TRUE(is_mail_link_marker(marker(0, "")));
  EXPECT_TRUE(is_mail_link_marker(marker(7, "https%3A%2F%2Fa.test")));
  EXPECT_FALSE(is_mail_link_marker("https://l0.link.tandrel.invalid.evil.test/"));
}

// What a drag out of the frame hands over: every form of the link names the address itself.
TEST(MailLinksTest, DraggedDataNamesTheAddresses) {
  const std::string web = marker(0, "https%3A%2F%2Fnews.example.test%2F%3Fa%3D1%26b%3D%22x%22");
  const std::string mail = marker(1, "mailto%3Aeditor%40example.test");
  EXPECT_EQ(reveal_mail_links(web + "\r\n" + mail + "\r\n", false),
            "https://news.example.test/?a=1&b=\"x\"\r\nmailto:editor@example.test\r\n");
  EXPECT_EQ(reveal_mail_links(web + "\n阅读全文", false),
            "https://news.example.test/?a=1&b=\"x\"\n阅读全文");
  EXPECT_EQ(reveal_mail_links("<a href=\"" + web + "\">阅读全文</a>", true),
            "<a href=\"https://news.example.test/?a=1&amp;b=&quot;x&quot;\">阅读全文</a>");
  // Text without a marker, and a marker that carries no address, are left as they are.
  for (const std::string& text : {std::string("https://l9.example.test/ 和 https://l"),
                                  marker(4, "") + " 与 " + marker(5, "")}) {
    EXPECT_EQ(reveal_mail_links(text, false), text);
  }
}

}  // namespace
}  // namespace tandrel::desktop
