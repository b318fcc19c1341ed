// Free-text mail search: turning a query into search terms, scoring a mail event against them,
// and merging the hits of several passes. The tokenizer is shared with memory retrieval; none of
// these functions touches the store or can fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/records/mail_event.h"

namespace tandrel {

// A query is read up to this many bytes (cut on a character boundary), and a term is kept to its
// first this many characters. A query may come from the model, whose text is the mail's sender's
// to steer: one long term costs a lookup in the trigram index for each of its characters, all
// under the store's one lock, which every other reader then waits for (a megabyte of one letter
// held it for most of a minute). No real search names a word longer than this.
inline constexpr size_t kMaxSearchQueryBytes = 2048;
inline constexpr size_t kMaxSearchTermChars = 64;

// The terms of a query, lower-cased, distinct, at least two characters each, in order of first
// appearance: common Chinese question words and "?" are blanked out, the text is split at query
// separators and white space, each piece is trimmed of non-alphanumeric ends and kept to
// kMaxSearchTermChars characters, and the stop terms 事情, 邮件, 一下, 最近, 哪些 are dropped.
// Only the first kMaxSearchQueryBytes of the query are read. Needs no dictionary; an unusable
// query gives no terms.
std::vector<std::string> tokenize_search_query(std::string_view query);

// The terms of tokenize_search_query followed by the two-character pieces of each of its terms
// that is made of three or more CJK ideographs (stop terms and repeats left out).
std::vector<std::string> search_query_terms(std::string_view query);

// A mail search never runs with more terms than this: each term costs one lookup in the trigram
// index, or for a term of two characters one LIKE scan of the full-text table, under the store's
// lock. The first terms of search_query_terms are kept.
inline constexpr size_t kMaxMailSearchTerms = 16;

struct MailMatch {
  bool matched = false;
  int64_t score = 0;
  bool operator==(const MailMatch&) const = default;
};

// How well an event fits the terms: per term 100 when the lower-cased subject contains it, 50
// for the sender, 35 for the AI summary and 10 for the body preview (each field once per term).
// Matched when the score is above 0; no terms score 0.
MailMatch mail_event_match_score(const MailEvent& event, const std::vector<std::string>& terms);

// Search hits by mail event id: the event and its best score so far.
using MailHitMap = std::unordered_map<std::string, std::pair<MailEvent, int64_t>>;

// Enters a hit: a new id is added; a known one is replaced only by a strictly higher score, so of
// equal scores the first entered stays.
void keep_best_hit(MailHitMap& hits, MailEvent event, int64_t score);

// The terms of three or more characters (not bytes), in order, each in double quotes with every
// inner quote doubled, so that no term can act as full-text syntax; shorter terms are dropped.
std::vector<std::string> quote_fts_terms(const std::vector<std::string>& terms);

// The full-text expression: quote_fts_terms joined by " OR "; empty when none is left.
std::string fts_match_expression(const std::vector<std::string>& terms);

// The LIKE pattern finding the term anywhere: "%term%" with "\" put before every "%", "_" and
// "\" of the term (for ESCAPE '\').
std::string like_contains_pattern(std::string_view term);

}  // namespace tandrel
