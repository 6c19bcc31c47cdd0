// Constraint diagnostics from Python: `CheckRecord`, one entry of a check history that
// Python code collects, `ConstraintDiagnostics`, the read-only outcome of the analysis, and
// the module function `analyze_constraints(envelope, check_history)` that joins them. The
// analysis itself is the trust project's; these classes convert and hold. Beside them three
// plain, read-only value records that Python code builds and passes around:
// `HeldBehavior` (what happens when an action is held), `PostureTransitionRequest` and
// `ActionResult`. No operation of the module takes or returns those three.
//
// Thread safety: requires the interpreter lock; nothing here releases it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bindings/python/frame/class_builder.hpp"
#include "core/json/json.hpp"
#include "core/time.hpp"
#include "dravel/analysis.hpp"
#include "dravel/strict_enforcer.hpp"

namespace verided::py::dravel {

struct PyCheckRecord {
  ::verided::dravel::CheckRecord record;
  ::verided::dravel::Verdict verdict = ::verided::dravel::Verdict::AutoApproved;
  core::UtcNanos timestamp{};
};

struct PyConstraintDiagnostics {
  ::verided::dravel::ConstraintDiagnostics diagnostics;
};

struct PyHeldBehavior {
  bool wait_for_approval = true;
  std::optional<std::uint64_t> timeout_seconds;
  bool notify_delegates = true;
};

struct PyPostureTransitionRequest {
  std::string target_posture;
  std::string reason;
};

struct PyActionResult {
  bool success = false;
  std::string message;
  ::verided::dravel::Verdict verdict = ::verided::dravel::Verdict::AutoApproved;
  std::optional<core::json::Json> details;  // the parsed value, never the caller's text
};

// The module function `analyze_constraints(envelope, check_history)`.
PyMethodDef* analyze_constraints_def();

}  // namespace verided::py::dravel

VERIDED_PY_CLASS(verided::py::dravel::PyCheckRecord);
VERIDED_PY_CLASS(verided::py::dravel::PyConstraintDiagnostics);
VERIDED_PY_CLASS(verided::py::dravel::PyHeldBehavior);
VERIDED_PY_CLASS(verided::py::dravel::PyPostureTransitionRequest);
VERIDED_PY_CLASS(verided::py::dravel::PyActionResult);
