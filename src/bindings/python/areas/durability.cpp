// The SQL checkpoint, execution and dead-letter stores.
#include "bindings/python/areas/area.hpp"
#include "bindings/python/areas/areas.hpp"
#include "bindings/python/classes/stores/sql_store_classes.hpp"

namespace verided::py::areas {

namespace {

using K = EntryKind;

constexpr AreaEntry kEntries[]{
    cls<stores::SqliteCheckpointStoreObject>("SqliteCheckpointStore"),
    cls<stores::PostgresCheckpointStoreObject>("PostgresCheckpointStore"),
    cls<stores::PostgresExecutionStoreObject>("PostgresExecutionStore"),
    cls<stores::PostgresDlqObject>("PostgresDlq"),
};

}  // namespace

int register_durability(PyObject* module) { return run_area(module, kEntries); }

}  // namespace verided::py::areas
