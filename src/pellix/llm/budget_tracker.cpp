/*
 * Keeps a ledger of reserved and committed amounts against a fixed allocation, changed without a
 * lock where the compiler offers a 16-byte compare-and-swap and under a mutex elsewhere. Reserving
 * and settling share one pattern: start from a cheap guess of the pair, compute the next pair, try
 * to swap it in, and start again from the pair that a failed swap hands back. After a successful
 * swap the new amounts go to the alert check, which lets a single thread run the callback.
 */
#include "pellix/llm/budget_tracker.hpp"

#include <utility>

#include "async/cpu_pause.hpp"
#include "core/saturating.hpp"

namespace verided::pellix::llm {

namespace {

#if defined(__GCC_HAVE_SYNC_COMPARE_AND_SWAP_16)
constexpr bool kWideCas = true;
using Wide = unsigned __int128;

Wide pack(BudgetTracker::Amounts a) { return (static_cast<Wide>(a.reserved) << 64) | a.committed; }
BudgetTracker::Amounts unpack(Wide w) {
  return {static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(w >> 64)};
}
#else
// An `if constexpr` outside a template still compiles its discarded branch, so code that names
// Wide needs the #if as well as this constant.
constexpr bool kWideCas = false;
#endif

// Backs off after a lost swap, longer each time, so that threads contending for the one
// word do not keep taking its cache line from each other.
class Backoff {
 public:
  void operator()() {
    // The pauses run 4, 8, 16 and so on up to 256, then stay there.
    for (unsigned i = 0; i < spins_; ++i) async::cpu_pause();
    if (spins_ < 256) spins_ *= 2;
  }

 private:
  unsigned spins_ = 4;
};

std::uint64_t ledger_remaining(std::uint64_t allocated, BudgetTracker::Amounts a) {
  return core::saturating_sub(core::saturating_sub(allocated, a.reserved), a.committed);
}

}  // namespace

BudgetTracker::Amounts BudgetTracker::load() const {
  if constexpr (kWideCas) {
#if defined(__GCC_HAVE_SYNC_COMPARE_AND_SWAP_16)
    // A compare-and-swap that changes nothing is the one 16-byte atomic read on x86-64.
    auto* word = reinterpret_cast<Wide*>(words_);
    // Where the pair is zero this swaps zero for zero, otherwise it only reports what it saw. It
    // counts as a write for the compiler, hence the mutable words_.
    return unpack(__sync_val_compare_and_swap(word, Wide(0), Wide(0)));
#endif
  }
  std::lock_guard lock(fallback_mu_);
  return {words_[0], words_[1]};
}

bool BudgetTracker::compare_exchange(Amounts& expected, Amounts desired) {
  if constexpr (kWideCas) {
#if defined(__GCC_HAVE_SYNC_COMPARE_AND_SWAP_16)
    auto* word = reinterpret_cast<Wide*>(words_);
    const Wide want = pack(expected);
    const Wide seen = __sync_val_compare_and_swap(word, want, pack(desired));
    if (seen == want) return true;
    // Handing back the pair seen lets the caller's loop retry without another load.
    expected = unpack(seen);
    return false;
#endif
  }
  std::lock_guard lock(fallback_mu_);
  if (words_[0] != expected.committed || words_[1] != expected.reserved) {
    expected = {words_[0], words_[1]};
    return false;
  }
  words_[0] = desired.committed;
  words_[1] = desired.reserved;
  return true;
}

BudgetTracker::Amounts BudgetTracker::guess() const {
  if constexpr (kWideCas) {
    // Relaxed order is enough because nothing is decided on this pair alone: a swap verifies it,
    // and a refusal reads it again.
    return {__atomic_load_n(&words_[0], __ATOMIC_RELAXED), __atomic_load_n(&words_[1], __ATOMIC_RELAXED)};
  }
  return load();
}

Result<void, BudgetExceeded> BudgetTracker::try_reserve(std::uint64_t amount) {
  Amounts current = guess();
  Backoff backoff;
  for (;;) {
    std::uint64_t reserved = 0;
    std::uint64_t used = 0;
    // With 100 allocated, 60 reserved and 30 committed, a request for 20 gives reserved 80 and
    // used 110, so it is refused with 10 remaining. Overflow counts as over the allocation.
    if (__builtin_add_overflow(current.reserved, amount, &reserved) ||
        __builtin_add_overflow(reserved, current.committed, &used) || used > allocated_) {
      // The guess may be torn: refuse only on a pair read in one step.
      const Amounts now = load();
      if (now != current) {
        current = now;
        continue;
      }
      return unexpected(BudgetExceeded{amount, allocated_, now.reserved, now.committed, ledger_remaining(allocated_, now)});
    }
    if (compare_exchange(current, {current.committed, reserved})) {
      evaluate_alert(reserved, current.committed);
      return {};
    }
    backoff();
  }
}

BudgetTracker::Amounts BudgetTracker::commit(std::uint64_t amount) { return settle(0, amount); }

BudgetTracker::Amounts BudgetTracker::settle(std::uint64_t reserved_amount, std::uint64_t actual) {
  Amounts current = guess();
  Amounts next;
  Backoff backoff;
  for (;;) {
    // From committed 30 and reserved 60, settle(20, 25) gives committed 55 and reserved 40. One
    // swap for both keeps a reader from seeing the release without the spending.
    next = {core::saturating_add(current.committed, actual), core::saturating_sub(current.reserved, reserved_amount)};
    if (compare_exchange(current, next)) break;
    backoff();
  }
  evaluate_alert(next.reserved, next.committed);
  return next;
}

std::uint64_t BudgetTracker::remaining() const { return ledger_remaining(allocated_, load()); }

BudgetSnapshot BudgetTracker::snapshot() const {
  const Amounts a = load();
  return {allocated_, a.reserved, a.committed};
}

bool BudgetTracker::set_threshold_alert(double ratio, std::function<void(const BudgetSnapshot&)> callback) {
  std::lock_guard lock(alert_mu_);
  if (alert_set_.load(std::memory_order_relaxed)) return false;
  alert_ratio_ = ratio;
  alert_ = std::move(callback);
  // The release store comes last and pairs with the acquire load in evaluate_alert, so a thread
  // that sees the flag also sees the ratio and the callback. Setting an alert does not check the
  // amounts already there; the next change does.
  alert_set_.store(true, std::memory_order_release);
  return true;
}

bool BudgetTracker::set_threshold_alert(double ratio, std::function<void()> callback) {
  return set_threshold_alert(ratio, [cb = std::move(callback)](const BudgetSnapshot&) { cb(); });
}

void BudgetTracker::evaluate_alert(std::uint64_t reserved, std::uint64_t committed) {
  // A zero allocation never alerts, which also keeps the division below from dividing by zero.
  if (!alert_set_.load(std::memory_order_acquire) || allocated_ == 0) return;
  if (fired_.load(std::memory_order_relaxed)) return;
  const double used = static_cast<double>(core::saturating_add(reserved, committed));
  if (used / static_cast<double>(allocated_) < alert_ratio_) return;
  // Several threads can get past the checks above together; the exchange returns false to just one
  // of them, and that one calls the callback.
  if (fired_.exchange(true, std::memory_order_acq_rel)) return;
  // Set once and never changed after: the callback is read without the lock.
  alert_(BudgetSnapshot{allocated_, reserved, committed});
}

}  // namespace verided::pellix::llm
