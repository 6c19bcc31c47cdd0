// The values behind the Python classes of the fenced locks: `Lease`, `InMemoryDistributedLock`
// and `SqlxDistributedLock`. A lock object holds one shared handle to its core lock and never
// changes, so its methods borrow it shared and may run from several threads at once; each
// call copies the handle into its operation, which keeps the lock alive until it ends.
//
// Thread safety: the PyClass definitions and conversions require the interpreter lock.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "infra/locks/distributed_lock.hpp"
#include "infra/locks/sqlx_distributed_lock.hpp"

namespace verided::py::locks {

struct PyLease {
  infra::Lease lease;
  friend bool operator==(const PyLease&, const PyLease&) = default;
};

struct PyInMemoryDistributedLock {
  std::shared_ptr<infra::InMemoryDistributedLock> lock;
};

struct PySqlxDistributedLock {
  std::shared_ptr<infra::SqlxDistributedLock> lock;
};

// The Python exception for a core lock error: LockAcquireTimeout, LeaseStale, or
// DistributedLockError with every URL in the text masked.
ErrorValue lock_error_to_py(const infra::LockError& error);

}  // namespace verided::py::locks

VERIDED_PY_CLASS(verided::py::locks::PyLease);
VERIDED_PY_CLASS(verided::py::locks::PyInMemoryDistributedLock);
VERIDED_PY_CLASS(verided::py::locks::PySqlxDistributedLock);
