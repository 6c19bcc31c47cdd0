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

namespace verided::py {

#define VERIDED_AUDIT_CLASS(T)            \
  template <>                             \
  struct PyClass<audit::T> {              \
    static ClassDef<audit::T> define();   \
  };
VERIDED_AUDIT_CLASS(PyAuditEventType)
VERIDED_AUDIT_CLASS(PyAuditEntry)
VERIDED_AUDIT_CLASS(PyChainVerificationResult)
VERIDED_AUDIT_CLASS(PyAuditRetentionAction)
VERIDED_AUDIT_CLASS(PyAuditRetentionPolicy)
VERIDED_AUDIT_CLASS(PyLegalHold)
VERIDED_AUDIT_CLASS(PyAuditComplianceReport)
VERIDED_AUDIT_CLASS(PyAuditLog)
#undef VERIDED_AUDIT_CLASS

}  // namespace verided::py
