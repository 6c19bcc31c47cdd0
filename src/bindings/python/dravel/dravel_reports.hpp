// The report classes of a trust project's checks: `RepairReport` (what a repair found and
// fixed) and `ConformanceReport` (a conformance run's counts, level and per-test results).
// Both are read-only copies of the native report; every getter returns new Python objects.
//
// Thread safety: requires the interpreter lock; the objects never change.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "dravel/conformance.hpp"
#include "dravel/maintenance.hpp"
#include "dravel/report.hpp"

namespace verided::py::dravel {

struct PyRepairReport {
  ::verided::dravel::RepairReport report;
};

struct PyConformanceReport {
  ::verided::dravel::conformance::ConformanceReport report;
};

// `VerificationReport` (an integrity verification's issues, counts and validity) and
// `VerificationIssue` (one issue), read-only copies like the two above.
struct PyVerificationIssue {
  ::verided::dravel::VerificationIssue issue;
};

struct PyVerificationReport {
  ::verided::dravel::VerificationReport report;
};

}  // namespace verided::py::dravel

VERIDED_PY_CLASS(verided::py::dravel::PyRepairReport);
VERIDED_PY_CLASS(verided::py::dravel::PyConformanceReport);
VERIDED_PY_CLASS(verided::py::dravel::PyVerificationIssue);
VERIDED_PY_CLASS(verided::py::dravel::PyVerificationReport);
