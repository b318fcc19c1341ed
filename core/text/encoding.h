// Byte encodings for signed URLs: HMAC-SHA256 and standard Base64 (percent-encoding is
// percent_encode_unreserved of app/wire/json_forms.h).
#pragma once

#include <string>
#include <string_view>

namespace tandrel {

// The 32-byte HMAC-SHA256 digest of `message` under `key`, as raw bytes. Never fails.
std::string hmac_sha256(std::string_view key, std::string_view message);

// The bytes in standard Base64 (A-Z, a-z, 0-9, "+", "/", "=" padding), no line breaks.
std::string base64_standard(std::string_view bytes);

}  // namespace tandrel
