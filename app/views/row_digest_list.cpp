/*
 * Holds row digests as a run of reference-counted chunks. New chunks go in through add_chunk,
 * which keeps them non-empty, at most kMostChunkRows long, and listed in starts_ by first
 * position; lookups rely on that order for a binary search. Changes never touch a shared chunk:
 * set() copies it first, and spliced() builds a new list that reuses the chunks it need not alter.
 */
#include "app/views/row_digest_list.h"

#include <algorithm>

namespace tandrel {

RowDigestList::RowDigestList(size_t size) {
  for (size_t at = 0; at < size; at += kChunkRows) {
    add_chunk(std::make_shared<Chunk>(std::min(kChunkRows, size - at)));
  }
}

RowDigestList::RowDigestList(std::span<const RowDigest> digests) {
  for (size_t at = 0; at < digests.size(); at += kChunkRows) {
    const auto piece = digests.subspan(at, std::min(kChunkRows, digests.size() - at));
    add_chunk(std::make_shared<Chunk>(piece.begin(), piece.end()));
  }
}

void RowDigestList::add_chunk(std::shared_ptr<Chunk> chunk) {
  // A chunk whose rows are all gone ends here; an entry for it would give two chunks the same
  // start.
  if (chunk->empty()) return;
  if (chunk->size() > kMostChunkRows) {
    // Each piece is at most kChunkRows long, so the call goes one level deep: 2500 rows become
    // 1024, 1024 and 452.
    for (size_t at = 0; at < chunk->size(); at += kChunkRows) {
      const auto from = chunk->begin() + static_cast<std::ptrdiff_t>(at);
      const auto to =
          chunk->begin() + static_cast<std::ptrdiff_t>(std::min(chunk->size(), at + kChunkRows));
      add_chunk(std::make_shared<Chunk>(from, to));
    }
    return;
  }
  starts_.push_back(size_);
  size_ += chunk->size();
  chunks_.push_back(std::move(chunk));
}

size_t RowDigestList::chunk_of(size_t i) const {
  // Finds the last start not above i: with starts 0 and 1024, position 1024 gives 2 - 1 = 1. An
  // empty list has no such start, hence the need for i below size().
  return static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), i) -
                             starts_.begin()) -
         1;
}

const RowDigestList::RowDigest& RowDigestList::operator[](size_t i) const {
  const size_t c = chunk_of(i);
  return (*chunks_[c])[i - starts_[c]];
}

void RowDigestList::set(size_t i, const RowDigest& digest) {
  const size_t c = chunk_of(i);
  // Only this list holds a chunk whose count of owners is one: none can take it meanwhile.
  if (chunks_[c].use_count() > 1) chunks_[c] = std::make_shared<Chunk>(*chunks_[c]);
  (*chunks_[c])[i - starts_[c]] = digest;
}

std::vector<RowDigestList::RowDigest> RowDigestList::to_vector() const {
  std::vector<RowDigest> out;
  out.reserve(size_);
  for (const auto& chunk : chunks_) out.insert(out.end(), chunk->begin(), chunk->end());
  return out;
}

RowDigestList RowDigestList::spliced(std::span<const size_t> gone,
                                     std::span<const size_t> came) const {
  RowDigestList out;
  out.chunks_.reserve(chunks_.size() + 1);
  out.starts_.reserve(chunks_.size() + 1);
  size_t g = 0, k = 0;
  for (size_t c = 0; c < chunks_.size(); ++c) {
    const Chunk& rows = *chunks_[c];
    const size_t start = starts_[c], end = start + rows.size();
    const bool last = c + 1 == chunks_.size();
    // A position equal to `end` is the next chunk's first row and is left to it; only the last
    // chunk takes it, as no other follows.
    size_t g_end = g, k_end = k;
    while (g_end < gone.size() && gone[g_end] < end) ++g_end;
    while (k_end < came.size() && (came[k_end] < end || (last && came[k_end] == end))) ++k_end;
    if (g_end == g && k_end == k) {
      // The chunk is shared as it is, but its start is counted anew: with three rows gone before
      // it, 1024 becomes 1021.
      out.starts_.push_back(out.size_);
      out.size_ += rows.size();
      out.chunks_.push_back(chunks_[c]);
      continue;
    }
    auto made = std::make_shared<Chunk>();
    made->reserve(rows.size() + (k_end - k));
    // Runs up to `end` itself, so that blanks asked for at the list's end are made before the loop
    // stops.
    for (size_t i = start;; ++i) {
      for (; k < k_end && came[k] == i; ++k) made->emplace_back();
      if (i == end) break;
      if (g < g_end && gone[g] == i) {
        ++g;
      } else {
        made->push_back(rows[i - start]);
      }
    }
    out.add_chunk(std::move(made));
  }
  if (chunks_.empty() && !came.empty()) out.add_chunk(std::make_shared<Chunk>(came.size()));
  // Many rows gone leave many small chunks; past twice the chunks the rows need they are made
  // again, which costs what one whole copy does.
  if (out.chunks_.size() > 4 + 2 * (out.size_ / kChunkRows)) {
    // For 10000 rows the limit is 4 + 2 * 9 = 22 chunks. A list made again shares no chunk with
    // this one.
    return RowDigestList(std::span<const RowDigest>(out.to_vector()));
  }
  return out;
}

}  // namespace tandrel
