// ExporterType: the kind of exporter that sends traces to a collector. A plain value.
#pragma once

#include <string_view>

namespace verided::observability {

enum class ExporterType { Otlp, Jaeger, Stdout };

// The display text: "otlp", "jaeger" or "stdout".
std::string_view exporter_type_text(ExporterType type);

}  // namespace verided::observability
