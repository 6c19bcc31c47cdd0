// Tenant usage metering.
#include "bindings/python/areas/area.hpp"
#include "bindings/python/areas/areas.hpp"
#include "bindings/python/classes/metering/metering.hpp"

namespace verided::py::areas {

namespace {

using K = EntryKind;

constexpr AreaEntry kEntries[]{
    cls<PyMeteringEngine>("MeteringEngine"),
    cls<PyAttestedRollup>("AttestedRollup"),
    cls<PyDurableMeteringEngine>("DurableMeteringEngine"),
};

}  // namespace

int register_metering(PyObject* module) { return run_area(module, kEntries); }

}  // namespace verided::py::areas
