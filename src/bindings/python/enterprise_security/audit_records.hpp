// The values behind the Python classes `AuditActor` (who acted), `AuditResource` (what was
// acted on) and `AuditEvent` (the whole audited action). All are fixed after creation;
// `with_` steps return changed copies that keep the event's id and timestamp.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "enterprise/audit/audit_event.hpp"

namespace verided::py::enterprise_security {

struct PyAuditActor {
  enterprise::audit::AuditActor actor;
};

struct PyAuditResource {
  enterprise::audit::AuditResource resource;
};

struct PyAuditEvent {
  enterprise::audit::AuditEvent event;
};

}  // namespace verided::py::enterprise_security

VERIDED_PY_CLASS(verided::py::enterprise_security::PyAuditActor);
VERIDED_PY_CLASS(verided::py::enterprise_security::PyAuditResource);
VERIDED_PY_CLASS(verided::py::enterprise_security::PyAuditEvent);
