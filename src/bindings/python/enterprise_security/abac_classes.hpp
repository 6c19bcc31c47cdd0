// The values behind the Python classes `AbacPolicy` (one immutable attribute-based policy),
// `AbacEvaluator` (an ordered policy set under one strategy, warned about policies that can
// never apply) and `AccessDecision` (the outcome of a combined role- and attribute-based
// check).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bindings/python/frame/class_builder.hpp"
#include "enterprise/abac/abac.hpp"

namespace verided::py::enterprise_security {

struct PyAbacPolicy {
  enterprise::abac::AbacPolicy policy;
};

// The policy set is taken out while `add_policy` runs Python's warning machinery and put
// back on every normal path; it stays absent only after a fault between the two.
struct PyAbacEvaluator {
  std::optional<enterprise::abac::AbacEvaluator> set;
};

struct PyAccessDecision {
  bool allowed = false;
  std::string reason;
  std::optional<std::string> matched_rule;
  std::uint64_t evaluation_time_us = 0;
};

inline constexpr std::string_view kAbacInvalidState = "AbacEvaluator is in an invalid state";

}  // namespace verided::py::enterprise_security

VERIDED_PY_CLASS(verided::py::enterprise_security::PyAbacPolicy);
VERIDED_PY_CLASS(verided::py::enterprise_security::PyAbacEvaluator);
VERIDED_PY_CLASS(verided::py::enterprise_security::PyAccessDecision);
