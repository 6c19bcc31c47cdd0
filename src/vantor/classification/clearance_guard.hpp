// CallerClearanceGuard: the native state of a scoped caller clearance (the Python guard
// that `with_caller_clearance` returns). Each enter writes the guard's level into the
// calling thread's unverified clearance slot and records what the slot held and which
// thread entered; each restore undoes the newest enter. The value the caller's context
// was given at an enter (a Python context variable, outside this component) is handed in
// as an `InstalledClearance`: its liveness flag is cleared by every restore, on any
// thread, while its token is reset, and the slot written back, only on the entering
// thread. A restore on another thread leaves every slot alone and logs a warning.
//
// Thread safety: one guard is used by one call at a time (its owner serialises them); a
// restore may run on any thread. The liveness flag is the only state shared across threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "async/runtime.hpp"
#include "vantor/error.hpp"

namespace verided::vantor::classification {

// A process-unique identity of the calling thread, never reused for another thread.
std::uint64_t current_thread_identity();

// Whether a value installed in a caller's context still resolves; shared between the value
// and the guard entry that installed it.
using LivenessFlag = std::shared_ptr<std::atomic<bool>>;

// The undo handle of one value installed in a caller's context.
class ContextToken {
 public:
  virtual ~ContextToken() = default;
  // Undoes the installation in the context that made it. Called at most once, on the
  // entering thread; failures are the token's own to discard.
  virtual void reset() = 0;
};

struct InstalledClearance {
  std::unique_ptr<ContextToken> token;
  LivenessFlag alive;
};

class CallerClearanceGuard {
 public:
  explicit CallerClearanceGuard(DataClassification clearance) : clearance_(clearance) {}
  // Restores what is left (see `drop`).
  ~CallerClearanceGuard();
  CallerClearanceGuard(const CallerClearanceGuard&) = delete;
  CallerClearanceGuard& operator=(const CallerClearanceGuard&) = delete;

  DataClassification clearance() const { return clearance_; }
  std::size_t depth() const { return entries_.size(); }

  // Writes the guard's level into the calling thread's unverified slot and pushes an entry
  // with the slot's previous value and this thread's identity; `installed`, when the
  // context took the value, is pushed beside it.
  void enter(std::optional<InstalledClearance> installed);

  // Undoes the newest entry. Its installed value (if any) is marked dead first. On the
  // entering thread the token is reset and the slot gets its previous value back: true.
  // On another thread nothing else is touched and a warning is logged: false. False, with
  // no effect, when there is no entry.
  bool restore_one();

  // Restores entries, newest first, while they belong to the calling thread, then lets go
  // of whatever is left.
  void drop();

 private:
  struct Entry {
    async::CallerClearance previous;
    std::uint64_t thread;
  };

  DataClassification clearance_;
  std::vector<Entry> entries_;
  std::vector<InstalledClearance> installed_;
};

}  // namespace verided::vantor::classification
