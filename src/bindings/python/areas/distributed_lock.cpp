// Distributed locks and their errors.
#include "bindings/python/frame/registration.hpp"
#include "bindings/python/areas/areas.hpp"
#include "bindings/python/classes/locks/locks.hpp"
#include "bindings/python/exception_families.hpp"

namespace verided::py::areas {

namespace {

// Mixes classes and exception types in one table; cls takes a type, while exc takes an exception
// description object as its template argument.
constexpr Provided kEntries[]{
    cls<PyLease>(),
    cls<PyInMemoryDistributedLock>(),
    cls<PySqlxDistributedLock>(),
    exc<kDistributedLockError>(),
    exc<kLockAcquireTimeout>(),
    exc<kLeaseStale>(),
};

}  // namespace

// Classes and errors leave through the same span, so the caller needs no second list for the
// errors.
std::span<const Provided> distributed_lock() { return kEntries; }

}  // namespace verided::py::areas
