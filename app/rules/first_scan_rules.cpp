#include "app/rules/first_scan_rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/audit_note.h"
#include "app/mail/first_scan_counts.h"
#include "app/rules/rule_service.h"
#include "app/service_context.h"
#include "core/store/sqlite_store.h"
#include "core/text/address.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

const std::vector<std::string> kSystemSenderMarks = {"noreply",      "no-reply", "notify",
                                                     "notification", "系统",     "提醒"};
const std::vector<std::string> kMarketingSenderMarks = {"newsletter", "marketing", "promo",
                                                        "campaign",   "digest",    "weekly"};
const std::vector<std::string> kSignalWords = {
    // deadlines
    "截止", "到期", "deadline", "due", "expires", "before", "最后期限",
    // bills and codes
    "账单", "对账单", "发票", "invoice", "receipt", "验证码", "校验码", "otp", "verification code",
    "code"};

// The signal words are the first-scan digest's hint words: a start reads every stored mail's
// texts for them, in one pass over each.
bool has_signal(const MailEvent& e, std::string& scratch) {
  const FirstScanHints hints = first_scan_hints(e, scratch);
  return hints.deadline || hints.bill;
}

}  // namespace

namespace {

std::optional<FirstScanSuggestion> suggestion_for(std::string_view sender_key, bool signal,
                                                  size_t event_count) {
  if (event_count < 2) return std::nullopt;
  if (signal) {
    return FirstScanSuggestion{RuleResult::Allow, RuleAction::AiJudge, 80,
                               "命中截止、账单或验证码信号，建议让坦德尔深读并复核"};
  }
  if (contains_any_keyword(sender_key, kSystemSenderMarks)) {
    return FirstScanSuggestion{RuleResult::Protect, RuleAction::NotifyOnly, 45,
                               "高频系统通知，建议只提醒不细读"};
  }
  if (contains_any_keyword(sender_key, kMarketingSenderMarks)) {
    // Two newsletters are not yet a habit worth a block; the third one is.
    if (event_count < 3) return std::nullopt;
    return FirstScanSuggestion{RuleResult::Block, RuleAction::Skip, 20,
                               "高频订阅/营销类发件人，建议请坦德尔忽略"};
  }
  // A sender who merely writes often is no reason to widen what the model reads.
  return std::nullopt;
}

}  // namespace

std::optional<FirstScanSuggestion> first_scan_suggestion(std::string_view sender_key,
                                                         std::string_view cluster_text,
                                                         size_t event_count) {
  return suggestion_for(sender_key, contains_any_keyword(cluster_text, kSignalWords), event_count);
}

FirstScanTally::Folded FirstScanTally::folded(const MailEvent& e) {
  std::string scratch;
  return {e.id, lowercase_angle_address(e.sender), has_signal(e, scratch), e.received_at};
}

bool FirstScanTally::loaded() const {
  std::lock_guard lock(mutex_);
  return loaded_;
}

uint64_t FirstScanTally::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

bool FirstScanTally::load(const MailHeads& events, uint64_t generation) {
  // Oldest first, so that among equal times the later stored mail counts as the newer one (the
  // position breaks a tie as a stable sort would). Each mail's id and sender key are had only as
  // it is counted: a folded copy of every mail, held all at once, would be a second set of
  // strings per mail beside the heads while a start reads them.
  std::vector<std::pair<UtcTime, uint32_t>> order(events.size());
  for (size_t i = 0; i < events.size(); ++i) {
    order[i] = {events[i].received_at, static_cast<uint32_t>(i)};
  }
  std::sort(order.begin(), order.end());
  // The signal words are looked for before the lock is taken: they are most of the work.
  std::vector<bool> signal(events.size());
  std::string scratch;
  for (size_t i = 0; i < events.size(); ++i) signal[i] = has_signal(events[i], scratch);
  std::lock_guard lock(mutex_);
  if (generation != generation_) return false;
  if (loaded_) return true;
  for (const auto& [at, i] : order) {
    const MailEvent& e = events[i];
    count_locked(e.id, lowercase_angle_address(e.sender), signal[i], e.received_at);
  }
  for (Folded& f : pending_) {
    count_locked(f.id, std::move(f.sender_key), f.signal, f.received_at);
  }
  pending_.clear();
  loaded_ = true;
  return true;
}

void FirstScanTally::fold(const MailEvent& event) {
  Folded f = folded(event);
  std::lock_guard lock(mutex_);
  if (loaded_) {
    count_locked(f.id, std::move(f.sender_key), f.signal, f.received_at);
  } else {
    pending_.push_back(std::move(f));
  }
}

const char* FirstScanTally::keep_id_locked(std::string_view id) {
  constexpr size_t kBlockBytes = 64 * 1024;
  if (id_blocks_.empty() || block_size_ - block_used_ < id.size()) {
    block_size_ = std::max(kBlockBytes, id.size());
    id_blocks_.push_back(std::make_unique_for_overwrite<char[]>(block_size_));
    block_used_ = 0;
  }
  char* at = id_blocks_.back().get() + block_used_;
  std::copy(id.begin(), id.end(), at);
  block_used_ += id.size();
  return at;
}

FirstScanTally::Mail& FirstScanTally::mail_locked(std::string_view id, bool& fresh) {
  if (2 * (mails_.size() + 1) > slots_.size()) {
    std::vector<uint32_t> grown(std::max<size_t>(1024, 2 * slots_.size()), 0);
    const size_t mask = grown.size() - 1;
    for (size_t i = 0; i < mails_.size(); ++i) {
      const std::string_view key(mails_[i].id, mails_[i].id_size);
      size_t at = std::hash<std::string_view>{}(key)&mask;
      while (grown[at] != 0) at = (at + 1) & mask;
      grown[at] = static_cast<uint32_t>(i + 1);
    }
    slots_ = std::move(grown);
  }
  const size_t mask = slots_.size() - 1;
  size_t at = std::hash<std::string_view>{}(id)&mask;
  for (; slots_[at] != 0; at = (at + 1) & mask) {
    Mail& mail = mails_[slots_[at] - 1];
    if (std::string_view(mail.id, mail.id_size) == id) {
      fresh = false;
      return mail;
    }
  }
  // The list of every mail is held for as long as the store is open: it grows by an eighth, not
  // to twice its size.
  if (mails_.size() == mails_.capacity()) mails_.reserve(mails_.size() + mails_.size() / 8 + 64);
  mails_.push_back(Mail{keep_id_locked(id), static_cast<uint32_t>(id.size()), false, nullptr});
  slots_[at] = static_cast<uint32_t>(mails_.size());
  fresh = true;
  return mails_.back();
}

void FirstScanTally::count_locked(std::string_view id, std::string sender_key, bool signal,
                                  UtcTime received_at) {
  bool fresh = false;
  Mail& mail = mail_locked(id, fresh);
  if (!fresh) {
    if (mail.signal == signal) return;
    Tally& t = *mail.tally;
    if (signal) {
      ++t.with_signal;
    } else {
      --t.with_signal;
    }
    mail.signal = signal;
    return;
  }
  Tally& t = senders_[std::move(sender_key)];
  mail.tally = &t;
  mail.signal = signal;
  ++t.count;
  if (signal) ++t.with_signal;
  const uint64_t seq = ++seq_;
  if (std::tie(received_at, seq) > std::tie(t.newest, t.newest_seq)) {
    t.newest = received_at;
    t.newest_seq = seq;
  }
}

void FirstScanTally::forget() {
  std::lock_guard lock(mutex_);
  ++generation_;
  loaded_ = false;
  pending_.clear();
  id_blocks_.clear();
  block_size_ = 0;
  block_used_ = 0;
  mails_ = {};
  slots_ = {};
  senders_.clear();
  seq_ = 0;
}

std::shared_ptr<FirstScanTally> first_scan_tally(const std::shared_ptr<SqliteStore>& store) {
  // Keyed by the store's ownership, not its address: a store opened where a closed one lived
  // gets a tally of its own.
  static std::mutex mutex;
  static std::map<std::weak_ptr<SqliteStore>, std::shared_ptr<FirstScanTally>, std::owner_less<>>
      tallies;
  std::lock_guard lock(mutex);
  std::erase_if(tallies, [](const auto& entry) { return entry.first.expired(); });
  auto [it, fresh] = tallies.try_emplace(store);
  if (fresh) it->second = std::make_shared<FirstScanTally>();
  return it->second;
}

std::vector<FirstScanTally::Cluster> FirstScanTally::frequent_clusters() const {
  std::vector<std::pair<const std::string*, const Tally*>> picked;
  std::lock_guard lock(mutex_);
  for (const auto& [key, t] : senders_) {
    if (t.count >= 2) picked.emplace_back(&key, &t);
  }
  std::sort(picked.begin(), picked.end(), [](const auto& a, const auto& b) {
    return std::tie(a.second->newest, a.second->newest_seq) >
           std::tie(b.second->newest, b.second->newest_seq);
  });
  std::vector<Cluster> out;
  out.reserve(picked.size());
  for (const auto& [key, t] : picked) out.push_back(Cluster{*key, t->count, t->with_signal});
  return out;
}

AppResult<uint64_t> RuleService::suggest_first_scan_rules() {
  const std::shared_ptr<CoreEngine>& core = context_->core;
  SqliteStore& store = *core->store();
  const std::shared_ptr<FirstScanTally> tally = first_scan_tally(core->store());
  // The stored mail is read once (its senders, subjects and previews: no body), from the heads
  // the snapshot shares, so that a start does not read every head twice; after that the tally
  // follows what is stored.
  while (!tally->loaded()) {
    const uint64_t generation = tally->generation();
    auto heads = store.shared_mail_event_heads();
    if (!heads) return unexpected(AppError::Core(std::move(heads).error()));
    tally->load(**heads, generation);
  }
  const std::vector<FirstScanTally::Cluster> clusters = tally->frequent_clusters();
  if (clusters.empty()) return uint64_t{0};
  auto rules = store.list_mail_rules();
  if (!rules) return unexpected(AppError::Core(std::move(rules).error()));
  auto candidates = store.list_rule_candidates();
  if (!candidates) return unexpected(AppError::Core(std::move(candidates).error()));
  std::unordered_set<std::string> known;
  for (const MailRule& r : *rules) {
    if (const auto& sender = r.effective_predicate().sender) {
      known.insert(lowercase_angle_address(*sender));
    }
  }
  for (const RuleCandidate& c : *candidates) {
    if (const auto& sender = c.draft.predicate.sender) {
      known.insert(lowercase_angle_address(*sender));
    }
  }

  uint64_t made = 0;
  for (const FirstScanTally::Cluster& cluster : clusters) {
    const std::string& key = cluster.sender_key;
    if (known.contains(key)) continue;
    const auto suggestion = suggestion_for(key, cluster.with_signal > 0, cluster.count);
    if (!suggestion) continue;

    RuleCandidateDraft draft;
    draft.predicate.sender = key;
    draft.result = suggestion->result;
    draft.action = suggestion->action;
    draft.priority = suggestion->priority;
    draft.rationale = std::string(suggestion->rationale);
    draft.source_utterance =
        fmt::format("首扫发现：{} 来了 {} 封，{}", key, cluster.count, suggestion->rationale);
    draft.parser_confidence = kFirstScanConfidence;
    const RuleCandidate candidate =
        RuleCandidate::create(std::move(draft), std::string(kFirstScanRunId));
    if (auto r = store.insert_rule_candidate(candidate); !r) {
      return unexpected(AppError::Core(std::move(r).error()));
    }
    ++made;
  }
  if (made == 0) return uint64_t{0};

  if (auto derived = ports_.derive_candidate_asks(); !derived) return unexpected(derived.error());
  if (auto r = record_audit_note(store, "note", "首扫规则建议", fmt::format("生成 {} 条候选", made),
                                 "first-scan-rule-suggestions");
      !r) {
    return unexpected(r.error());
  }
  return made;
}

}  // namespace tandrel
