// Interrupts in a process that cannot start another thread: the firing still happens (the
// checkpoint is skipped) and a graceful shutdown without its timer thread fires at once.
// The address-space limit that starves thread creation is set in a child process.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "pellix/agents/dx/interrupt.hpp"
#include "pellix/agents/dx/unified_memory.hpp"

namespace verided::pellix::agents::dx {
namespace {

// The process's mapped size now, from /proc/self/status (kB).
std::size_t mapped_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoul(line.substr(7)) * 1024;
  }
  return 0;
}

// Leaves room for small allocations but not for the stack of a new thread.
bool starve_thread_creation() {
  const std::size_t limit = mapped_bytes() + (1u << 20);
  const rlimit bound{limit, limit};
  if (::setrlimit(RLIMIT_AS, &bound) != 0) return false;
  try {
    std::thread([] {}).join();
    return false;  // threads can still start: the check proves nothing here
  } catch (const std::system_error&) {
    return true;
  }
}

// The child's body: 0 when every interrupt fired, 1 when one did not, 2 and 3 when the
// set-up could not be made.
[[noreturn]] void fire_without_threads() {
  AgentInterrupt interrupt;
  AgentInterrupt chained;
  AgentInterrupt timed;
  auto memory = std::make_shared<UnifiedMemory>(UnifiedMemory::session());
  if (!interrupt.checkpoint_on_interrupt(memory, {{"k", core::Value(1)}})) std::_Exit(2);
  if (!interrupt.chain(chained)) std::_Exit(2);
  if (!starve_thread_creation()) std::_Exit(3);
  interrupt.request_interrupt();
  timed.request_graceful_shutdown(std::chrono::hours(1));
  const bool fired = interrupt.is_interrupted() && chained.is_interrupted() && timed.is_interrupted();
  std::_Exit(fired ? 0 : 1);
}

TEST(AgentInterruptWithoutThreads, StillFiresAndNeverAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(fire_without_threads(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace verided::pellix::agents::dx
