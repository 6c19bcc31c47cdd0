// The Python classes of the telemetry area: ExporterType (the trace exporter protocol),
// TracingConfig (a plain, mutable record of tracing settings that validates and prints
// itself and starts nothing) and TelemetryMetrics (four lock-free counters).
//
// Thread safety: TelemetryMetrics counters are atomic and may be used from any thread;
// TracingConfig setters take the object exclusively.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "bindings/python/frame/class_builder.hpp"
#include "observability/exporter_type.hpp"

namespace verided::py::telemetry {

struct ExporterType {
  observability::ExporterType kind = observability::ExporterType::Otlp;
  friend bool operator==(const ExporterType&, const ExporterType&) = default;
};

inline constexpr const char kDefaultServiceName[] = "verided";
// The OTLP collector on the local machine.
inline constexpr const char kDefaultCollectorEndpoint[] = "http://localhost:4317";

struct TracingConfig {
  std::string service_name = kDefaultServiceName;
  std::string endpoint = kDefaultCollectorEndpoint;
  double sampling_ratio = 1.0;
  bool enable_metrics = false;
  observability::ExporterType exporter_type = observability::ExporterType::Otlp;
};

struct TelemetryMetrics {
  struct Counters {
    std::atomic<std::uint64_t> workflows_started{0};
    std::atomic<std::uint64_t> workflows_completed{0};
    std::atomic<std::uint64_t> workflows_failed{0};
    std::atomic<std::uint64_t> nodes_executed{0};
  };
  std::shared_ptr<Counters> counters = std::make_shared<Counters>();
};

}  // namespace verided::py::telemetry

VERIDED_PY_CLASS(verided::py::telemetry::ExporterType);
VERIDED_PY_CLASS(verided::py::telemetry::TracingConfig);
VERIDED_PY_CLASS(verided::py::telemetry::TelemetryMetrics);
