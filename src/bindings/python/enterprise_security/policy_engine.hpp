// The value behind the Python class `PolicyEngine`: versioned policies of role, attribute
// and custom-expression rules, handed in and out as plain dicts, evaluated against a
// context dict.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "enterprise/policy/engine.hpp"

namespace verided::py::enterprise_security {

struct PyPolicyEngine {
  enterprise::policy::PolicyEngine engine;
};

}  // namespace verided::py::enterprise_security

VERIDED_PY_CLASS(verided::py::enterprise_security::PyPolicyEngine);
