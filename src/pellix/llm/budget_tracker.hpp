// BudgetTracker: a pre-allocated budget in microdollars from which work reserves amounts
// before an LLM call and to which usage is committed afterwards. The committed and the
// reserved amounts sit in one 128-bit word and change together in one compare-and-swap, so
// no reader ever sees half of a change; nothing here takes a lock on that path. A one-shot
// threshold alert fires on the first change that brings reserved + committed to its share
// of the allocation.
//
// Reservations keep reserved + committed within the allocation; commits do not check it
// (spending past the allocation is recorded, not refused).
//
// Thread safety: every member may be called from any thread at once. The alert's callback
// runs on the thread whose change crossed the threshold, outside any lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "core/result.hpp"
#include "pellix/llm/service_errors.hpp"

namespace verided::pellix::llm {

struct BudgetSnapshot {
  std::uint64_t allocated = 0;
  std::uint64_t reserved = 0;
  std::uint64_t committed = 0;
  friend bool operator==(const BudgetSnapshot&, const BudgetSnapshot&) = default;
};

class BudgetTracker {
 public:
  struct Amounts {
    std::uint64_t committed = 0;
    std::uint64_t reserved = 0;
    friend bool operator==(const Amounts&, const Amounts&) = default;
  };

  explicit BudgetTracker(std::uint64_t allocated) : allocated_(allocated) {}
  BudgetTracker(const BudgetTracker&) = delete;
  BudgetTracker& operator=(const BudgetTracker&) = delete;

  // Both amounts, read in one step.
  Amounts load() const;
  // Replaces the pair when it still holds `expected`; otherwise loads the current pair into
  // `expected` and fails.
  bool compare_exchange(Amounts& expected, Amounts desired);
  std::uint64_t allocated() const { return allocated_; }

  // Adds `amount` to reserved unless reserved + committed would pass the allocation (or
  // overflow); then runs the alert check. A refusal reports the amounts as loaded after it.
  Result<void, BudgetExceeded> try_reserve(std::uint64_t amount);
  // Adds `amount` to committed (saturating), reserved unchanged, and runs the alert check;
  // the pair after the change.
  Amounts commit(std::uint64_t amount);
  // Releases `reserved_amount` of the reservations (stopping at 0) and commits `actual`,
  // in one change; then the alert check. The pair after the change.
  Amounts settle(std::uint64_t reserved_amount, std::uint64_t actual);
  // allocated - reserved - committed, each step stopping at 0.
  std::uint64_t remaining() const;
  BudgetSnapshot snapshot() const;

  // The alert, settable once: false (and nothing changes) when one is set already. The
  // callback gets the snapshot of the change that crossed `ratio` (in (0, 1]).
  bool set_threshold_alert(double ratio, std::function<void(const BudgetSnapshot&)> callback);
  bool set_threshold_alert(double ratio, std::function<void()> callback);
  // Fires the alert, once, when (reserved + committed) / allocated >= its ratio.
  void evaluate_alert(std::uint64_t reserved, std::uint64_t committed);

 private:
  // A first guess of the pair for a compare-and-swap loop: each word read atomically but
  // not the two together (the swap checks the guess, and a failed one returns the truth).
  Amounts guess() const;

  // committed in the low word, reserved in the high one; 16-byte aligned for cmpxchg16b.
  alignas(16) mutable std::uint64_t words_[2] = {0, 0};
  mutable std::mutex fallback_mu_;  // only where no 128-bit compare-and-swap exists
  std::uint64_t allocated_;
  std::mutex alert_mu_;
  std::atomic<bool> alert_set_{false};
  std::atomic<bool> fired_{false};
  double alert_ratio_ = 0;  // written once, before alert_set_
  std::function<void(const BudgetSnapshot&)> alert_;
};

}  // namespace verided::pellix::llm
