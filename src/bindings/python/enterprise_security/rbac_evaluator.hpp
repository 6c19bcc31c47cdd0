// The value behind the Python class `RbacEvaluator`: a role table by name against which
// users are checked, explained, scoped to one application or combined with an
// `AbacEvaluator`. The table is taken out while a role is entered and put back on every
// normal path; it stays absent only after a fault between the two (the invalid state).
#pragma once

#include <optional>
#include <string_view>

#include "bindings/python/frame/class_builder.hpp"
#include "enterprise/rbac/rbac.hpp"

namespace verided::py::enterprise_security {

struct PyRbacEvaluator {
  std::optional<enterprise::rbac::RbacEvaluator> evaluator;
};

inline constexpr std::string_view kRbacInvalidState = "RbacEvaluator is in an invalid state";

}  // namespace verided::py::enterprise_security

VERIDED_PY_CLASS(verided::py::enterprise_security::PyRbacEvaluator);
