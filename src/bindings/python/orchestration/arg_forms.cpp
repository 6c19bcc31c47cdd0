/*
 * Converts between the text and numbers Python callers use and the engine's ids, times, clearance
 * levels and durations. Parsers return either a value or an ErrorValue that the caller passes on;
 * the formatting functions cannot refuse.
 */
#include "bindings/python/orchestration/arg_forms.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "bindings/python/events/domain_event.hpp"
#include "core/case_mapping.hpp"
#include "core/text_forms.hpp"

namespace verided::py::orchestration {

namespace agents = ::verided::pellix::agents;

std::expected<core::Uuid, ErrorValue> uuid_arg(std::string_view text) { return events::parse_uuid_arg(text); }

// Keeps "not given" apart from "not valid": an absent text succeeds with an empty optional, while
// a present one, even an empty string, has to parse.
std::expected<std::optional<core::Uuid>, ErrorValue> optional_uuid_arg(const std::optional<std::string>& text) {
  if (!text) return std::optional<core::Uuid>{};
  auto id = uuid_arg(*text);
  if (!id) return std::unexpected(std::move(id.error()));
  return std::optional<core::Uuid>(*id);
}

std::string uuid_text(const core::Uuid& id) { return id.to_string(); }

std::optional<std::string> uuid_text(const std::optional<core::Uuid>& id) {
  if (!id) return std::nullopt;
  return id->to_string();
}

std::string time_text(core::UtcNanos at) { return core::rfc3339_utc(core::UtcTime::from(at)); }

std::expected<agents::ClearanceLevel, ErrorValue> clearance_arg(std::string_view text) {
  const std::string lowered = core::case_mapping::lower_case(text);
  // Lets the printed name "TopSecret" be read back, since lower-casing it leaves no underscore.
  if (lowered == "topsecret") return agents::ClearanceLevel::TopSecret;
  if (auto level = agents::clearance_level_from_name(lowered)) return *level;
  return std::unexpected(value_error(fmt::format("unknown clearance level: '{}'", text)));
}

std::string_view clearance_printed_name(agents::ClearanceLevel level) {
  // Indexed by the enumerator's value, so the names must stay in the order of ClearanceLevel.
  static constexpr std::string_view kNames[] = {"Public", "Restricted", "Confidential", "Secret", "TopSecret"};
  return kNames[static_cast<std::size_t>(level)];
}

std::expected<std::chrono::nanoseconds, ErrorValue> duration_arg(std::string_view name, double secs) {
  if (!std::isfinite(secs) || secs < 0 || secs >= 18446744073709551616.0)
    return std::unexpected(
        value_error(fmt::format("{} must be a finite, non-negative duration value representable as a Duration (got {})",
                                name, core::text_forms::float_display(secs))));
  // Integer division gives 9223372036 whole seconds. Anything smaller still fits in 64-bit
  // nanoseconds after its fraction is added.
  constexpr double kMaxSeconds = static_cast<double>(std::numeric_limits<std::int64_t>::max() / 1'000'000'000);
  if (secs >= kMaxSeconds) return std::chrono::nanoseconds::max();
  const double whole = std::floor(secs);
  // Only the fraction is scaled, which keeps precision for large values: 1.5 gives 1 s plus
  // 500000000 ns. A fraction that rounds up to 1000000000 ns simply adds one second.
  const auto nanos = static_cast<std::int64_t>(std::nearbyint((secs - whole) * 1e9));
  return std::chrono::seconds(static_cast<std::int64_t>(whole)) + std::chrono::nanoseconds(nanos);
}

// Splits off whole seconds first, so a large tick count is not squeezed into a double in one step.
double duration_seconds(std::chrono::nanoseconds d) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  return static_cast<double>(secs.count()) + static_cast<double>((d - secs).count()) / 1e9;
}

// Only the text is lower-cased, so the entries of names must already be lower-case to match.
std::optional<std::size_t> lowered_choice(std::string_view text, std::span<const std::string_view> names) {
  const std::string lowered = core::case_mapping::lower_case(text);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == lowered) return i;
  }
  return std::nullopt;
}

std::expected<std::size_t, ErrorValue> named_choice_arg(std::string_view text, std::span<const std::string_view> names,
                                                        std::string_view kind) {
  if (auto i = lowered_choice(text, names)) return *i;
  return std::unexpected(value_error(fmt::format("unknown {}: '{}'", kind, text)));
}

}  // namespace verided::py::orchestration
