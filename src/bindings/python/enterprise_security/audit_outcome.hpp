// The value behind the Python class `AuditOutcome`: the outcome of an audited action, which
// compares equal to its own text ("success", "failure: {reason}", "partial_success",
// "unknown") and to nothing else.
#pragma once

#include <string>

#include "bindings/python/frame/class_builder.hpp"
#include "enterprise/audit/audit_event.hpp"

namespace verided::py::enterprise_security {

// The text is kept beside the outcome: the value never changes, and the comparison reads
// the text in place.
struct PyAuditOutcome {
  enterprise::audit::AuditOutcome outcome;
  std::string text;
};

}  // namespace verided::py::enterprise_security

VERIDED_PY_CLASS(verided::py::enterprise_security::PyAuditOutcome);
