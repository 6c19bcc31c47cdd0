// The values behind the Python classes of the hash-chained audit log: `AuditLog` and its
// records `AuditEventType`, `AuditEntry`, `ChainVerificationResult`,
// `AuditRetentionAction`, `AuditRetentionPolicy`, `LegalHold` and `AuditComplianceReport`.
// Every object owns its own copy of its record; the log's methods run on the calling
// thread under the interpreter lock, the changing ones with the log borrowed exclusively.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "infra/audit/audit_log.hpp"

namespace verided::py::audit {

struct PyAuditEventType {
  infra::AuditEventType type = infra::AuditEventType::Kind::Custom;
  friend bool operator==(const PyAuditEventType&, const PyAuditEventType&) = default;
};
struct PyAuditEntry {
  infra::AuditEntry entry;
};
struct PyChainVerificationResult {
  infra::ChainVerificationResult verdict;
};
struct PyAuditRetentionAction {
  infra::AuditRetentionAction action = infra::AuditRetentionAction::Delete;
  friend bool operator==(const PyAuditRetentionAction&, const PyAuditRetentionAction&) = default;
};
struct PyAuditRetentionPolicy {
  infra::AuditRetentionPolicy policy;
};
struct PyLegalHold {
  infra::LegalHold hold;
};
struct PyAuditComplianceReport {
  infra::AuditComplianceReport report;
};
struct PyAuditLog {
  infra::AuditLog log;
};

}  // namespace verided::py::audit

VERIDED_PY_CLASS(verided::py::audit::PyAuditEventType);
VERIDED_PY_CLASS(verided::py::audit::PyAuditEntry);
VERIDED_PY_CLASS(verided::py::audit::PyChainVerificationResult);
VERIDED_PY_CLASS(verided::py::audit::PyAuditRetentionAction);
VERIDED_PY_CLASS(verided::py::audit::PyAuditRetentionPolicy);
VERIDED_PY_CLASS(verided::py::audit::PyLegalHold);
VERIDED_PY_CLASS(verided::py::audit::PyAuditComplianceReport);
VERIDED_PY_CLASS(verided::py::audit::PyAuditLog);
