// Reading helpers of the edge nodes that compute decisions from the numbers they are given:
// numeric inputs and configuration keys (a value of the wrong kind refused, never defaulted),
// operation selection and the fixed number texts of their messages. Pure functions; safe
// from any thread.
#pragma once

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/result_try.hpp"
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

// The key's Integer, or `fallback` when it is absent or null; a value of another kind (a Float,
// a text) is refused naming the key.
inline Result<std::int64_t, workflow::NodeError> integer_or(const core::ValueMap& map, std::string_view key,
                                                            std::int64_t fallback, std::string_view name = {}) {
  return node_config::integer_or(map, key, fallback, name);
}

// The required `operation` input, checked against the node's names: the matching name's
// position, or the node's errors (a missing text first, then an unknown one).
inline Result<std::size_t, workflow::NodeError> select_operation(const core::ValueMap& inputs,
                                                                 std::initializer_list<std::string_view> names) {
  VERIDED_TRY(operation, node_config::get_str(inputs, "operation"));
  std::size_t position = 0;
  for (const std::string_view name : names) {
    if (name == *operation) return position;
    ++position;
  }
  return std::unexpected(workflow::NodeError::invalid_input("operation", fmt::format("{}", fmt::join(names, ", ")),
                                                            std::move(*operation)));
}

// A percentage as the messages print it: exactly one decimal place.
inline std::string one_decimal(double x) { return fmt::format("{:.1f}", x); }

// An instance count from a computed float: rounded up, then cast with saturation (NaN is 0).
inline std::int64_t ceiling_count(double x) { return core::saturating_cast<std::int64_t>(std::ceil(x)); }

// A Float for a JSON-shaped output, where a value that is not finite is written as Null.
inline core::Value finite_or_null(double x) { return std::isfinite(x) ? core::Value(x) : core::Value(); }

}  // namespace verided::nodes::edge::readings
