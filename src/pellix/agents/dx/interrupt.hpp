// AgentInterrupt: a shareable stop signal for agents and the code that drives them. Every
// copy shares one state, so any holder can read whether it has fired, fire it, chain
// further interrupts to it or register a checkpoint on it.
//
// Firing sets the interrupted flag and, for the one firing that moves the interrupt from
// armed to fired, runs the registered callbacks in registration order and then fires the
// chained interrupts in chaining order. A chain that loops back ends at the second visit.
// `clear` re-arms the interrupt: both flags are unset, the registrations stay, and the
// next firing runs them again.
//
// The one kind of callback is the checkpoint: when the interrupt fires, its key-value
// pairs are written into an agent memory under "_checkpoint.{key}", after one governance
// check of the memory write when the interrupt has an interceptor (a refusal writes
// nothing). Each snapshot runs on a new thread with its own single-threaded runtime, and
// the firing thread waits for it, so firing blocks until every snapshot is written.
//
// Threads: interrupts are meant to be fired from ordinary threads. Firing from inside an
// asynchronous task works (the snapshot never runs on the firing thread's runtime), but
// the task's worker is blocked for as long as the snapshots take. A graceful shutdown
// fires from a detached timer thread of its own; `clear` does not cancel such a thread, so
// one started before a `clear` still fires the re-armed interrupt when it wakes.
//
// A snapshot whose thread cannot be started or whose runtime cannot be built is skipped
// with a warning, and the interrupt still fires; a graceful shutdown whose timer thread
// cannot be started fires at once. A memory that throws propagates as an exception out of
// the call that fired the interrupt; such a failure while the callbacks ran leaves the
// callbacks lock poisoned, after which firings skip the callbacks and registrations are
// refused.
//
// Chained interrupts are held strongly, except the link that would close a loop (an
// interrupt chained to itself, or to one that already reaches it through its chains): that
// one is held weakly, so a loop is freed once nothing outside it holds any of its members.
// Firing still goes round the loop while its members are held.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/value.hpp"
#include "pellix/executor/outbound_effect.hpp"
#include "pellix/memory/agent_memory.hpp"

namespace verided::pellix::agents::dx {

// The ordered pairs of one checkpoint.
using CheckpointData = std::vector<std::pair<std::string, core::Value>>;

inline constexpr std::string_view kCheckpointKeyPrefix = "_checkpoint.";
inline constexpr std::string_view kCallbacksLockPoisoned = "AgentInterrupt callbacks lock poisoned";
inline constexpr std::string_view kChainedLockPoisoned = "AgentInterrupt chained lock poisoned";

// A registration refused because its lock was poisoned; `message` is one of the two
// texts above.
struct InterruptLockPoisoned {
  std::string_view message;
  std::string_view to_string() const { return message; }
  friend bool operator==(const InterruptLockPoisoned&, const InterruptLockPoisoned&) = default;
};

// Writes one snapshot on a new thread (default stack size) with its own single-threaded
// runtime and waits for it: with an interceptor, one check of the memory write with the
// target "checkpoint" first (a refusal or a failing interceptor: a warning, nothing
// written); then each pair in order under "_checkpoint.{key}", a failed store warned
// about and the next pair still written. Reports nothing back; a snapshot that cannot run
// at all is skipped with a warning.
void run_checkpoint_snapshot(std::shared_ptr<memory::AgentMemory> memory, CheckpointData data,
                             executor::InterceptorHandle interceptor);

class AgentInterrupt {
 public:
  // Armed, no registrations, no interceptor.
  AgentInterrupt();
  // Armed, with the interceptor every checkpoint of this interrupt asks.
  explicit AgentInterrupt(executor::InterceptorHandle interceptor);

  bool is_interrupted() const;
  const executor::InterceptorHandle& interceptor() const;

  // Fires now, on the caller's thread.
  void request_interrupt() const;
  // Returns at once; a new detached thread sleeps for `delay` and then fires. Each call
  // starts its own thread, which keeps the shared state alive.
  void request_graceful_shutdown(std::chrono::nanoseconds delay) const;
  // Appends a shared copy of `other`; chaining after the firing does not fire `other`.
  Result<void, InterruptLockPoisoned> chain(const AgentInterrupt& other) const;
  // Registers a snapshot of `data` into `memory`, taken on every firing; on an interrupt
  // that has fired and not been cleared since, writes it at once instead, within this call.
  Result<void, InterruptLockPoisoned> checkpoint_on_interrupt(std::shared_ptr<memory::AgentMemory> memory,
                                                              CheckpointData data) const;
  // Re-arms: unsets both flags. Registrations and chained interrupts stay; chained
  // interrupts are not cleared.
  void clear() const;

  friend bool operator==(const AgentInterrupt& a, const AgentInterrupt& b) { return a.state_ == b.state_; }

 private:
  struct State;
  struct ChainLink;
  static void fire(const std::shared_ptr<State>& state);
  static bool strongly_reaches(const std::shared_ptr<State>& from, const State* to);

  std::shared_ptr<State> state_;
};

}  // namespace verided::pellix::agents::dx
