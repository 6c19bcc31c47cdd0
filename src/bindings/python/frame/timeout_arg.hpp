// A time-out given from Python as a number of seconds: None (or absent) for the default,
// else an int or float that is positive and finite. A bool is refused (True is no number of
// seconds), and so are zero, negatives, NaN and the infinities: the bound of a call may not
// be lifted or lost. Rounded up to whole milliseconds and capped at a century, which every
// clock can still add. Requires the interpreter lock.
#pragma once

#include <Python.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <expected>
#include <string_view>

#include <fmt/format.h>

#include "bindings/python/frame/convert.hpp"
#include "bindings/python/frame/errors.hpp"
#include "core/saturating.hpp"
#include "core/text_forms.hpp"

namespace verided::py {

inline std::expected<std::chrono::milliseconds, ErrorValue> timeout_seconds_arg(PyObject* given, std::string_view name,
                                                                               std::chrono::milliseconds fallback) {
  if (given == nullptr || given == Py_None) return fallback;
  if (PyBool_Check(given)) return std::unexpected(value_error(fmt::format("{} must be a number of seconds, not a bool", name)));
  Loader<double> seconds;
  if (!seconds.load(given)) return std::unexpected(pending_error());
  if (!(seconds.get() > 0) || !std::isfinite(seconds.get()))
    return std::unexpected(value_error(fmt::format("{} must be a positive, finite number of seconds (got {})", name,
                                                   core::text_forms::float_display(seconds.get()))));
  constexpr double kCenturyMillis = 100.0 * 366 * 24 * 3600 * 1000;
  const double millis = std::min(std::ceil(seconds.get() * 1000.0), kCenturyMillis);
  return std::chrono::milliseconds(core::saturating_cast<std::int64_t>(millis));
}

}  // namespace verided::py
