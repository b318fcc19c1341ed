/*
 * Checks RowDigestList, which keeps row digests in chunks that several lists can share, against
 * plain vectors put through the same changes. Each test alters a list with set() or spliced(),
 * makes the same change to a vector, and compares the two through expect_list_holds(), which also
 * checks the chunk layout. Sharing is judged by chunk address, so a chunk copied without need
 * shows up even when its contents are equal. Lists from before a change are checked again
 * afterwards, because a write into a shared chunk would damage them.
 */
#include "app/views/row_digest_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <vector>

namespace tandrel {
namespace {

using RowDigest = RowDigestList::RowDigest;

// The last byte is set so that even number 0 differs from the all-zero blank that spliced() leaves
// where a row came.
RowDigest row_digest_of(uint32_t n) {
  RowDigest d{};
  std::memcpy(d.data(), &n, sizeof n);
  d[15] = 1;
  return d;
}

std::vector<RowDigest> numbered_digests(size_t from, size_t count) {
  std::vector<RowDigest> out;
  for (size_t i = 0; i < count; ++i) out.push_back(row_digest_of(static_cast<uint32_t>(from + i)));
  return out;
}

// What spliced() must give, on a plain vector.
std::vector<RowDigest> spliced_on_vector(const std::vector<RowDigest>& rows,
                                         const std::vector<size_t>& gone,
                                         const std::vector<size_t>& came) {
  std::vector<RowDigest> out;
  size_t g = 0, k = 0;
  // Positions in both lists refer to the old rows and must be ascending. The loop runs one step
  // past the last row so that blanks can be appended. With rows a b c, gone {1} and came {1, 3},
  // it gives a, blank, c, blank; a position repeated in came gives one blank each time.
  for (size_t i = 0;; ++i) {
    for (; k < came.size() && came[k] == i; ++k) out.emplace_back();
    if (i == rows.size()) break;
    if (g < gone.size() && gone[g] == i) {
      ++g;
    } else {
      out.push_back(rows[i]);
    }
  }
  return out;
}

// The chunks of `list` that `other` holds as the same objects.
size_t chunks_shared(const RowDigestList& list, const RowDigestList& other) {
  std::set<const RowDigestList::Chunk*> theirs;
  for (size_t c = 0; c < other.chunk_count(); ++c) theirs.insert(&other.chunk(c));
  size_t n = 0;
  for (size_t c = 0; c < list.chunk_count(); ++c) n += theirs.contains(&list.chunk(c)) ? 1 : 0;
  return n;
}

// A failed ASSERT here leaves only this helper, so callers that must stop wrap it in
// ASSERT_NO_FATAL_FAILURE.
void expect_list_holds(const RowDigestList& list, const std::vector<RowDigest>& rows) {
  ASSERT_EQ(list.size(), rows.size());
  EXPECT_TRUE(list.to_vector() == rows);
  size_t at = 0;
  for (size_t c = 0; c < list.chunk_count(); ++c) {
    EXPECT_EQ(list.chunk_start(c), at);
    EXPECT_FALSE(list.chunk(c).empty());
    EXPECT_LE(list.chunk(c).size(), RowDigestList::kMostChunkRows);
    at += list.chunk(c).size();
  }
  EXPECT_EQ(at, rows.size());
  // For an empty list size() - 1 wraps to the largest size_t, and the bounds check below skips it.
  for (size_t i : {size_t{0}, rows.size() / 3, rows.size() / 2, rows.size() - 1}) {
    if (i < rows.size()) {
      EXPECT_EQ(list[i], rows[i]) << i;
    }
  }
}

// A row changed in a copy changes that copy alone, and the copy shares every other chunk with
// the list it was copied from: what a page's answer before keeps stays as it was written.
TEST(RowDigestList, SetChangesOnlyTheCopyAndItsOneChunk) {
  const std::vector<RowDigest> rows = numbered_digests(0, 5 * RowDigestList::kChunkRows + 17);
  const RowDigestList kept{std::span<const RowDigest>(rows)};
  RowDigestList copy = kept;
  const size_t at = 3 * RowDigestList::kChunkRows + 5;
  copy.set(at, row_digest_of(999'999));
  std::vector<RowDigest> changed = rows;
  changed[at] = row_digest_of(999'999);
  expect_list_holds(kept, rows);
  expect_list_holds(copy, changed);
  EXPECT_EQ(chunks_shared(copy, kept), kept.chunk_count() - 1);
  // A chunk no other list holds is changed in place.
  const RowDigestList::Chunk* own = &copy.chunk(3);
  copy.set(at + 1, row_digest_of(1));
  EXPECT_EQ(&copy.chunk(3), own);
}

TEST(RowDigestList, SplicedIsTheListLessTheRowsGoneWithBlanksWhereRowsCame) {
  constexpr size_t kC = RowDigestList::kChunkRows;
  struct Case {
    const char* what;
    size_t rows;
    std::vector<size_t> gone;
    std::vector<size_t> came;
    // How many chunks of the list before the spliced one still shares, at least.
    size_t shared_at_least;
  };
  // Sharing follows from which chunks a change touches. Moving the last row to the front touches
  // the first and last of three, leaving one shared. Position 3 * kC is one past the last row, so
  // it appends. The kC + 5 blanks before row 7 all fall into the first chunk, and the second stays
  // shared.
  const std::vector<Case> cases = {
      {"a row came first", 3 * kC, {}, {0}, 2},
      {"a row came last", 3 * kC, {}, {3 * kC}, 2},
      {"a row moved from the end to the front", 3 * kC, {3 * kC - 1}, {0}, 1},
      {"a row gone and one come at the same place", 3 * kC, {kC}, {kC}, 2},
      {"rows came at one place", 2 * kC, {}, {kC, kC, kC}, 1},
      {"a whole chunk gone",
       3 * kC,
       [] {
         // Rows kC to 2 * kC - 1 are exactly the middle chunk, so the chunks on either side can be
         // kept as they are.
         std::vector<size_t> all(kC);
         for (size_t i = 0; i < kC; ++i) all[i] = kC + i;
         return all;
       }(),
       {},
       2},
      {"a chunk grown past the most is split", 2 * kC, {}, std::vector<size_t>(kC + 5, 7), 1},
      {"rows came into an empty list", 0, {}, {0, 0, 0}, 0},
      {"every row gone",
       kC + 3,
       [] {
         std::vector<size_t> all(kC + 3);
         for (size_t i = 0; i < all.size(); ++i) all[i] = i;
         return all;
       }(),
       {},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<RowDigest> rows = numbered_digests(0, c.rows);
    const RowDigestList list{std::span<const RowDigest>(rows)};
    const RowDigestList out = list.spliced(c.gone, c.came);
    expect_list_holds(out, spliced_on_vector(rows, c.gone, c.came));
    EXPECT_GE(chunks_shared(out, list), c.shared_at_least);
    // The source list shares chunks with the result, so it is checked again for stray writes.
    expect_list_holds(list, rows);
  }
}

// Random splices and changes one after another, each list kept: every list keeps what it held,
// however many chunks the later ones share with it, split or made again.
TEST(RowDigestList, ListsKeptThroughRandomChangesHoldWhatTheyHeld) {
  // A fixed seed makes a failing step repeatable.
  std::mt19937 random(80'501);
  std::vector<RowDigest> rows = numbered_digests(0, 3 * RowDigestList::kChunkRows);
  RowDigestList list{std::span<const RowDigest>(rows)};
  std::vector<std::pair<RowDigestList, std::vector<RowDigest>>> kept;
  uint32_t next = 1'000'000;
  for (int step = 0; step < 300; ++step) {
    // Kind 0 sets one row, kind 1 splices in three rows, kind 2 two, and kind 3 draws up to 400
    // rows to remove. When no rows are left, kind 0 falls through to a splice, which fills the
    // list again.
    const int kind = std::uniform_int_distribution<int>(0, 3)(random);
    if (kind == 0 && !rows.empty()) {
      const size_t at = std::uniform_int_distribution<size_t>(0, rows.size() - 1)(random);
      list.set(at, row_digest_of(next));
      rows[at] = row_digest_of(next++);
    } else {
      std::set<size_t> gone;
      std::vector<size_t> came;
      const size_t many = kind == 3 ? 400 : 3;
      for (size_t i = 0; i < many && !rows.empty(); ++i) {
        gone.insert(std::uniform_int_distribution<size_t>(0, rows.size() - 1)(random));
      }
      for (size_t i = 0; i < (kind == 1 ? many : 2); ++i) {
        // The upper bound includes rows.size(), so rows can also come at the end. Repeats are
        // kept, and the sort below gives the ascending order the splice needs; gone is ordered by
        // its set.
        came.push_back(std::uniform_int_distribution<size_t>(0, rows.size())(random));
      }
      std::sort(came.begin(), came.end());
      const std::vector<size_t> gone_at(gone.begin(), gone.end());
      list = list.spliced(gone_at, came);
      rows = spliced_on_vector(rows, gone_at, came);
    }
    ASSERT_NO_FATAL_FAILURE(expect_list_holds(list, rows)) << "step " << step;
    if (step % 7 == 0) kept.emplace_back(list, rows);
  }
  // Run after all 300 steps, so that every kept list has been through the later changes to chunks
  // it may share.
  for (const auto& [k, held] : kept) ASSERT_NO_FATAL_FAILURE(expect_list_holds(k, held));
}

}  // namespace
}  // namespace tandrel
