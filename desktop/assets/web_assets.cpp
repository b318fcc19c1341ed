/*
 * Answers page requests from the Brotli-compressed files embedded in the executable. serve_asset
 * turns a request target into four candidate keys and takes the first the generated table holds,
 * while find_asset wants one exact key. Both go through find_record and then decompress, which
 * reports a bad stream as kDamaged. No result is cached, so each request decompresses its record
 * again.
 */
#include "desktop/assets/web_assets.h"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

#include "core/text/percent_decoding.h"
#include "desktop/assets/asset_table.h"

namespace tandrel::desktop {

namespace {

// lower_bound gives the first key not less than the wanted one, so equality is tested afterwards:
// "/a" looked up among "/a.html" and "/b" lands on "/a.html", which is no match.
const assets::AssetRecord* find_record(std::string_view key) {
  auto records = assets::generated_records();
  auto it =
      std::lower_bound(records.begin(), records.end(), key,
                       [](const assets::AssetRecord& r, std::string_view k) { return r.key < k; });
  if (it == records.end() || it->key != key) return nullptr;
  return &*it;
}

AssetValue<std::string> decompress(const assets::AssetRecord& record) {
  std::string out;
  if (!assets::decompress_record(record, assets::generated_blob(), out)) {
    return unexpected(
        AssetError{AssetFailure::kDamaged, fmt::format("asset damaged: {}", record.key)});
  }
  return out;
}

}  // namespace

bool assets::decompress_record(const AssetRecord& record, std::span<const unsigned char> blob,
                               std::string& out) {
  // Subtracting once the offset is known to fit avoids an overflow in offset + stored_size. With a
  // blob of 100 bytes, offset 90 and stored size 20, 20 > 10 refuses the record.
  if (record.offset > blob.size() || record.stored_size > blob.size() - record.offset) {
    return false;
  }
  out.assign(record.served_size, '\0');
  // Room for exactly the recorded size: a stream that wants more fails instead of growing, and
  // one that ends early shows in the size it reports.
  uint8_t spare = 0;
  size_t size = out.size();
  // An empty file has no bytes to point at, so the decoder gets a spare byte with a capacity of 0.
  auto* target = out.empty() ? &spare : reinterpret_cast<uint8_t*>(out.data());
  return BrotliDecoderDecompress(record.stored_size, blob.data() + record.offset, &size, target) ==
             BROTLI_DECODER_RESULT_SUCCESS &&
         size == record.served_size;
}

std::vector<std::string_view> asset_keys() {
  std::vector<std::string_view> keys;
  for (const auto& r : assets::generated_records()) keys.push_back(r.key);
  return keys;
}

AssetValue<std::string> find_asset(std::string_view key) {
  const auto* record = find_record(key);
  if (record == nullptr) {
    return unexpected(AssetError{AssetFailure::kNotFound, fmt::format("asset not found: {}", key)});
  }
  return decompress(*record);
}

AssetValue<ServedAsset> serve_asset(std::string_view target) {
  // The query is cut before decoding, so an escaped "%3F" stays part of the path.
  // "/settings/?tab=1" becomes "/settings/", then "/settings", then "settings".
  std::string_view raw = target.substr(0, target.find_first_of("?#"));
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  const std::array<std::string, 4> candidates = {"/" + path, "/" + path + ".html",
                                                 "/" + path + "/index.html", "/index.html"};
  for (const auto& key : candidates) {
    const auto* record = find_record(key);
    if (record == nullptr) continue;
    auto body = decompress(*record);
    // A damaged record ends the search; going on to "/index.html" would hide the damage behind a
    // page.
    if (!body) return unexpected(std::move(body).error());
    // Braced initialisers are evaluated left to right, so the type is judged from the body before
    // the body is moved out.
    ServedAsset served{key, asset_content_type(key, *body), std::move(*body)};
    return served;
  }
  return unexpected(AssetError{AssetFailure::kNotFound, fmt::format("asset not found: {}", path)});
}

std::string_view asset_content_type(std::string_view key, std::string_view data) {
  struct Kind {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr Kind kKinds[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".map", "application/json; charset=utf-8"},
      {".json", "application/json; charset=utf-8"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
  };
  // Only the last path segment can give an extension: in "/v1.2/readme" the dot belongs to a
  // directory.
  size_t slash = key.rfind('/');
  std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(name.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& kind : kKinds) {
      if (kind.extension == ext) return kind.type;
    }
  }
  if (data.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  // Sixteen bytes are enough for the longer prefix, "<!doctype html" with 14. The markup has to
  // begin at the first byte.
  std::string head(data.substr(0, 16));
  std::transform(head.begin(), head.end(), head.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (head.starts_with("<!doctype html") || head.starts_with("<html")) {
    return "text/html; charset=utf-8";
  }
  return "application/octet-stream";
}

std::span<const std::string_view> script_hashes() { return assets::generated_script_hashes(); }

}  // namespace tandrel::desktop
