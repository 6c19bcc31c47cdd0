/*
 * Turns an exporter name into its enum value and back, and defines the Python class that wraps the
 * value. Construction goes through the same name lookup that TracingConfig uses, so both accept
 * the same names.
 */
#include <optional>
#include <string>

#include "bindings/python/events/dunder_slots.hpp"
#include "bindings/python/telemetry/telemetry_classes.hpp"
#include "core/text_forms.hpp"

namespace verided::py::telemetry {

// Shared with TracingConfig, whose message differs only in its first words.
std::optional<observability::ExporterType> exporter_type_from_name(std::string_view name) {
  // The match is exact, so "OTLP" finds nothing. A new exporter kind must be added to this list
  // too, or its name is refused even though it has a text.
  for (auto kind : {observability::ExporterType::Otlp, observability::ExporterType::Jaeger, observability::ExporterType::Stdout})
    if (observability::exporter_type_text(kind) == name) return kind;
  return std::nullopt;
}

namespace {

std::expected<ExporterType, ErrorValue> make_exporter_type(std::string_view name) {
  if (auto kind = exporter_type_from_name(name)) return ExporterType{*kind};
  return std::unexpected(value_error("exporter type must be 'otlp', 'jaeger', or 'stdout', got " +
                                     core::text_forms::string_debug(name)));
}

std::string name(const ExporterType& self) { return std::string(observability::exporter_type_text(self.kind)); }
std::string str(const ExporterType& self) { return name(self); }
// The name stands without quotes, as in ExporterType(otlp).
std::string exporter_type_repr(const ExporterType& self) { return "ExporterType(" + name(self) + ")"; }

constexpr const char* kExporterTypeDoc =
    "The exporter protocol used to send traces to the collector.\n\n"
    "Variants:\n"
    "    \"otlp\": OTLP gRPC (the default).\n"
    "    \"jaeger\": Jaeger.\n"
    "    \"stdout\": printed to standard output.\n\n"
    "Example:\n"
    "    ExporterType(\"otlp\")\n"
    "    ExporterType(\"jaeger\")\n"
    "    ExporterType(\"stdout\")";

}  // namespace

}  // namespace verided::py::telemetry

namespace verided::py {

ClassDef<telemetry::ExporterType> PyClass<telemetry::ExporterType>::define() {
  using namespace telemetry;
  auto def = ClassDef<ExporterType>("ExporterType", kExporterTypeDoc);
  // The chain's result is not used: the calls change `def` in place, and it is returned below.
  def.constructor<&make_exporter_type>({"name"})
      .field<&name>("name", "Returns the string name of this exporter type.")
      .method<&str>("__str__", "Returns the name.")
      .repr<&exporter_type_repr>()
      .equality();
  // Added to the spec directly, beside the `__str__` method registered above.
  def.spec().type_attrs.emplace_back("__str__", &events::dunder_from_dict<events::kStr>);
  return def;
}

}  // namespace verided::py
