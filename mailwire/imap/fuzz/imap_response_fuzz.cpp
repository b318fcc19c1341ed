// Feeds arbitrary server bytes to the IMAP response reader, whole and through the client's read
// loop in small chunks. Beyond "no crash": a parsed response takes at least one byte and never
// more than it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "mailwire/imap/imap_client.h"
#include "mailwire/imap/imap_response.h"

namespace {

using tandrel::imap::ByteStream;
using tandrel::imap::ImapResult;

// Serves the input in chunks whose sizes come from the input's first byte.
class ChunkedStream final : public ByteStream {
 public:
  ChunkedStream(std::string_view data, size_t chunk) : data_(data), chunk_(chunk) {}
  ImapResult<size_t> read_some(std::string& out) override {
    size_t n = std::min(chunk_, data_.size());
    out.append(data_.substr(0, n));
    data_.remove_prefix(n);
    return n;
  }
  ImapResult<void> write_all(std::string_view) override { return {}; }

 private:
  std::string_view data_;
  size_t chunk_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  tandrel::imap::ResponseReader reader;
  std::string_view rest = input;
  size_t whole = 0;  // bytes of the responses read whole
  while (!rest.empty()) {
    auto outcome = reader.parse(rest);
    auto* parsed = std::get_if<tandrel::imap::ResponseReader::Parsed>(&outcome);
    if (parsed == nullptr) break;
    if (parsed->consumed == 0 || parsed->consumed > rest.size()) std::abort();
    (void)tandrel::imap::read_fetch_data(parsed->response);
    rest.remove_prefix(parsed->consumed);
    whole += parsed->consumed;
  }
  // Fed a byte at a time, the reader must find the same responses.
  tandrel::imap::ResponseReader fed;
  size_t fed_whole = 0;
  for (size_t i = 0; i < size; ++i) {
    fed.feed(input.substr(i, 1));
    auto outcome = fed.next();
    while (auto* parsed = std::get_if<tandrel::imap::ResponseReader::Parsed>(&outcome)) {
      fed_whole += parsed->consumed;
      outcome = fed.next();
    }
    if (!std::holds_alternative<tandrel::imap::ResponseReader::NeedMore>(outcome)) break;
  }
  if (fed_whole != whole) std::abort();

  size_t chunk = size == 0 ? 1 : 1 + data[0] % 64;
  tandrel::imap::ImapClient client(std::make_unique<ChunkedStream>(input, chunk));
  if (!client.read_greeting()) return 0;
  (void)client.uid_search("ALL");
  (void)client.uid_fetch({7, 17}, "(UID BODY.PEEK[])");
  (void)client.list("", "*");
  (void)client.append("Sent", "\\Seen", "x");
  return 0;
}
