// KernelCache: a bounded least-recently-used store of training kernel-matrix rows, owned by
// one solve. Hits and puts move an index to the most-recent end; a new index arriving at a
// full cache evicts the least recently used one first. Not shared between threads.
#pragma once

#include <cstddef>
#include <list>
#include <optional>
#include <unordered_map>
#include <vector>

#include "ml/svm/kernel.hpp"

namespace verided::ml::svm {

class KernelCache {
 public:
  // A capacity of 0 is a programming error and aborts.
  explicit KernelCache(std::size_t capacity);

  std::size_t capacity() const { return capacity_; }
  std::size_t size() const { return rows_.size(); }

  // The stored row of index i (a hit makes i the most recent), or none (nothing changes).
  const std::vector<double>* get(std::size_t i);
  void put(std::size_t i, std::vector<double> row);
  // Row i of the kernel matrix of x, from the cache or computed whole and stored.
  std::vector<double> kernel_row(MatrixView x, std::size_t i, const KernelFunction& kernel);
  // The solvers' form: row i in place, from the cache or filled from `rows` into the storage
  // of the row it evicts. The reference stays valid until i is evicted, which takes
  // `capacity` fetches of other rows, so a solver holding two rows needs a capacity of 2.
  const std::vector<double>& row(std::size_t i, const KernelRows& rows);
  void release();

 private:
  struct Entry {
    std::vector<double> row;
    std::list<std::size_t>::iterator place;  // in recency_
  };
  // Moves an index to the most recent end in constant time.
  void touch(Entry& entry);

  std::size_t capacity_;
  std::unordered_map<std::size_t, Entry> rows_;
  std::list<std::size_t> recency_;  // front: least recently used
};

// The rows a solver keeps: every row while they fit in 200 MiB (the reference library's
// default cache size), else as many as fit, and never fewer than min(max(n, 2), 512). A
// solve whose rows do not all fit recomputes the evicted ones, most of its time on large data.
std::size_t solver_cache_capacity(std::size_t n_samples);

}  // namespace verided::ml::svm
