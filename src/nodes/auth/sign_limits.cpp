#include "nodes/auth/internal/sign_limits.hpp"

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "observability/diag.hpp"

namespace verided::nodes::auth::sign_limits {

namespace {

using workflow::NodeError;

constexpr std::string_view kProcessKey = "max_process_asymmetric_signs_per_minute";
constexpr std::string_view kInstanceKey = "max_asymmetric_signs_per_minute";

struct ProcessCeiling {
  Window window;
  bool explicit_value = false;
};

std::mutex& ceiling_mutex() {
  static std::mutex mu;
  return mu;
}

// Guarded by ceiling_mutex(); absent until the first enabled node is built.
std::optional<ProcessCeiling>& ceiling() {
  static std::optional<ProcessCeiling> record;
  return record;
}

NodeError process_range_error(std::string got) {
  return NodeError::invalid_input(std::string(kProcessKey),
                                  "an integer in 1..=600; the process-wide ceiling may be tightened below the built-in "
                                  "600/minute but never raised above it",
                                  std::move(got));
}

}  // namespace

bool Window::try_take(Clock::time_point now) {
  if (now - start >= std::chrono::seconds(60)) {
    start = now;
    count = 0;
  }
  if (count >= limit) return false;
  ++count;
  return true;
}

bool AsymmetricSignLimiter::try_take(Clock::time_point now) {
  std::lock_guard lock(mu_);
  return window_.try_take(now);
}

Result<std::optional<std::uint32_t>, NodeError> read_instance_limit(const settings::Values& made) {
  // The declaration has refused a flag or a count of another kind ("true", 1.5), so none is
  // read here as "disabled" or as absent.
  const bool process_given = made.has(kProcessKey);
  if (!made.flag("allow_asymmetric_signing")) {
    if (process_given)
      return std::unexpected(NodeError::invalid_input(
          std::string(kProcessKey),
          "absent, or `allow_asymmetric_signing` = true; a process-wide ceiling on a node that cannot sign "
          "asymmetrically would have no effect",
          "set while asymmetric signing is disabled"));
    return std::optional<std::uint32_t>{};
  }
  if (!made.has(kInstanceKey))
    return std::unexpected(NodeError::invalid_input(std::string(kInstanceKey),
                                                    "an integer >= 1; required whenever `allow_asymmetric_signing` is true",
                                                    "absent or non-integer"));
  const std::int64_t limit = made.integer(kInstanceKey);
  if (limit < 1 || limit > 4294967295LL)
    return std::unexpected(
        NodeError::invalid_input(std::string(kInstanceKey), "an integer in 1..=4294967295", fmt::format("{}", limit)));
  std::optional<std::uint32_t> asserted;
  if (process_given) {
    const std::int64_t value = made.integer(kProcessKey);
    if (value < 1 || value > kBuiltInCeiling) return std::unexpected(process_range_error(fmt::format("{}", value)));
    asserted = static_cast<std::uint32_t>(value);
  }
  if (auto ok = assert_process_signing_ceiling(asserted); !ok) return std::unexpected(std::move(ok.error()));
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(limit));
}

Result<void, NodeError> assert_process_signing_ceiling(std::optional<std::uint32_t> value, Clock::time_point now) {
  std::lock_guard lock(ceiling_mutex());
  std::optional<ProcessCeiling>& record = ceiling();
  if (!record) {
    record = ProcessCeiling{Window{now, value.value_or(kBuiltInCeiling)}, value.has_value()};
    return {};
  }
  if (!value) return {};
  if (record->explicit_value && *value > record->window.limit)
    return std::unexpected(NodeError::invalid_input(
        std::string(kProcessKey),
        fmt::format("a value <= the ceiling another node in this process already asserted ({}); the process-wide "
                    "ceiling can be tightened but never raised",
                    record->window.limit),
        fmt::format("{}", *value)));
  record->window.limit = *value;
  record->explicit_value = true;
  return {};
}

Result<void, NodeError> acquire_asymmetric_sign_permit(AsymmetricSignLimiter* limiter, std::string_view algorithm,
                                                       Clock::time_point now) {
  if (limiter == nullptr)
    return std::unexpected(NodeError::invalid_input(
        "algorithm",
        "an HMAC algorithm (HS256/HS384/HS512); asymmetric signing requires node config `allow_asymmetric_signing` = "
        "true with `max_asymmetric_signs_per_minute` set",
        fmt::format("{} with asymmetric signing not enabled", algorithm)));
  if (!limiter->try_take(now))
    return std::unexpected(NodeError::resource_limit(
        "JWTAuthNode asymmetric signing (per-node-instance bound)",
        fmt::format("{} signatures/minute for this node instance (`max_asymmetric_signs_per_minute`)", limiter->limit())));
  std::lock_guard lock(ceiling_mutex());
  std::optional<ProcessCeiling>& record = ceiling();
  if (!record) {
    observability::emit(observability::Level::Error, "verided_nodes::auth::jwt_auth",
                        "JWTAuthNode process-wide signing ceiling is unavailable (poisoned lock or no ceiling "
                        "installed); refusing all asymmetric signing for the lifetime of this process. This is NOT a "
                        "configured limit — restart the process.");
    return std::unexpected(NodeError::resource_limit(
        "JWTAuthNode asymmetric signing (process-wide ceiling unavailable)",
        "unavailable — the ceiling could not be consulted, so signing refuses; this is not a configured limit and "
        "requires a process restart"));
  }
  if (!record->window.try_take(now))
    return std::unexpected(NodeError::resource_limit(
        "JWTAuthNode asymmetric signing (process-wide ceiling)",
        fmt::format("{} signatures/minute across every JWTAuthNode in this process "
                    "(`max_process_asymmetric_signs_per_minute`); rebuilding the workflow does not reset it",
                    record->window.limit)));
  return {};
}

}  // namespace verided::nodes::auth::sign_limits
