// The budgets of asymmetric JWT signing: a per-node window of signatures per minute and a
// process-wide ceiling shared by every JWT node, both fixed 60-second windows on the
// monotonic clock. The ceiling starts at 600 per minute once the first node that may sign
// asymmetrically is built; nodes may lower it, never raise it, and it is never reset.
// Each counter is guarded by its own mutex, never both held at once; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "nodes/node_settings.hpp"
#include "workflow/node_error.hpp"

namespace verided::nodes::auth::sign_limits {

using Clock = std::chrono::steady_clock;

inline constexpr std::uint32_t kBuiltInCeiling = 600;

// A fixed window: a request 60 seconds or more after the start opens a new one.
struct Window {
  Clock::time_point start;
  std::uint32_t limit;
  std::uint32_t count = 0;

  // Counts one grant when the window has room.
  bool try_take(Clock::time_point now);
};

class AsymmetricSignLimiter {
 public:
  AsymmetricSignLimiter(std::uint32_t limit, Clock::time_point now) : window_{now, limit} {}
  bool try_take(Clock::time_point now);
  std::uint32_t limit() const { return window_.limit; }

 private:
  mutable std::mutex mu_;
  Window window_;
};

// Judges the three configuration keys as the declaration read them when the node was made: no
// limiter when asymmetric signing is off, else the node's limiter, having asserted its ceiling value.
Result<std::optional<std::uint32_t>, workflow::NodeError> read_instance_limit(const settings::Values& made);

// Installs the ceiling (600, or the value) on first use, or lowers it to the value.
Result<void, workflow::NodeError> assert_process_signing_ceiling(std::optional<std::uint32_t> value,
                                                                 Clock::time_point now = Clock::now());

// The permit for one asymmetric signature: the node's budget, then the process ceiling.
// A grant of the first is not returned when the second refuses.
Result<void, workflow::NodeError> acquire_asymmetric_sign_permit(AsymmetricSignLimiter* limiter,
                                                                 std::string_view algorithm,
                                                                 Clock::time_point now = Clock::now());

}  // namespace verided::nodes::auth::sign_limits
