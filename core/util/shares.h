// Work over a range of items cut into even shares that run side by side, for items that touch
// nothing but their own data (a record decoded from its own text, a row written into a buffer of
// its own): at tens of thousands of mails such a loop is most of a listing's or a snapshot's
// time on one core.
#pragma once

#include <algorithm>
#include <cstddef>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace tandrel {

// How many shares `count` items are cut into: one for each `per_share` items begun, at most
// `most` and at most the machine's cores, and at least one.
inline size_t share_count(size_t count, size_t per_share, size_t most) {
  const size_t cores = std::max<size_t>(std::thread::hardware_concurrency(), 1);
  const size_t wanted = std::max<size_t>((count + per_share - 1) / per_share, 1);
  return std::max<size_t>(std::min({cores, most, wanted}), 1);
}

// Runs work(share, from, to) for each of `shares` (at least one) even shares [from, to) of
// [0, count): share 0 on this thread, the others on threads of their own, and returns when every
// share is done. When no thread is to be had, the shares left run here. `work` must not throw.
template <class Work>
void in_shares(size_t count, size_t shares, const Work& work) {
  shares = std::max<size_t>(shares, 1);
  const size_t size = (count + shares - 1) / shares;
  auto run = [&](size_t share) {
    work(share, std::min(count, share * size), std::min(count, (share + 1) * size));
  };
  std::vector<std::jthread> helpers;
  size_t next = 1;
  try {
    helpers.reserve(shares - 1);
    for (; next < shares; ++next) helpers.emplace_back(run, next);
  } catch (const std::system_error&) {
    for (size_t share = next; share < shares; ++share) run(share);
  } catch (const std::bad_alloc&) {
    for (size_t share = next; share < shares; ++share) run(share);
  }
  run(0);
}

}  // namespace tandrel
