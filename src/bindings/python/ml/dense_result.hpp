// Dense results the classes build themselves (a sparse library matrix spread out, a wide
// expansion): their size is counted with overflow checks before anything is allocated, and
// a result that could never be held is a MemoryError rather than an end of the process.
#pragma once

#include <Python.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/ndarray.hpp"
#include "bindings/python/ml/ml_errors.hpp"
#include "ml/core/dataset.hpp"

namespace verided::py::ml {

inline ErrorValue dense_memory_error(std::size_t rows, std::size_t cols) {
  return ErrorValue{{&PyExc_MemoryError},
                    fmt::format("cannot hold a dense result of {} rows by {} columns of float64", rows, cols)};
}

// The machine's physical memory in bytes; a dense result larger than this cannot be held.
inline std::uint64_t physical_memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return std::numeric_limits<std::uint64_t>::max();
  const auto p = static_cast<std::uint64_t>(pages), s = static_cast<std::uint64_t>(page_size);
  if (p > std::numeric_limits<std::uint64_t>::max() / s) return std::numeric_limits<std::uint64_t>::max();
  return p * s;
}

// What the address-space limit (RLIMIT_AS, as `ulimit -v` or resource.setrlimit sets it)
// leaves for new mappings: the limit less the address space in use (VmSize), or no bound.
inline std::uint64_t address_space_left_bytes() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return std::numeric_limits<std::uint64_t>::max();
  unsigned long long used_kb = 0;
  if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status) != nullptr)
      found = std::sscanf(line, "VmSize: %llu kB", &used_kb) == 1;
    std::fclose(status);
  }
  const std::uint64_t used = static_cast<std::uint64_t>(used_kb) * 1024;
  const auto cap = static_cast<std::uint64_t>(limit.rlim_cur);
  return used >= cap ? 0 : cap - used;
}

// MemoryError when rows × cols float64 values overflow the address space or exceed the
// machine's memory or what the address-space limit leaves; nothing is allocated here.
inline PyResult<void> check_dense_size(std::size_t rows, std::size_t cols) {
  constexpr std::size_t kLimit = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max());
  if (cols != 0 && rows > kLimit / sizeof(double) / cols) return std::unexpected(dense_memory_error(rows, cols));
  const std::uint64_t bytes = static_cast<std::uint64_t>(rows) * cols * sizeof(double);
  if (bytes > std::min(physical_memory_bytes(), address_space_left_bytes()))
    return std::unexpected(dense_memory_error(rows, cols));
  return {};
}

// The memory the kernel reports as available for new allocations without swapping
// (MemAvailable), or the physical memory when that cannot be read; never more than the
// address-space limit leaves.
inline std::uint64_t available_memory_bytes() {
  std::uint64_t available = physical_memory_bytes();
  if (std::FILE* info = std::fopen("/proc/meminfo", "r")) {
    char line[256];
    unsigned long long kilobytes = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, info) != nullptr)
      found = std::sscanf(line, "MemAvailable: %llu kB", &kilobytes) == 1;
    std::fclose(info);
    if (found) available = static_cast<std::uint64_t>(kilobytes) * 1024;
  }
  return std::min(available, address_space_left_bytes());
}

// MemoryError before a fit that holds an n x n matrix of float64 (every pairwise distance)
// larger than the memory available: "<Name> on <n> samples needs a <n> x <n> distance
// matrix (<GB> GB), more than the <GB> GB of memory available".
inline PyResult<void> check_square_size(std::size_t n, std::string_view class_name) {
  const std::uint64_t available = available_memory_bytes();
  const bool fits = n == 0 || (n <= available / sizeof(double) / n && check_dense_size(n, n));
  if (fits) return {};
  const double gigabytes = static_cast<double>(n) * static_cast<double>(n) * sizeof(double) / 1e9;
  return std::unexpected(ErrorValue{
      {&PyExc_MemoryError},
      fmt::format("{} on {} samples needs a {} x {} distance matrix ({:.1f} GB), more than the {:.1f} GB of memory "
                  "available",
                  class_name, n, n, n, gigabytes, static_cast<double>(available) / 1e9)});
}

// A row-compressed library matrix as a dense row-major result; entries not stored are 0.0.
inline PyResult<F64Matrix> dense_of_sparse(const ::verided::ml::core::SparseMatrix& sparse) {
  if (auto fits = check_dense_size(sparse.rows, sparse.cols); !fits) return std::unexpected(fits.error());
  F64Matrix out;
  try {
    out = F64Matrix{std::vector<double>(sparse.rows * sparse.cols, 0.0), sparse.rows, sparse.cols};
  } catch (const std::bad_alloc&) {
    return std::unexpected(dense_memory_error(sparse.rows, sparse.cols));
  }
  for (std::size_t row = 0; row < sparse.rows; ++row)
    for (std::size_t k = sparse.indptr[row]; k < sparse.indptr[row + 1]; ++k)
      out.values[row * sparse.cols + sparse.indices[k]] = sparse.data[k];
  return out;
}

// A library result's row-compressed matrix dense, or its failure as the RuntimeError of its
// message.
inline PyResult<F64Matrix> dense_or_error(
    Result<::verided::ml::core::SparseMatrix, ::verided::ml::core::MlError> matrix) {
  if (!matrix) return std::unexpected(ml_error_to_pyerr(matrix.error()));
  return dense_of_sparse(*matrix);
}

// `fit_transform` of an own-state class whose library call returns the fitted value and a
// row-compressed matrix: the matrix spread out first, then the value stored, so a result
// that cannot be held leaves the object as it was.
template <class Object, class Input>
PyResult<F64Matrix> fit_transform_dense(const Object& self, const Input& input) {
  auto learned = self.config.fit_transform(input);
  if (!learned) return std::unexpected(ml_error_to_pyerr(learned.error()));
  auto matrix = dense_of_sparse(learned->second);
  if (!matrix) return std::unexpected(matrix.error());
  if (auto stored = self.fitted.store(std::move(learned->first)); !stored) return std::unexpected(stored.error());
  return matrix;
}

}  // namespace verided::py::ml
