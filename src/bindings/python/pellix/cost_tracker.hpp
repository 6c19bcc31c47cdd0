// The value behind the Python class `CostTracker`: one shared handle to the native cost
// tracker, priced with one default pair for every model and an optional USD limit.
//
// Thread safety: the PyClass definition requires the interpreter lock.
#pragma once

#include <expected>
#include <memory>
#include <optional>

#include "bindings/python/frame/amount_arg.hpp"
#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/errors.hpp"
#include "pellix/llm/cost_tracker.hpp"

namespace verided::py::pellix {

struct PyCostTracker {
  std::shared_ptr<::verided::pellix::llm::CostTracker> tracker;
};

// The configuration every Python-built cost tracker gets: 5 and 15 USD per million prompt
// and completion tokens for every model, and the limit given.
::verided::pellix::llm::CostConfig python_cost_config(std::optional<double> budget_limit);

// A USD limit as given to a Python-built tracker: a NaN, infinite or negative one would refuse
// every record, so it is refused where it is set (ValueError); a bool is no limit (TypeError).
std::expected<std::optional<double>, ErrorValue> budget_limit_arg(const std::optional<AmountArg>& budget_limit);

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyCostTracker);
