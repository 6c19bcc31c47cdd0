/*
 * Maps exporter types to fixed lower-case text, falling back to "otlp" for a value outside the
 * enumeration.
 */
#include "observability/exporter_type.hpp"

namespace verided::observability {

std::string_view exporter_type_text(ExporterType type) {
  switch (type) {
    case ExporterType::Otlp:
      return "otlp";
    case ExporterType::Jaeger:
      return "jaeger";
    case ExporterType::Stdout:
      return "stdout";
  }
  return "otlp";
}

}  // namespace verided::observability
