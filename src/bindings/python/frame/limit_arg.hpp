// A limit a control is configured with from Python (a budget in USD, a cost ceiling): NaN, an
// infinity or a negative amount would never book or never bind, so it is refused where it is
// set, with the ValueError "{name} must be a finite, non-negative number, got {value}".
#pragma once

#include <expected>
#include <string_view>
#include <utility>

#include "bindings/python/frame/errors.hpp"
#include "core/limit_number.hpp"

namespace verided::py {

inline std::expected<double, ErrorValue> finite_limit_arg(std::string_view name, double value) {
  if (auto refused = core::limit_number::limit_refusal(name, value, true))
    return std::unexpected(value_error(std::move(*refused)));
  return value;
}

}  // namespace verided::py
