// The decoders of outside input against the worst shapes we know for them, at 100 KB, 1 MB and
// 4 MB: header decoding (`=?a?q?x` repeated), entity decoding (`&` only), html-to-text (an open
// tag and an entity start repeated) and the IMAP response reader (one long SEARCH answer, fed in
// 16 KiB reads), and the reply composer's reading of a model answer (a recipient list of
// distinct short addresses). Each hostile figure is printed beside a baseline of ordinary input of
// the same size, measured in the same run, and the growth of the hostile time per tenfold input (a
// linear decoder shows about 10; a quadratic one about 100).
//
//   hostile_input
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "core/model/compose_reply_client.h"
#include "mailwire/imap/imap_response.h"
#include "mailwire/mime/body_extraction.h"
#include "mailwire/mime/header_decoding.h"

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
  };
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
  return 0;
}

}  // namespace
}  // namespace tandrel

int main() { return tandrel::run(); }
