// The SQL checkpoint, execution and dead-letter stores.
#include "bindings/python/frame/registration.hpp"
#include "bindings/python/areas/areas.hpp"
#include "bindings/python/classes/stores/sql_store_classes.hpp"

namespace verided::py::areas {

namespace {

// Covers stores for two databases: SQLite has a checkpoint store only, while PostgreSQL has
// checkpoint, execution and dead-letter stores.
constexpr Provided kEntries[]{
    cls<stores::SqliteCheckpointStoreObject>(),
    cls<stores::PostgresCheckpointStoreObject>(),
    cls<stores::PostgresExecutionStoreObject>(),
    cls<stores::PostgresDlqObject>(),
};

}  // namespace

std::span<const Provided> durability() { return kEntries; }

}  // namespace verided::py::areas
