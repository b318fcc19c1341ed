// The decoders of outside input against the worst shapes we know for them, at 100 KB, 1 MB and
// 4 MB: header decoding (`=?a?q?x` repeated), entity decoding (`&` only), html-to-text (an open
// tag and an entity start repeated) and the IMAP response reader (one long SEARCH answer, fed in
// 16 KiB reads), the reply composer's reading of a model answer (a recipient list of distinct
// short addresses), a message gathering what it says of its charsets (a header of encoded words
// beside a short raw 8-bit subject) and a message of nested parts with doubled Content-Type
// fields. Each hostile figure is printed beside a baseline of ordinary input of
// the same size, measured in the same run, and the growth of the hostile time per tenfold input (a
// linear decoder shows about 10; a quadratic one about 100).
//
// Then whole messages of 30 MB and 100 MB, one of each kind (a text body, an HTML body, a base64
// attachment, a subject or a recipient list that size) and one of 5,000 parts: the time to parse
// one into its record, and the memory it took beyond the message itself (the peak RSS over the
// RSS with the message held), beside the bytes the record keeps. The IMAP reader's dropping of a
// 100 MB literal and the streaming of an attachment to a sink are measured the same way.
//
//   hostile_input
#include <fmt/format.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "app/mail/imap_fetch.h"
#include "core/model/compose_reply_client.h"
#include "mailwire/imap/imap_response.h"
#include "mailwire/mime/body_extraction.h"
#include "mailwire/mime/header_decoding.h"
#include "mailwire/mime/mime_message.h"

namespace tandrel {
namespace {

constexpr int kRepeats = 5;
constexpr size_t kSizes[] = {100'000, 1'000'000, 4'000'000};

using Clock = std::chrono::steady_clock;

// The median of kRepeats runs of fn, in seconds.
double median_seconds(const std::function<void()>& fn) {
  std::vector<double> runs;
  for (int i = 0; i < kRepeats; ++i) {
    const auto start = Clock::now();
    fn();
    runs.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

// `unit` repeated to exactly `size` bytes, after `prefix`.
std::string repeat_to(std::string_view prefix, std::string_view unit, size_t size) {
  std::string out(prefix);
  while (out.size() < size) out += unit;
  out.resize(size);
  return out;
}

// Feeds `text` to a fresh reader in reads of 16 KiB and takes every response out of it, as the
// client does while a command's answer arrives.
size_t read_imap(const std::string& text) {
  imap::ResponseReader reader;
  size_t responses = 0;
  constexpr size_t kRead = 16 * 1024;
  for (size_t at = 0; at < text.size(); at += kRead) {
    reader.feed(std::string_view(text).substr(at, kRead));
    for (;;) {
      auto outcome = reader.next();
      if (std::holds_alternative<imap::ResponseReader::Parsed>(outcome)) {
        ++responses;
        continue;
      }
      if (auto* failure = std::get_if<imap::ResponseReader::Failure>(&outcome)) {
        std::fprintf(stderr, "hostile_input: IMAP reader failed: %s\n", failure->text.c_str());
        std::exit(1);
      }
      break;
    }
  }
  return responses;
}

std::string search_answer(size_t size) {
  std::string s = repeat_to("* SEARCH", " 1", size - 2);
  return s + "\r\n";
}

// One ordinary FETCH answer whose message literal makes up the size.
std::string fetch_answer(size_t size) {
  const std::string head_start = "* 1 FETCH (UID 17 BODY[] {";
  const std::string tail = ")\r\n";
  size_t literal = size - head_start.size() - tail.size() - 10;
  std::string head = head_start + std::to_string(literal) + "}\r\n";
  return head + std::string(literal, 'a') + tail;
}

// A composer answer of `size` bytes whose recipient list is made of distinct short addresses.
std::string many_recipients(size_t size) {
  std::string s = R"({"subject":"s","body":"b","recipients_to":[)";
  for (size_t i = 0; s.size() + 32 < size; ++i) s += fmt::format(R"("a{}@x",)", i);
  return s + R"("z@x"]})";
}

// An ordinary composer answer of `size` bytes: one recipient and a long body.
std::string long_body(size_t size) {
  const std::string head = R"({"subject":"s","recipients_to":["a@x"],"body":")";
  return head + repeat_to("", "Hello, received. ", size - head.size() - 2) + R"("})";
}

// A message whose short raw 8-bit subject makes it gather what it says of its charsets from
// header fields of encoded words; the ordinary one has a UTF-8 subject and gathers nothing.
std::string words_message(std::string_view subject, size_t size) {
  return repeat_to(fmt::format("From: a@x\r\nSubject: {}\r\n", subject),
                   "X-Word: =?koi8-r?Q?=E1?= =?windows-1251?Q?=E1?=\r\n", size) +
         "\r\nContent-Type: text/plain\r\n\r\nx\r\n";
}
std::string charset_evidence(size_t size) { return words_message("caf\xE9", size); }
std::string utf8_subject(size_t size) { return words_message("caf\xC3\xA9", size); }

// Parts nested in parts, each header block with a second Content-Type the first one wins over;
// the ordinary message has as many parts side by side, each with one.
std::string doubled_part_headers(size_t size) {
  return repeat_to(
      "From: a@x\r\nSubject: s\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n\r\n",
      "--B\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n"
      "Content-Type: text/plain\r\n\r\n",
      size);
}
std::string side_by_side_parts(size_t size) {
  return repeat_to(
      "From: a@x\r\nSubject: s\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n\r\n",
      "--B\r\nContent-Type: text/plain\r\n\r\nsome words of text\r\n", size);
}

size_t read_message(const std::string& text) {
  auto message = MimeMessage::parse(text);
  if (!message) return 0;
  return header_value(message->root(), "Subject").value_or("").size() +
         extract_mail_body(*message).attachments.size();
}

size_t read_compose_answer(const std::string& text) {
  auto output = ModelComposeOutput::from_json(text);
  if (!output) {
    std::fprintf(stderr, "hostile_input: composer answer failed: %s\n",
                 output.error().to_string().c_str());
    std::exit(1);
  }
  ComposeReplyInput input;
  input.source_from = "a@x";
  auto outcome = compose_outcome_from_model(*output, input);
  return outcome ? std::get<ComposeDraft>(*outcome).recipients_to.size() : 0;
}

struct Case {
  std::string name;
  std::function<std::string(size_t)> hostile;
  std::function<std::string(size_t)> ordinary;
  std::function<size_t(const std::string&)> run;  // returns something, so it is not optimised out
};

std::vector<Case> cases() {
  return {
      {"header decoding", [](size_t n) { return repeat_to("", "=?a?q?x", n); },
       [](size_t n) { return repeat_to("", "=?utf-8?q?caf=C3=A9?= plain words ", n); },
       [](const std::string& s) { return decode_header_text(s).size(); }},
      {"entity decoding", [](size_t n) { return std::string(n, '&'); },
       [](size_t n) { return repeat_to("", "Fish &amp; chips &lt;3 &#x4E2D; text ", n); },
       [](const std::string& s) { return decode_entities(s).size(); }},
      {"html to text", [](size_t n) { return repeat_to("<p>", "<a &", n); },
       [](size_t n) {
         return repeat_to("<html><body>", "<p>Hello <b>world</b> &amp; friends.</p>\n", n);
       },
       [](const std::string& s) { return html_to_text(s).size(); }},
      {"IMAP reader", search_answer, fetch_answer, read_imap},
      {"composer answer", many_recipients, long_body, read_compose_answer},
      {"charset evidence", charset_evidence, utf8_subject, read_message},
      {"part headers", doubled_part_headers, side_by_side_parts, read_message},
  };
}

// ---------------------------------------------------------------------------------------------
// Whole messages.

// A field of /proc/self/status in bytes (its "kB" figure times 1024); 0 when it cannot be read.
uint64_t status_bytes(std::string_view field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::stoull(line.substr(field.size() + 1)) * 1024;
    }
  }
  return 0;
}

// Starts a new peak: the high-water mark drops to what is resident now.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::string base64_lines(size_t bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string line;
  for (size_t i = 0; i < 76; ++i) line += kAlphabet[(i * 7) % 64];
  line += "\r\n";
  return repeat_to("", line, bytes - bytes % line.size());
}

const std::string kHeaders =
    "From: Sender <s@example.com>\r\nTo: a@example.com\r\nMessage-ID: <bench@example.com>\r\n"
    "Date: Wed, 05 Mar 2025 10:00:00 +0800\r\nMIME-Version: 1.0\r\n";

std::string text_mail(size_t size) {
  return kHeaders + "Subject: text\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
         repeat_to("", "第一行文字 a line of text, long enough to read.\r\n", size);
}

std::string html_mail(size_t size) {
  // Base64 on the wire, as webmail sends it; what it stands for is ordinary markup.
  std::string html =
      repeat_to("<html><body>", "<p>段落 <b>bold</b> &amp; more text.</p>\r\n", size / 4 * 3);
  std::string encoded;
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  encoded.reserve(size + size / 38);
  size_t column = 0;
  for (size_t i = 0; i + 2 < html.size(); i += 3) {
    const uint32_t n = (uint32_t(uint8_t(html[i])) << 16) | (uint32_t(uint8_t(html[i + 1])) << 8) |
                       uint8_t(html[i + 2]);
    for (int k = 18; k >= 0; k -= 6) encoded += kAlphabet[(n >> k) & 63];
    if ((column += 4) >= 76) {
      encoded += "\r\n";
      column = 0;
    }
  }
  return kHeaders +
         "Subject: html\r\nContent-Type: text/html; charset=utf-8\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" +
         encoded + "\r\n";
}

std::string attachment_mail(size_t size) {
  return kHeaders +
         "Subject: attachment\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n\r\n--B\r\n"
         "Content-Type: text/plain\r\n\r\nsee the file\r\n--B\r\n"
         "Content-Type: application/octet-stream; name=\"data.bin\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" +
         base64_lines(size) + "--B--\r\n";
}

std::string subject_mail(size_t size) {
  // One folded field of encoded words.
  return kHeaders + "Subject: " + repeat_to("", "=?UTF-8?B?5Li76aKY?=\r\n ", size) +
         "x\r\nContent-Type: text/plain\r\n\r\nbody\r\n";
}

std::string recipients_mail(size_t size) {
  std::string to = "Cc: ";
  to.reserve(size + 64);
  for (size_t i = 0; to.size() < size; ++i)
    to += fmt::format("\"Person {}\" <p{}@example.com>,\r\n ", i, i);
  return kHeaders + "Subject: many\r\n" + to + "last@example.com\r\n" +
         "Content-Type: text/plain\r\n\r\nbody\r\n";
}

std::string many_parts_mail(size_t parts) {
  std::string raw =
      kHeaders + "Subject: parts\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n\r\n";
  raw += "--B\r\nContent-Type: text/plain\r\n\r\nthe text\r\n";
  for (size_t i = 1; i < parts; ++i) {
    raw += fmt::format(
        "--B\r\nContent-Type: application/octet-stream; name=\"f{}.bin\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nAAECAwQFBgcICQ==\r\n",
        i);
  }
  return raw + "--B--\r\n";
}

// What a record keeps of a message: its texts and lists.
uint64_t kept_bytes(const FetchedMessage& m) {
  const IncomingMessage& h = m.headers;
  uint64_t n = h.subject.size() + h.sender.size();
  for (const auto& a : h.recipients_to) n += a.size();
  for (const auto& a : h.recipients_cc) n += a.size();
  if (!m.body) return n;
  const MailBodyParts& body = *m.body;
  if (body.body_text) n += body.body_text->size();
  if (body.body_html) n += body.body_html->size();
  if (body.preview_text) n += body.preview_text->size();
  for (const auto& a : body.attachments) {
    n += a.id.size() + a.mime_type.size() + a.part_path.size() + sizeof(a.size_bytes) +
         (a.filename ? a.filename->size() : 0);
  }
  for (const auto& note : body.notes) n += note.size();
  return n;
}

struct Measured {
  double seconds = 0;
  uint64_t extra = 0;  // peak RSS over the RSS before, bytes
};

// Runs fn once with the peak reset, after its input is built and resident. Freed memory is
// handed back first, so that what fn allocates shows in the RSS rather than reusing pages the
// last case left.
Measured measure(const std::function<void()>& fn) {
  malloc_trim(0);
  reset_peak();
  const uint64_t before = status_bytes("VmRSS");
  const auto start = Clock::now();
  fn();
  Measured m;
  m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const uint64_t peak = status_bytes("VmHWM");
  m.extra = peak > before ? peak - before : 0;
  return m;
}

double mb(uint64_t bytes) { return double(bytes) / (1024.0 * 1024.0); }

void run_bodies() {
  // Large blocks each in a mapping of their own, returned when freed (the threshold would
  // otherwise grow with the first large free and keep later blocks on the heap).
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  std::printf("\n%-22s %9s %8s %9s %9s %10s %11s\n", "message", "input MB", "time s", "extra MB",
              "kept MB", "extra/kept", "extra/input");
  struct Kind {
    std::string name;
    std::function<std::string(size_t)> make;
  };
  const Kind kinds[] = {{"text body", text_mail},
                        {"HTML body (base64)", html_mail},
                        {"attachment (base64)", attachment_mail},
                        {"subject", subject_mail},
                        {"recipient list", recipients_mail}};
  auto report = [](const std::string& name, size_t input, const Measured& m, uint64_t kept) {
    std::printf("%-22s %9.1f %8.3f %9.1f %9.3f %10.2f %11.3f\n", name.c_str(), mb(input), m.seconds,
                mb(m.extra), mb(kept), kept > 0 ? double(m.extra) / double(kept) : 0.0,
                double(m.extra) / double(input));
  };
  auto parse_one = [&](const std::string& name, std::string raw) {
    const size_t input = raw.size();
    uint64_t kept = 0;
    const Measured m = measure([&] {
      auto parsed = MimeMessage::parse(std::move(raw));
      if (!parsed) {
        std::fprintf(stderr, "hostile_input: %s did not parse\n", name.c_str());
        std::exit(1);
      }
      kept = kept_bytes(build_fetched_message("mailbox_1", 1, *parsed));
    });
    report(name, input, m, kept);
  };
  for (const size_t size : {size_t{30} << 20, size_t{100} << 20}) {
    for (const Kind& k : kinds) parse_one(k.name, k.make(size));
  }
  parse_one("5,000 parts", many_parts_mail(5000));

  // An attachment written out as it is decoded: nothing of it is held.
  {
    std::string raw = attachment_mail(size_t{30} << 20);
    const size_t input = raw.size();
    auto parsed = MimeMessage::parse(std::move(raw));
    uint64_t written = 0;
    const Measured m = measure([&] {
      auto part = part_at_path(parsed->root(), "1");
      (void)part->write_decoded([&](std::string_view piece) {
        written += piece.size();
        return true;
      });
    });
    report("attachment to a sink", input, m, written);
  }
  // A FETCH answer whose literal is over the message limit, fed as it arrives: read through.
  {
    const size_t literal = size_t{100} << 20;
    const std::string piece(16 * 1024, 'a');
    const Measured m = measure([&] {
      imap::ResponseReader reader;
      reader.feed("* 1 FETCH (UID 17 BODY[] {" + std::to_string(literal) + "}\r\n");
      for (size_t left = literal; left > 0;) {
        const size_t n = std::min(left, piece.size());
        reader.feed(std::string_view(piece).substr(0, n));
        left -= n;
        (void)reader.next();
      }
      reader.feed(")\r\n");
      if (!std::holds_alternative<imap::ResponseReader::Parsed>(reader.next())) std::exit(1);
    });
    report("IMAP literal dropped", literal, m, 0);
  }
}

int run() {
  std::printf("%-16s %10s %12s %12s %8s %10s\n", "decoder", "bytes", "hostile s", "ordinary s",
              "ratio", "growth/10x");
  for (const Case& c : cases()) {
    double previous = 0;
    size_t previous_size = 0;
    for (size_t size : kSizes) {
      const std::string hostile = c.hostile(size);
      const std::string ordinary = c.ordinary(size);
      size_t sink = 0;
      const double h = median_seconds([&] { sink += c.run(hostile); });
      const double o = median_seconds([&] { sink += c.run(ordinary); });
      std::string growth = "-";
      if (previous > 0) {
        // Scaled to a tenfold step, whatever the step between the two sizes was.
        const double exponent = std::log(10.0) / std::log(double(size) / double(previous_size));
        growth = fmt::format("{:.1f}", std::pow(h / previous, exponent));
      }
      std::printf("%-16s %10zu %12.6f %12.6f %8.2f %10s%s\n", c.name.c_str(), size, h, o,
                  o > 0 ? h / o : 0.0, growth.c_str(), sink == 0 ? " (empty)" : "");
      previous = h;
      previous_size = size;
    }
  }
  run_bodies();
  return 0;
}

}  // namespace
}  // namespace tandrel

int main() { return tandrel::run(); }
