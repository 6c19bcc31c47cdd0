// Enterprise security: access control, tenancy and the enterprise audit logger.
#include "bindings/python/frame/registration.hpp"
#include "bindings/python/areas/areas.hpp"
#include "bindings/python/classes/audit/audit_logger.hpp"

namespace verided::py::areas {

namespace {

constexpr Provided kEntries[]{
    cls<PyAuditLogger>(),
    cls<PyAuditFilter>(),
};

}  // namespace

std::span<const Provided> enterprise() { return kEntries; }

}  // namespace verided::py::areas
