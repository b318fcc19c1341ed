// The order in which the page's lists show records newest first.
#pragma once

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <vector>

namespace tandrel {

// Indices of a list sorted newest first by a time, ties kept in list order.
template <class T, class Key>
std::vector<size_t> newest_first(const std::vector<T>& list, Key key) {
  std::vector<size_t> order(list.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return key(list[b]) < key(list[a]); });
  return order;
}

}  // namespace tandrel
