// `MigrationManager`: the Python class through which code generates, applies, rolls back
// and lists the schema migrations of the database a `Vantor` engine is connected to, and
// reads their status. The migration work is the framework's (vantor/migration/manager.hpp),
// which records applied migrations in its tracking table "_verided_migrations"; one manager
// keeps no per-database state and serves any number of engines, each call naming its own.
//
// Each manager owns a multi-threaded runtime of its own, on which its calls run with the
// interpreter lock released; the runtime goes to the deferred release with the object.
//
// Thread safety: every member takes the manager by shared borrow, so several threads may
// call one manager at once; the engine (and in `apply` the migration) stays borrowed
// shared for the length of a call.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"

namespace verided::py::vantor {

struct PyMigrationManager {
  GuardedRuntime runtime;
};

}  // namespace verided::py::vantor

VERIDED_PY_CLASS(verided::py::vantor::PyMigrationManager);
