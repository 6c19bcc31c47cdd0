// The hash-chained audit log area.
#include "bindings/python/areas/area.hpp"
#include "bindings/python/areas/areas.hpp"

namespace verided::py::areas {

namespace {

using K = EntryKind;

constexpr AreaEntry kEntries[]{
    later(K::Class, "AuditEventType"),
    later(K::Class, "AuditEntry"),
    later(K::Class, "AuditLog"),
    later(K::Class, "ChainVerificationResult"),
    later(K::Class, "AuditRetentionAction"),
    later(K::Class, "AuditRetentionPolicy"),
    later(K::Class, "LegalHold"),
    later(K::Class, "AuditComplianceReport"),
};

}  // namespace

int register_audit_log(PyObject* module) { return run_area(module, kEntries); }

}  // namespace verided::py::areas
