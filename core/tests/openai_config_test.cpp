// The AI endpoint settings from the environment: fallbacks between the two names, defaults,
// the unsigned-number rule and the masked keys.
#include "core/model/openai_config.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tandrel {
namespace {

// Each test sets its own variables, calls `read_openai_env_config`, and checks either the config
// or the error. The fixture only clears the environment and restores nothing.
class OpenAiEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment belongs to the whole process, so a value from the shell or from an earlier
    // test would change the fallbacks and defaults checked here. Each variable is cleared under
    // both names where it has two. A new variable that the reader looks at belongs in this list
    // too.
    for (const char* name :
         {"TANDREL_OPENAI_API_KEY", "OPENAI_API_KEY", "TANDREL_OPENAI_MODEL", "OPENAI_MODEL",
          "TANDREL_OPENAI_VISION_MODEL", "OPENAI_VISION_MODEL", "TANDREL_OPENAI_BASE_URL",
          "OPENAI_BASE_URL", "TANDREL_OPENAI_VISION_BASE_URL", "OPENAI_VISION_BASE_URL",
          "TANDREL_OPENAI_VISION_API_KEY", "OPENAI_VISION_API_KEY",
          "TANDREL_OPENAI_TIMEOUT_SECONDS", "TANDREL_OPENAI_MAX_BODY_CHARS",
          "TANDREL_OPENAI_MAX_IMAGES"}) {
      unsetenv(name);
    }
  }
};

TEST_F(OpenAiEnv, NoKeyMeansNoConfiguration) {
  // Two spaces trim to nothing, which counts as no key. The outcome is a success holding an empty
  // optional, not an error.
  setenv("TANDREL_OPENAI_API_KEY", "  ", 1);
  setenv("TANDREL_OPENAI_MAX_IMAGES", "bad", 1);  // not read without a key
  auto c = read_openai_env_config();
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->has_value());
}

TEST_F(OpenAiEnv, KeyThatIsNotUtf8CountsAsUnset) {
  // The bytes FF and FE cannot occur in UTF-8. The prefixed name is normally read first, so this
  // shows the reader moving on to the second name instead of failing.
  setenv("TANDREL_OPENAI_API_KEY", "sk-\xff\xfe", 1);
  setenv("OPENAI_API_KEY", "sk-fallback", 1);
  auto c = read_openai_env_config();
  ASSERT_TRUE(c && c->has_value());
  EXPECT_EQ((*c)->api_key, "sk-fallback");
}

TEST_F(OpenAiEnv, DefaultsFollowTheKeyModelAndBaseUrl) {
  setenv("OPENAI_API_KEY", " sk-123456789 ", 1);
  setenv("OPENAI_BASE_URL", "http://127.0.0.1:9/v1", 1);
  auto c = read_openai_env_config();
  ASSERT_TRUE(c && c->has_value());
  // The first dereference opens the result, the second the optional inside it. Both were checked
  // just above.
  const OpenAiConfig& cfg = **c;
  EXPECT_EQ(cfg.api_key, "sk-123456789");
  EXPECT_EQ(cfg.model, "gpt-4o-mini");
  EXPECT_EQ(cfg.vision_model, "gpt-4o-mini");
  EXPECT_EQ(cfg.vision_base_url, "http://127.0.0.1:9/v1");
  EXPECT_EQ(cfg.vision_api_key, "sk-123456789");
  EXPECT_EQ(cfg.timeout_seconds, 45u);
  EXPECT_EQ(cfg.max_body_chars, 12000u);
  EXPECT_EQ(cfg.max_images, 4u);
  EXPECT_EQ(cfg.masked_api_key(), "sk-1************************6789");
}

// The text key is not handed to a vision endpoint on another host.
TEST_F(OpenAiEnv, VisionKeyFallsBackOnlyOnTheSameHost) {
  setenv("OPENAI_API_KEY", "sk-123456789", 1);
  setenv("OPENAI_BASE_URL", "https://api.example.com/v1", 1);
  // The host comparison ignores letter case, the path and an explicit 443, which is the default
  // port for https.
  setenv("OPENAI_VISION_BASE_URL", "https://API.example.com:443/vision", 1);
  auto same = read_openai_env_config();
  ASSERT_TRUE(same && same->has_value());
  EXPECT_EQ((*same)->vision_api_key, "sk-123456789");

  setenv("OPENAI_VISION_BASE_URL", "https://vision.example.net/v1", 1);
  auto other = read_openai_env_config();
  ASSERT_TRUE(other && other->has_value());
  // On another host the vision key stays empty and the read still succeeds.
  EXPECT_EQ((*other)->vision_api_key, "");
  setenv("OPENAI_VISION_API_KEY", "sk-vision-1", 1);
  auto own = read_openai_env_config();
  ASSERT_TRUE(own && own->has_value());
  EXPECT_EQ((*own)->vision_api_key, "sk-vision-1");
}

TEST_F(OpenAiEnv, NumbersMustBeUnsigned) {
  setenv("TANDREL_OPENAI_API_KEY", "k", 1);
  // The largest accepted value is 2^64 - 1. One more must be an error and must not wrap round to
  // 0.
  const struct {
    const char* value;
    bool ok;
    uint64_t want;
  } cases[] = {
      {"+3", true, 3},  {" 7 ", true, 7},  {"18446744073709551615", true, UINT64_MAX},
      {"-1", false, 0}, {"+", false, 0},   {"18446744073709551616", false, 0},
      {"3a", false, 0}, {"1 2", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    setenv("TANDREL_OPENAI_MAX_IMAGES", c.value, 1);
    auto got = read_openai_env_config();
    if (c.ok) {
      ASSERT_TRUE(got && got->has_value());
      EXPECT_EQ((*got)->max_images, c.want);
    } else {
      // A malformed number fails the whole read, where a missing key gives an empty success.
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().to_string(),
                "validation error: TANDREL_OPENAI_MAX_IMAGES must be an unsigned integer");
    }
  }
}

TEST(OpenAiConfigMask, EightCharactersOrFewerAreAllAsterisks) {
  // With four characters shown at each end, an eight-character key would be visible in full. From
  // nine on, the asterisks between the ends are a fixed run, so they do not tell the key's length.
  EXPECT_EQ(OpenAiConfig::make("12345678", "m", "m").masked_api_key(), "********");
  // `make` was given no vision key, so the masked one is derived from the text key.
  EXPECT_EQ(OpenAiConfig::make("123456789", "m", "m").masked_vision_api_key(),
            "1234************************6789");
}

}  // namespace
}  // namespace tandrel
