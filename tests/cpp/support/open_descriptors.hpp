// open_descriptor_count: how many file descriptors the process holds right now, read from
// /proc/self/fd. A test that repeats a call and finds the count where it was knows that the
// call closes what it opens on that way out.
#pragma once

#include <cstddef>
#include <filesystem>

namespace verided::test_support {

inline std::size_t open_descriptor_count() {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    static_cast<void>(entry);
    ++n;
  }
  return n;
}

}  // namespace verided::test_support
