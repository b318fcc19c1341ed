// The search's per-term pass against a generated corpus of 20,000 mails (Chinese, English and
// mixed texts): for a term of three or more characters the trigram index gives exactly the rows,
// in the same order, that a LIKE scan of the four texts gives; and whole searches (short and
// long terms, Chinese, English, mixed, no hit) give the same results in the same order as the
// search that ran that scan for every term.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/store/mail_search.h"
#include "core/store/rows.h"
#include "core/store/sqlite_store.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

constexpr int kCorpus = 20'000;

const std::vector<std::string> kEnglish = {
    "Invoice",  "invoice", "Weekly", "REPORT", "report", "Meeting", "notes",
    "Roadmap",  "review",  "Budget", "budget", "order",  "shipped", "Security",
    "alert",    "lunch",   "Friday", "plan",   "Q3",     "ACME",    "billing",
    "chen.wei", "li_na",   "50%",    "off",    "re:",    "fw:",     "team",
};
const std::vector<std::string> kChinese = {
    "项目", "进度", "周报", "会议", "纪要", "报价单", "确认", "发布", "安排", "审批",
    "出差", "申请", "客户", "询价", "附件", "前端",   "后端", "联调", "上线", "本周",
};
const std::vector<std::string> kMixed = {"Q3报价单", "项目ABC进度", "v2.0发布", "周报#12",
                                         "ACME会议", "报价单-77",   "OKR复盘",  "5月安排"};

// A text of `words` pieces drawn from the three lists, joined by spaces or nothing (Chinese runs
// together).
std::string text_of(std::mt19937& rng, int words) {
  std::string out;
  for (int i = 0; i < words; ++i) {
    const int kind = std::uniform_int_distribution<int>(0, 2)(rng);
    const auto& list = kind == 0 ? kEnglish : kind == 1 ? kChinese : kMixed;
    const std::string& w = list[std::uniform_int_distribution<size_t>(0, list.size() - 1)(rng)];
    if (!out.empty() && (kind == 0 || std::uniform_int_distribution<int>(0, 1)(rng))) out += ' ';
    out += w;
    if (std::uniform_int_distribution<int>(0, 9)(rng) == 0) out += std::to_string(rng() % 100);
  }
  return out;
}

std::vector<MailEvent> corpus() {
  std::mt19937 rng(46);
  std::vector<MailEvent> out;
  out.reserve(kCorpus);
  for (int i = 0; i < kCorpus; ++i) {
    IncomingMessage m;
    m.mailbox_id = "mb";
    m.message_uid = std::to_string(i + 1);
    m.sender = "user" + std::to_string(i % 97) + (i % 3 ? "@acme.test" : "@公司.cn");
    m.subject = text_of(rng, 1 + static_cast<int>(rng() % 5));
    m.received_at = UtcTime{1'700'000'000 + (i * 7919) % 100'000, 0};
    MailEvent e = MailEvent::create(m);
    e.id = "e" + std::to_string(i);
    if (i % 5) e.body_preview = text_of(rng, 3 + static_cast<int>(rng() % 12));
    if (i % 4 == 0) e.ai_summary = text_of(rng, 2 + static_cast<int>(rng() % 4));
    out.push_back(std::move(e));
  }
  return out;
}

class MailSearchCorpus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto s = SqliteStore::open_in_memory();
    ASSERT_TRUE(s) << s.error().to_string();
    store_ = new std::shared_ptr<SqliteStore>(*s);
    events_ = new std::vector<MailEvent>(corpus());
    for (const MailEvent& e : *events_) ASSERT_TRUE((*store_)->insert_mail_event(e));
    // The queries below read the full-text table itself.
    ASSERT_TRUE((*store_)->catch_up_search_index());
  }
  static void TearDownTestSuite() {
    delete store_;
    delete events_;
    store_ = nullptr;
    events_ = nullptr;
  }

  static SqliteStore& store() { return **store_; }

  // The rowids one statement gives for one bound value.
  static std::vector<int64_t> rowids(const std::string& sql, const std::string& value) {
    std::vector<int64_t> out;
    auto r =
        store().with_connection_for_testing([&](const sqlite::Database& db) -> CoreResult<void> {
          auto st = sqlite::Statement::prepare(db, sql);
          if (!st) return unexpected(st.error());
          st->bind_all(value);
          while (true) {
            auto row = st->step();
            if (!row) return unexpected(row.error());
            if (!*row) return {};
            out.push_back(st->column_int64(0));
          }
        });
    EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
    return out;
  }

  // The reference the indexed search must agree with: the ranked full-text pass, then a LIKE
  // scan for every term, with no trigram index serving the per-term pass.
  static std::vector<std::string> search_by_scans(const std::string& query, uint64_t limit) {
    const uint64_t n = std::clamp<uint64_t>(limit, 1, 50);
    std::vector<std::string> terms = search_query_terms(query);
    if (terms.size() > kMaxMailSearchTerms) terms.resize(kMaxMailSearchTerms);
    if (terms.empty()) return {};
    const std::string match = fts_match_expression(terms);
    MailHitMap hits;
    auto run = [&](const std::string& sql, const std::string& value, bool full_text) {
      auto r =
          store().with_connection_for_testing([&](const sqlite::Database& db) -> CoreResult<void> {
            auto st = sqlite::Statement::prepare(db, sql);
            if (!st) return unexpected(st.error());
            st->bind_all(value, static_cast<int64_t>((full_text ? 4 : 8) * n));
            auto rows = store_rows::collect_payload_rows<MailEvent>(*st);
            if (!rows) return unexpected(rows.error());
            for (MailEvent& e : *rows) {
              const MailMatch m = mail_event_match_score(e, terms);
              if (full_text) {
                keep_best_hit(hits, std::move(e), std::max<int64_t>(m.score, 1) + 5);
              } else if (m.matched) {
                keep_best_hit(hits, std::move(e), m.score);
              }
            }
            return {};
          });
      EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
    };
    if (!match.empty()) {
      run("SELECT m.payload FROM mail_event_fts JOIN mail_event m ON m.rowid = "
          "mail_event_fts.rowid WHERE mail_event_fts MATCH ?1 "
          "ORDER BY bm25(mail_event_fts, 10.0, 5.0, 1.0, 3.0) LIMIT ?2",
          match, true);
    }
    for (const std::string& term : terms) {
      run("SELECT m.payload FROM mail_event_fts f JOIN mail_event m ON m.rowid = f.rowid "
          "WHERE f.subject LIKE ?1 ESCAPE '\\' OR f.sender LIKE ?1 ESCAPE '\\' "
          "OR f.body_preview LIKE ?1 ESCAPE '\\' OR f.ai_summary LIKE ?1 ESCAPE '\\' "
          "ORDER BY f.rowid LIMIT ?2",
          like_contains_pattern(term), false);
    }
    std::vector<std::pair<MailEvent, int64_t>> ranked;
    for (auto& [id, hit] : hits) ranked.push_back(std::move(hit));
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
      if (a.second != b.second) return a.second > b.second;
      return a.first.received_at > b.first.received_at;
    });
    if (ranked.size() > n) ranked.resize(n);
    std::vector<std::string> out;
    for (auto& [event, score] : ranked) out.push_back(event.id);
    return out;
  }

  static inline std::shared_ptr<SqliteStore>* store_ = nullptr;
  static inline std::vector<MailEvent>* events_ = nullptr;
};

// Terms as queries make them: lower-cased, from the corpus's own words and from pieces cut at
// random places out of stored texts, with a few that no mail holds.
std::vector<std::string> sample_terms(const std::vector<MailEvent>& events) {
  std::vector<std::string> terms = {"invoice", "report",    "chen.wei", "li_na",    "50%",
                                    "re:",     "报价单",    "项目进度", "q3报价单", "abc进",
                                    "v2.0",    "周报#1",    "zzqx",     "nohit",    "不存在的词",
                                    "%_\\",    "\"quoted\""};
  std::mt19937 rng(4646);
  while (terms.size() < 120) {
    const MailEvent& e = events[rng() % events.size()];
    const std::string text = (rng() % 2 && e.body_preview) ? *e.body_preview : e.subject;
    // Characters, not bytes: a cut never splits one.
    std::vector<size_t> starts;
    for (size_t i = 0; i < text.size(); ++i) {
      if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    }
    if (starts.size() < 3) continue;
    const size_t len = 3 + rng() % 6;
    if (starts.size() < len) continue;
    const size_t from = rng() % (starts.size() - len + 1);
    const size_t end = from + len < starts.size() ? starts[from + len] : text.size();
    std::string piece = unicode_lowercase(text.substr(starts[from], end - starts[from]));
    if (piece.find(' ') != std::string::npos) continue;
    terms.push_back(std::move(piece));
  }
  return terms;
}

TEST_F(MailSearchCorpus, TheTrigramIndexFindsWhatTheScanFinds) {
  size_t with_hits = 0;
  for (const std::string& term : sample_terms(*events_)) {
    ASSERT_GE(char_count(term), 3u) << term;
    SCOPED_TRACE(term);
    const auto indexed =
        rowids("SELECT rowid FROM mail_event_fts WHERE mail_event_fts MATCH ?1 ORDER BY rowid",
               quote_fts_terms({term}).front());
    const auto scanned = rowids(
        "SELECT rowid FROM mail_event_fts WHERE subject LIKE ?1 ESCAPE '\\' "
        "OR sender LIKE ?1 ESCAPE '\\' OR body_preview LIKE ?1 ESCAPE '\\' "
        "OR ai_summary LIKE ?1 ESCAPE '\\' ORDER BY rowid",
        like_contains_pattern(term));
    EXPECT_EQ(indexed, scanned);
    if (!scanned.empty()) ++with_hits;
  }
  // The sample reaches the corpus: most terms were cut from it.
  EXPECT_GT(with_hits, 100u);
}

TEST_F(MailSearchCorpus, SearchesGiveWhatTheScanningSearchGave) {
  const std::vector<std::string> queries = {
      "invoice",
      "weekly report",
      "帮我查一下项目进度的邮件",
      "报价单",
      "chen.wei",
      "zzqx nohit",
      "Q3报价单 确认",
      "项目ABC进度",
      "ACME会议 纪要",
      "li_na 50%",
      "客户询价",
      "上线",
      "v2.0发布 前端联调",
      "出差申请 审批 本周",
      "OKR复盘",
      "user12@acme.test",
      "公司",
      "fw: budget review",
      "周报#12",
      "不存在的词 nohit",
  };
  const uint64_t limits[] = {5, 20, 50};
  for (size_t i = 0; i < queries.size(); ++i) {
    const std::string& q = queries[i];
    const uint64_t limit = limits[i % 3];
    SCOPED_TRACE(q + " / " + std::to_string(limit));
    auto got = store().search_mail_events(q, limit);
    ASSERT_TRUE(got) << got.error().to_string();
    std::vector<std::string> ids;
    for (const MailEvent& e : *got) ids.push_back(e.id);
    EXPECT_EQ(ids, search_by_scans(q, limit));
  }
}

}  // namespace
}  // namespace tandrel
