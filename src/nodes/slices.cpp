#include "nodes/slices.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

namespace verided::nodes {

namespace {

constexpr std::size_t kMaxSlices = 8;

std::size_t usable_threads() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxSlices);
}

}  // namespace

std::vector<Slice> slices_of(std::size_t items, std::size_t per_slice) {
  const std::size_t count = std::clamp<std::size_t>(items / std::max<std::size_t>(per_slice, 1), 1, usable_threads());
  const std::size_t size = items / count;
  std::vector<Slice> slices(count);
  for (std::size_t i = 0; i < count; ++i) slices[i] = {i * size, i + 1 == count ? items : (i + 1) * size};
  return slices;
}

void run_slices(std::size_t count, const std::function<void(std::size_t)>& work) {
  std::vector<std::exception_ptr> failures(count);
  const auto guarded = [&](std::size_t i) {
    try {
      work(i);
    } catch (...) {
      failures[i] = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> helpers;
    helpers.reserve(count);
    for (std::size_t i = 1; i < count; ++i) {
      try {
        helpers.emplace_back(guarded, i);
      } catch (const std::system_error&) {
        guarded(i);  // no thread to be had: this one runs the slice itself
      }
    }
    guarded(0);
    // The helpers join as they go out of scope, before any result is read.
  }
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

}  // namespace verided::nodes
