// What this topic provides to the module: the database framework, so far its tenancy
// classes. The module's registration list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/vantor_db/monitors.hpp"
#include "bindings/python/vantor_db/tenancy.hpp"

namespace verided::py::vantor_db {

namespace {

constexpr Provided kEntries[]{
    cls<PyTenantContext>(),
    cls<PyQueryInterceptor>(),
    cls<PyQueryStats>(),
    cls<PyQueryEngine>(),
    cls<PyCacheStats>(),
    cls<PyLeakDetector>(),
    cls<PyLeakRecord>(),
    cls<PyCheckoutGuard>(),
};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::vantor_db
