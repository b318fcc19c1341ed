#include "desktop/shell/core/mail_frame.h"

#include <openssl/crypto.h>

#include <utility>

#include "desktop/shell/core/random_token.h"

namespace tandrel::desktop {

std::string mail_frame_policy(bool remote_images) {
  std::string policy =
      "default-src 'none'; style-src 'unsafe-inline' data:; font-src data:; media-src data:; "
      "form-action 'none'; base-uri 'none'; sandbox; img-src data: cid:";
  if (remote_images) policy += " https: http:";
  return policy;
}

ShellValue<std::string> MailFrameDocuments::publish(std::string html, bool remote_images) {
  auto id = random_token();
  if (!id) return unexpected(std::move(id).error());
  std::string path = std::string(kMailFramePath) + *id;
  std::lock_guard lock(mutex_);
  while (waiting_.size() >= kMaxWaiting) waiting_.pop_front();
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
