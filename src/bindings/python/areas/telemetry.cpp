// Tracing configuration and telemetry counters.
#include "bindings/python/frame/registration.hpp"
#include "bindings/python/areas/areas.hpp"
#include "bindings/python/classes/telemetry/telemetry_classes.hpp"

namespace verided::py::areas {

namespace {

// The types are bound under their native names, without a wrapper prefix in C++.
constexpr Provided kEntries[]{
    cls<telemetry::ExporterType>(),
    cls<telemetry::TracingConfig>(),
    cls<telemetry::TelemetryMetrics>(),
};

}  // namespace

// The table is static, so the span outlives this call.
std::span<const Provided> telemetry() { return kEntries; }

}  // namespace verided::py::areas
