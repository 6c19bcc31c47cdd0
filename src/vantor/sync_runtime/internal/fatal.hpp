// An internal fault of the blocking classes: a guard that no caller through the public
// classes can reach. It ends the process at once with its message; nothing is unwound.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace verided::vantor::sync_runtime::internal {

[[noreturn]] inline void fatal(std::string_view message) {
  std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

}  // namespace verided::vantor::sync_runtime::internal
