// Where the stdio MCP fake (mcp_stdio_fake.py) lives, and the environment that lets the
// allow-listed `python3` find it as a module: endpoints cannot carry a path, since a stdio
// endpoint splits its command text at every "/".
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include <sys/types.h>

namespace verided::testing {

// Puts this folder on PYTHONPATH for children started from now on.
inline void expose_mcp_stdio_fake() { ::setenv("PYTHONPATH", MCP_FAKE_DIR, 1); }

// The endpoint of the fake in the given mode.
inline std::string mcp_stdio_fake_endpoint(const std::string& mode) {
  return "stdio://python3/-m/mcp_stdio_fake/" + mode;
}

// Waits until no process has the id any more (killed and reaped), at most `limit`.
inline bool process_gone(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::kill(pid, 0) == -1 && errno == ESRCH) return true;
    std::this_thread::yield();
  }
  return false;
}

}  // namespace verided::testing
