// The service's shared text, address and hash helpers.
#include "app/util/text_utils.h"

#include <gtest/gtest.h>

#include "core/json/json.h"
#include "core/text/address.h"

namespace tandrel {
namespace {

// Pins the pure text, address, hash and run-picking helpers to exact outputs, with no store or
// service behind them. Each raw sender in the address table goes through three helpers, so their
// fallbacks are checked side by side. The last test feeds a plain vector of harness runs to the
// picker and varies only type, hash, times and position. Non-ASCII inputs recur because lengths
// count characters, while case folding covers ASCII letters alone.
TEST(TextUtils, DigestsAndFocusHash) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  auto none = hash_focus_projects({});
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);  // not the hash of "[]"

  const auto a = FocusProject::create("Launch", WaitingOn{WaitingOn::Self_{}}, std::nullopt,
                                      std::nullopt, FocusPriority::Top, {"launch"}, std::nullopt);
  // Same record under another id; the expected digest is taken over both JSON texts, joined by a
  // comma inside brackets, in the order given.
  auto b = a;
  b.id = "focus_b";
  auto hash = hash_focus_projects({a, b});
  ASSERT_TRUE(hash && *hash);
  EXPECT_EQ(**hash, sha256_hex("[" + *to_json_text(a) + "," + *to_json_text(b) + "]"));
}

TEST(TextUtils, Shortening) {
  const std::string ten = "一二三四五六七八九十";
  EXPECT_EQ(truncate_chars(ten, 10), ten);
  // The limit counts characters, not UTF-8 bytes, and the dots come on top of it: limit 9 gives
  // nine characters plus three dots.
  EXPECT_EQ(truncate_chars(ten, 9), "一二三四五六七八九...");
  const std::string s72(72, 'a');
  EXPECT_EQ(truncate_with_ellipsis("  " + s72 + "\n"), s72);
  // Here the mark counts towards the limit of 72: 73 characters become 71 plus the ellipsis.
  // Blanks are trimmed before counting.
  EXPECT_EQ(truncate_with_ellipsis(s72 + "b"), std::string(71, 'a') + "…");
}

TEST(TextUtils, Addresses) {
  // The last bracket pair wins, and blank brackets leave the whole trimmed text. A domain follows
  // the last @; when nothing follows it, sender_domain_or_address falls back to the address.
  const struct {
    std::string in, angle, domain_or_address;
    std::optional<std::string> domain;
  } cases[] = {
      {"Boss <Boss@Corp.COM>", "boss@corp.com", "corp.com", "corp.com"},
      {"A <a@x.io> B <b@Y.io>", "b@y.io", "y.io", "y.io"},
      {"  Name <  >  ", "name <  >", "name <  >", std::nullopt},
      {"Plain@Mail.Net", "plain@mail.net", "mail.net", "mail.net"},
      {"  No Address ", "no address", "no address", std::nullopt},
      {"a@b@c", "a@b@c", "b", "b"},
      {"x@   ", "x@", "x@", std::nullopt},
      {"Ünïcode <U@Ä.de>", "u@Ä.de", "Ä.de", "Ä.de"},  // only ASCII letters are lower-cased
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lowercase_angle_address(c.in), c.angle) << c.in;
    EXPECT_EQ(sender_domain_or_address(c.in), c.domain_or_address) << c.in;
    EXPECT_EQ(email_domain(c.in), c.domain) << c.in;
  }
  // Entries are trimmed and compared without ASCII case, and the first spelling is kept; those
  // without an address are dropped.
  EXPECT_EQ(
      collect_unique_addresses({" Li@Corp.com ", "li@corp.COM", "nobody", "", "wang@corp.com"}),
      (std::vector<std::string>{"Li@Corp.com", "wang@corp.com"}));
}

TEST(TextUtils, KeywordsBlanksAndArguments) {
  EXPECT_TRUE(contains_any_keyword("Weekly NEWSLETTER", {"promo", "newsletter"}));
  EXPECT_TRUE(contains_any_keyword("anything", {""}));
  EXPECT_FALSE(contains_any_keyword("anything", {}));
  EXPECT_FALSE(contains_any_keyword("ÉCOLE", {"école"}));

  EXPECT_EQ(filter_non_blank(std::nullopt), std::nullopt);
  EXPECT_EQ(filter_non_blank(" \t"), std::nullopt);
  // Blanks decide only whether the value counts; a kept value is not trimmed.
  EXPECT_EQ(filter_non_blank(" k "), " k ");

  auto args = from_json_text<JsonValue>(R"({"body":"  hi  ","body_text":3,"body_html":"  "})");
  ASSERT_TRUE(args);
  EXPECT_EQ(or_body_arg(std::string(""), *args), "");  // a present value wins, even empty
  EXPECT_EQ(or_body_arg(std::nullopt, *args), "hi");
  // A number is not taken as text, and a blank string counts as missing.
  EXPECT_EQ(or_body_text_arg(std::nullopt, *args), std::nullopt);
  EXPECT_EQ(or_body_html_arg(std::nullopt, *args), std::nullopt);
  EXPECT_EQ(or_proposed_action_arg(std::nullopt, *args), std::nullopt);
  EXPECT_EQ(or_source_utterance_arg(std::nullopt, JsonValue::array()), std::nullopt);
}

TEST(TextUtils, LatestThreadSynthesisRun) {
  const auto at = [](int h, int m) { return UtcTime{1'700'000'000 + h * 3600 + m * 60, 0}; };
  const auto run = [](std::string id, HarnessTaskType type, std::string hash,
                      std::optional<UtcTime> started, std::optional<UtcTime> finished) {
    HarnessRun r;
    r.id = std::move(id);
    r.task_type = type;
    r.input_hash = std::move(hash);
    r.started_at = started;
    r.finished_at = finished;
    return r;
  };
  const auto T = HarnessTaskType::SynthesizeThreadLine;
  const std::vector<HarnessRun> runs = {
      run("untimed", T, "h", std::nullopt, std::nullopt),
      run("finished", T, "h", at(10, 0), at(10, 5)),
      run("started_later", T, "h", at(10, 3), std::nullopt),
      run("other_type", HarnessTaskType::ExtractDecisionItem, "h", at(11, 0), at(11, 0)),
      run("other_hash", T, "x", at(12, 0), at(12, 0)),
  };
  // Runs rank by finish time, or by start time when unfinished: 10:05 beats 10:03.
  auto best = latest_thread_synthesis_run(runs, "h");
  ASSERT_TRUE(best);
  EXPECT_EQ(best->id, "finished");
  auto tie = runs;
  tie.push_back(run("tie_later", T, "h", at(9, 0), at(10, 5)));
  EXPECT_EQ(latest_thread_synthesis_run(tie, "h")->id, "tie_later");
  EXPECT_EQ(latest_thread_synthesis_run({runs[0]}, "h")->id, "untimed");
  EXPECT_FALSE(latest_thread_synthesis_run(runs, "none"));
}

}  // namespace
}  // namespace tandrel
