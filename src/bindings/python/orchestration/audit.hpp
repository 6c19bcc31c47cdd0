// The Python classes of the audit trail: `OrchAuditEventType`, `OrchAuditRecord` and
// `OrchAuditTrail`. The trail holds a shared handle to its engine component (shared with
// governance hooks); event types and records are values copied in and out.
//
// Thread safety: the PyClass definitions and conversions require the interpreter lock; the
// trail locks on its own, and queries copy under its read lock before Python objects are made.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/agents/governance/audit_trail.hpp"

namespace verided::py::orchestration {

struct PyOrchAuditEventType {
  ::verided::pellix::agents::governance::AuditEventType type;
};

struct PyOrchAuditRecord {
  ::verided::pellix::agents::governance::AuditRecord record;
};

struct PyOrchAuditTrail {
  std::shared_ptr<::verided::pellix::agents::governance::AuditTrail> trail;
};

}  // namespace verided::py::orchestration

VERIDED_PY_CLASS(verided::py::orchestration::PyOrchAuditEventType);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchAuditRecord);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchAuditTrail);
