// GcraLimiter: a rate limiter after the generic cell rate algorithm. It admits one
// request per emission interval T on average and up to `burst` requests at once, keeping
// a single number: the theoretical arrival time (TAT) of the next request, in nanoseconds
// since the limiter's reference instant (its construction), 0 while nothing has been
// admitted.
//
// Thread safety: every member may be called from any number of threads at once. The
// admission check is one compare-and-swap loop on an atomic; it never locks and never
// allocates.
#pragma once

#include <atomic>
#include <chrono>
#include <compare>
#include <cstdint>

namespace verided::nodes::http_nodes {

// The two numbers a limiter is made from.
struct GcraParams {
  std::uint64_t interval_ns = 0;  // the emission interval T
  std::uint32_t burst = 1;        // requests admitted at once; at least 1

  // How far ahead of now the TAT may run while a request is still admitted:
  // T x (burst - 1).
  std::uint64_t tolerance_ns() const { return interval_ns * (burst - 1); }

  // n = ceil(rate) clamped to 0..2^32-1 (NaN gives 0); T = 1 s when n < 2, else
  // 1 s / n (whole nanoseconds); a burst of 0 counts as 1.
  static GcraParams from_rate(double requests_per_second, std::uint32_t burst_size);

  friend auto operator<=>(const GcraParams&, const GcraParams&) = default;
};

class GcraLimiter {
 public:
  explicit GcraLimiter(GcraParams params);

  const GcraParams& params() const { return params_; }

  // The admission check at `now_ns` (nanoseconds since the reference instant): refused
  // when a request has been admitted before and now < TAT - tolerance (saturating at 0);
  // otherwise admitted, and the TAT becomes T + max(TAT, now).
  bool try_admit_at(std::uint64_t now_ns);
  // The same at the present instant.
  bool try_admit() { return try_admit_at(now_ns()); }

  // Whether a check at `now_ns` would find the limiter as if new: nothing admitted yet, or
  // the TAT not after now. Such a limiter can be dropped and made afresh without changing
  // any later decision.
  bool is_idle_at(std::uint64_t now_ns) const;
  bool is_idle() const { return is_idle_at(now_ns()); }

  // Nanoseconds from the reference instant to now.
  std::uint64_t now_ns() const;

 private:
  GcraParams params_;
  std::chrono::steady_clock::time_point reference_;
  std::atomic<std::uint64_t> tat_{0};
};

}  // namespace verided::nodes::http_nodes
