/*
 * Builds, checks and prints the tracing settings record and defines its Python class. The exporter
 * name is checked once, at construction, and has no setter afterwards. The sampling ratio is
 * treated the other way round: the constructor stores whatever it is given, the property setter
 * enforces the range, and is_valid_sampling_ratio lets a caller test the stored value.
 */
#include <optional>
#include <string>

#include "bindings/python/frame/converted_arg.hpp"
#include "bindings/python/telemetry/telemetry_classes.hpp"
#include "core/text_forms.hpp"

namespace verided::py::telemetry {

// Defined in exporter_type.cpp and declared here by hand, so a change to its signature must be
// made in both places.
std::optional<observability::ExporterType> exporter_type_from_name(std::string_view name);

namespace {

// A sampling ratio written through the property: any number, within [0.0, 1.0].
std::expected<double, ErrorValue> ratio_in_range(double v) {
  // Written as a negated range test so that NaN is refused: comparisons with NaN are false, and `v
  // < 0.0 || v > 1.0` would let it through. Both bounds are included, so 0.0 and 1.0 pass and 1.5
  // does not.
  if (!(v >= 0.0 && v <= 1.0))
    return std::unexpected(
        value_error("invalid sampling ratio " + core::text_forms::float_display(v) + ": must be between 0.0 and 1.0"));
  return v;
}
using CheckedRatio = Converted<double, &ratio_in_range>;

// The parameters follow the order of the argument list in define(), while the returned aggregate
// follows the struct, where the ratio comes before the metrics flag. The two strings share a type,
// so swapping them would compile unnoticed.
std::expected<TracingConfig, ErrorValue> make_tracing_config(std::string service_name, std::string endpoint,
                                                             std::string_view exporter_type, bool enable_metrics,
                                                             double sampling_ratio) {
  auto kind = exporter_type_from_name(exporter_type);
  if (!kind)
    return std::unexpected(value_error("exporter_type must be 'otlp', 'jaeger', or 'stdout', got " +
                                       core::text_forms::string_debug(exporter_type)));
  // The constructor holds any ratio; only the setter refuses one out of range.
  return TracingConfig{std::move(service_name), std::move(endpoint), sampling_ratio, enable_metrics, *kind};
}

// The other settings come from the struct's member initializers, not from the constructor's
// argument defaults in define(), so the two sets must be kept equal. The name is stored unchecked,
// even when empty.
TracingConfig with_service_name(std::string name) {
  TracingConfig config;
  config.service_name = std::move(name);
  return config;
}

// Wraps the stored enum value in a new ExporterType object at each read.
ExporterType get_exporter_type(const TracingConfig& self) { return ExporterType{self.exporter_type}; }
// The range check belongs to the argument's conversion, so a refused ratio never gets here and the
// old one stays.
void set_sampling_ratio(TracingConfig& self, CheckedRatio ratio) { self.sampling_ratio = ratio.value; }

// Needed because a config constructed with a ratio of 1.5 exists and holds it; this then returns
// false until the property is set to a value in range.
bool is_valid_sampling_ratio(const TracingConfig& self) {
  return self.sampling_ratio >= 0.0 && self.sampling_ratio <= 1.0;  // false for NaN
}

// The metrics flag is not printed, so two configs that differ only in it look the same. The
// strings appear without quotes.
std::string tracing_config_repr(const TracingConfig& self) {
  return "TracingConfig(service_name=" + self.service_name + ", endpoint=" + self.endpoint +
         ", exporter=" + std::string(observability::exporter_type_text(self.exporter_type)) +
         ", sampling=" + core::text_forms::float_display(self.sampling_ratio) + ")";
}

// The defaults are spelled out in this text, so a change to the constants or to the argument
// defaults must be repeated here.
constexpr const char* kTracingConfigDoc =
    "Configuration for OpenTelemetry tracing integration.\n\n"
    "Args:\n"
    "    service_name: Service name reported to the OTel collector (default \"verided\").\n"
    "    endpoint: OTel collector endpoint (default \"http://localhost:4317\").\n"
    "    exporter_type: Exporter protocol as a string: \"otlp\", \"jaeger\" or \"stdout\"\n"
    "        (default \"otlp\"); its value reads back as an ExporterType.\n"
    "    enable_metrics: Whether to export metrics alongside traces (default False).\n"
    "    sampling_ratio: Sampling ratio from 0.0 to 1.0 (default 1.0).\n\n"
    "Example:\n"
    "    TracingConfig()\n"
    "    TracingConfig(service_name=\"my-service\", sampling_ratio=0.5)\n"
    "    TracingConfig(exporter_type=\"jaeger\", enable_metrics=True)";

}  // namespace

}  // namespace verided::py::telemetry

namespace verided::py {

ClassDef<telemetry::TracingConfig> PyClass<telemetry::TracingConfig>::define() {
  using namespace telemetry;
  using T = TracingConfig;
  // The name, endpoint and metrics flag are read and written straight through member pointers;
  // only the ratio's write goes through a function.
  return ClassDef<T>("TracingConfig", kTracingConfigDoc)
      .constructor<&make_tracing_config>({arg("service_name", kDefaultServiceName),
                                          arg("endpoint", kDefaultCollectorEndpoint), arg("exporter_type", "otlp"),
                                          arg("enable_metrics", false), arg("sampling_ratio", 1.0)})
      .static_method<&with_service_name>(
          "with_service_name",
          "Creates a TracingConfig with just a service name and defaults for everything else.", {"name"})
      .property<&T::service_name, &T::service_name>("service_name", "Service name reported to the OTel collector.")
      .property<&T::endpoint, &T::endpoint>("endpoint", "OTel collector endpoint.")
      .getter<&get_exporter_type>("exporter_type",
                                  "The exporter type as a string (\"otlp\", \"jaeger\", or \"stdout\").")
      .property<&T::enable_metrics, &T::enable_metrics>("enable_metrics", "Whether metrics export is enabled.")
      .property<&T::sampling_ratio, &set_sampling_ratio>(
          "sampling_ratio",
          "Sampling ratio (0.0 to 1.0). 1.0 means sample every trace.\n\n"
          "Setting it raises ValueError if the ratio is outside [0.0, 1.0], which includes\n"
          "float(\"nan\") and both infinities.")
      .method<&is_valid_sampling_ratio>("is_valid_sampling_ratio",
                                        "Returns True if the sampling ratio is within the valid range [0.0, 1.0].")
      .repr<&tracing_config_repr>();
}

}  // namespace verided::py
