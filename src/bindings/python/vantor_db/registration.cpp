// What this topic provides to the module: the database framework, so far its tenancy
// classes and the caller clearance. The module's registration list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/vantor_db/clearance_guard.hpp"
#include "bindings/python/vantor_db/data_classification.hpp"
#include "bindings/python/vantor_db/tenancy.hpp"

namespace verided::py::vantor_db {

namespace {

constexpr Provided kEntries[]{
    cls<PyTenantContext>(),
    cls<PyQueryInterceptor>(),
    cls<PyDataClassification>(),
    cls<PyCallerClearanceGuard>(),
    fn<&current_caller_clearance_def>(),
    fn<&current_caller_clearance_opt_def>(),
    cls<PyClearanceVerdict>(),
    fn<&current_clearance_verdict_def>(),
    fn<&set_caller_clearance_def>(),
    fn<&reset_caller_clearance_def>(),
    fn<&with_caller_clearance_def>(),
};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::vantor_db
