// The snapshot as a page reads it again after a change: the whole snapshot but for the mail rows
// the page already holds, which the answer names instead of writing them again. At tens of
// thousands of mails the rows are nearly all of the snapshot's text, and after most actions
// nearly all of them are as they were; writing, carrying and parsing them again cost the page
// most of a second per click.
//
// The service remembers the digests of the rows of its last few answers, each under a tag the
// answer carries; a page names the tag of the snapshot it holds, and rows whose digests equal
// rows of that answer are named by their position in it. A tag the service no longer knows (or
// none) gets every row: the rows in view (the first kFirstRows of the feed) in the answer, the
// others in pieces the page asks for next (SnapshotRows), so that the inbox shows before tens of
// megabytes of rows have been written, carried and parsed. Such a tag names rows once every
// piece has been written.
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
  // The feed's rows after those `rows` covers, which the page reads in pieces (SnapshotRows)
  // before it names `tag`; 0 when `rows` covers every row.
  uint64_t rest = 0;
  // snapshot.decisions holds only the rows written out.
  AppSnapshot snapshot;
  // The positions in the feed of the rows written out; not itself written.
  std::vector<uint32_t> written_rows;
  // When every row is written out: the ledger that keeps their digests under `tag`, made as
  // to_json writes the rows (the tag is known to the ledger before, and names no rows until
  // then). Not itself written.
  std::shared_ptr<SentRowsLedger> digests_to;

  // {"base","tag","rows","rest","snapshot"}, the snapshot as AppSnapshot::to_json writes it but
  // with only the rows written out; then the digests go to `digests_to`. Fails only when a
  // value's own writer fails, or the drain's reader is gone (AppSnapshot::to_json tells what a
  // drain changes).
  JsonResult<std::string> to_json(const JsonDrain* drain = nullptr) const;
};

template <>
struct WrittenFields<SnapshotUpdate> {
  static constexpr std::string_view name = "SnapshotUpdate";
  template <class T = SnapshotUpdate>
  static inline const auto list = std::tuple{
      written("base", &T::base), written("tag", &T::tag),           written("rows", &T::rows),
      written("rest", &T::rest), written("snapshot", &T::snapshot),
  };
};
extern template void table_shape<SnapshotUpdate>(JsonShapes&);

// A piece of the rows an answer left for later (SnapshotUpdate::rest): the rows of its feed from
// `from` on, at most kPieceRows of them.
struct SnapshotRows {
  // How many rows a first answer writes (those in view), and how many a piece does at most.
  static constexpr size_t kFirstRows = 400;
  static constexpr size_t kPieceRows = 5000;

  std::string tag;
  uint64_t from = 0;
  // The answer's feed; only the rows at `positions` are written.
  DecisionRowFeed rows;
  std::vector<uint32_t> positions;
  // The ledger that keeps the answer's digests, made as to_json writes the rows. Not written.
  std::shared_ptr<SentRowsLedger> digests_to;

  // {"tag","from","rows"}; then the rows' digests go to `digests_to`. Fails only when a row's
  // writer fails, or the drain's reader is gone (as AppSnapshot::to_json).
  JsonResult<std::string> to_json(const JsonDrain* drain = nullptr) const;
};

template <>
struct WrittenFields<SnapshotRows> {
  static constexpr std::string_view name = "SnapshotRows";
  template <class T = SnapshotRows>
  static inline const auto list = std::tuple{
      written("tag", &T::tag),
      written("from", &T::from),
      written("rows", &T::rows),
  };
};
extern template void table_shape<SnapshotRows>(JsonShapes&);

// The row digests of the last answers, each under its tag. Safe to use from several threads.
class SentRowsLedger {
 public:
  using RowDigest = DecisionRowFeed::RowDigest;
  // How many answers are remembered: enough for a page or two re-reading in turn.
  static constexpr size_t kKept = 6;

  SentRowsLedger();

  // Keeps the digests under a new tag (the oldest answer beyond kKept is forgotten) and gives
  // the tag: unguessable, and never one of an earlier run of the program.
  std::string remember(std::shared_ptr<const RowDigestList> digests);
  // A new tag as remember() gives it, whose digests come later (fill); until then it names no
  // rows.
  std::string reserve();
  // The digests of a tag reserve() gave; nothing when the tag is forgotten meanwhile.
  void fill(std::string_view tag, std::shared_ptr<const RowDigestList> digests);
  // A new tag for an answer that writes its feed's first rows and leaves the others for pieces:
  // the feed is kept for them, and the tag names rows once every row's digest came (fill_rows).
  std::string reserve_pieces(DecisionRowFeed feed);
  // The feed of a tag whose pieces are still to come; none for a tag this ledger does not hold or
  // whose rows all came.
  std::optional<DecisionRowFeed> feed_of(std::string_view tag) const;
  // The digests of the feed's rows from position `from` on, as a piece or the first answer wrote
  // them. Taken when the rows before `from` came already (a piece asked again is taken again);
  // once the last row's came, the tag names rows, and the feed's own slot has them too.
  void fill_rows(std::string_view tag, size_t from, std::vector<RowDigest> digests);
  // The digests kept under the tag; none for a tag this ledger does not hold.
  std::shared_ptr<const RowDigestList> find(std::string_view tag) const;

 private:
  // An answer whose rows come in pieces: its feed and the digests of its first `next` rows.
  struct Pieces {
    DecisionRowFeed feed;
    std::vector<RowDigest> digests;
    size_t next = 0;
  };
  struct Kept {
    std::string tag;
    std::shared_ptr<const RowDigestList> digests;
    std::shared_ptr<Pieces> pieces;
  };
  std::string next_tag_locked();

  mutable std::mutex mutex_;
  std::string prefix_;
  uint64_t next_ = 0;
  std::deque<Kept> kept_;
};

// The update of `snapshot` for a page holding the rows of `base` (none: a page holding none),
// and its new tag in `ledger`. Each row is named by a row of the base with its digest, when the
// base has one: a chunk of digests the base shares is named whole without looking at its rows;
// the rows of other chunks are walked beside the base's in order, so that rows the base holds in
// the same order cost one comparison each; a row that is not where the walk expects it is looked
// for a few rows further on, then in an index of the base made the first time that does not find
// enough. Without a base, every row's digest is made as to_json writes it (the feed's own, when
// it knows them already).
SnapshotUpdate make_snapshot_update(AppSnapshot snapshot,
                                    std::shared_ptr<const RowDigestList> base_digests,
                                    std::optional<std::string> base,
                                    const std::shared_ptr<SentRowsLedger>& ledger);

}  // namespace tandrel
