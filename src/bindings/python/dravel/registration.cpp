// What this topic provides to the module: the trust project's classes. The module's
// registration list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/dravel/dravel_project.hpp"
#include "bindings/python/dravel/dravel_functions.hpp"
#include "bindings/python/dravel/dravel_reports.hpp"

namespace verided::py::dravel {

namespace {

constexpr Provided kEntries[]{
    cls<PyTrustProject>(),
    cls<PyRepairReport>(),
    cls<PyConformanceReport>(),
    fn<&generate_audit_report>(),
    fn<&migrate_project>(),
    fn<&run_conformance>(),
};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::dravel
