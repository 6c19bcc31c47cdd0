// The SQL checkpoint, execution and dead-letter stores.
#include "bindings/python/areas/area.hpp"
#include "bindings/python/areas/areas.hpp"

namespace verided::py::areas {

namespace {

using K = EntryKind;

constexpr AreaEntry kEntries[]{
    later(K::Class, "SqliteCheckpointStore"),
    later(K::Class, "PostgresCheckpointStore"),
    later(K::Class, "PostgresExecutionStore"),
    later(K::Class, "PostgresDlq"),
};

}  // namespace

int register_durability(PyObject* module) { return run_area(module, kEntries); }

}  // namespace verided::py::areas
