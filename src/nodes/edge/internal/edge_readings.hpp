// Reading helpers of the edge nodes that compute decisions from the numbers they are given:
// numbers a run reads by hand (a value of the wrong kind refused, never defaulted) and the
// fixed number texts of their messages. Pure functions; safe from any thread.
#pragma once

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/saturating.hpp"
#include "core/value.hpp"
#include "nodes/node_config.hpp"
#include "workflow/node.hpp"

namespace verided::nodes::edge::readings {

// The key's number (an Integer or a Float), or `fallback` when it is absent or null; a value
// of another kind is refused naming the key.
inline Result<double, workflow::NodeError> float_or(const core::ValueMap& map, std::string_view key, double fallback,
                                                    std::string_view name = {}) {
  return node_config::number_or(map, key, fallback, name);
}

// A percentage as the messages print it: exactly one decimal place.
inline std::string one_decimal(double x) { return fmt::format("{:.1f}", x); }

// An instance count from a computed float: rounded up, then cast with saturation (NaN is 0).
inline std::int64_t ceiling_count(double x) { return core::saturating_cast<std::int64_t>(std::ceil(x)); }

// A Float for a JSON-shaped output, where a value that is not finite is written as Null.
inline core::Value finite_or_null(double x) { return std::isfinite(x) ? core::Value(x) : core::Value(); }

}  // namespace verided::nodes::edge::readings
