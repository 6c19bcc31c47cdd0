/*
 * Converts a run's time budget between seconds with nanoseconds, whole milliseconds and a chrono
 * duration, saturating where the target type is too small. It also checks a run's configuration
 * and joins system texts.
 */
#include "pellix/executor/taod_config.hpp"

#include <limits>

namespace verided::pellix::executor {

std::uint64_t RunBudget::millis() const {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t sub = nanos / 1'000'000;
  // Tests by division, because the product itself could wrap. A budget of 1 s and 500,000,000 ns
  // gives 1500.
  if (secs > (kMax - sub) / 1000) return kMax;
  return secs * 1000 + sub;
}

std::chrono::nanoseconds RunBudget::duration() const {
  using std::chrono::nanoseconds;
  constexpr auto kMax = std::numeric_limits<nanoseconds::rep>::max();
  const auto max_secs = static_cast<std::uint64_t>(kMax / 1'000'000'000);
  // Stops one whole second short of the maximum, leaving room for nanos, which must be below one
  // second.
  if (secs >= max_secs) return nanoseconds(kMax);
  return nanoseconds(static_cast<nanoseconds::rep>(secs) * 1'000'000'000 + nanos);
}

RunBudget RunBudget::from_duration(std::chrono::nanoseconds d) {
  // A negative count would turn into a huge budget in the unsigned cast below.
  if (d.count() <= 0) return {0, 0};
  const auto n = static_cast<std::uint64_t>(d.count());
  return {n / 1'000'000'000, static_cast<std::uint32_t>(n % 1'000'000'000)};
}

Result<void, llm::AgentError> TaodConfig::validate() const {
  if (max_iterations == 0) return unexpected(llm::AgentError::configuration("max_iterations must be at least 1"));
  if (model.empty()) return unexpected(llm::AgentError::configuration("model must not be empty; read from .env"));
  if (timeout.is_zero()) return unexpected(llm::AgentError::configuration("timeout must be greater than zero"));
  return {};
}

std::optional<std::string> joined_system_text(const std::optional<std::string>& first,
                                              const std::optional<std::string>& second) {
  // An empty text counts as absent, so no stray separator is added.
  const bool has_first = first && !first->empty();
  const bool has_second = second && !second->empty();
  if (has_first && has_second) return *first + "\n\n" + *second;
  if (has_first) return first;
  if (has_second) return second;
  return std::nullopt;
}

}  // namespace verided::pellix::executor
