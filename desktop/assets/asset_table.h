// The embedded front end as the build generates it: one record per file of the front end's build
// output, each file one raw Brotli stream inside one read-only blob, plus the script hashes and
// the default window icon. The generated source (pack_web_assets) defines the functions below;
// web_assets.h is the interface the shell uses.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tandrel::desktop::assets {

struct AssetRecord {
  // The file's path below the build output with a leading "/", such as "/index.html".
  std::string_view key;
  // Where its Brotli stream lies in the blob, and how long it is.
  size_t offset = 0;
  size_t stored_size = 0;
  // The size of the file as built, which decompressing must give exactly.
  size_t served_size = 0;
};

// Every record, sorted by key in byte order (the lookup relies on it).
std::span<const AssetRecord> generated_records();
// The blob that the records' offsets point into.
std::span<const unsigned char> generated_blob();
// "'sha256-<Base64 of the digest>'" of each script, in the order of the scripts' file names.
std::span<const std::string_view> generated_script_hashes();
// The 16 x 16 default window icon: 1,024 bytes of RGBA, rows top to bottom.
std::span<const unsigned char> generated_default_icon();

// Decompresses one record out of `blob` into exactly its served size. False when the record lies
// outside the blob, the stream is broken, or it gives more or fewer bytes than recorded.
bool decompress_record(const AssetRecord& record, std::span<const unsigned char> blob,
                       std::string& out);

}  // namespace tandrel::desktop::assets
