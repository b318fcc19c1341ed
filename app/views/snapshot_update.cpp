#include "app/views/snapshot_update.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstring>
#include <unordered_map>

#include "app/views/snapshot_fields.h"
#include "app/views/view_service.h"
#include "app/wire/codec_shapes.h"
#include "core/json/codec_impl.h"

namespace tandrel {

namespace {

struct DigestHash {
  size_t operator()(const SentRowsLedger::RowDigest& d) const {
    size_t h;
    std::memcpy(&h, d.data(), sizeof h);
    return h;
  }
};

// Adds one row to the runs: to the last run when it continues it, else as a run of its own.
void add_row(std::vector<int64_t>& rows, int64_t from) {
  const size_t n = rows.size();
  if (n >= 2) {
    const int64_t last_from = rows[n - 2];
    const int64_t last_count = rows[n - 1];
    if ((from < 0 && last_from < 0) ||
        (from >= 0 && last_from >= 0 && from == last_from + last_count)) {
      ++rows[n - 1];
      return;
    }
  }
  rows.push_back(from);
  rows.push_back(1);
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

std::string SentRowsLedger::remember(std::vector<RowDigest> digests) {
  auto kept = std::make_shared<const std::vector<RowDigest>>(std::move(digests));
  std::lock_guard lock(mutex_);
  std::string tag = fmt::format("{}-{}", prefix_, ++next_);
  kept_.emplace_back(tag, std::move(kept));
  while (kept_.size() > kKept) kept_.pop_front();
  return tag;
}

std::string SentRowsLedger::reserve() {
  std::lock_guard lock(mutex_);
  std::string tag = fmt::format("{}-{}", prefix_, ++next_);
  kept_.emplace_back(tag, nullptr);
  while (kept_.size() > kKept) kept_.pop_front();
  return tag;
}

void SentRowsLedger::fill(std::string_view tag, std::vector<RowDigest> digests) {
  auto kept = std::make_shared<const std::vector<RowDigest>>(std::move(digests));
  std::lock_guard lock(mutex_);
  for (auto& [kept_tag, held] : kept_) {
    if (kept_tag == tag) {
      held = std::move(kept);
      return;
    }
  }
}

std::shared_ptr<const std::vector<SentRowsLedger::RowDigest>> SentRowsLedger::find(
    std::string_view tag) const {
  std::lock_guard lock(mutex_);
  for (const auto& [kept_tag, digests] : kept_) {
    if (kept_tag == tag) return digests;
  }
  return nullptr;
}

SnapshotUpdate make_snapshot_update(
    AppSnapshot snapshot,
    std::shared_ptr<const std::vector<SentRowsLedger::RowDigest>> base_digests,
    std::optional<std::string> base, const std::shared_ptr<SentRowsLedger>& ledger) {
  SnapshotUpdate update;
  const size_t count = snapshot.decisions.size();
  std::optional<std::vector<SentRowsLedger::RowDigest>> digests;
  if (base_digests) digests = snapshot.decisions.row_digests();
  if (digests) {
    update.base = std::move(base);
    std::unordered_map<SentRowsLedger::RowDigest, uint32_t, DigestHash> held;
    held.reserve(base_digests->size());
    for (size_t i = 0; i < base_digests->size(); ++i) {
      held.try_emplace((*base_digests)[i], static_cast<uint32_t>(i));
    }
    for (size_t i = 0; i < count; ++i) {
      if (auto it = held.find((*digests)[i]); it != held.end()) {
        add_row(update.rows, it->second);
      } else {
        add_row(update.rows, -1);
        update.written_rows.push_back(static_cast<uint32_t>(i));
      }
    }
    update.tag = ledger->remember(std::move(*digests));
  } else {
    // Every row is written out (no base, or no digest to compare with one); each row's digest
    // is made from the very text the answer carries.
    for (size_t i = 0; i < count; ++i) {
      add_row(update.rows, -1);
      update.written_rows.push_back(static_cast<uint32_t>(i));
    }
    update.tag = ledger->reserve();
    update.digests_to = ledger;
  }
  update.snapshot = std::move(snapshot);
  return update;
}

JsonResult<std::string> SnapshotUpdate::to_json() const {
  JsonWriter w;
  w.text().reserve(snapshot.estimated_json_bytes(&written_rows) + 16 * rows.size() + 256);
  w.raw("{\"base\":");
  Codec<std::optional<std::string>>::write(w, base);
  w.raw(",\"tag\":");
  w.string(tag);
  w.raw(",\"rows\":");
  Codec<std::vector<int64_t>>::write(w, rows);
  w.raw(",\"snapshot\":");
  std::vector<SentRowsLedger::RowDigest> digests;
  if (digests_to) digests.resize(snapshot.decisions.size());
  snapshot.write(w, &written_rows, digests_to ? &digests : nullptr);
  w.raw('}');
  if (w.error()) return json_error(*w.error());
  // A digest that could not be made leaves the tag naming no rows: the next re-read gets all.
  if (digests_to && digests.size() == snapshot.decisions.size()) {
    digests_to->fill(tag, std::move(digests));
  }
  return w.take();
}

AppResult<SnapshotUpdate> ViewService::snapshot_update(const std::optional<std::string>& since) {
  auto snapshot = build_snapshot();
  if (!snapshot) return unexpected(std::move(snapshot).error());
  auto base_digests = since ? sent_rows_->find(*since) : nullptr;
  std::optional<std::string> base = base_digests ? since : std::nullopt;
  return make_snapshot_update(std::move(*snapshot), std::move(base_digests), std::move(base),
                              sent_rows_);
}

TANDREL_JSON_INSTANTIATE_SHAPE(SnapshotUpdate);

}  // namespace tandrel
