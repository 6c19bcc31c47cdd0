/*
 * Exposes the data explorer engine to Python as two classes, a settings object and an explorer
 * that holds its own copy of those settings. Each profile or drift call builds a fresh engine from
 * the stored settings, gives it views of the arrays, and turns the result into new dicts and
 * lists. No result is kept between calls, so calls need no particular order. Engine refusals are
 * mapped by ml_error_to_pyerr, while a failed Python allocation or conversion travels as a null
 * reference with the error pending until a caller turns it into a result.
 */
#include "bindings/python/ml/explorer_classes.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/frame/ndarray.hpp"
#include "bindings/python/ml/estimator_state.hpp"
#include "bindings/python/ml/fitted_slot.hpp"
#include "core/text_forms.hpp"
#include "bindings/python/frame/count_arg.hpp"

namespace verided::py {

namespace ml {
namespace explorer_classes {

namespace explorer = ::verided::ml::explorer;
using ::verided::core::text_forms::float_display;

// Stores the thresholds as given, with no range check here. constant_threshold is kept twice: as a
// double in the engine's config and as the original integer beside it.
PyAlertConfig make_alert_config(double high_correlation_threshold, double high_null_pct_threshold,
                                CountArg<std::uint64_t> constant_threshold, double high_cardinality_ratio,
                                double skewness_threshold, double zero_pct_threshold,
                                double imbalance_ratio_threshold, double duplicate_pct_threshold) {
  PyAlertConfig made;
  made.config.high_correlation_threshold = high_correlation_threshold;
  made.config.high_null_pct_threshold = high_null_pct_threshold;
  made.config.constant_threshold = static_cast<double>(constant_threshold);
  made.config.high_cardinality_ratio = high_cardinality_ratio;
  made.config.skewness_threshold = skewness_threshold;
  made.config.zero_pct_threshold = zero_pct_threshold;
  made.config.imbalance_ratio_threshold = imbalance_ratio_threshold;
  made.config.duplicate_pct_threshold = duplicate_pct_threshold;
  // The integer copy serves the getter and the repr, so 1 reads back as 1 and not 1.0. It also
  // stays exact where a double cannot: 9007199254740993 becomes 9007199254740992 in the config,
  // but Python still sees the number it passed.
  made.constant_threshold = constant_threshold;
  return made;
}

// The getters are bound without setters, so from Python a configuration cannot be changed through
// these names after construction.
double high_correlation(const PyAlertConfig& c) { return c.config.high_correlation_threshold; }
double high_null_pct(const PyAlertConfig& c) { return c.config.high_null_pct_threshold; }
// Reads the integer copy, not the double in config, so code that changes one must change the
// other.
std::uint64_t constant(const PyAlertConfig& c) { return c.constant_threshold; }
double high_cardinality(const PyAlertConfig& c) { return c.config.high_cardinality_ratio; }
double skewness(const PyAlertConfig& c) { return c.config.skewness_threshold; }
double zero_pct(const PyAlertConfig& c) { return c.config.zero_pct_threshold; }
double imbalance_ratio(const PyAlertConfig& c) { return c.config.imbalance_ratio_threshold; }
double duplicate_pct(const PyAlertConfig& c) { return c.config.duplicate_pct_threshold; }

// Uses the constructor's parameter names in the constructor's order, so the text reads like the
// call that would make the object. Floats go through float_display; constant_threshold is printed
// as the integer.
std::string alert_config_repr(const PyAlertConfig& c) {
  const auto& v = c.config;
  return fmt::format(
      "AlertConfig(high_correlation_threshold={}, high_null_pct_threshold={}, constant_threshold={}, "
      "high_cardinality_ratio={}, skewness_threshold={}, zero_pct_threshold={}, imbalance_ratio_threshold={}, "
      "duplicate_pct_threshold={})",
      float_display(v.high_correlation_threshold), float_display(v.high_null_pct_threshold), c.constant_threshold,
      float_display(v.high_cardinality_ratio), float_display(v.skewness_threshold),
      float_display(v.zero_pct_threshold), float_display(v.imbalance_ratio_threshold),
      float_display(v.duplicate_pct_threshold));
}

// The settings are copied into the explorer, which keeps no link to the Python AlertConfig object.
// Without an argument they come from a default-constructed PyAlertConfig, not from the defaults
// listed in its define(), so the two sets of defaults must be kept equal.
PyDataExplorer make_data_explorer(std::optional<PyAlertConfig> alert_config) {
  return PyDataExplorer{alert_config ? *alert_config : PyAlertConfig{}};
}

// A deliberate summary: two thresholds under shortened labels and a literal "...", so unlike
// AlertConfig's repr it cannot be read back as a constructor call.
std::string data_explorer_repr(const PyDataExplorer& self) {
  return fmt::format("DataExplorer(alert_config=AlertConfig(high_corr={}, high_null={}, ...))",
                     float_display(self.settings.config.high_correlation_threshold),
                     float_display(self.settings.config.high_null_pct_threshold));
}

// Used for both profile alerts and drift alerts, so the two have the same keys. The type and
// severity enums go out as text. Null means a Python error is pending, as list_of expects of its
// converters.
PyRef alert_to_dict(const explorer::Alert& alert) {
  return DictBuilder{}
      .add("column", alert.column)
      .add("type", explorer::alert_type_text(alert.type))
      .add("severity", explorer::severity_text(alert.severity))
      .add("message", alert.message)
      .finish();
}

// One column's profile as a flat dict. The keys are what Python callers index by, so renaming one
// breaks them. The dtype enum goes out as text.
PyRef column_to_dict(const explorer::ColumnProfile& c) {
  return DictBuilder{}
      .add("name", c.name)
      .add("count", c.count)
      .add("null_count", c.null_count)
      .add("null_pct", c.null_pct)
      .add("unique_count", c.unique_count)
      .add("cardinality_ratio", c.cardinality_ratio)
      .add("mean", c.mean)
      .add("std", c.std)
      .add("min", c.min)
      .add("max", c.max)
      .add("median", c.median)
      .add("q25", c.q25)
      .add("q75", c.q75)
      .add("skewness", c.skewness)
      .add("kurtosis", c.kurtosis)
      .add("dtype", explorer::dtype_text(c.dtype))
      .finish();
}

// Each item converted into a new list; null with the error pending.
template <class T, class Convert>
PyRef list_of(const std::vector<T>& items, Convert convert) {
  // The converter must return null only with a Python error pending, because callers go straight
  // to pending_error() on a null list. Empty input gives an empty list, not null.
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return list;
  for (const auto& item : items) {
    PyRef converted = convert(item);
    // The append takes its own reference, so converted is released on each pass. On failure the
    // partial list is dropped and the error stays pending for the caller.
    if (!converted || PyList_Append(list.get(), converted.get()) < 0) return PyRef{};
  }
  return list;
}

// Takes the profile by value so that the correlation matrix can be moved out instead of copied.
PyResult<PyRef> profile_to_dict(explorer::DataProfile profile) {
  PyRef columns = list_of(profile.columns, column_to_dict);
  // When columns failed, the alerts are not attempted, which avoids calling into Python with an
  // error already pending. alerts is then null as well, so the single check below covers both
  // lists.
  PyRef alerts = columns ? list_of(profile.alerts, alert_to_dict) : PyRef{};
  if (!alerts) return std::unexpected(pending_error());
  PyRef dict = DictBuilder{}
                   .add("n_rows", profile.n_rows)
                   .add("n_columns", profile.n_columns)
                   .add("duplicate_rows", profile.duplicate_rows)
                   .add("duplicate_pct", profile.duplicate_pct)
                   .add("memory_bytes", profile.memory_bytes)
                   .add("columns", std::move(columns))
                   .finish();
  if (!dict) return std::unexpected(pending_error());
  // The correlations key exists only when the engine produced a matrix, so Python callers should
  // test for the key instead of expecting an empty value.
  if (profile.correlations) {
    // Moves the matrix out of the profile, which must not be read for correlations after this
    // point.
    PyRef matrix = PyRef::steal(ToPython<F64Matrix>::convert(matrix_result(std::move(*profile.correlations))));
    if (!matrix || PyDict_SetItemString(dict.get(), "correlations", matrix.get()) < 0)
      return std::unexpected(pending_error());
  }
  // Added last so that alerts closes the dict: Python dicts keep insertion order, and the optional
  // correlations therefore sits between columns and alerts.
  if (PyDict_SetItemString(dict.get(), "alerts", alerts.get()) < 0) return std::unexpected(pending_error());
  return dict;
}

// The view passes the array's pointer, shape and strides, so the array has to stay alive during
// the engine call; the parameter x ensures that. Feature names are handed over as given, and a
// complaint from the engine about them or the data becomes the Python exception.
PyResult<PyRef> explorer_profile(const PyDataExplorer& self, const F64ArrayAnyValue<2>& x,
                                 std::optional<std::vector<std::string>> feature_names) {
  // Built anew from the stored settings on each call, so one call leaves nothing behind for the
  // next.
  const explorer::DataExplorer engine(self.settings.config);
  auto profile = engine.profile_with_config(matrix_view(x), feature_names);
  if (!profile) return std::unexpected(ml_error_to_pyerr(profile.error()));
  return profile_to_dict(std::move(*profile));
}

// The order matters: the baseline comes first in both the matrices and the names, and swapping
// them reverses the comparison. Each side has its own optional names.
PyResult<PyRef> explorer_detect_drift(const PyDataExplorer& self, const F64ArrayAnyValue<2>& baseline_x,
                                      const F64ArrayAnyValue<2>& current_x, std::optional<std::vector<std::string>> baseline_names,
                                      std::optional<std::vector<std::string>> current_names) {
  const explorer::DataExplorer engine(self.settings.config);
  auto alerts = engine.detect_drift(matrix_view(baseline_x), matrix_view(current_x), baseline_names, current_names);
  if (!alerts) return std::unexpected(ml_error_to_pyerr(alerts.error()));
  // No alerts gives an empty list, so a null here can only mean a Python failure.
  PyRef list = list_of(*alerts, alert_to_dict);
  if (!list) return std::unexpected(pending_error());
  return list;
}

constexpr const char kAlertConfigDoc[] =
    "Cross-SDK alert configuration, compatible in shape with the sibling Python SDK's alert\n"
    "configuration. Field names and default values match that SDK exactly, so configurations\n"
    "written as YAML or JSON round-trip without translation.";
constexpr const char kDataExplorerDoc[] =
    "Stateless data profiling and exploration engine: the explorer engine's `DataExplorer`\n"
    "exposed to Python, corresponding to the sibling Python SDK's `DataExplorer`.";
// Keep this key list in step with profile_to_dict, which decides what the dict really holds.
constexpr const char kProfileDoc[] =
    "Profile a dataset using the configured AlertConfig.\n"
    "\n"
    "Returns a dict with the keys n_rows, n_columns, columns, duplicate_rows, duplicate_pct,\n"
    "memory_bytes and alerts (and correlations when there are at least two rows and columns).";
constexpr const char kDetectDriftDoc[] =
    "Compare two profiles and return per-column schema-drift alerts.\n"
    "\n"
    "Each profile is the one `.profile(x)` would make; only the fields the comparison needs are\n"
    "inspected.\n"
    "\n"
    "Args:\n"
    "    baseline_x: Baseline matrix of shape (n_rows, n_cols).\n"
    "    current_x: Current matrix of shape (n_rows, n_cols).\n"
    "    baseline_names: Optional column names of the baseline.\n"
    "    current_names: Optional column names of the current matrix.\n"
    "\n"
    "Returns a list of alert dicts with the keys column, type, severity and message.";

}  // namespace explorer_classes
}  // namespace ml

// The defaults appear twice here, once as argument defaults and once in the text signature shown
// by help(), and both must change together. constant_threshold has the integer default 1 because
// its parameter is a count; the other seven are floats.
ClassDef<ml::PyAlertConfig> PyClass<ml::PyAlertConfig>::define() {
  using namespace ml::explorer_classes;  // NOLINT: scoped to this definition
  return ClassDef<ml::PyAlertConfig>("verided.ml.AlertConfig", kAlertConfigDoc)
      .constructor<&make_alert_config>({arg("high_correlation_threshold", 0.9), arg("high_null_pct_threshold", 0.05),
                                        arg("constant_threshold", 1), arg("high_cardinality_ratio", 0.9),
                                        arg("skewness_threshold", 2.0), arg("zero_pct_threshold", 0.5),
                                        arg("imbalance_ratio_threshold", 0.1), arg("duplicate_pct_threshold", 0.0)})
      .text_signature(
          "AlertConfig(high_correlation_threshold=0.9, high_null_pct_threshold=0.05, constant_threshold=1, "
          "high_cardinality_ratio=0.9, skewness_threshold=2.0, zero_pct_threshold=0.5, "
          "imbalance_ratio_threshold=0.1, duplicate_pct_threshold=0.0)")
      .getter<&high_correlation>("high_correlation_threshold")
      .getter<&high_null_pct>("high_null_pct_threshold")
      .getter<&constant>("constant_threshold")
      .getter<&high_cardinality>("high_cardinality_ratio")
      .getter<&skewness>("skewness_threshold")
      .getter<&zero_pct>("zero_pct_threshold")
      .getter<&imbalance_ratio>("imbalance_ratio_threshold")
      .getter<&duplicate_pct>("duplicate_pct_threshold")
      .repr<&alert_config_repr>();
}
// Names left out arrive as empty optionals and are passed to the engine that way; no column names
// are invented in this binding.
ClassDef<ml::PyDataExplorer> PyClass<ml::PyDataExplorer>::define() {
  using namespace ml::explorer_classes;  // NOLINT: scoped to this definition
  return ClassDef<ml::PyDataExplorer>("verided.ml.DataExplorer", kDataExplorerDoc)
      .constructor<&make_data_explorer>({arg("alert_config", none)})
      .text_signature("DataExplorer(alert_config=None)")
      .method<&explorer_profile>("profile", kProfileDoc, {"x", arg("feature_names", none)})
      .method<&explorer_detect_drift>("detect_drift", kDetectDriftDoc,
                                      {"baseline_x", "current_x", arg("baseline_names", none),
                                       arg("current_names", none)})
      .repr<&data_explorer_repr>();
}

}  // namespace verided::py
