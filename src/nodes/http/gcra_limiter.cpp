/*
 * Turns a rate into an emission interval and decides admission from one atomic time. The
 * constructor fixes the instant that now_ns counts from, try_admit_at moves the TAT forward, and
 * is_idle_at only reads it.
 */
#include "nodes/http/gcra_limiter.hpp"

#include <algorithm>
#include <cmath>

#include "core/saturating.hpp"

namespace verided::nodes::http_nodes {

namespace {

constexpr std::uint64_t kGcraSecondNs = 1'000'000'000;

}  // namespace

GcraParams GcraParams::from_rate(double requests_per_second, std::uint32_t burst_size) {
  // The cast saturates at both ends and reads NaN as 0.
  const auto per_second = core::saturating_cast<std::uint32_t>(std::ceil(requests_per_second));
  GcraParams params;
  // A rate of 2.5 rounds up to 3 and gives 333,333,333 ns; the test also keeps 0 out of the
  // division.
  params.interval_ns = per_second < 2 ? kGcraSecondNs : kGcraSecondNs / per_second;
  params.burst = burst_size == 0 ? 1 : burst_size;
  return params;
}

GcraLimiter::GcraLimiter(GcraParams params) : params_(params), reference_(std::chrono::steady_clock::now()) {
  // With a burst of 0, burst - 1 would wrap to 2^32 - 1 in tolerance_ns.
  if (params_.burst == 0) params_.burst = 1;
}

bool GcraLimiter::try_admit_at(std::uint64_t now_ns) {
  const std::uint64_t tolerance = params_.tolerance_ns();
  std::uint64_t tat = tat_.load(std::memory_order_acquire);
  for (;;) {
    // With T = 100 ms and burst 3, three checks at 1 s move the TAT to 1.3 s; a fourth is refused
    // before 1.1 s.
    const std::uint64_t earliest = tat > tolerance ? tat - tolerance : 0;
    if (tat != 0 && now_ns < earliest) return false;
    const std::uint64_t next = core::saturating_add(params_.interval_ns, std::max(tat, now_ns));
    // On contention `tat` is reloaded and the decision is taken again on the new value.
    if (tat_.compare_exchange_weak(tat, next, std::memory_order_acq_rel, std::memory_order_acquire)) return true;
  }
}

bool GcraLimiter::is_idle_at(std::uint64_t now_ns) const {
  const std::uint64_t tat = tat_.load(std::memory_order_acquire);
  return tat == 0 || tat <= now_ns;
}

std::uint64_t GcraLimiter::now_ns() const {
  const auto elapsed = std::chrono::steady_clock::now() - reference_;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count(), 0));
}

}  // namespace verided::nodes::http_nodes
