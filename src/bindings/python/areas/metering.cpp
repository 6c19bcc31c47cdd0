// Tenant usage metering.
#include "bindings/python/areas/area.hpp"
#include "bindings/python/areas/areas.hpp"

namespace verided::py::areas {

namespace {

using K = EntryKind;

constexpr AreaEntry kEntries[]{
    later(K::Class, "MeteringEngine"),
    later(K::Class, "AttestedRollup"),
    later(K::Class, "DurableMeteringEngine"),
};

}  // namespace

int register_metering(PyObject* module) { return run_area(module, kEntries); }

}  // namespace verided::py::areas
