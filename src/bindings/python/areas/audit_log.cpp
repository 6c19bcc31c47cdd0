// The hash-chained audit log area.
#include "bindings/python/frame/registration.hpp"
#include "bindings/python/areas/areas.hpp"
#include "bindings/python/classes/audit/audit_log.hpp"

namespace verided::py::areas {

namespace {

// Lists C++ types only; the Python names come from each type's ClassDef.
constexpr Provided kEntries[]{
    cls<PyAuditEventType>(),
    cls<PyAuditEntry>(),
    cls<PyAuditLog>(),
    cls<PyChainVerificationResult>(),
    cls<PyAuditRetentionAction>(),
    cls<PyAuditRetentionPolicy>(),
    cls<PyLegalHold>(),
    cls<PyAuditComplianceReport>(),
};

}  // namespace

// The span points into the constexpr table above, which has static storage, so it stays valid
// after the call.
std::span<const Provided> audit_log() { return kEntries; }

}  // namespace verided::py::areas
