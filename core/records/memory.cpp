/*
 * Builds memory records and decides which of them match a query. A model proposal can be trimmed
 * and clamped by collect_trimmed_memory_candidates, turned into a pending candidate by create, and
 * copied into an active item by from_candidate. The two list filters pass each item to its own
 * member test, which rejects an item that is not active, so archive() removes an item from both
 * results.
 */
#include "core/records/memory.h"

#include "core/json/codec_impl.h"
#include "core/records/record_id.h"

namespace tandrel {
namespace {

// "{title} {summary} {scope value}" with an absent scope value as empty.
std::string item_text(const MemoryItem& item, std::string_view scope_value) {
  // The spaces keep words of neighbouring fields apart, yet a phrase can still match across them:
  // title "Pay rent" and summary "before Friday" contain "rent before".
  std::string text = item.title;
  text += ' ';
  text += item.summary;
  text += ' ';
  text += scope_value;
  return text;
}

}  // namespace

std::string_view memory_kind_variant_name(MemoryKind kind) {
  static constexpr std::array<std::string_view, 8> kNames = {
      "Contact", "Project",    "Commitment", "Todo",
      "Risk",    "Preference", "RuleHint",   "FocusLinkCorrection"};
  // The enumerator's value is the index, so the names must stay in the order of MemoryKind;
  // RuleHint is 6 and picks the seventh name.
  return kNames[static_cast<size_t>(kind)];
}

MemoryCandidate MemoryCandidate::create(std::string event_id, std::string created_by_run_id,
                                        ModelMemoryCandidate proposal) {
  MemoryCandidate c;
  c.id = make_prefixed_id("candidate");
  c.event_id = std::move(event_id);
  c.kind = proposal.kind;
  // No trimming or clamping happens here; a caller that wants clean values runs
  // collect_trimmed_memory_candidates first.
  c.title = std::move(proposal.title);
  c.summary = std::move(proposal.summary);
  c.proposed_action = proposal.proposed_action;
  c.confidence = proposal.confidence;
  c.status = MemoryCandidateStatus::Pending;
  c.created_by_run_id = std::move(created_by_run_id);
  c.created_at = now_utc();
  return c;
}

void MemoryCandidate::set_review_status(MemoryCandidateStatus new_status) {
  status = new_status;
  reviewed_at = now_utc();
}

MemoryItem MemoryItem::from_candidate(const MemoryCandidate& candidate, bool approved_by_user) {
  // The candidate's status is neither read nor changed, so recording the review takes a separate
  // set_review_status call.
  MemoryItem item;
  item.id = make_prefixed_id("memory");
  item.kind = candidate.kind;
  item.title = candidate.title;
  item.summary = candidate.summary;
  item.scope = MemoryScope::Global;
  item.sensitivity = MemorySensitivity::Private;
  item.source_event_id = candidate.event_id;
  item.source_event_ids = {candidate.event_id};
  item.source_run_id = candidate.created_by_run_id;
  item.confidence = candidate.confidence;
  item.approved_by_user = approved_by_user;
  item.status = MemoryStatus::Active;
  item.created_at = now_utc();
  item.updated_at = item.created_at;
  return item;
}

void MemoryItem::archive() {
  status = MemoryStatus::Archived;
  updated_at = now_utc();
}

bool MemoryItem::matches_all_terms(const std::vector<std::string>& terms) const {
  if (terms.empty() || status != MemoryStatus::Active) return false;
  // Only the item's text is lower-cased, so terms must arrive in lower case: "Invoice" as a term
  // finds nothing, "invoice" does.
  const std::string text = unicode_lowercase(item_text(*this, scope_value.value_or("")));
  for (const auto& term : terms) {
    if (!text.contains(term)) return false;
  }
  return true;
}

bool MemoryItem::matches_filter(const MemoryFilter& filter) const {
  if (status != MemoryStatus::Active) return false;
  const std::string scope = ascii_lowercase(scope_value.value_or(""));
  if (scope == ascii_lowercase(filter.mailbox_id)) return true;
  // An absent scope value reads as empty here, so without the emptiness check a filter with no
  // sender would match every active item that has no scope value.
  if (!filter.sender.empty() && scope == ascii_lowercase(filter.sender)) return true;
  // An empty domain counts as none, because every text contains the empty string and the search
  // below would accept each active item.
  const bool has_domain = filter.domain && !filter.domain->empty();
  const std::string domain = has_domain ? ascii_lowercase(*filter.domain) : std::string();
  if (has_domain && scope == domain) return true;
  // The exact scope comparisons come first, so this text is built only when they fail; the scope
  // is part of it, so a keyword can match there too.
  const std::string text = ascii_lowercase(item_text(*this, scope));
  if (has_domain && text.contains(domain)) return true;
  for (const auto& keyword : filter.subject_keywords) {
    if (text.contains(ascii_lowercase(keyword))) return true;
  }
  return false;
}

bool MemoryItem::same_subject(const MemoryItem& a, const MemoryItem& b) {
  // The scope value is compared exactly, case included, and an absent one differs from an empty
  // one; only titles are loosened, so " Pay Rent " equals "pay rent".
  return a.kind == b.kind && a.scope == b.scope && a.scope_value == b.scope_value &&
         ascii_lowercase(trim_unicode_whitespace(a.title)) ==
             ascii_lowercase(trim_unicode_whitespace(b.title));
}

MemoryContextItem MemoryContextItem::from_item(const MemoryItem& item) {
  return MemoryContextItem{item.id,   item.title,      item.summary,
                           item.kind, item.confidence, item.last_used_at};
}

std::vector<MemoryItem> filter_memory_items(std::vector<MemoryItem> items,
                                            const MemoryFilter& filter) {
  std::vector<MemoryItem> out;
  for (auto& item : items) {
    // The test must finish before the move, which empties the item's strings; the vector is this
    // function's own copy.
    if (item.matches_filter(filter)) out.push_back(std::move(item));
  }
  return out;
}

std::vector<MemoryItem> filter_memory_items_by_terms(std::vector<MemoryItem> items,
                                                     const std::vector<std::string>& terms) {
  std::vector<MemoryItem> out;
  for (auto& item : items) {
    if (item.matches_all_terms(terms)) out.push_back(std::move(item));
  }
  return out;
}

std::vector<std::string> trim_nonempty_strings(std::vector<std::string> texts) {
  return collect_trimmed_nonempty(texts);
}

std::vector<ModelMemoryCandidate> clean_model_memory_candidates(
    std::vector<ModelMemoryCandidate> proposals) {
  return collect_trimmed_memory_candidates(proposals);
}

std::vector<ModelMemoryCandidate> collect_trimmed_memory_candidates(
    const std::vector<ModelMemoryCandidate>& proposals) {
  std::vector<ModelMemoryCandidate> out;
  for (const auto& p : proposals) {
    auto title = trim_unicode_whitespace(p.title);
    auto summary = trim_unicode_whitespace(p.summary);
    if (title.empty() || summary.empty()) continue;
    ModelMemoryCandidate kept = p;
    kept.title = std::string(title);
    kept.summary = std::string(summary);
    // Two plain comparisons turn -0.2 into 0 and 1.4 into 1; both are false for a NaN, which is
    // why it passes through.
    if (kept.confidence < 0) kept.confidence = 0;
    if (kept.confidence > 1) kept.confidence = 1;
    out.push_back(std::move(kept));
  }
  return out;
}

// The codecs of this family, compiled here once.
TANDREL_JSON_INSTANTIATE_CODEC(ModelMemoryCandidate);
// These two records declare their entry points in the class and need this macro;
// ModelMemoryCandidate writes its own inline.
TANDREL_JSON_DEFINE_ENTRY_POINTS(MemoryCandidate);
TANDREL_JSON_DEFINE_ENTRY_POINTS(MemoryItem);

}  // namespace tandrel
