// The hash-chained audit log area.
#include "bindings/python/areas/area.hpp"
#include "bindings/python/areas/areas.hpp"
#include "bindings/python/classes/audit/audit_log.hpp"

namespace verided::py::areas {

namespace {

using K = EntryKind;

constexpr AreaEntry kEntries[]{
    cls<PyAuditEventType>("AuditEventType"),
    cls<PyAuditEntry>("AuditEntry"),
    cls<PyAuditLog>("AuditLog"),
    cls<PyChainVerificationResult>("ChainVerificationResult"),
    cls<PyAuditRetentionAction>("AuditRetentionAction"),
    cls<PyAuditRetentionPolicy>("AuditRetentionPolicy"),
    cls<PyLegalHold>("LegalHold"),
    cls<PyAuditComplianceReport>("AuditComplianceReport"),
};

}  // namespace

int register_audit_log(PyObject* module) { return run_area(module, kEntries); }

}  // namespace verided::py::areas
