// What this topic provides to the module: the session store, its leases and authority projections, with their exception types. The module's registration list gives the
// order.
#include "bindings/python/topics.hpp"

#include "bindings/python/velder/sessions/session_classes.hpp"
#include "bindings/python/velder/velder_exceptions.hpp"

namespace verided::py::velder::sessions {

namespace {

constexpr Provided kEntries[]{
    cls<PySessionStore>(),
    cls<PySessionLease>(),
    cls<PyAuthorityProjection>(),
    exc<kStaleSessionError>(),
    exc<kSessionCustodyHeldError>(),
    exc<kForgedProjectionError>(),
    exc<kProjectionNotBoundError>(),
    exc<kAuthorityRecordMismatchError>(),
    exc<kAuthorityCapacityError>(),
};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::velder::sessions
