// The digests of a feed's rows in the feed's order, held in chunks that copies of the list
// share. A copy costs one pointer per chunk, a change copies only the chunk it falls in, and two
// lists tell the rows they hold alike by the chunks they share, without comparing those rows'
// digests: a re-read after one changed mail costs a chunk, not the number of mails.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace tandrel {

class RowDigestList {
 public:
  // What a row's written JSON is known by: the first 16 bytes of its SHA-256.
  using RowDigest = std::array<unsigned char, 16>;
  using Chunk = std::vector<RowDigest>;
  // How many rows a chunk is made with, and how many it may grow to before it is split.
  static constexpr size_t kChunkRows = 1024;
  static constexpr size_t kMostChunkRows = 2 * kChunkRows;

  RowDigestList() = default;
  // `size` blank digests.
  explicit RowDigestList(size_t size);
  explicit RowDigestList(std::span<const RowDigest> digests);

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const RowDigest& operator[](size_t i) const;
  // Puts the digest at position i (below size()); the chunk is copied first when another list
  // shares it.
  void set(size_t i, const RowDigest& digest);
  std::vector<RowDigest> to_vector() const;

  // This list without the rows at `gone` and with a blank digest put before the row at each
  // position of `came` (size() for the end), both ascending positions of this list; a row both
  // gone and came before keeps the came one first. Chunks without either stay shared.
  RowDigestList spliced(std::span<const size_t> gone, std::span<const size_t> came) const;

  // The chunks in order (none empty), each with the position of its first row.
  size_t chunk_count() const { return chunks_.size(); }
  const Chunk& chunk(size_t c) const { return *chunks_[c]; }
  size_t chunk_start(size_t c) const { return starts_[c]; }
  // The chunk that holds position i (below size()).
  size_t chunk_of(size_t i) const;

 private:
  void add_chunk(std::shared_ptr<Chunk> chunk);

  std::vector<std::shared_ptr<Chunk>> chunks_;
  std::vector<size_t> starts_;
  size_t size_ = 0;
};

}  // namespace tandrel
