// Work over a long list split into consecutive slices, run at once on short-lived helper
// threads and the calling thread. For bodies whose per-element work is independent of the
// other elements: each slice gathers its own partial result, and the caller joins them in
// slice order, so the outcome is the one a single walk in list order gives. A list too
// short to repay a thread is one slice, walked on the calling thread alone. Any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace verided::nodes {

// Elements [begin, end) of the list.
struct Slice {
  std::size_t begin = 0;
  std::size_t end = 0;

  std::size_t size() const { return end - begin; }
};

// The list of `items` elements cut into consecutive slices of at least `per_slice` elements
// (the last one takes the rest), at most one per hardware thread and never more than eight;
// always at least one slice, which is empty for an empty list.
std::vector<Slice> slices_of(std::size_t items, std::size_t per_slice);

// Calls `work(i)` for every slice index below `count`: slice 0 on the calling thread, the
// others on helper threads (or on the calling thread too when no thread can be had). Returns
// once every call has; an exception from a call is rethrown then, the lowest slice's first.
void run_slices(std::size_t count, const std::function<void(std::size_t)>& work);

}  // namespace verided::nodes
