// The Python classes of the SQL durability stores: SqliteCheckpointStore (one local SQLite
// database in write-ahead-log mode), PostgresCheckpointStore, PostgresExecutionStore and
// PostgresDlq (tables of the shared schema reached through a pool of the SQL driver, over
// PostgreSQL or SQLite URLs). Every operation runs on the durability binding area's shared
// runtime with the interpreter lock released; representations never show a URL or path.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "infra/sql/postgres_checkpoint_store.hpp"
#include "infra/sql/postgres_dead_letter_queue.hpp"
#include "infra/sql/postgres_execution_store.hpp"
#include "infra/sql/sqlite_checkpoint_store.hpp"

namespace verided::py::stores {

struct SqliteCheckpointStoreObject {
  std::shared_ptr<infra::SqliteCheckpointStore> store;
};

struct PostgresCheckpointStoreObject {
  std::shared_ptr<infra::PostgresCheckpointStore> store;
};

struct PostgresExecutionStoreObject {
  std::shared_ptr<infra::PostgresExecutionStore> store;
};

struct PostgresDlqObject {
  std::shared_ptr<infra::PostgresDlq> store;
};

}  // namespace verided::py::stores

VERIDED_PY_CLASS(verided::py::stores::SqliteCheckpointStoreObject);
VERIDED_PY_CLASS(verided::py::stores::PostgresCheckpointStoreObject);
VERIDED_PY_CLASS(verided::py::stores::PostgresExecutionStoreObject);
VERIDED_PY_CLASS(verided::py::stores::PostgresDlqObject);
