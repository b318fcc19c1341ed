/*
 * Compares the JSON text of the cloud DTOs with complete literals, so a renamed, reordered,
 * missing or differently typed field fails the match. Each DTO is built by position, turned into
 * text by json_of and matched as one string. The first test covers filled and default values of
 * the plain DTOs, the second the sync report with its enums, nested kinds and optional fields.
 */
#include "app/cloud/cloud_dtos.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

// A failed conversion is recorded but does not stop the test; the empty text returned then makes
// the caller's comparison fail too, and no empty result is dereferenced.
std::string json_of(const auto& dto) {
  auto text = dto.to_json();
  EXPECT_TRUE(text.has_value());
  return text ? *text : std::string();
}

TEST(CloudDtos, EveryKeyInOrder) {
  EXPECT_EQ(json_of(CloudStatusDto{true, true, "https://c.example/", "https://a.example", "dev-1"}),
            R"({"featureCompiled":true,"enabled":true,"baseUrl":"https://c.example/",)"
            R"("accountUrl":"https://a.example","deviceId":"dev-1"})");
  // A default status still writes all five keys: unset texts become "" and not null, and
  // featureCompiled is true without being passed.
  EXPECT_EQ(json_of(CloudStatusDto{}),
            R"({"featureCompiled":true,"enabled":false,"baseUrl":"","accountUrl":"",)"
            R"("deviceId":""})");
  // The counts are plain integers, never texts; u64 reaches its top.
  EXPECT_EQ(json_of(CloudDeviceCodeDto{"dc", "ABCD-EFGH", "https://a.example/device",
                                       "https://a.example/device?user_code=ABCD-EFGH", 5,
                                       18446744073709551615u}),
            R"({"deviceCode":"dc","userCode":"ABCD-EFGH",)"
            R"("verificationUri":"https://a.example/device",)"
            R"("verificationUriComplete":"https://a.example/device?user_code=ABCD-EFGH",)"
            R"("intervalSecs":5,"expiresInSecs":18446744073709551615})");
  EXPECT_EQ(json_of(CloudPkceStartDto{"0f8e6a3c-1d2b-4c5d-8e9f-0a1b2c3d4e5f",
                                      "https://a.example/authorize?response_type=code",
                                      "http://127.0.0.1:40123/cb"}),
            R"({"sessionId":"0f8e6a3c-1d2b-4c5d-8e9f-0a1b2c3d4e5f",)"
            R"("authorizeUrl":"https://a.example/authorize?response_type=code",)"
            R"("redirectUri":"http://127.0.0.1:40123/cb"})");
  EXPECT_EQ(json_of(CloudMeDto{"u1", "小林\"K\"", "", "member", "none"}),
            R"({"id":"u1","nickname":"小林\"K\"","avatarUrl":"","role":"member",)"
            R"("adminLevel":"none"})");
  EXPECT_EQ(json_of(CloudDeviceDto{"u1", "dev-1", "书房电脑", "linux", "0.2.2-rc1"}),
            R"({"userId":"u1","deviceId":"dev-1","name":"书房电脑","platform":"linux",)"
            R"("appVersion":"0.2.2-rc1"})");
}

TEST(CloudDtos, SyncReportWritesAbsentAsNullAndEmptyKindsAsArray) {
  EXPECT_EQ(json_of(CloudSyncReportDto{CloudSyncState::Idle, {}, std::nullopt, std::nullopt}),
            R"({"state":"idle","kinds":[],"lastSyncedMs":null,"error":null})");
  // A skipped kind keeps its place in the array and still writes its zero counts.
  CloudSyncReportDto report{CloudSyncState::Stale,
                            {{SyncKind::Rule, false, 3, 1}, {SyncKind::Settings, true, 0, 0}},
                            1747296000123,
                            "cloud sync: transport: http: timed out"};
  EXPECT_EQ(json_of(report),
            R"({"state":"stale","kinds":[{"kind":"rule","skipped":false,"pushed":3,"pulled":1},)"
            R"({"kind":"settings","skipped":true,"pushed":0,"pulled":0}],)"
            R"("lastSyncedMs":1747296000123,"error":"cloud sync: transport: http: timed out"})");
}

}  // namespace
}  // namespace tandrel
