// The front end embedded in the executable: lookup of an asset by key, the rules by which the
// shell answers a page request from the table, content types and the script hashes. Nothing of
// the front end is read from disk or the network at run time; the assets stay Brotli-compressed
// in the executable and are decompressed per request. Everything here is read-only and may be
// called from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/expected.h"

namespace tandrel::desktop {

enum class AssetFailure {
  // No record answers the request.
  kNotFound,
  // A record's stream does not decompress to its recorded size (a broken build).
  kDamaged,
};

struct AssetError {
  AssetFailure kind = AssetFailure::kNotFound;
  // "asset not found: {path}" or "asset damaged: {key}".
  std::string text;
};

template <class T>
using AssetValue = Expected<T, AssetError>;

struct ServedAsset {
  // The key of the record that answered (after the fallbacks).
  std::string key;
  // The standard content type of its kind, such as "text/javascript; charset=utf-8".
  std::string_view content_type;
  std::string body;
};

// Every key of the table ("/index.html", "/assets/...") in byte order.
std::vector<std::string_view> asset_keys();

// The decompressed bytes of the record with exactly this key. kNotFound when no record has it,
// kDamaged when its stream is broken or decompresses to another size.
AssetValue<std::string> find_asset(std::string_view key);

// Answers a page request: `target` is the requested path, possibly with a query or fragment,
// which are never part of the lookup ("index.html?window=bubble" asks for "index.html"). One
// trailing "/" is dropped, the path is percent-decoded (an invalid escape stays as written), an
// empty path means "index.html" and one leading "/" is dropped; then "/" + path is looked up,
// and when absent "/" + path + ".html", "/" + path + "/index.html" and "/index.html" in turn.
// kNotFound ("asset not found: {path}", the decoded path) only when even "/index.html" is
// missing.
AssetValue<ServedAsset> serve_asset(std::string_view target);

// The content type for a key's extension; for an unknown extension the data decides (a PNG
// signature, an HTML document), else "application/octet-stream".
std::string_view asset_content_type(std::string_view key, std::string_view data);

// "'sha256-<Base64>'" of each script as served, in the order of the scripts' file names.
std::span<const std::string_view> script_hashes();

}  // namespace tandrel::desktop
