/*
 * Stores kernel rows in a hash map beside a list of the same indices ordered by use. Each map
 * entry keeps its own list position, so a hit can be moved to the recent end without a search.
 * Both containers must change together: an index in one but not the other breaks eviction.
 */
#include "ml/svm/cache.hpp"

#include <algorithm>
#include <iterator>
#include <cstdio>
#include <cstdlib>

namespace verided::ml::svm {

KernelCache::KernelCache(std::size_t capacity) : capacity_(capacity) {
  if (capacity == 0) {
    std::fputs("KernelCache capacity must be > 0\n", stderr);
    std::abort();
  }
  rows_.reserve(capacity);
}

// Splicing relinks the node without copying it, so entry.place stays valid.
void KernelCache::touch(Entry& entry) { recency_.splice(recency_.end(), recency_, entry.place); }

const std::vector<double>* KernelCache::get(std::size_t i) {
  const auto found = rows_.find(i);
  if (found == rows_.end()) return nullptr;
  touch(found->second);
  return &found->second.row;
}

void KernelCache::put(std::size_t i, std::vector<double> row) {
  if (const auto found = rows_.find(i); found != rows_.end()) {
    found->second.row = std::move(row);
    touch(found->second);
    return;
  }
  if (rows_.size() >= capacity_ && !recency_.empty()) {
    // The map entry goes first because its key is read from the list node that the next line
    // destroys.
    rows_.erase(recency_.front());
    recency_.pop_front();
  }
  recency_.push_back(i);
  rows_.emplace(i, Entry{std::move(row), std::prev(recency_.end())});
}

// A hit is returned without looking at x or kernel, so one cache must serve a single matrix and
// kernel until release().
std::vector<double> KernelCache::kernel_row(MatrixView x, std::size_t i,
                                            const KernelFunction& kernel) {
  if (const auto* hit = get(i)) return *hit;
  if (i >= x.rows) {
    std::fputs("kernel row index beyond the training matrix\n", stderr);
    std::abort();
  }
  std::vector<double> row(x.rows);
  const VectorView xi = x.row(i);
  for (std::size_t j = 0; j < x.rows; ++j) row[j] = kernel(xi, x.row(j));
  put(i, row);
  return row;
}

const std::vector<double>& KernelCache::row(std::size_t i, const KernelRows& rows) {
  if (const auto* hit = get(i)) return *hit;
  std::vector<double> storage;
  if (rows_.size() >= capacity_ && !recency_.empty()) {
    storage = std::move(rows_.extract(recency_.front()).mapped().row);
    recency_.pop_front();
  }
  storage.resize(rows.size());
  rows.fill(i, storage);
  recency_.push_back(i);
  // Map elements stay where they are on a rehash, so the returned reference outlasts later
  // insertions.
  return rows_.emplace(i, Entry{std::move(storage), std::prev(recency_.end())}).first->second.row;
}

void KernelCache::release() {
  rows_.clear();
  recency_.clear();
}

// Up to 5120 samples all rows fit; 10,000 samples keep 2621 rows, and 100,000 would keep 262 but
// are raised to 512, beyond the budget.
std::size_t solver_cache_capacity(std::size_t n_samples) {
  constexpr std::size_t kBudgetBytes = std::size_t{200} << 20;
  const std::size_t n = std::max<std::size_t>(n_samples, 2);
  const std::size_t within_budget = std::max<std::size_t>(kBudgetBytes / (sizeof(double) * n), 512);
  return std::min(n, within_budget);
}

}  // namespace verided::ml::svm
