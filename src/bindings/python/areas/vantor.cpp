// The database framework: engine, models, express API, tenancy, classification and
// validation classes, the caller-clearance functions and the framework's exception types.
#include "bindings/python/frame/registration.hpp"
#include "bindings/python/areas/areas.hpp"
#include "bindings/python/classes/vantor/tenancy.hpp"

namespace verided::py::areas {

namespace {

constexpr Provided kEntries[]{
    cls<PyTenantContext>(),
    cls<PyQueryInterceptor>(),
};

}  // namespace

std::span<const Provided> vantor() { return kEntries; }

}  // namespace verided::py::areas
