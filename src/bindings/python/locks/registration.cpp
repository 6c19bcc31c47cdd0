// What this topic provides to the module: the fenced distributed locks and their exception
// types. The module's registration list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/locks/lock_exceptions.hpp"
#include "bindings/python/locks/locks.hpp"

namespace verided::py::locks {

namespace {

constexpr Provided kEntries[]{
    cls<PyLease>(),
    cls<PyInMemoryDistributedLock>(),
    cls<PySqlxDistributedLock>(),
    exc<kDistributedLockError>(),
    exc<kLockAcquireTimeout>(),
    exc<kLeaseStale>(),
};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::locks
