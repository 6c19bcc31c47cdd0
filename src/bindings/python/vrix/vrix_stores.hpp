// The trust stores as Python classes: `VrixMemoryStore` (in process, for tests and
// development), `VrixSqlxStore` (SQLite or PostgreSQL through the SQL layer's pool) and
// `VrixFilesystemStore` (a directory tree whose key material is age-encrypted under a pass
// phrase). Each object holds one shared handle to its native store; every method borrows
// it shared. Block counts and the SQL connect run on the trust area's shared runtime with
// the interpreter lock released; key files are read and written on the calling thread,
// also without the lock, since another process may hold a key file's lock for long.
//
// No representation shows a URL, a path or a pass phrase; SQL errors carry masked URLs.
//
// Thread safety: requires the interpreter lock; the native stores lock their own state.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "vrix/filesystem_store.hpp"
#include "vrix/sqlx_store.hpp"
#include "vrix/store.hpp"

namespace verided::py::vrix {

struct PyMemoryStore {
  std::shared_ptr<::verided::vrix::store::MemoryStore> store;
};

struct PySqlxStore {
  std::shared_ptr<::verided::vrix::store::SqlxStore> store;
};

struct PyFilesystemStore {
  std::shared_ptr<::verided::vrix::store::FilesystemStore> store;
};

}  // namespace verided::py::vrix

VERIDED_PY_CLASS(verided::py::vrix::PyMemoryStore);
VERIDED_PY_CLASS(verided::py::vrix::PySqlxStore);
VERIDED_PY_CLASS(verided::py::vrix::PyFilesystemStore);
