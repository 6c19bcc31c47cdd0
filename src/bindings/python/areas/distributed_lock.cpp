// Distributed locks and their errors.
#include "bindings/python/areas/area.hpp"
#include "bindings/python/areas/areas.hpp"
#include "bindings/python/classes/locks/locks.hpp"
#include "bindings/python/exception_families.hpp"

namespace verided::py::areas {

namespace {

using K = EntryKind;

constexpr AreaEntry kEntries[]{
    cls<PyLease>("Lease"),
    cls<PyInMemoryDistributedLock>("InMemoryDistributedLock"),
    cls<PySqlxDistributedLock>("SqlxDistributedLock"),
    exc<kDistributedLockError>("DistributedLockError"),
    exc<kLockAcquireTimeout>("LockAcquireTimeout"),
    exc<kLeaseStale>("LeaseStale"),
};

}  // namespace

int register_distributed_lock(PyObject* module) { return run_area(module, kEntries); }

}  // namespace verided::py::areas
