#include "app/views/snapshot_update.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <unordered_map>

#include "app/views/snapshot_fields.h"
#include "app/views/view_service.h"
#include "app/wire/codec_shapes.h"
#include "core/json/codec_impl.h"

namespace tandrel {

namespace {

// A piece asked of an answer whose rows are no longer kept: the page reads the snapshot again.
constexpr std::string_view kSnapshotRowsGone = "快照的邮件行已不在，请重新读取快照";

struct DigestHash {
  size_t operator()(const SentRowsLedger::RowDigest& d) const {
    size_t h;
    std::memcpy(&h, d.data(), sizeof h);
    return h;
  }
};

// Adds `count` rows to the runs: to the last run when they continue it, else as a run of their
// own.
void add_rows(std::vector<int64_t>& rows, int64_t from, int64_t count = 1) {
  const size_t n = rows.size();
  if (n >= 2) {
    const int64_t last_from = rows[n - 2];
    const int64_t last_count = rows[n - 1];
    if ((from < 0 && last_from < 0) ||
        (from >= 0 && last_from >= 0 && from == last_from + last_count)) {
      rows[n - 1] += count;
      return;
    }
  }
  rows.push_back(from);
  rows.push_back(count);
}

}  // namespace

SentRowsLedger::SentRowsLedger() {
  unsigned char bytes[12];
  if (RAND_bytes(bytes, sizeof bytes) == 1) {
    for (unsigned char b : bytes) prefix_ += fmt::format("{:02x}", b);
  } else {
    // Without randomness the tags are still those of this run alone.
    prefix_ = fmt::format("t{:x}", std::chrono::steady_clock::now().time_since_epoch().count() ^
                                       reinterpret_cast<uintptr_t>(this));
  }
}

std::string SentRowsLedger::next_tag_locked() {
  std::string tag = fmt::format("{}-{}", prefix_, ++next_);
  while (kept_.size() >= kKept) kept_.pop_front();
  return tag;
}

std::string SentRowsLedger::remember(std::shared_ptr<const RowDigestList> kept) {
  std::lock_guard lock(mutex_);
  std::string tag = next_tag_locked();
  kept_.push_back(Kept{tag, std::move(kept), nullptr});
  return tag;
}

std::string SentRowsLedger::reserve() {
  std::lock_guard lock(mutex_);
  std::string tag = next_tag_locked();
  kept_.push_back(Kept{tag, nullptr, nullptr});
  return tag;
}

void SentRowsLedger::fill(std::string_view tag, std::shared_ptr<const RowDigestList> kept) {
  std::lock_guard lock(mutex_);
  for (Kept& k : kept_) {
    if (k.tag == tag) {
      k.digests = std::move(kept);
      return;
    }
  }
}

std::string SentRowsLedger::reserve_pieces(DecisionRowFeed feed) {
  auto pieces = std::make_shared<Pieces>();
  pieces->digests.resize(feed.size());
  pieces->feed = std::move(feed);
  std::lock_guard lock(mutex_);
  std::string tag = next_tag_locked();
  kept_.push_back(Kept{tag, nullptr, std::move(pieces)});
  return tag;
}

std::optional<DecisionRowFeed> SentRowsLedger::feed_of(std::string_view tag) const {
  std::lock_guard lock(mutex_);
  for (const Kept& k : kept_) {
    if (k.tag == tag && k.pieces) return k.pieces->feed;
  }
  return std::nullopt;
}

void SentRowsLedger::fill_rows(std::string_view tag, size_t from, std::vector<RowDigest> digests) {
  std::shared_ptr<const RowDigestList> done;
  std::shared_ptr<RowDigestsSlot> slot;
  {
    std::lock_guard lock(mutex_);
    for (Kept& k : kept_) {
      if (k.tag != tag || !k.pieces) continue;
      Pieces& p = *k.pieces;
      if (from > p.next || from + digests.size() > p.digests.size()) return;
      std::copy(digests.begin(), digests.end(),
                p.digests.begin() + static_cast<std::ptrdiff_t>(from));
      p.next = std::max(p.next, from + digests.size());
      if (p.next == p.digests.size()) {
        done = std::make_shared<const RowDigestList>(std::span<const RowDigest>(p.digests));
        slot = p.feed.digests_slot();
        k.digests = done;
        k.pieces.reset();
      }
      break;
    }
  }
  // What keeps the feed's rows between reads takes them too.
  if (slot && done) slot->put(std::move(done));
}

std::shared_ptr<const RowDigestList> SentRowsLedger::find(std::string_view tag) const {
  std::lock_guard lock(mutex_);
  for (const Kept& k : kept_) {
    if (k.tag == tag) return k.digests;
  }
  return nullptr;
}

namespace {

// The positions in `base` of the rows of `rows` that it holds, -1 for a row it does not.
class BaseRows {
 public:
  using RowDigest = SentRowsLedger::RowDigest;
  explicit BaseRows(const RowDigestList& base) : base_(base) {}

  // Where the base holds the chunk itself, expected at `next` (the place after the row named
  // before); -1 when it holds it nowhere.
  int64_t find_chunk(const RowDigestList::Chunk& chunk, size_t next) {
    if (next < base_.size()) {
      const size_t c = base_.chunk_of(next);
      if (base_.chunk_start(c) == next && &base_.chunk(c) == &chunk) {
        return static_cast<int64_t>(next);
      }
    }
    if (!chunks_) {
      chunks_.emplace();
      chunks_->reserve(base_.chunk_count());
      for (size_t c = 0; c < base_.chunk_count(); ++c) {
        chunks_->emplace(&base_.chunk(c), base_.chunk_start(c));
      }
    }
    const auto it = chunks_->find(&chunk);
    return it == chunks_->end() ? -1 : static_cast<int64_t>(it->second);
  }

  // Where the row with digest `d` is in the base, expected at `next`; -1 when the base has no
  // such row.
  int64_t find(const RowDigest& d, size_t next) {
    if (next < base_.size() && base_[next] == d) return static_cast<int64_t>(next);
    if (!index_) {
      // A few rows the base held there may be gone.
      for (size_t k = next + 1; k < base_.size() && k <= next + kLookAhead; ++k) {
        if (base_[k] == d) return static_cast<int64_t>(k);
      }
      // Rows not found where expected are new or moved; once there are more than a few, one
      // index of the base finds every one.
      if (++misses_ <= kMissesBeforeIndex) return -1;
      index_.emplace();
      index_->reserve(base_.size());
      for (size_t c = 0; c < base_.chunk_count(); ++c) {
        const RowDigestList::Chunk& rows = base_.chunk(c);
        for (size_t i = 0; i < rows.size(); ++i) {
          index_->try_emplace(rows[i], base_.chunk_start(c) + i);
        }
      }
    }
    const auto it = index_->find(d);
    return it == index_->end() ? -1 : static_cast<int64_t>(it->second);
  }

 private:
  static constexpr size_t kLookAhead = 8;
  static constexpr size_t kMissesBeforeIndex = 64;

  const RowDigestList& base_;
  size_t misses_ = 0;
  std::optional<std::unordered_map<const RowDigestList::Chunk*, size_t>> chunks_;
  std::optional<std::unordered_map<RowDigest, size_t, DigestHash>> index_;
};

}  // namespace

SnapshotUpdate make_snapshot_update(AppSnapshot snapshot,
                                    std::shared_ptr<const RowDigestList> base_digests,
                                    std::optional<std::string> base,
                                    const std::shared_ptr<SentRowsLedger>& ledger) {
  SnapshotUpdate update;
  const size_t count = snapshot.decisions.size();
  std::shared_ptr<const RowDigestList> digests;
  if (base_digests) {
    digests = snapshot.decisions.known_digests();
    if (!digests) {
      if (auto made = snapshot.decisions.row_digests()) {
        digests =
            std::make_shared<const RowDigestList>(std::span<const RowDigestList::RowDigest>(*made));
      }
    }
  }
  if (digests && digests->size() == count) {
    update.base = std::move(base);
    BaseRows held(*base_digests);
    size_t next = 0;
    for (size_t c = 0; c < digests->chunk_count(); ++c) {
      const RowDigestList::Chunk& chunk = digests->chunk(c);
      const size_t start = digests->chunk_start(c);
      if (const int64_t at = held.find_chunk(chunk, next); at >= 0) {
        add_rows(update.rows, at, static_cast<int64_t>(chunk.size()));
        next = static_cast<size_t>(at) + chunk.size();
        continue;
      }
      for (size_t k = 0; k < chunk.size(); ++k) {
        if (const int64_t at = held.find(chunk[k], next); at >= 0) {
          add_rows(update.rows, at);
          next = static_cast<size_t>(at) + 1;
        } else {
          add_rows(update.rows, -1);
          update.written_rows.push_back(static_cast<uint32_t>(start + k));
        }
      }
    }
    update.tag = ledger->remember(std::move(digests));
  } else {
    // Every row is written out (no base, or no digest to compare with one): the rows in view
    // here, the others in pieces when there are more. Each row's digest is made from the very
    // text the answer or its piece carries.
    const size_t here = std::min(count, SnapshotRows::kFirstRows);
    for (size_t i = 0; i < here; ++i) {
      add_rows(update.rows, -1);
      update.written_rows.push_back(static_cast<uint32_t>(i));
    }
    update.rest = count - here;
    update.tag = update.rest > 0 ? ledger->reserve_pieces(snapshot.decisions) : ledger->reserve();
    update.digests_to = ledger;
  }
  update.snapshot = std::move(snapshot);
  return update;
}

JsonResult<std::string> SnapshotUpdate::to_json(const JsonDrain* drain) const {
  JsonWriter w;
  if (drain) {
    w.drain_to(drain);
  } else {
    w.text().reserve(snapshot.estimated_json_bytes(&written_rows) + 16 * rows.size() + 256);
  }
  w.raw("{\"base\":");
  Codec<std::optional<std::string>>::write(w, base);
  w.raw(",\"tag\":");
  w.string(tag);
  w.raw(",\"rows\":");
  Codec<std::vector<int64_t>>::write(w, rows);
  w.raw(",\"rest\":");
  Codec<uint64_t>::write(w, rest);
  w.raw(",\"snapshot\":");
  std::vector<SentRowsLedger::RowDigest> digests;
  if (digests_to) digests.resize(snapshot.decisions.size());
  snapshot.write(w, &written_rows, digests_to ? &digests : nullptr);
  w.raw('}');
  if (w.error()) return json_error(*w.error());
  // A digest that could not be made leaves the tag naming no rows: the next re-read gets all.
  if (digests_to && digests.size() == snapshot.decisions.size()) {
    if (rest > 0) {
      digests.resize(written_rows.size());
      digests_to->fill_rows(tag, 0, std::move(digests));
    } else {
      auto made = std::make_shared<const RowDigestList>(
          std::span<const SentRowsLedger::RowDigest>(digests));
      // What keeps the feed's rows between reads takes them too.
      if (const auto& slot = snapshot.decisions.digests_slot()) slot->put(made);
      digests_to->fill(tag, std::move(made));
    }
  }
  return w.take();
}

JsonResult<std::string> SnapshotRows::to_json(const JsonDrain* drain) const {
  JsonWriter w;
  if (drain) {
    w.drain_to(drain);
  } else {
    w.text().reserve(1024 + 2048 * positions.size());
  }
  w.raw("{\"tag\":");
  w.string(tag);
  w.raw(",\"from\":");
  Codec<uint64_t>::write(w, from);
  w.raw(",\"rows\":");
  std::vector<SentRowsLedger::RowDigest> digests;
  if (digests_to) digests.resize(rows.size());
  const bool hashed = rows.write_rows(w, positions, digests_to ? &digests : nullptr);
  w.raw('}');
  if (w.error()) return json_error(*w.error());
  if (digests_to && hashed && !positions.empty()) {
    std::vector<SentRowsLedger::RowDigest> piece(
        digests.begin() + static_cast<std::ptrdiff_t>(positions.front()),
        digests.begin() + static_cast<std::ptrdiff_t>(positions.back()) + 1);
    digests_to->fill_rows(tag, positions.front(), std::move(piece));
  }
  return w.take();
}

AppResult<SnapshotRows> ViewService::snapshot_rows(const std::string& tag, uint64_t from) {
  std::optional<DecisionRowFeed> feed = sent_rows_->feed_of(tag);
  if (!feed) return unexpected(AppError::Validation(std::string(kSnapshotRowsGone)));
  if (from > feed->size()) {
    return unexpected(AppError::Validation(
        fmt::format("快照只有 {} 行邮件，没有第 {} 行以后的行", feed->size(), from)));
  }
  SnapshotRows piece;
  piece.tag = tag;
  piece.from = from;
  const size_t to = std::min<size_t>(feed->size(), from + SnapshotRows::kPieceRows);
  for (size_t i = from; i < to; ++i) piece.positions.push_back(static_cast<uint32_t>(i));
  piece.rows = std::move(*feed);
  piece.digests_to = sent_rows_;
  return piece;
}

AppResult<SnapshotUpdate> ViewService::snapshot_update(const std::optional<std::string>& since,
                                                       bool settings_held) {
  auto base_digests = since ? sent_rows_->find(*since) : nullptr;
  // Rows are named only against a base: then every row's digest is wanted, and the feed makes
  // only those of the rows that changed since it last made them.
  auto snapshot = build_snapshot_with(base_digests != nullptr, settings_held);
  if (!snapshot) return unexpected(std::move(snapshot).error());
  std::optional<std::string> base = base_digests ? since : std::nullopt;
  return make_snapshot_update(std::move(*snapshot), std::move(base_digests), std::move(base),
                              sent_rows_);
}

TANDREL_JSON_INSTANTIATE_SHAPE(SnapshotUpdate);
TANDREL_JSON_INSTANTIATE_SHAPE(SnapshotRows);

}  // namespace tandrel
