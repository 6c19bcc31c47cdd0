// What this topic provides to the module: enterprise security, so far its audit logger. The
// module's registration list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/enterprise_security/audit_logger.hpp"
#include "bindings/python/enterprise_security/audit_outcome.hpp"

namespace verided::py::enterprise_security {

namespace {

constexpr Provided kEntries[]{
    cls<PyAuditLogger>(),
    cls<PyAuditFilter>(),
    cls<PyAuditOutcome>(),
};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::enterprise_security
