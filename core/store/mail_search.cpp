#include "core/store/mail_search.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "core/store/ops.h"
#include "core/store/rows.h"
#include "core/store/schema.h"
#include "core/store/sqlite_store.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

struct Char {
  char32_t c;
  std::string_view bytes;
};

// A byte that starts no valid UTF-8 sequence is a character of its own (read as U+FFFD), neither
// a letter nor white space.
std::vector<Char> chars_of(std::string_view s) {
  std::vector<Char> out;
  for (size_t i = 0; i < s.size();) {
    const size_t begin = i;
    const char32_t c = next_char(s, i);
    out.push_back({c, s.substr(begin, i - begin)});
  }
  return out;
}

// Blanked out before splitting, in this order: the longer phrase goes before the shorter one it
// contains (什么时候 before 什么, 了吗 before 吗).
constexpr std::array<std::string_view, 15> kQuestionPhrases = {
    "什么时候", "最近", "哪些", "哪个", "什么", "请问", "帮我", "一下",
    "有没有",   "了吗", "吗",   "呢",   "的",   "？",   "?"};

constexpr std::array<std::string_view, 5> kStopTerms = {"事情", "邮件", "一下", "最近", "哪些"};

bool is_stop_term(std::string_view term) {
  return std::find(kStopTerms.begin(), kStopTerms.end(), term) != kStopTerms.end();
}

bool is_listed(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// The text with every occurrence of the phrase replaced by one space.
std::string blank_out_phrase(std::string text, std::string_view phrase) {
  std::string out;
  size_t from = 0;
  while (true) {
    const size_t at = text.find(phrase, from);
    if (at == std::string::npos) break;
    out.append(text, from, at - from);
    out += ' ';
    from = at + phrase.size();
  }
  if (from == 0) return text;
  out.append(text, from, std::string::npos);
  return out;
}

// The piece without non-alphanumeric characters at either end; empty when it has none.
std::string trim_to_alphanumeric(std::string_view piece) {
  const std::vector<Char> cs = chars_of(piece);
  size_t first = 0;
  while (first < cs.size() && !is_alphanumeric(cs[first].c)) ++first;
  size_t last = cs.size();
  while (last > first && !is_alphanumeric(cs[last - 1].c)) --last;
  if (first == last) return {};
  const char* begin = cs[first].bytes.data();
  const char* end = cs[last - 1].bytes.data() + cs[last - 1].bytes.size();
  return std::string(begin, end);
}

// The first `max_bytes` bytes of the text, less the start of a character they would cut.
std::string_view whole_chars_prefix(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// The first `max_chars` characters of the text.
std::string first_chars(std::string term, size_t max_chars) {
  size_t at = 0;
  for (size_t n = 0; n < max_chars && at < term.size(); ++n) next_char(term, at);
  term.resize(at);
  return term;
}

}  // namespace

std::vector<std::string> tokenize_search_query(std::string_view query) {
  std::string text(whole_chars_prefix(query, kMaxSearchQueryBytes));
  for (std::string_view phrase : kQuestionPhrases) text = blank_out_phrase(std::move(text), phrase);
  text = replace_separators_with_spaces(unicode_lowercase(text));

  std::vector<std::string> terms;
  auto take = [&](std::string_view piece) {
    if (piece.empty()) return;
    std::string term = first_chars(trim_to_alphanumeric(piece), kMaxSearchTermChars);
    if (char_count(term) < 2 || is_stop_term(term) || is_listed(terms, term)) return;
    terms.push_back(std::move(term));
  };
  size_t start = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    if (is_unicode_whitespace(next_char(text, i))) {
      take(std::string_view(text).substr(start, at - start));
      start = i;
    }
  }
  take(std::string_view(text).substr(start));
  return terms;
}

std::vector<std::string> search_query_terms(std::string_view query) {
  std::vector<std::string> terms = tokenize_search_query(query);
  const size_t base = terms.size();
  for (size_t t = 0; t < base; ++t) {
    // A copy: appending to the list may move the term's characters.
    const std::string term = terms[t];
    const std::vector<Char> cs = chars_of(term);
    if (cs.size() < 3) continue;
    if (!std::all_of(cs.begin(), cs.end(), [](const Char& c) { return is_cjk_ideograph(c.c); })) {
      continue;
    }
    for (size_t k = 0; k + 1 < cs.size(); ++k) {
      std::string piece = std::string(cs[k].bytes) + std::string(cs[k + 1].bytes);
      if (is_stop_term(piece) || is_listed(terms, piece)) continue;
      terms.push_back(std::move(piece));
    }
  }
  return terms;
}

MailMatch mail_event_match_score(const MailEvent& event, const std::vector<std::string>& terms) {
  if (terms.empty()) return {};
  const std::string subject = unicode_lowercase(event.subject);
  const std::string sender = unicode_lowercase(event.sender);
  const std::string summary = unicode_lowercase(event.ai_summary.value_or(""));
  const std::string preview = unicode_lowercase(event.body_preview.value_or(""));
  int64_t score = 0;
  for (const std::string& term : terms) {
    if (subject.find(term) != std::string::npos) score += 100;
    if (sender.find(term) != std::string::npos) score += 50;
    if (summary.find(term) != std::string::npos) score += 35;
    if (preview.find(term) != std::string::npos) score += 10;
  }
  return {score > 0, score};
}

void keep_best_hit(MailHitMap& hits, MailEvent event, int64_t score) {
  auto it = hits.find(event.id);
  if (it == hits.end()) {
    std::string id = event.id;
    hits.emplace(std::move(id), std::pair{std::move(event), score});
  } else if (score > it->second.second) {
    it->second = {std::move(event), score};
  }
}

std::vector<std::string> quote_fts_terms(const std::vector<std::string>& terms) {
  std::vector<std::string> out;
  for (const std::string& term : terms) {
    if (char_count(term) < 3) continue;
    std::string quoted = "\"";
    for (char c : term) {
      if (c == '"') quoted += '"';
      quoted += c;
    }
    quoted += '"';
    out.push_back(std::move(quoted));
  }
  return out;
}

std::string fts_match_expression(const std::vector<std::string>& terms) {
  std::string out;
  for (const std::string& quoted : quote_fts_terms(terms)) {
    if (!out.empty()) out += " OR ";
    out += quoted;
  }
  return out;
}

std::string like_contains_pattern(std::string_view term) {
  std::string out = "%";
  for (char c : term) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

namespace store_ops {

CoreResult<void> write_new_fts_rows(const sqlite::Database& db) {
  int64_t indexed_through = 0;
  {
    // Handed back to the cache before anything is written.
    auto highest = sqlite::Statement::prepare(db, store_schema::kHighestRowids);
    if (!highest) return unexpected(std::move(highest).error());
    auto row = highest->step();
    if (!row) return unexpected(std::move(row).error());
    if (!*row || highest->column_is_null(0)) return {};
    indexed_through = highest->column_is_null(1) ? 0 : highest->column_int64(1);
    if (highest->column_int64(0) <= indexed_through) return {};
  }
  std::optional<sqlite::Transaction> tx;
  if (sqlite3_get_autocommit(db.get()) != 0) {
    auto begun = sqlite::Transaction::begin(db);
    if (!begun) return unexpected(std::move(begun).error());
    tx.emplace(std::move(*begun));
  }
  auto st = sqlite::Statement::prepare(db, store_schema::kWriteNewFtsRows);
  if (!st) return unexpected(std::move(st).error());
  st->bind_all(indexed_through);
  if (auto r = st->run(); !r) return r;
  if (tx) return tx->commit();
  return {};
}

}  // namespace store_ops

CoreResult<void> SqliteStore::write_waiting_fts_rows(const sqlite::Database& db) {
  if (auto r = store_ops::write_new_fts_rows(db); !r) return r;
  inserts_since_fts_rows_ = 0;
  return {};
}

CoreResult<void> SqliteStore::catch_up_search_index() {
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  return write_waiting_fts_rows(c->db());
}

CoreResult<std::vector<MailEvent>> SqliteStore::search_mail_events(const std::string& query,
                                                                   uint64_t limit) {
  const uint64_t n = std::clamp<uint64_t>(limit, 1, 50);
  std::vector<std::string> terms = search_query_terms(query);
  if (terms.size() > kMaxMailSearchTerms) terms.resize(kMaxMailSearchTerms);
  if (terms.empty()) return std::vector<MailEvent>{};
  const std::string match = fts_match_expression(terms);

  MailHitMap hits;
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  {
    if (auto r = write_waiting_fts_rows(c->db()); !r) return unexpected(r.error());
    // Whether the ranked pass gave every row that holds a term of three or more characters.
    bool ranked_all = false;
    if (!match.empty()) {
      auto st = sqlite::Statement::prepare(
          c->db(),
          "SELECT m.payload FROM mail_event_fts JOIN mail_event m ON m.rowid = "
          "mail_event_fts.rowid "
          "WHERE mail_event_fts MATCH ?1 "
          "ORDER BY bm25(mail_event_fts, 10.0, 5.0, 1.0, 3.0) LIMIT ?2");
      if (!st) return unexpected(std::move(st).error());
      st->bind_all(match, static_cast<int64_t>(4 * n));
      auto rows = store_rows::collect_payload_rows<MailEvent>(*st);
      if (!rows) return unexpected(std::move(rows).error());
      ranked_all = rows->size() < 4 * n;
      // A full-text hit counts even when no field holds a term as an exact substring.
      for (MailEvent& e : *rows) {
        const int64_t score = std::max<int64_t>(mail_event_match_score(e, terms).score, 1) + 5;
        keep_best_hit(hits, std::move(e), score);
      }
    }
    // Each term's first rows, in rowid order, that hold it in one of the four texts. The
    // trigram index answers that for a term of three or more characters; a shorter one is looked
    // for row by row. Such a row never raises the score of a hit already kept (a full-text hit
    // scores 5 more, the same row from another term the same), so a kept row is not read again,
    // and when the ranked pass gave every row holding a long term, that term is not looked up.
    auto indexed = sqlite::Statement::prepare(
        c->db(),
        "SELECT m.payload, m.id FROM mail_event_fts JOIN mail_event m ON m.rowid = "
        "mail_event_fts.rowid "
        "WHERE mail_event_fts MATCH ?1 ORDER BY mail_event_fts.rowid LIMIT ?2");
    if (!indexed) return unexpected(std::move(indexed).error());
    auto scanned = sqlite::Statement::prepare(
        c->db(),
        "SELECT m.payload, m.id FROM mail_event_fts f JOIN mail_event m ON m.rowid = f.rowid "
        "WHERE f.subject LIKE ?1 ESCAPE '\\' OR f.sender LIKE ?1 ESCAPE '\\' "
        "OR f.body_preview LIKE ?1 ESCAPE '\\' OR f.ai_summary LIKE ?1 ESCAPE '\\' "
        "ORDER BY f.rowid LIMIT ?2");
    if (!scanned) return unexpected(std::move(scanned).error());
    for (const std::string& term : terms) {
      const bool by_index = char_count(term) >= 3;
      if (by_index && ranked_all) continue;
      sqlite::Statement& st = by_index ? *indexed : *scanned;
      st.reset();
      st.bind_all(by_index ? quote_fts_terms({term}).front() : like_contains_pattern(term),
                  static_cast<int64_t>(8 * n));
      while (true) {
        auto row = st.step();
        if (!row) return unexpected(std::move(row).error());
        if (!*row) break;
        if (hits.contains(st.column_text(1))) continue;
        auto e = store_rows::read_payload_row<MailEvent>(st);
        if (!e) return unexpected(std::move(e).error());
        const MailMatch m = mail_event_match_score(*e, terms);
        if (m.matched) keep_best_hit(hits, std::move(*e), m.score);
      }
    }
  }

  std::vector<std::pair<MailEvent, int64_t>> ranked;
  ranked.reserve(hits.size());
  for (auto& [id, hit] : hits) ranked.push_back(std::move(hit));
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first.received_at > b.first.received_at;
  });
  if (ranked.size() > n) ranked.resize(n);
  std::vector<MailEvent> out;
  out.reserve(ranked.size());
  for (auto& [event, score] : ranked) out.push_back(std::move(event));
  // The hits were read without their bodies; only the few kept get them.
  if (auto r = store_ops::read_mail_bodies(c->db(), out); !r) return unexpected(r.error());
  return out;
}

}  // namespace tandrel
