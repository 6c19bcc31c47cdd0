#include "bindings/python/locks/lock_exceptions.hpp"

namespace verided::py::locks {

constinit const ExceptionType kDistributedLockError{"_verided.DistributedLockError",
    "Root exception for all distributed-lock failures.\n"
    "\n"
    "Raised itself for a backend or database failure during acquisition. The\n"
    "lock is not held then: do not enter the critical section.",
    &PyExc_RuntimeError};

constinit const ExceptionType kLockAcquireTimeout{"_verided.LockAcquireTimeout",
    "Raised by `acquire(...)` when the `wait_secs` budget elapses before the\n"
    "lock could be acquired.\n"
    "\n"
    "`try_acquire(...)` never blocks: it returns None when the lock is held.",
    nullptr, &kDistributedLockError};

constinit const ExceptionType kLeaseStale{"_verided.LeaseStale",
    "Raised by `extend(...)` / `release(...)` when the presented lease's fence\n"
    "no longer matches the stored record — the lease was lost (it expired and\n"
    "was re-acquired by another holder, or was already released).\n"
    "\n"
    "The operation did not succeed.",
    nullptr, &kDistributedLockError};

}  // namespace verided::py::locks
