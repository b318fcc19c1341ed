/*
 * Turns link markers in mail text back into the addresses they carry, and keeps mail documents
 * until they are fetched. The marker functions all rest on marker_at, which finds a marker's
 * bounds, and escaped_address, which writes its address out again. Publishing stores a document
 * with its policy under a random path; taking that path removes it, so each is handed out at most
 * once.
 */
#include "desktop/shell/core/mail_frame.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <utility>

#include "core/text/percent_decoding.h"
#include "desktop/shell/core/random_token.h"

namespace tandrel::desktop {
namespace {

constexpr std::string_view kMarkerStart = "https://l";
constexpr std::string_view kMarkerHost = ".link.tandrel.invalid/";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// What encodeURIComponent leaves, and its escapes.
bool is_encoded_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) ||
         std::string_view("-_.!~*'()%").find(c) != std::string_view::npos;
}

// The length of the marker at the start of `text`, and where its address starts; 0 when none
// starts there.
size_t marker_at(std::string_view text, size_t& address) {
  if (!text.starts_with(kMarkerStart)) return 0;
  size_t i = kMarkerStart.size();
  const size_t digits = i;
  while (i < text.size() && is_digit(text[i])) ++i;
  // At least one digit must stand between the two fixed parts. With "12" there and "a%20b" behind,
  // the address starts at 9 + 2 + 22 = 33 and the length returned is 38.
  if (i == digits || text.substr(i, kMarkerHost.size()) != kMarkerHost) return 0;
  i += kMarkerHost.size();
  address = i;
  while (i < text.size() && is_encoded_byte(text[i])) ++i;
  return i;
}

// Decodes the address, then escapes blanks and control bytes again so that it stays one unbroken
// word: "a%20b" comes out unchanged, while "%26" becomes "&", or "&amp;" for HTML.
std::string escaped_address(std::string_view encoded, bool html) {
  std::string out;
  for (const char c : percent_decode(encoded)) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control bytes
    // without this cast.
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F) {
      out += fmt::format("%{:02X}", b);
    } else if (html && c == '&') {
      out += "&amp;";
    } else if (html && c == '<') {
      out += "&lt;";
    } else if (html && c == '>') {
      out += "&gt;";
    } else if (html && c == '"') {
      out += "&quot;";
    } else if (html && c == '\'') {
      out += "&#39;";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

bool is_mail_link_marker(std::string_view uri) {
  size_t address = 0;
  const size_t end = marker_at(uri, address);
  return end != 0 && end == uri.size();
}

std::optional<std::string> mail_link_address(std::string_view uri) {
  size_t address = 0;
  const size_t end = marker_at(uri, address);
  // A marker with nothing behind its host has no address to give, though is_mail_link_marker
  // accepts it.
  if (end == 0 || end != uri.size() || address == end) return std::nullopt;
  return escaped_address(uri.substr(address), false);
}

std::string reveal_mail_links(std::string_view text, bool html) {
  std::string out;
  size_t copied = 0;
  for (size_t at = text.find(kMarkerStart); at != std::string_view::npos;
       at = text.find(kMarkerStart, at + 1)) {
    size_t address = 0;
    const size_t length = marker_at(text.substr(at), address);
    // Text that only begins like a marker, or a marker without an address, stays as it is and is
    // copied with the next stretch.
    if (length == 0 || address == length) continue;
    out.append(text.substr(copied, at - copied));
    out += escaped_address(text.substr(at + address, length - address), html);
    copied = at + length;
    // The loop's step adds one, so the search resumes right behind the marker.
    at = copied - 1;
  }
  out.append(text.substr(copied));
  return out;
}

std::string mail_frame_policy(bool remote_images) {
  // img-src must stay the last directive, because the remote sources are appended to it.
  std::string policy =
      "default-src 'none'; style-src 'unsafe-inline' data:; font-src data:; media-src data:; "
      "form-action 'none'; base-uri 'none'; sandbox; img-src data: cid:";
  if (remote_images) policy += " https: http:";
  return policy;
}

ShellValue<std::string> MailFrameDocuments::publish(std::string html, bool remote_images) {
  auto id = random_token();
  if (!id) return unexpected(std::move(id).error());
  // Built before the id is moved into the queue below.
  std::string path = std::string(kMailFramePath) + *id;
  std::lock_guard lock(mutex_);
  while (waiting_.size() >= kMaxWaiting) waiting_.pop_front();
  // Room was made by dropping the oldest documents, whose paths then find nothing.
  waiting_.push_back(Waiting{std::move(*id),
                             MailFrameDocument{std::move(html), mail_frame_policy(remote_images)}});
  return path;
}

std::optional<MailFrameDocument> MailFrameDocuments::take(std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  if (!path.starts_with(kMailFramePath)) return std::nullopt;
  const std::string_view id = path.substr(kMailFramePath.size());
  std::lock_guard lock(mutex_);
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    // The sizes are compared first because CRYPTO_memcmp reads the same length from both; its time
    // does not depend on where the bytes differ.
    if (it->id.size() == id.size() && !id.empty() &&
        CRYPTO_memcmp(it->id.data(), id.data(), id.size()) == 0) {
      MailFrameDocument document = std::move(it->document);
      waiting_.erase(it);
      return document;
    }
  }
  return std::nullopt;
}

}  // namespace tandrel::desktop
