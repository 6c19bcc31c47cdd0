// Tracing configuration and telemetry counters.
#include "bindings/python/areas/area.hpp"
#include "bindings/python/areas/areas.hpp"

namespace verided::py::areas {

namespace {

using K = EntryKind;

constexpr AreaEntry kEntries[]{
    later(K::Class, "ExporterType"),
    later(K::Class, "TracingConfig"),
    later(K::Class, "TelemetryMetrics"),
};

}  // namespace

int register_telemetry(PyObject* module) { return run_area(module, kEntries); }

}  // namespace verided::py::areas
