#include "ml/svm/cache.hpp"

#include <algorithm>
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

const std::vector<double>* KernelCache::get(std::size_t i) {
  const auto found = rows_.find(i);
  if (found == rows_.end()) return nullptr;
  recency_.erase(std::remove(recency_.begin(), recency_.end(), i), recency_.end());
  recency_.push_back(i);
  return &found->second;
}

void KernelCache::put(std::size_t i, std::vector<double> row) {
  if (rows_.contains(i)) {
    recency_.erase(std::remove(recency_.begin(), recency_.end(), i), recency_.end());
  } else if (rows_.size() >= capacity_ && !recency_.empty()) {
    rows_.erase(recency_.front());
    recency_.pop_front();
  }
  rows_[i] = std::move(row);
  recency_.push_back(i);
}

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

void KernelCache::release() {
  rows_.clear();
  recency_.clear();
}

std::size_t solver_cache_capacity(std::size_t n_samples) {
  return std::min<std::size_t>(std::max<std::size_t>(n_samples, 2), 512);
}

}  // namespace verided::ml::svm
