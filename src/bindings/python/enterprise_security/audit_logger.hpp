// The values behind the Python classes `AuditFilter` (immutable audit criteria built by
// chaining) and `AuditLogger` (enterprise audit events into the in-memory or the
// diagnostic-event store, on the logger's own runtime). These classes join the module with
// the enterprise area's registration.
#pragma once

#include <memory>
#include <string>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "enterprise/audit/audit_logger.hpp"

namespace verided::py::enterprise_security {

struct PyAuditFilter {
  enterprise::audit::AuditFilter filter;
};

struct PyAuditLogger {
  std::string store_kind;  // "memory" or "tracing"
  GuardedRuntime runtime;
  std::shared_ptr<enterprise::audit::AuditLogger> logger;
  std::shared_ptr<enterprise::audit::AuditStore> store;
  std::shared_ptr<enterprise::audit::InMemoryAuditStore> memory;  // null for "tracing"
};

}  // namespace verided::py::enterprise_security

VERIDED_PY_CLASS(verided::py::enterprise_security::PyAuditFilter);
VERIDED_PY_CLASS(verided::py::enterprise_security::PyAuditLogger);
