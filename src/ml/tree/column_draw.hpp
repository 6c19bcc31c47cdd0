// The columns one node of a randomised tree weighs: the forests' per-split column draw. Each
// node draws its own: k columns in random order (a partial Fisher-Yates shuffle of a running
// order, so every subset of k is equally likely), and further columns only while none of
// those could split the node, so that a node whose draw fell on constant columns is not left
// a leaf by chance. With k at or above the column count, every column in column order and no
// draw at all. Each tree owns one; not for sharing between threads.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "ml/core/sampling.hpp"

namespace verided::ml::tree {

class ColumnDraw {
 public:
  // p columns, k weighed per node (at least one).
  ColumnDraw(std::size_t p, std::size_t k) : order_(p), k_(k == 0 ? 1 : k) {
    for (std::size_t j = 0; j < p; ++j) order_[j] = j;
  }

  // Whether a node weighs fewer than all columns (and so draws from a generator).
  bool draws() const { return k_ < order_.size(); }

  // Calls try_column(j) for the node's columns in their drawn order; try_column says whether
  // column j could split the node.
  template <class TryColumn>
  void visit(core::ChaChaRng& rng, TryColumn try_column) {
    const std::size_t p = order_.size();
    const bool drawing = draws();
    bool usable = false;
    for (std::size_t i = 0; i < p && (i < k_ || !usable); ++i) {
      if (drawing) {
        const auto j = i + static_cast<std::size_t>(core::uniform_index(rng, p - i));
        std::swap(order_[i], order_[j]);
      }
      if (try_column(order_[i])) usable = true;
    }
  }

 private:
  std::vector<std::size_t> order_;
  std::size_t k_;
};

}  // namespace verided::ml::tree
