// pack_web_assets <dist dir> <default icon .rgba> <output dir>
//
// Compresses every file of the front end's build output with Brotli into one blob and writes the
// source that embeds it (the asset table), plus a manifest of what it packed:
//   <output dir>/web_assets.bin       the Brotli streams, one after another
//   <output dir>/web_assets.cpp       the records, the script hashes and the default icon
//   <output dir>/web_assets.manifest  one line per file: key, size, SHA-256 (hex), tab-separated
// Files whose content would not change are left untouched, so an unchanged front end compiles
// nothing again. A build whose page would load a script or style sheet after its first load is
// refused.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Packed {
  std::string key;
  std::string data;
  size_t offset = 0;
  size_t stored_size = 0;
};

bool read_file(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool write_if_changed(const fs::path& path, const std::string& content) {
  std::string old;
  if (fs::exists(path) && read_file(path, old) && old == content) return true;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out);
}

std::string sha256(const std::string& data, bool base64) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  if (base64) {
    std::string out(4 * ((length + 2) / 3) + 1, '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest,
                                  static_cast<int>(length));
    out.resize(static_cast<size_t>(written));
    return out;
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

bool is_text(const std::string& key) {
  for (const char* ext : {".html", ".js", ".css", ".map", ".json", ".svg", ".txt"}) {
    if (key.ends_with(ext)) return true;
  }
  return false;
}

bool compress(const std::string& key, const std::string& in, std::string& out) {
  size_t size = BrotliEncoderMaxCompressedSize(in.size());
  if (size == 0) size = in.size() + 1024;
  out.resize(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                             is_text(key) ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, in.size(),
                             reinterpret_cast<const uint8_t*>(in.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return false;
  }
  out.resize(size);
  return true;
}

// A C++ string literal of the text (keys are paths; anything unusual is escaped).
std::string literal(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The path as it goes into the assembler string; a path that would need escaping is refused.
bool asm_path_ok(const fs::path& path) {
  for (char c : path.string()) {
    if (c == '"' || c == '\\' || c == '\n') return false;
  }
  return true;
}

int fail(const std::string& why) {
  std::fprintf(stderr, "pack_web_assets: %s\n", why.c_str());
  return 1;
}

// Why the front end would run code that did not come with its first load; empty when it would
// not. Every script and style sheet must be named by index.html (loaded with the page), and no
// script may import another module later: while the app is down, whatever answers at the page's
// address then would serve that module.
std::string loads_code_later(const std::vector<Packed>& files) {
  const auto index = std::find_if(files.begin(), files.end(),
                                  [](const Packed& f) { return f.key == "/index.html"; });
  for (const Packed& f : files) {
    if (!f.key.ends_with(".js") && !f.key.ends_with(".css")) continue;
    if (index->data.find("\"." + f.key + "\"") == std::string::npos) {
      return f.key + " is not loaded by index.html";
    }
    if (f.key.ends_with(".js") && f.data.find("import(") != std::string::npos) {
      return f.key + " imports a module after the first load";
    }
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return fail("usage: pack_web_assets <dist dir> <icon.rgba> <output dir>");
  const fs::path dist = fs::absolute(argv[1]);
  const fs::path icon = fs::absolute(argv[2]);
  const fs::path out_dir = fs::absolute(argv[3]);
  if (!fs::is_regular_file(dist / "index.html")) {
    return fail("no index.html in " + dist.string());
  }
  std::string icon_bytes;
  if (!read_file(icon, icon_bytes) || icon_bytes.size() != 16 * 16 * 4) {
    return fail("the default icon must be 1024 bytes of RGBA: " + icon.string());
  }

  std::vector<Packed> files;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    Packed p;
    p.key = "/" + entry.path().lexically_relative(dist).generic_string();
    if (!read_file(entry.path(), p.data)) return fail("cannot read " + entry.path().string());
    files.push_back(std::move(p));
  }
  std::sort(files.begin(), files.end(),
            [](const Packed& a, const Packed& b) { return a.key < b.key; });
  if (const std::string why = loads_code_later(files); !why.empty()) return fail(why);

  std::string blob;
  std::string manifest;
  for (auto& f : files) {
    std::string stored;
    if (!compress(f.key, f.data, stored)) return fail("brotli failed on " + f.key);
    f.offset = blob.size();
    f.stored_size = stored.size();
    blob += stored;
    manifest += f.key + "\t" + std::to_string(f.data.size()) + "\t" + sha256(f.data, false) + "\n";
  }

  // Script hashes in the order of the scripts' file names.
  std::vector<const Packed*> scripts;
  for (const auto& f : files) {
    if (f.key.ends_with(".js")) scripts.push_back(&f);
  }
  std::sort(scripts.begin(), scripts.end(), [](const Packed* a, const Packed* b) {
    return fs::path(a->key).filename() < fs::path(b->key).filename();
  });

  fs::create_directories(out_dir);
  const fs::path blob_path = out_dir / "web_assets.bin";
  const fs::path icon_copy = out_dir / "default_icon.rgba";
  if (!asm_path_ok(out_dir)) return fail("the output path needs no quotes or backslashes");
  std::ostringstream src;
  src << "// Generated by pack_web_assets from the front end's build output. Do not edit.\n"
         "#include \"desktop/assets/asset_table.h\"\n\n"
         "// The digests below are part of the text so that a compiler cache sees every change of\n"
         "// the included files.\n"
         "asm(\".section .rodata,\\\"a\\\",@progbits\\n\"\n"
         "    \".balign 16\\n\"\n"
         "    \".globl tandrel_web_asset_blob\\n\"\n"
         "    \".hidden tandrel_web_asset_blob\\n\"\n"
         "    \"tandrel_web_asset_blob:\\n\"\n"
         "    \"# sha256 "
      << sha256(blob, false)
      << "\\n\"\n"
         "    \".incbin \\\""
      << blob_path.string()
      << "\\\"\\n\"\n"
         "    \".byte 0\\n\"\n"
         "    \".balign 16\\n\"\n"
         "    \".globl tandrel_default_icon_rgba\\n\"\n"
         "    \".hidden tandrel_default_icon_rgba\\n\"\n"
         "    \"tandrel_default_icon_rgba:\\n\"\n"
         "    \"# sha256 "
      << sha256(icon_bytes, false)
      << "\\n\"\n"
         "    \".incbin \\\""
      << icon_copy.string()
      << "\\\"\\n\"\n"
         "    \".previous\\n\");\n\n"
         "extern \"C\" __attribute__((visibility(\"hidden\"))) const unsigned char "
         "tandrel_web_asset_blob[];\n"
         "extern \"C\" __attribute__((visibility(\"hidden\"))) const unsigned char "
         "tandrel_default_icon_rgba[];\n\n"
         "namespace tandrel::desktop::assets {\n\n"
         "namespace {\n\n"
         "constexpr AssetRecord kRecords[] = {\n";
  for (const auto& f : files) {
    src << "    {" << literal(f.key) << ", " << f.offset << "u, " << f.stored_size << "u, "
        << f.data.size() << "u},\n";
  }
  src << "};\n\n"
         "constexpr std::string_view kScriptHashes[] = {\n";
  for (const auto* s : scripts) src << "    \"'sha256-" << sha256(s->data, true) << "'\",\n";
  if (scripts.empty()) src << "    \"\",\n";
  src << "};\n\n"
         "}  // namespace\n\n"
         "std::span<const AssetRecord> generated_records() { return kRecords; }\n\n"
         "std::span<const unsigned char> generated_blob() {\n"
         "  return {tandrel_web_asset_blob, "
      << blob.size()
      << "u};\n"
         "}\n\n"
         "std::span<const std::string_view> generated_script_hashes() {\n"
         "  return std::span<const std::string_view>(kScriptHashes)."
      << (scripts.empty() ? "first(0)" : "first(" + std::to_string(scripts.size()) + ")")
      << ";\n"
         "}\n\n"
         "std::span<const unsigned char> generated_default_icon() {\n"
         "  return {tandrel_default_icon_rgba, 1024u};\n"
         "}\n\n"
         "}  // namespace tandrel::desktop::assets\n";

  if (!write_if_changed(blob_path, blob) || !write_if_changed(icon_copy, icon_bytes) ||
      !write_if_changed(out_dir / "web_assets.cpp", src.str()) ||
      !write_if_changed(out_dir / "web_assets.manifest", manifest)) {
    return fail("cannot write into " + out_dir.string());
  }
  return 0;
}
