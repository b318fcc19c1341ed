// The embedded front end: what the build packed decompresses to exactly the files it packed,
// requests find their records by the serving rules, and each kind gets its content type.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "desktop/assets/asset_table.h"
#include "desktop/assets/web_assets.h"

namespace tandrel::desktop {
namespace {

// One packed file: its key in the table, its size before compression and its SHA-256 in lower-case
// hex.
struct ManifestLine {
  std::string key;
  size_t size = 0;
  std::string sha256;
};

// Each line holds key, size and hash, separated by tabs, and reading stops at the first incomplete
// line. A manifest that cannot be opened gives an empty list, which the caller must check for, or
// its loop would pass without comparing anything.
std::vector<ManifestLine> read_manifest() {
  std::ifstream in(TANDREL_ASSET_MANIFEST);
  std::vector<ManifestLine> lines;
  std::string key, size, sha;
  while (std::getline(in, key, '\t') && std::getline(in, size, '\t') && std::getline(in, sha)) {
    lines.push_back({key, std::stoul(size), sha});
  }
  return lines;
}

// Returns the 32 raw bytes of the SHA-256, not hex, because one caller prints them and the other
// encodes them as base64.
std::string digest(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), out, &length, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(out), length);
}

std::string hex(std::string_view bytes) {
  std::string out;
  // Read as unsigned, each byte is a number from 0 to 255 and takes exactly two digits: 10 becomes
  // 0a, and 255 becomes ff instead of a negative number.
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

// Builds the quoted form in which a content security policy names a script by its hash.
std::string script_hash(std::string_view data) {
  std::string d = digest(data);
  // Base64 takes 4 characters for each 3 bytes begun, and EVP_EncodeBlock adds a NUL. For 32 bytes
  // that is 4 * 11 + 1 = 45; the call returns 44, and the resize below drops the NUL.
  std::string b64(4 * ((d.size() + 2) / 3) + 1, '\0');
  int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                      reinterpret_cast<const unsigned char*>(d.data()), static_cast<int>(d.size()));
  b64.resize(static_cast<size_t>(n));
  return "'sha256-" + b64 + "'";
}

// Finds an asset whose file name has a part not known here, giving the first match in table order.
// The suffix must end the key, so ".js" does not pick a ".js.map". Without a match the failure is
// recorded and the empty result lets the test run on.
std::string key_like(std::string_view prefix, std::string_view suffix) {
  for (auto key : asset_keys()) {
    if (key.starts_with(prefix) && key.ends_with(suffix)) return std::string(key);
  }
  ADD_FAILURE() << "no asset " << prefix << "*" << suffix;
  return {};
}

TEST(EmbeddedAssets, EveryRecordDecompressesToTheBytesThatWerePacked) {
  auto manifest = read_manifest();
  ASSERT_FALSE(manifest.empty());
  std::vector<std::string_view> manifest_keys;
  for (const auto& line : manifest) {
    manifest_keys.push_back(line.key);
    auto body = find_asset(line.key);
    ASSERT_TRUE(body) << body.error().text;
    EXPECT_EQ(body->size(), line.size) << line.key;
    EXPECT_EQ(hex(digest(*body)), line.sha256) << line.key;
  }
  // The order is compared too: the table lists its keys just as the manifest does.
  EXPECT_EQ(asset_keys(), manifest_keys);

  // The whole build output is in the table, and nothing else.
  size_t files = 0;
  // Only regular files count, since folders have no record. Together with the key comparison
  // above, an equal count shows that no file of the build output was left out.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(TANDREL_WEB_DIST_DIR)) {
    files += entry.is_regular_file() ? 1 : 0;
  }
  EXPECT_EQ(files, manifest.size());
  for (const auto* expected : {"/index.html", "/assets/"}) {
    EXPECT_TRUE(std::any_of(manifest_keys.begin(), manifest_keys.end(), [&](std::string_view k) {
      return k.starts_with(expected);
    })) << expected;
  }
}

TEST(EmbeddedAssets, ScriptHashesAreThoseOfTheServedScriptsInFileNameOrder) {
  std::vector<std::pair<std::string, std::string>> scripts;  // file name, hash
  for (auto key : asset_keys()) {
    if (!key.ends_with(".js")) continue;
    auto body = find_asset(key);
    ASSERT_TRUE(body);
    // Only the last part of the path is kept, so the sort below goes by file name whatever folder
    // a script lies in; the hash would decide only between equal names.
    scripts.emplace_back(std::filesystem::path(key).filename().string(), script_hash(*body));
  }
  std::sort(scripts.begin(), scripts.end());
  ASSERT_GE(scripts.size(), 2u);  // the main module and the shell channel's
  std::vector<std::string> expected, actual;
  for (const auto& s : scripts) expected.push_back(s.second);
  for (auto h : script_hashes()) actual.emplace_back(h);
  EXPECT_EQ(actual, expected);
}

// The page runs only what came with its first load: every script and style sheet is named by
// index.html, and no script imports a module later (while the app is down, whatever answers at
// the page's address would serve it).
TEST(EmbeddedAssets, EveryScriptAndStyleComesWithTheFirstLoad) {
  auto index = find_asset("/index.html");
  ASSERT_TRUE(index);
  size_t checked = 0;
  for (auto key : asset_keys()) {
    if (!key.ends_with(".js") && !key.ends_with(".css")) continue;
    ++checked;
    // The page names its files relative to itself, so the key "/assets/a.js" is looked for as
    // "./assets/a.js" inside quotes. The closing quote keeps a longer name from counting as a
    // match.
    EXPECT_NE(index->find("\"." + std::string(key) + "\""), std::string::npos) << key;
    auto body = find_asset(key);
    ASSERT_TRUE(body);
    if (key.ends_with(".js")) {
      // This is a plain text search for a dynamic import, so a script that merely holds these
      // characters in a string would fail as well.
      EXPECT_EQ(body->find("import("), std::string::npos) << key;
    }
  }
  // Guards against a loop that found nothing to check: at least three scripts and style sheets
  // must have been seen.
  EXPECT_GE(checked, 3u);
}

TEST(EmbeddedAssets, RequestsFindTheirRecordsByTheServingRules) {
  const std::string script = key_like("/assets/index-", ".js");
  const std::string style = key_like("/assets/index-", ".css");
  auto index = find_asset("/index.html");
  ASSERT_TRUE(index);
  struct Case {
    std::string target;
    std::string key;
  };
  // The cases cover a missing leading slash, a query or fragment cut off, percent escapes decoded
  // and a trailing slash dropped. Whatever still matches no record gets the index page, including
  // an escape that is not valid hex and dot segments that climb above the root.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"index.html", "/index.html"},
      {"index.html?window=bubble", "/index.html"},
      {"/index.html#token=abc", "/index.html"},
      {"settings", "/index.html"},  // tries settings.html and settings/index.html first
      {"a/", "/index.html"},
      {"/assets/", "/index.html"},  // a folder has no record of its own
      {script.substr(1), script},
      {"%61ssets/" + script.substr(std::string("/assets/").size()), script},
      {style + "/", style},
      {style + "?v=2", style},
      {"/%2e%2e/%2e%2e/etc/passwd", "/index.html"},
      {"%zz", "/index.html"},
  };
  for (const auto& c : cases) {
    auto served = serve_asset(c.target);
    ASSERT_TRUE(served) << c.target;
    EXPECT_EQ(served->key, c.key) << c.target;
    // For the other assets the key says enough; the body is compared for the index page because it
    // also stands in for every miss.
    if (c.key == "/index.html") {
      EXPECT_EQ(served->body, *index) << c.target;
    }
  }
}

TEST(EmbeddedAssets, LookupIsExactAndMissesSayWhatWasAskedFor) {
  // These differ from real keys only by a slash or by case, or name no file at all. "index.html"
  // is found by serve_asset above but not here, because find_asset does not normalise what it is
  // given.
  for (std::string_view key : {"/nope.js", "index.html", "/INDEX.HTML", "/index.html/"}) {
    auto body = find_asset(key);
    ASSERT_FALSE(body) << key;
    EXPECT_EQ(body.error().kind, AssetFailure::kNotFound);
    EXPECT_EQ(body.error().text, fmt::format("asset not found: {}", key));
  }
}

TEST(EmbeddedAssets, EachKindIsServedWithItsContentType) {
  // The ".js.map" entry shows that the last extension decides: a source map is JSON, not
  // JavaScript.
  const std::pair<std::string, std::string_view> cases[] = {
      {"/", "text/html; charset=utf-8"},
      {key_like("/assets/index-", ".js"), "text/javascript; charset=utf-8"},
      {key_like("/assets/core-", ".js"), "text/javascript; charset=utf-8"},
      {key_like("/assets/index-", ".css"), "text/css; charset=utf-8"},
      {key_like("/assets/tandrel-icon-", ".png"), "image/png"},
      {key_like("/assets/index-", ".js.map"), "application/json; charset=utf-8"},
  };
  for (const auto& [target, type] : cases) {
    auto served = serve_asset(target);
    ASSERT_TRUE(served) << target;
    EXPECT_EQ(served->content_type, type) << target;
  }
  // Without a known extension the data decides.
  EXPECT_EQ(asset_content_type("/x", "\x89PNG\r\n\x1a\n...."), "image/png");
  EXPECT_EQ(asset_content_type("/x", "<!DOCTYPE html><html>"), "text/html; charset=utf-8");
  // Neither the extension nor the two bytes are recognised, which leaves the general binary type.
  EXPECT_EQ(asset_content_type("/x.bin", "\x01\x02"), "application/octet-stream");
  // The extension is matched without regard to case, and the empty data shows that the name alone
  // decided.
  EXPECT_EQ(asset_content_type("/A.PNG", ""), "image/png");
}

// A record whose stream does not give exactly its recorded size is refused, not served short,
// padded or overrun.
TEST(EmbeddedAssets, ARecordMustDecompressToExactlyItsRecordedSize) {
  const std::string text = "<!doctype html><p>hello, hello, hello</p>";
  std::string stored(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  // Goes in as the room available and comes back as the length written, to which the buffer is
  // then cut.
  size_t stored_size = stored.size();
  ASSERT_TRUE(BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &stored_size,
                                    reinterpret_cast<uint8_t*>(stored.data())));
  stored.resize(stored_size);
  std::span<const unsigned char> blob(reinterpret_cast<const unsigned char*>(stored.data()),
                                      stored.size());
  struct Case {
    const char* what;
    assets::AssetRecord record;
    bool ok;
  };
  // The record's numbers are offset, stored length and full size. The text has 41 bytes, so 42 and
  // 40 must both fail. Offset 1 with the full stored length ends one byte beyond the blob. The
  // last record starts past the end with length 0, where computing the room left as blob size
  // minus offset would wrap to a huge number.
  const Case cases[] = {
      {"exact", {"/a", 0, stored.size(), text.size()}, true},
      {"recorded larger", {"/a", 0, stored.size(), text.size() + 1}, false},
      {"recorded smaller", {"/a", 0, stored.size(), text.size() - 1}, false},
      {"truncated stream", {"/a", 0, stored.size() - 2, text.size()}, false},
      {"outside the blob", {"/a", 1, stored.size(), text.size()}, false},
      {"offset past the end", {"/a", stored.size() + 1, 0, 0}, false},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(assets::decompress_record(c.record, blob, out), c.ok) << c.what;
    // The output is compared only after success; nothing is expected of it when the record was
    // refused.
    if (c.ok) {
      EXPECT_EQ(out, text);
    }
  }
}

TEST(EmbeddedAssets, TheDefaultIconIsTheDrawnSixteenPixelImage) {
  std::ifstream in(TANDREL_SOURCE_DIR "/resources/brand/default-icon-16.rgba", std::ios::binary);
  // The stream buffer iterators copy every byte, whitespace included. The extra parentheses around
  // the first one keep the line from being read as a function declaration.
  std::string drawn((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto icon = assets::generated_default_icon();
  // 16 by 16 pixels of four bytes each make 1024. If the drawn file could not be read, the string
  // would be empty and the comparison below would fail.
  ASSERT_EQ(icon.size(), 1024u);
  EXPECT_EQ(std::string(icon.begin(), icon.end()), drawn);
}

}  // namespace
}  // namespace tandrel::desktop
