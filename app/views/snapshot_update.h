// The snapshot as a page reads it again after a change: the whole snapshot but for the mail rows
// the page already holds, which the answer names instead of writing them again. At tens of
// thousands of mails the rows are nearly all of the snapshot's text, and after most actions
// nearly all of them are as they were; writing, carrying and parsing them again cost the page
// most of a second per click.
//
// The service remembers the digests of the rows of its last few answers, each under a tag the
// answer carries; a page names the tag of the snapshot it holds, and rows whose digests equal
// rows of that answer are named by their position in it. A tag the service no longer knows (or
// none) gets every row.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/views/snapshot.h"
#include "core/json/written.h"

namespace tandrel {

class SentRowsLedger;

struct SnapshotUpdate {
  // The tag of the answer whose rows this one names (the page's), none when every row is
  // written out.
  std::optional<std::string> base;
  // This answer's tag, for the page's next re-read.
  std::string tag;
  // The feed's rows in order as runs of two numbers: (p, n) with p >= 0 for the n rows of the
  // base answer's feed from its position p on, (-1, n) for the next n rows written out in
  // snapshot.decisions.
  std::vector<int64_t> rows;
  // snapshot.decisions holds only the rows written out.
  AppSnapshot snapshot;
  // The positions in the feed of the rows written out; not itself written.
  std::vector<uint32_t> written_rows;
  // When every row is written out: the ledger that keeps their digests under `tag`, made as
  // to_json writes the rows (the tag is known to the ledger before, and names no rows until
  // then). Not itself written.
  std::shared_ptr<SentRowsLedger> digests_to;

  // {"base","tag","rows","snapshot"}, the snapshot as AppSnapshot::to_json writes it but with
  // only the rows written out; then the digests go to `digests_to`. Fails only when a value's
  // own writer fails.
  JsonResult<std::string> to_json() const;
};

template <>
struct WrittenFields<SnapshotUpdate> {
  static constexpr std::string_view name = "SnapshotUpdate";
  template <class T = SnapshotUpdate>
  static inline const auto list = std::tuple{
      written("base", &T::base),
      written("tag", &T::tag),
      written("rows", &T::rows),
      written("snapshot", &T::snapshot),
  };
};
extern template void table_shape<SnapshotUpdate>(JsonShapes&);

// The row digests of the last answers, each under its tag. Safe to use from several threads.
class SentRowsLedger {
 public:
  using RowDigest = DecisionRowFeed::RowDigest;
  // How many answers are remembered: enough for a page or two re-reading in turn.
  static constexpr size_t kKept = 4;

  SentRowsLedger();

  // Keeps the digests under a new tag (the oldest answer beyond kKept is forgotten) and gives
  // the tag: unguessable, and never one of an earlier run of the program.
  std::string remember(std::shared_ptr<const std::vector<RowDigest>> digests);
  // A new tag as remember() gives it, whose digests come later (fill); until then it names no
  // rows.
  std::string reserve();
  // The digests of a tag reserve() gave; nothing when the tag is forgotten meanwhile.
  void fill(std::string_view tag, std::shared_ptr<const std::vector<RowDigest>> digests);
  // The digests kept under the tag; none for a tag this ledger does not hold.
  std::shared_ptr<const std::vector<RowDigest>> find(std::string_view tag) const;

 private:
  mutable std::mutex mutex_;
  std::string prefix_;
  uint64_t next_ = 0;
  std::deque<std::pair<std::string, std::shared_ptr<const std::vector<RowDigest>>>> kept_;
};

// The update of `snapshot` for a page holding the rows of `base` (none: a page holding none),
// and its new tag in `ledger`. Each row is named by a row of the base with its digest, when the
// base has one: the rows are walked beside the base's in order, so that rows the base holds in
// the same order (most of them, after most changes) cost one comparison each; a row that is not
// where the walk expects it is looked for a few rows further on, then in an index of the base
// made the first time that does not find enough. Without a base, every row's digest is made as
// to_json writes it (the feed's own, when it knows them already).
SnapshotUpdate make_snapshot_update(
    AppSnapshot snapshot,
    std::shared_ptr<const std::vector<SentRowsLedger::RowDigest>> base_digests,
    std::optional<std::string> base, const std::shared_ptr<SentRowsLedger>& ledger);

}  // namespace tandrel
