/*
 * Checks that the settings commands refuse unreadable input without changing the stored settings,
 * and that secrets can be written but come back only masked. Updates are built from one shared
 * form plus extra members, and the returned views are compared whole or member by member.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/settings/settings_dto.h"
#include "desktop/tests/command_test_support.h"

namespace tandrel::desktop {
namespace {

using testing_support::json_args;
using testing_support::refused;

// The fifteen required fields of the form; every secret left out.
constexpr std::string_view kForm =
    R"({"email":"me@corp.com","imapHost":"imap.corp.com","imapPort":993,"pollSeconds":60,)"
    R"("aiProvider":"openai_compatible","aiBaseUrl":"http://127.0.0.1:9/v1","aiModel":"m",)"
    R"("aiVisionProvider":"openai_compatible","aiVisionBaseUrl":"http://127.0.0.1:9/v1",)"
    R"("aiVisionModel":"v","aiEnabled":false,"imageRecognitionEnabled":false,"cloudOn":false,)"
    R"("scanWindowDays":30,"privacyLevel":"standard")";

// kForm has no closing brace, so extra members can follow it; they must start with a comma. The
// two braces added last close the form and the argument object.
std::string update_args(std::string_view extra = "") {
  return R"({"input":)" + std::string(kForm) + std::string(extra) + "}}";
}

// Returns JSON text, so a string keeps its quotes and an empty one reads as two quote marks,
// distinct from a missing member.
std::string member(const std::string& view, std::string_view key) {
  const JsonValue parsed = json_args(view);
  const JsonValue* v = parsed.find(key);
  return v ? v->dump() : std::string("<absent>");
}

class SettingsCommandsTest : public testing_support::CommandTest {};

TEST_F(SettingsCommandsTest, AnInputThatCannotBeReadChangesNothing) {
  const std::string before = value_of("cmd_settings");
  // The reasons come from the DTO's own reader, so the cases pin how the command wraps them and
  // not their wording.
  const std::string null_reason = SettingsUpdateDto::from_value(JsonValue()).error().to_string();
  const std::string text_reason =
      SettingsUpdateDto::from_value(JsonValue("all")).error().to_string();
  expect_cases({
      {"cmd_update_settings", R"({"input":null})",
       refused("invalid args `input` for command `cmd_update_settings`: " + null_reason)},
      {"cmd_update_settings", R"({"input":"all"})",
       refused("invalid args `input` for command `cmd_update_settings`: " + text_reason)},
  });
  // Also shows that cmd_settings ignores an input passed to it.
  EXPECT_EQ(value_of("cmd_settings", R"({"input":{"pollSeconds":10}})"), before);
}

TEST_F(SettingsCommandsTest, SecretsAreWriteOnlyAndShownMasked) {
  constexpr std::string_view kKey = "sk-live-0123456789abcdef";
  const std::string set = value_of("cmd_update_settings",
                                   update_args(R"(,"aiFastApiKey":")" + std::string(kKey) + "\""));
  EXPECT_EQ(set.find(kKey), std::string::npos) << set;
  const std::string masked = member(set, "aiFastKeyMasked");
  EXPECT_NE(masked, R"("")");
  EXPECT_NE(masked, "<absent>");

  // Leaving every secret out keeps the stored ones.
  const std::string kept = value_of("cmd_update_settings", update_args());
  for (const char* key : {"aiFastKeyMasked", "aiKeyMasked", "aiCapableKeyMasked",
                          "aiVisionKeyMasked", "webhookUrlMasked", "webhookSecretMasked"}) {
    EXPECT_EQ(member(kept, key), member(set, key)) << key;
  }
  EXPECT_EQ(member(kept, "aiFastKeyMasked"), masked);
  // A separate read must match the update's answer, so that answer shows what is stored.
  EXPECT_EQ(value_of("cmd_settings"), kept);
}

}  // namespace
}  // namespace tandrel::desktop
