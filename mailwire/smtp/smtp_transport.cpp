#include "mailwire/smtp/smtp_transport.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "core/net/curl_global.h"

namespace tandrel {
namespace {

struct Upload {
  std::string_view data;
  size_t offset = 0;
};

size_t read_upload(char* buffer, size_t size, size_t count, void* user) {
  auto* up = static_cast<Upload*>(user);
  const size_t n = std::min(size * count, up->data.size() - up->offset);
  std::memcpy(buffer, up->data.data() + up->offset, n);
  up->offset += n;
  return n;
}

// The server's last refusal, read from the client's protocol trace, so that a failure can be
// told with the server's own words. Commands sent (which include the login) are never looked at.
struct ReplyLog {
  std::vector<std::string> current;
  bool current_complete = true;
  std::string last_reply;
  int last_code = 0;

  void line(std::string_view l) {
    while (!l.empty() && (l.back() == '\r' || l.back() == '\n')) l.remove_suffix(1);
    if (current_complete) {
      current.clear();
      current_complete = false;
    }
    current.emplace_back(l);
    const bool final = l.size() < 4 || l[3] != '-';
    if (final) {
      current_complete = true;
      const int code = l.size() >= 3 ? std::atoi(std::string(l.substr(0, 3)).c_str()) : 0;
      // After a refusal the client still says QUIT and reads the 221 farewell: only a refusal
      // (4xx/5xx) replaces the reply that explains the failure.
      if (code < 400) return;
      last_reply.clear();
      for (const auto& part : current) {
        if (!last_reply.empty()) last_reply += ' ';
        last_reply += part;
      }
      last_code = code;
    }
  }
};

int trace(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  if (type != CURLINFO_HEADER_IN) return 0;
  auto* log = static_cast<ReplyLog*>(user);
  std::string_view chunk(data, size);
  while (!chunk.empty()) {
    const auto nl = chunk.find('\n');
    const auto take = nl == std::string_view::npos ? chunk.size() : nl + 1;
    log->line(chunk.substr(0, take));
    chunk.remove_prefix(take);
  }
  return 0;
}

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

uint16_t default_smtp_port(SmtpSecurity security) {
  switch (security) {
    case SmtpSecurity::Tls:
      return 465;
    case SmtpSecurity::StartTls:
      return 587;
    case SmtpSecurity::None:
      return 25;
  }
  return 587;
}

Expected<void, SmtpDeliveryError> smtp_deliver(const SmtpSendSettings& settings,
                                               std::string_view envelope_from,
                                               const std::vector<std::string>& envelope_recipients,
                                               std::string_view raw,
                                               const std::function<void()>& accepted) {
  ensure_curl_global_init();
  auto fail = [](std::string text, bool tls = false) {
    return unexpected(SmtpDeliveryError{tls, std::move(text)});
  };
  std::unique_ptr<CURL, CurlDeleter> h(curl_easy_init());
  if (!h) return fail("could not create the SMTP client");
  CURL* c = h.get();

  // The host goes through the URL parser's own host check rather than being pasted into a URL
  // text, so a host field holding "/", "@" or "?" cannot change where the client connects.
  std::unique_ptr<CURLU, CurlUrlFree> url(curl_url());
  std::string host = settings.host;
  if (host.find(':') != std::string::npos && !host.starts_with('[')) host = "[" + host + "]";
  const char* scheme = settings.security == SmtpSecurity::Tls ? "smtps" : "smtp";
  if (curl_url_set(url.get(), CURLUPART_SCHEME, scheme, 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_PORT, std::to_string(settings.port).c_str(), 0) !=
          CURLUE_OK) {
    return fail(fmt::format("invalid SMTP server address \"{}:{}\"", settings.host, settings.port));
  }

  // TLS parameters, prepared in every mode.
  const std::string ca_file = env_or_empty("SSL_CERT_FILE");
  const std::string ca_dir = env_or_empty("SSL_CERT_DIR");
  CURLcode tls = CURLE_OK;
  auto tls_opt = [&](CURLoption opt, auto value) {
    if (tls == CURLE_OK) tls = curl_easy_setopt(c, opt, value);
  };
  tls_opt(CURLOPT_SSL_VERIFYPEER, 1L);
  tls_opt(CURLOPT_SSL_VERIFYHOST, 2L);
  tls_opt(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (!ca_file.empty()) tls_opt(CURLOPT_CAINFO, ca_file.c_str());
  if (!ca_dir.empty()) tls_opt(CURLOPT_CAPATH, ca_dir.c_str());
  tls_opt(CURLOPT_USE_SSL,
          static_cast<long>(settings.security == SmtpSecurity::None ? CURLUSESSL_NONE
                                                                    : CURLUSESSL_ALL));
  if (tls != CURLE_OK) return fail(curl_easy_strerror(tls), true);

  const long timeout = static_cast<long>(std::clamp<uint64_t>(settings.timeout_seconds, 1, 86400));
  char errbuf[CURL_ERROR_SIZE] = {0};
  Upload upload{raw, 0};
  ReplyLog replies;
  curl_slist* list = nullptr;
  for (const auto& r : envelope_recipients) {
    curl_slist* next = curl_slist_append(list, fmt::format("<{}>", r).c_str());
    if (!next) {
      curl_slist_free_all(list);
      return fail("out of memory");
    }
    list = next;
  }
  std::unique_ptr<curl_slist, ListDeleter> rcpts(list);
  const std::string mail_from = fmt::format("<{}>", envelope_from);

  CURLcode setup = CURLE_OK;
  auto opt = [&](CURLoption o, auto value) {
    if (setup == CURLE_OK) setup = curl_easy_setopt(c, o, value);
  };
  opt(CURLOPT_CURLU, url.get());
  opt(CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  opt(CURLOPT_NOSIGNAL, 1L);
  opt(CURLOPT_ERRORBUFFER, errbuf);
  opt(CURLOPT_CONNECTTIMEOUT, timeout);
  opt(CURLOPT_SERVER_RESPONSE_TIMEOUT, timeout);
  // A stalled upload of the message body gets the same bound.
  opt(CURLOPT_LOW_SPEED_LIMIT, 1L);
  opt(CURLOPT_LOW_SPEED_TIME, timeout);
  // The connection stays open when the transfer ends: the client then says QUIT only when the
  // handle is cleaned up, after the acceptance has been told.
  opt(CURLOPT_FORBID_REUSE, 0L);
  if (!settings.username.empty()) {
    opt(CURLOPT_USERNAME, settings.username.c_str());
    opt(CURLOPT_PASSWORD, settings.password.c_str());
    opt(CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN;AUTH=LOGIN");
  }
  opt(CURLOPT_MAIL_FROM, mail_from.c_str());
  opt(CURLOPT_MAIL_RCPT, rcpts.get());
  opt(CURLOPT_UPLOAD, 1L);
  opt(CURLOPT_READFUNCTION, &read_upload);
  opt(CURLOPT_READDATA, &upload);
  opt(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(raw.size()));
  opt(CURLOPT_DEBUGFUNCTION, &trace);
  opt(CURLOPT_DEBUGDATA, &replies);
  opt(CURLOPT_VERBOSE, 1L);
  if (setup != CURLE_OK) return fail(curl_easy_strerror(setup));

  // The transfer ends with the server's reply to the end of the data.
  const CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OK && accepted) accepted();
  // The handle says QUIT to a connection still open and waits for the answer within the response
  // timeout; what comes changes nothing. It goes before the recipients and texts it was given.
  h.reset();
  if (rc == CURLE_OK) return {};
  std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (replies.last_code >= 400 && !replies.last_reply.empty()) {
    text = fmt::format("{} (server reply: {})", text, replies.last_reply);
  }
  return fail(std::move(text));
}

}  // namespace tandrel
