// What this topic provides to the module: the hash-chained audit log. The module's
// registration list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/audit/audit_log.hpp"

namespace verided::py::audit {

namespace {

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

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::audit
