// The value behind the Python class `ComplianceManager`: a framework table with built-in
// and Python-backed rules, and the sixteen-fact context they are checked against. Python
// rule checks are called under the interpreter lock from inside an evaluation; nothing they
// raise or return escapes it: every failure becomes a failed finding.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "enterprise/compliance/compliance.hpp"

namespace verided::py::enterprise_security {

struct PyComplianceManager {
  enterprise::compliance::ComplianceManager manager;
  enterprise::compliance::ComplianceContext context;
};

}  // namespace verided::py::enterprise_security

VERIDED_PY_CLASS(verided::py::enterprise_security::PyComplianceManager);
