// What this topic provides to the module: tracing configuration and telemetry counters. The
// module's registration list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/telemetry/telemetry_classes.hpp"

namespace verided::py::telemetry {

namespace {

constexpr Provided kEntries[]{
    cls<ExporterType>(),
    cls<TracingConfig>(),
    cls<TelemetryMetrics>(),
};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::telemetry
