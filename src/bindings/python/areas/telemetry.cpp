// Tracing configuration and telemetry counters.
#include "bindings/python/areas/area.hpp"
#include "bindings/python/areas/areas.hpp"
#include "bindings/python/classes/telemetry/telemetry_classes.hpp"

namespace verided::py::areas {

namespace {

using K = EntryKind;

constexpr AreaEntry kEntries[]{
    cls<telemetry::ExporterType>("ExporterType"),
    cls<telemetry::TracingConfig>("TracingConfig"),
    cls<telemetry::TelemetryMetrics>("TelemetryMetrics"),
};

}  // namespace

int register_telemetry(PyObject* module) { return run_area(module, kEntries); }

}  // namespace verided::py::areas
