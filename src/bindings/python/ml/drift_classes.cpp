/*
 * Exposes the engine's drift monitor to Python and translates its reports into plain dicts.
 * Construction reads an optional config dict, fills in engine defaults and hands the reference
 * matrix and feature names to the engine; the object then holds just that monitor, and each method
 * is one call on it. Results pass through small converters that signal failure with a null
 * reference and a pending Python exception, which the methods turn into an error result at the
 * end. A prediction reference has to be set before predictions can be checked.
 */
#include "bindings/python/ml/drift_classes.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "bindings/python/frame/config_dict.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/frame/ndarray.hpp"
#include "bindings/python/ml/estimator_state.hpp"

namespace verided::py {

namespace ml {
namespace drift_classes {

namespace mlengine = ::verided::ml::engine;

// The config dict's keys; the monitor itself judges the thresholds' ranges and the bin count.
const ConfigKeys& config_keys() {
  // The defaults are read from a default-built engine configuration, so they follow the engine
  // without being repeated here. The key table is built on the first call and shared afterwards.
  const mlengine::DriftConfig defaults;
  static const ConfigKeys keys{{
      ConfigKey{.key = "psi_threshold", .kind = ConfigKind::Number, .read = ConfigRead::Construction,
                 .default_value = core::Value(defaults.psi_threshold)},
      ConfigKey{.key = "ks_threshold", .kind = ConfigKind::Number, .read = ConfigRead::Construction,
                 .default_value = core::Value(defaults.ks_threshold)},
      ConfigKey{.key = "num_bins", .kind = ConfigKind::Count, .read = ConfigRead::Construction,
                 .default_value = core::Value(static_cast<std::int64_t>(defaults.num_bins))},
      ConfigKey{.key = "window_size", .kind = ConfigKind::Count, .read = ConfigRead::Construction,
                 .default_value = core::Value(static_cast<std::int64_t>(defaults.window_size))},
  }};
  return keys;
}

PyResult<mlengine::DriftConfig> config_from_py(const std::optional<PyRef>& given) {
  // An omitted config and an explicit None are treated alike from here on.
  PyObject* dict = given ? given->get() : Py_None;
  if (dict != Py_None && !PyDict_Check(dict)) return std::unexpected(type_error("config must be a dict"));
  // With None the reader supplies the default of each key.
  auto read = read_config_dict(dict, "DriftMonitor config", config_keys());
  if (!read) return std::unexpected(std::move(read.error()));
  mlengine::DriftConfig config;
  // The values are fetched without asking whether the caller gave them, which works because each
  // key in config_keys has a default. A key added to that table must also be copied here, or it
  // would be accepted and then ignored.
  config.psi_threshold = read->number("psi_threshold");
  config.ks_threshold = read->number("ks_threshold");
  config.num_bins = static_cast<std::size_t>(read->count("num_bins"));
  config.window_size = static_cast<std::size_t>(read->count("window_size"));
  return config;
}

// Serves both one feature's result and the prediction result, so the two have the same keys. The
// returned reference may be null and has to be checked by the caller.
PyRef feature_drift_to_dict(const mlengine::FeatureDrift& drift) {
  return DictBuilder{}
      .add("feature_name", drift.feature_name)
      .add("psi", drift.psi)
      .add("ks_statistic", drift.ks_statistic)
      .add("ks_p_value", drift.ks_p_value)
      .add("drifted", drift.drifted)
      .finish();
}

// Used for feature and prediction distributions alike, so both read the same way in the snapshot.
PyRef distribution_to_dict(const mlengine::FeatureDistribution& d) {
  return DictBuilder{}
      .add("bins", d.bins)
      .add("counts", d.counts)
      .add("mean", d.mean)
      .add("std_dev", d.std_dev)
      .add("min", d.min)
      .add("max", d.max)
      .finish();
}

// A dict from name to the converted value; null with the error pending.
template <class Map, class Convert>
PyRef named_dict(const Map& map, Convert convert) {
  PyRef out = PyRef::steal(PyDict_New());
  if (!out) return out;
  for (const auto& [name, value] : map) {
    PyRef key = PyRef::steal(ToPython<std::string>::convert(name));
    // The value is converted only when the key succeeded, so no further Python objects are built
    // while an exception is pending.
    PyRef item = key ? convert(value) : PyRef{};
    // PyDict_SetItem takes its own references, so key and item are released at the end of each
    // round. On failure the partly filled dict is released and an empty reference goes back.
    if (!item || PyDict_SetItem(out.get(), key.get(), item.get()) < 0) return PyRef{};
  }
  return out;
}

template <class T, class Convert>
PyRef optional_dict(const std::optional<T>& value, Convert convert) {
  // A missing value becomes the None object, which is a valid reference; null stays reserved for a
  // failed conversion.
  return value ? convert(*value) : PyRef::borrow(Py_None);
}

PyRef drift_report_to_dict(const mlengine::DriftReport& report) {
  // Each part is checked before the next is built, so the first exception is the one that reaches
  // the caller.
  PyRef features = named_dict(report.features, feature_drift_to_dict);
  if (!features) return features;
  PyRef prediction = optional_dict(report.prediction_drift, feature_drift_to_dict);
  if (!prediction) return prediction;
  // The parts are moved in, since this function has no further use for them.
  return DictBuilder{}
      .add("features", std::move(features))
      .add("prediction_drift", std::move(prediction))
      .add("overall_drifted", report.overall_drifted)
      .finish();
}

// Closes the null convention of the converters: a null reference becomes the pending exception as
// an error result, and anything else passes through.
PyResult<PyRef> checked(PyRef built) {
  if (!built) return std::unexpected(pending_error());
  return built;
}

PyResult<PyDriftMonitor> make_drift_monitor(const F64ArrayAnyValue<2>& reference, std::vector<std::string> feature_names,
                                            std::optional<PyRef> config) {
  // The config is read first, so a mistake in it is reported before the engine looks at the
  // reference data.
  auto parsed = config_from_py(config);
  if (!parsed) return std::unexpected(parsed.error());
  // Thresholds, bin count and matrix are judged by the engine, whose refusal is raised as a Python
  // exception. No object exists unless this succeeds.
  auto made = mlengine::DriftMonitor::create(matrix_view(reference), std::move(feature_names), *parsed);
  if (!made) return std::unexpected(ml_error_to_pyerr(made.error()));
  return PyDriftMonitor{std::move(*made)};
}

// self is not const here, unlike in the methods that only read the monitor.
PyResult<PyRef> drift_check(PyDriftMonitor& self, const F64ArrayAnyValue<2>& current) {
  auto report = self.monitor.check(matrix_view(current));
  if (!report) return std::unexpected(ml_error_to_pyerr(report.error()));
  return checked(drift_report_to_dict(*report));
}

PyResult<PyRef> drift_check_predictions(PyDriftMonitor& self, const F64ArrayAnyValue<1>& predictions) {
  auto drift = self.monitor.check_predictions(vector_view(predictions));
  // Besides bad input, this is where a check made before set_prediction_reference fails. On
  // success the caller gets one result dict, not a full report.
  if (!drift) return std::unexpected(ml_error_to_pyerr(drift.error()));
  return checked(feature_drift_to_dict(*drift));
}

PyResult<void> drift_set_prediction_reference(PyDriftMonitor& self, const F64ArrayAnyValue<1>& predictions) {
  // Success carries no value, so only the error needs handling.
  auto set = self.monitor.set_prediction_reference(vector_view(predictions));
  if (!set) return std::unexpected(ml_error_to_pyerr(set.error()));
  return {};
}

PyResult<PyRef> drift_history(const PyDriftMonitor& self) {
  // Starts empty and grows by append. The list and its dicts are built anew on each call, so
  // changing them in Python leaves the monitor's history untouched.
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return std::unexpected(pending_error());
  for (const auto& report : self.monitor.history()) {
    PyRef item = drift_report_to_dict(report);
    // PyList_Append adds its own reference, so `item` can be released each round. One failed
    // report abandons the whole list, and no partial history is returned.
    if (!item || PyList_Append(list.get(), item.get()) < 0) return std::unexpected(pending_error());
  }
  return list;
}

PyResult<PyRef> drift_reference_snapshot(const PyDriftMonitor& self) {
  const auto& snapshot = self.monitor.reference();
  PyRef features = named_dict(snapshot.feature_distributions, distribution_to_dict);
  if (!features) return std::unexpected(pending_error());
  // None when the snapshot has no prediction distribution.
  PyRef prediction = optional_dict(snapshot.prediction_distribution, distribution_to_dict);
  if (!prediction) return std::unexpected(pending_error());
  // The count is cast to a fixed 64-bit type, so the builder gets the same type whatever the width
  // of size_t.
  return checked(DictBuilder{}
                     .add("feature_distributions", std::move(features))
                     .add("prediction_distribution", std::move(prediction))
                     .add("sample_count", static_cast<std::uint64_t>(snapshot.sample_count))
                     .finish());
}

PyResult<void> drift_reset_reference(PyDriftMonitor& self, const F64ArrayAnyValue<2>& data) {
  // No names are passed, so the new matrix is taken under the feature names given at construction.
  auto reset = self.monitor.reset_reference(matrix_view(data));
  if (!reset) return std::unexpected(ml_error_to_pyerr(reset.error()));
  return {};
}

PyResult<PyRef> drift_config(const PyDriftMonitor& self) {
  // Reports the settings in force and not the dict that was passed. With {"num_bins": 20} and the
  // documented defaults it gives 0.2, 0.05, 20 and 100, under keys the constructor accepts again.
  const auto& c = self.monitor.config();
  return checked(DictBuilder{}
                     .add("psi_threshold", c.psi_threshold)
                     .add("ks_threshold", c.ks_threshold)
                     .add("num_bins", static_cast<std::uint64_t>(c.num_bins))
                     .add("window_size", static_cast<std::uint64_t>(c.window_size))
                     .finish());
}

// Returned by value, so the caller's list is separate from the monitor's names.
std::vector<std::string> drift_feature_names(const PyDriftMonitor& self) { return self.monitor.feature_names(); }

std::string drift_repr(const PyDriftMonitor& self) {
  // Shows counts only: three features and no check yet give "DriftMonitor(features=3, history=0)".
  return fmt::format("DriftMonitor(features={}, history={})", self.monitor.feature_names().size(),
                     self.monitor.history().size());
}

constexpr const char kDriftMonitorDoc[] =
    "Distribution-drift monitor \u2014 detect production data shift vs a reference.\n"
    "\n"
    "Wraps the engine's drift monitor. Constructed from a reference matrix, the per-column\n"
    "`feature_names` and an optional config dict with the keys `psi_threshold`,\n"
    "`ks_threshold`, `num_bins` and `window_size` (absent keys take the engine defaults\n"
    "0.2 / 0.05 / 10 / 100; any other key is refused, naming the nearest). `check` and\n"
    "`check_predictions` return drift dicts whose shape matches the engine's foreign-function\n"
    "interface; the engine's timestamps are left out for want of a portable absolute form.";

}  // namespace drift_classes
}  // namespace ml

ClassDef<ml::PyDriftMonitor> PyClass<ml::PyDriftMonitor>::define() {
  using namespace ml::drift_classes;  // NOLINT: scoped to this definition
  // Only config may be left out; the reference matrix and the feature names have no default.
  return ClassDef<ml::PyDriftMonitor>("verided.ml.DriftMonitor", kDriftMonitorDoc)
      .constructor<&make_drift_monitor>({"reference", "feature_names", arg("config", none)})
      .text_signature("DriftMonitor(reference, feature_names, config=None)")
      .method<&drift_check>("check",
                            "Check `current` (2D float, columns aligned to `feature_names`) for drift.\n\n"
                            "Returns `{features: {<name>: result}, prediction_drift, overall_drifted}`.",
                            {"current"})
      .method<&drift_check_predictions>("check_predictions",
                                        "Check a 1D prediction distribution against the prediction reference.\n\n"
                                        "Raises if `set_prediction_reference` was not called first (fail-closed).",
                                        {"predictions"})
      .method<&drift_set_prediction_reference>("set_prediction_reference",
                                               "Set the reference prediction distribution for `check_predictions`.",
                                               {"predictions"})
      .method<&drift_history>("history", "All retained drift reports (oldest first), each as a report dict.", {})
      .method<&drift_reference_snapshot>(
          "reference_snapshot",
          "The reference snapshot as `{feature_distributions, prediction_distribution, sample_count}`.", {})
      .method<&drift_reset_reference>("reset_reference",
                                      "Replace the reference distribution with `data` (clears history).", {"data"})
      .method<&drift_config>("config", "The active config as `{psi_threshold, ks_threshold, num_bins, window_size}`.",
                             {})
      .method<&drift_feature_names>("feature_names", "The feature names in construction order.", {})
      .repr<&drift_repr>();
}

}  // namespace verided::py
