// The values behind the Python classes `RbacPolicy` (a finished role-based policy and the
// evaluator built from it), `RbacPolicyBuilder` and `RoleBuilder` (single-use fluent
// builders: each step moves the whole state into a new object and leaves the old one
// consumed).
#pragma once

#include <optional>

#include "bindings/python/frame/class_builder.hpp"
#include "enterprise/rbac/builders.hpp"

namespace verided::py::enterprise_security {

struct PyRbacPolicy {
  enterprise::rbac::RbacPolicy policy;
};

struct PyRbacPolicyBuilder {
  std::optional<enterprise::rbac::RbacPolicyBuilder> builder;  // absent once consumed
};

struct PyRoleBuilder {
  std::optional<enterprise::rbac::RoleBuilder> builder;  // absent once consumed
};

}  // namespace verided::py::enterprise_security

VERIDED_PY_CLASS(verided::py::enterprise_security::PyRbacPolicy);
VERIDED_PY_CLASS(verided::py::enterprise_security::PyRbacPolicyBuilder);
VERIDED_PY_CLASS(verided::py::enterprise_security::PyRoleBuilder);
