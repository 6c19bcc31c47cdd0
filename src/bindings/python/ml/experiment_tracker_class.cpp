// The tracker's methods: convert the arguments, call the engine's tracker once, and turn its
// records into fresh dicts and lists (nothing handed out aliases the store).
#include "bindings/python/frame/path_arg.hpp"
#include "bindings/python/ml/experiment_tracker_class.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/frame/py_calls.hpp"
#include "bindings/python/ml/estimator_state.hpp"
#include "bindings/python/ml/ml_errors.hpp"
#include "ml/engine/tracked_run.hpp"

namespace verided::py {

namespace ml {

// A `bytes` argument, exactly: bytearray and memoryview are refused like any other type.
struct ExactBytes {
  // Owned copy of the bytes, so the engine call never reads the Python object's buffer.
  std::string data;
};

}  // namespace ml

// Lets a bound function take ExactBytes as a parameter: load() fills the value or leaves a Python
// error pending, and get() hands it on.
template <>
struct Loader<ml::ExactBytes> {
  bool load(PyObject* o) {
    if (!PyBytes_Check(o)) {
      raise_type_mismatch(o, "bytes");
      return false;
    }
    char* data = nullptr;
    Py_ssize_t size = 0;
    // Passing a size pointer makes Python report the length instead of refusing embedded NUL
    // bytes, so binary data such as "a\0b" arrives with all 3 bytes.
    if (PyBytes_AsStringAndSize(o, &data, &size) < 0) return false;
    value.data.assign(data, static_cast<std::size_t>(size));
    return true;
  }
  // Moves the bytes out to spare a second copy of what may be a large artifact, so it is meant to
  // be called once, after load() returned true.
  ml::ExactBytes&& get() { return std::move(value); }
  ml::ExactBytes value;
};

namespace ml {
namespace experiment_tracker_ops {

namespace mlengine = ::verided::ml::engine;
namespace mlcore = ::verided::ml::core;
using MetricValues = std::map<std::string, double, std::less<>>;

// Bridge from the engine's error type to the Python one. An MlError becomes the matching Python
// error through ml_error_to_pyerr, and a success is passed on by move. The void case needs its own
// branch because there is no value to dereference and move.
template <class T>
PyResult<T> tracker_checked(Result<T, mlcore::MlError> result) {
  if (!result) return std::unexpected(ml_error_to_pyerr(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// None, bool, a signed 64-bit index, a float, a str, in that order; the first that converts.
PyResult<mlcore::ParamValue> py_to_param_value(PyObject* value) {
  // The order of these tests decides the stored type. Bool must come before the index test because
  // Python's bool is a subclass of int: True would otherwise be stored as the integer 1.
  if (value == Py_None) return mlcore::ParamValue(mlcore::ParamNone{});
  if (PyBool_Check(value) || is_numpy_bool(value)) return mlcore::ParamValue(PyObject_IsTrue(value) == 1);
  if (PyIndex_Check(value)) {
    // An index conversion that raises is not final: the error is cleared below and the value gets
    // its chance as a float.
    PyRef index = PyRef::steal(PyNumber_Index(value));
    if (index) {
      int overflow = 0;
      // For an integer outside 64 bits Python returns -1 with overflow set to 1 or -1 and raises
      // nothing. A genuine -1 has overflow 0 and no error pending, so both checks are needed to
      // tell the three cases apart.
      long long i = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
      if (overflow == 0 && !(i == -1 && PyErr_Occurred())) return mlcore::ParamValue(static_cast<std::int64_t>(i));
    }
    // Reached after a failed index conversion or an integer that does not fit. The clear keeps a
    // stale error from being mistaken for a float failure below. An overflowing 2**63 then becomes
    // the float 9223372036854775808.0, while 10**400 fits no double either and ends as the
    // unsupported type error.
    PyErr_Clear();
  }
  // Text skips the float attempt, so "0.5" stays a string. Everything else may convert through
  // __float__, which also admits number-like objects that are not Python floats. NaN and infinity
  // pass here, unlike in py_to_metric_values.
  if (!PyUnicode_Check(value)) {
    double d = PyFloat_AsDouble(value);
    // -1.0 is also a valid value, so it counts as a failure only when an error is pending.
    if (!(d == -1.0 && PyErr_Occurred())) return mlcore::ParamValue(d);
    PyErr_Clear();
  } else {
    // A str that the loader refuses reports the loader's own error, not the unsupported type
    // message.
    Loader<std::string> text;
    if (!text.load(value)) return std::unexpected(pending_error());
    return mlcore::ParamValue(std::move(text.value));
  }
  // The type name only decorates the message. If looking it up fails, "unknown" stands in and any
  // error that left behind is cleared, so the TypeError returned below is the one the caller sees.
  std::string name = pycall::type_name(value).value_or("unknown");
  PyErr_Clear();
  return std::unexpected(type_error(fmt::format("unsupported param value type: {}", name)));
}

// Converts the whole dict before returning, so a caller holds either a complete map or an error.
// An empty dict gives an empty map.
PyResult<mlcore::ParamMap> py_to_param_map(PyObject* dict) {
  mlcore::ParamMap params;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  // PyDict_Next lends key and value without giving ownership, so neither is released here. The
  // dict must not change size while the loop runs.
  while (PyDict_Next(dict, &pos, &key, &value)) {
    Loader<std::string> name;
    if (!name.load(key)) return std::unexpected(pending_error());
    auto converted = py_to_param_value(value);
    if (!converted) return std::unexpected(converted.error());
    params.insert_or_assign(std::move(name.value), std::move(*converted));
  }
  return params;
}

// Every entry converted and finite, or the first failure; a non-finite value is the class's
// own ValueError, raised before the engine sees any entry.
PyResult<MetricValues> py_to_metric_values(PyObject* dict) {
  // Built in full before log_metrics calls the engine: with {"a": 1.0, "b": nan} the loop fails at
  // "b" and "a" is not logged either.
  MetricValues values;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    Loader<std::string> name;
    if (!name.load(key)) return std::unexpected(pending_error());
    Loader<double> number;
    if (!number.load(value)) return std::unexpected(pending_error());
    if (auto finite = mlengine::check_metric_finite(name.value, number.value); !finite) {
      // std::get throws when the error holds another alternative, so this depends on
      // check_metric_finite reporting a non-finite value as InvalidInput. Only the message is
      // taken, which keeps the exception type fixed here instead of leaving it to
      // ml_error_to_pyerr.
      const auto& detail = std::get<mlcore::MlError::InvalidInput>(finite.error().detail);
      return std::unexpected(value_error(detail.message));
    }
    values.insert_or_assign(std::move(name.value), number.value);
  }
  return values;
}

// Keys may hold any character, NUL included, so they are not passed as C strings.
bool set_text_key(PyObject* dict, const std::string& key, PyObject* value) {
  // A key that fails to convert short-circuits to false with its error pending. PyDict_SetItem
  // takes its own references, so name is released here and the caller still owns value.
  PyRef name = PyRef::steal(ToPython<std::string>::convert(key));
  return name && PyDict_SetItem(dict, name.get(), value) == 0;
}

// One metric point as a dict. A null result means a Python error is pending, which points_list
// relies on when it calls pending_error().
PyRef point_dict(const mlengine::MetricEntry& point) {
  return DictBuilder{}
      .add("step", point.step)
      .add("value", point.value)
      .add("timestamp_ms", mlengine::to_epoch_ms(point.timestamp))
      .finish();
}

// Shared by get_run and get_metric_history, so a point has the same shape in both. The order of
// the points is kept, and no points gives an empty list.
PyResult<PyRef> points_list(const std::vector<mlengine::MetricEntry>& points) {
  // Starting empty and appending means the list never has unfilled slots, so an early return can
  // simply drop it.
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return std::unexpected(pending_error());
  for (const auto& point : points) {
    PyRef item = point_dict(point);
    // PyList_Append adds its own reference, so item can let go of its one at the end of each pass.
    if (!item || PyList_Append(list.get(), item.get()) < 0) return std::unexpected(pending_error());
  }
  return list;
}

// Metric name to its list of points. The first failure drops the partly filled dict along with the
// lists already in it.
PyResult<PyRef> metrics_dict(const mlengine::RunRecord& run) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return std::unexpected(pending_error());
  for (const auto& [name, points] : run.metrics) {
    auto list = points_list(points);
    if (!list) return std::unexpected(list.error());
    // The dict takes its own reference to the list; the one held by the local result is released
    // when the pass ends.
    if (!set_text_key(dict.get(), name, list->get())) return std::unexpected(pending_error());
  }
  return dict;
}

// Tags are text on both sides, so both key and value go through the string conversion that keeps
// embedded NULs.
PyResult<PyRef> tags_dict(const mlengine::RunRecord& run) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return std::unexpected(pending_error());
  for (const auto& [key, value] : run.tags) {
    PyRef text = PyRef::steal(ToPython<std::string>::convert(value));
    if (!text || !set_text_key(dict.get(), key, text.get()))
      return std::unexpected(pending_error());
  }
  return dict;
}

// Describes the artifacts by name, size and time only; their bytes are not part of a run's dict.
PyResult<PyRef> artifacts_list(const mlengine::RunRecord& run) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return std::unexpected(pending_error());
  for (const auto& artifact : run.artifacts) {
    PyRef item = DictBuilder{}
                     .add("name", artifact.name)
                     .add("size_bytes", artifact.size_bytes)
                     .add("timestamp_ms", mlengine::to_epoch_ms(artifact.timestamp))
                     .finish();
    if (!item || PyList_Append(list.get(), item.get()) < 0) return std::unexpected(pending_error());
  }
  return list;
}

// Builds the four nested containers first and checks each one before starting the next, so no
// further Python objects are made while an error is pending. They are then moved into the outer
// dict, which get_run and list_runs both return.
PyResult<PyRef> run_to_pydict(const mlengine::RunRecord& run) {
  PyRef params = PyRef::steal(params_to_pydict(run.params));
  if (!params) return std::unexpected(pending_error());
  auto metrics = metrics_dict(run);
  if (!metrics) return std::unexpected(metrics.error());
  auto tags = tags_dict(run);
  if (!tags) return std::unexpected(tags.error());
  auto artifacts = artifacts_list(run);
  if (!artifacts) return std::unexpected(artifacts.error());
  // Stays empty for a run that has no end time. The end_time_ms key is added either way, so
  // readers can rely on its presence.
  std::optional<std::uint64_t> end_ms;
  if (run.end_time) end_ms = mlengine::to_epoch_ms(*run.end_time);
  PyRef dict = DictBuilder{}
                   .add("run_id", run.run_id)
                   .add("name", run.name)
                   .add("experiment_name", run.experiment_name)
                   .add("status", std::string(mlengine::run_status_text(run.status)))
                   .add("start_time_ms", mlengine::to_epoch_ms(run.start_time))
                   .add("end_time_ms", end_ms)
                   .add("params", std::move(params))
                   .add("metrics", std::move(*metrics))
                   .add("tags", std::move(*tags))
                   .add("artifacts", std::move(*artifacts))
                   .finish();
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

// A missing local_dir selects the in-memory backend. If the engine refuses to create the tracker,
// the constructor fails with the mapped error and no object is made.
PyResult<PyExperimentTracker> make_tracker(std::optional<PathArg> local_dir) {
  auto made = tracker_checked(mlengine::ExperimentTracker::create(local_dir));
  if (!made) return std::unexpected(made.error());
  return PyExperimentTracker{std::move(*made)};
}

// The returned run id is the handle the logging, ending and reading methods take to find the run.
PyResult<std::string> tracker_start_run(const PyExperimentTracker& self, std::string name,
                                        std::optional<std::string> experiment) {
  return tracker_checked(self.tracker.start_run(name, experiment));
}

// The value arrives as a plain object because its type picks the stored form. It is converted
// before the engine is called, so an unsupported value leaves the run untouched.
PyResult<void> tracker_log_param(const PyExperimentTracker& self, std::string run_id, std::string key, PyRef value) {
  auto converted = py_to_param_value(value.get());
  if (!converted) return std::unexpected(converted.error());
  return tracker_checked(self.tracker.log_param(run_id, key, *converted));
}

// One engine call for the whole dict, made only after every entry converted. With {"lr": 0.01,
// "x": [1]} the list is refused and "lr" is not logged.
PyResult<void> tracker_log_params(const PyExperimentTracker& self, std::string run_id, DictArg params) {
  auto converted = py_to_param_map(params.dict.get());
  if (!converted) return std::unexpected(converted.error());
  return tracker_checked(self.tracker.log_params(run_id, *converted));
}

// Makes no finiteness check of its own: the engine's verdict on the value comes back through
// ml_error_to_pyerr, not through the ValueError path of py_to_metric_values. An empty step is
// passed on as empty, leaving the engine to choose one.
PyResult<void> tracker_log_metric(const PyExperimentTracker& self, std::string run_id, std::string key, double value,
                                  std::optional<std::uint64_t> step) {
  return tracker_checked(self.tracker.log_metric(run_id, key, value, step));
}

// Takes no step argument, unlike log_metric, so a caller who needs an explicit step must log the
// metrics one by one.
PyResult<void> tracker_log_metrics(const PyExperimentTracker& self, std::string run_id, DictArg metrics) {
  auto values = py_to_metric_values(metrics.dict.get());
  if (!values) return std::unexpected(values.error());
  return tracker_checked(self.tracker.log_metrics(run_id, *values));
}

// The engine receives the copy held by ExactBytes, so what Python later does with its object does
// not matter.
PyResult<void> tracker_log_artifact(const PyExperimentTracker& self, std::string run_id, std::string name,
                                    ExactBytes data) {
  return tracker_checked(self.tracker.log_artifact(run_id, name, data.data));
}

PyResult<void> tracker_set_tag(const PyExperimentTracker& self, std::string run_id, std::string key,
                               std::string value) {
  return tracker_checked(self.tracker.set_tag(run_id, key, value));
}

// The three closing methods differ only in the engine call they make. Whether a run may still be
// closed is the engine's decision, and its refusal becomes the Python error.
PyResult<void> tracker_end_run(const PyExperimentTracker& self, std::string run_id) {
  return tracker_checked(self.tracker.end_run(run_id));
}
PyResult<void> tracker_fail_run(const PyExperimentTracker& self, std::string run_id) {
  return tracker_checked(self.tracker.fail_run(run_id));
}
PyResult<void> tracker_kill_run(const PyExperimentTracker& self, std::string run_id) {
  return tracker_checked(self.tracker.kill_run(run_id));
}

// Later logging does not show up in a dict returned earlier; call again to see it.
PyResult<PyRef> tracker_get_run(const PyExperimentTracker& self, std::string run_id) {
  auto run = tracker_checked(self.tracker.get_run(run_id));
  if (!run) return std::unexpected(run.error());
  return run_to_pydict(*run);
}

PyResult<PyRef> tracker_list_runs(const PyExperimentTracker& self) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return std::unexpected(pending_error());
  // list_runs() gives the runs directly instead of a Result, so the only failures here are Python
  // ones. A single run that cannot be converted fails the whole call, and the engine's order is
  // kept.
  for (const auto& run : self.tracker.list_runs()) {
    auto item = run_to_pydict(run);
    if (!item) return std::unexpected(item.error());
    if (PyList_Append(list.get(), item->get()) < 0) return std::unexpected(pending_error());
  }
  return list;
}

// Returns a list of dicts with step, value and timestamp_ms, the same shape as a metric's entry in
// get_run.
PyResult<PyRef> tracker_get_metric_history(const PyExperimentTracker& self, std::string run_id, std::string key) {
  auto points = tracker_checked(self.tracker.get_metric_history(run_id, key));
  if (!points) return std::unexpected(points.error());
  return points_list(*points);
}

// Hands back the engine's chart as a string; nothing is written to disk here.
PyResult<std::string> tracker_plot(const PyExperimentTracker& self, std::string run_id) {
  return tracker_checked(self.tracker.plot_training_history(run_id));
}

// Counts by asking for the run list each time, so the number is current at the moment of the repr.
std::string tracker_repr(const PyExperimentTracker& self) {
  return fmt::format("ExperimentTracker(runs={})", self.tracker.list_runs().size());
}

// These strings become the Python docstrings, so a change to a method's arguments or defaults has
// to be carried into them by hand.
constexpr const char kTrackerDoc[] =
    "Experiment tracker \u2014 record training runs, hyperparameters, and metrics.\n"
    "\n"
    "Mirrors `verided_ml.engines.experiment_tracker.ExperimentTracker` from\n"
    "verided-py. Default backend is in-memory; pass `local_dir=\"...\"` to\n"
    "persist runs as JSON files on disk.\n"
    "\n"
    "Args:\n"
    "    local_dir: Optional directory for filesystem-backed persistence.\n"
    "        When None, uses an in-memory backend (runs lost on process exit).\n"
    "\n"
    "Example:\n"
    "    >>> tracker = ExperimentTracker()\n"
    "    >>> run_id = tracker.start_run(\"trial-1\", experiment=\"my-experiment\")\n"
    "    >>> tracker.log_param(run_id, \"lr\", 0.01)\n"
    "    >>> tracker.log_metric(run_id, \"loss\", 0.5, step=0)\n"
    "    >>> tracker.log_metric(run_id, \"loss\", 0.3, step=1)\n"
    "    >>> tracker.end_run(run_id)\n"
    "    >>> run = tracker.get_run(run_id)\n"
    "    >>> run[\"status\"]\n"
    "    'COMPLETED'";
constexpr const char kStartRunDoc[] =
    "Start a new run.\n"
    "\n"
    "Args:\n"
    "    name: Human-readable run name.\n"
    "    experiment: Optional experiment name to group this run under\n"
    "        (cross-SDK parity with verided-py\n"
    "        `start_run(experiment_name, run_name)`).\n"
    "\n"
    "Returns:\n"
    "    The run ID.";
constexpr const char kLogMetricDoc[] =
    "Log a metric value, optionally at a specific step.\n"
    "\n"
    "If `step` is None, the step auto-increments from the last entry.\n"
    "`value` MUST be finite (NaN/Inf rejected, matching verided-py).";

}  // namespace experiment_tracker_ops
}  // namespace ml

// Binds the functions above to their Python names. Each name list follows the order of the C++
// parameters after self, so the two must be changed together. Parameters with a none default are
// std::optional on the C++ side, and the hand-written text signature has to repeat the
// constructor's default.
ClassDef<ml::PyExperimentTracker> PyClass<ml::PyExperimentTracker>::define() {
  using namespace ml::experiment_tracker_ops;  // NOLINT: scoped to this definition
  return ClassDef<ml::PyExperimentTracker>("verided.ml.ExperimentTracker", kTrackerDoc)
      .constructor<&make_tracker>({arg("local_dir", none)})
      .text_signature("ExperimentTracker(local_dir=None)")
      .method<&tracker_start_run>("start_run", kStartRunDoc, {"name", arg("experiment", none)})
      .method<&tracker_log_param>("log_param", "Log a single hyperparameter (name -> value).",
                                  {"run_id", "key", "value"})
      .method<&tracker_log_params>("log_params", "Log multiple hyperparameters from a dict.", {"run_id", "params"})
      .method<&tracker_log_metric>("log_metric", kLogMetricDoc, {"run_id", "key", "value", arg("step", none)})
      .method<&tracker_log_metrics>("log_metrics", "Log multiple metrics at once from a `{name: value}` dict.",
                                    {"run_id", "metrics"})
      .method<&tracker_log_artifact>("log_artifact",
                                     "Log raw artifact bytes (model weights, plot SVG, JSON report, ...).",
                                     {"run_id", "name", "data"})
      .method<&tracker_set_tag>("set_tag", "Set a free-form tag on a run.", {"run_id", "key", "value"})
      .method<&tracker_end_run>("end_run", "Mark a run as completed.", {"run_id"})
      .method<&tracker_fail_run>("fail_run", "Mark a run as failed.", {"run_id"})
      .method<&tracker_kill_run>("kill_run",
                                 "Mark a run as killed (cross-SDK parity: verided-py \"KILLED\" status).",
                                 {"run_id"})
      .method<&tracker_get_run>("get_run", "Get a run as a dict with status/params/metrics/tags/artifacts.",
                                {"run_id"})
      .method<&tracker_list_runs>("list_runs", "List all runs (newest first).", {})
      .method<&tracker_get_metric_history>(
          "get_metric_history",
          "Return the full time-series for a metric `[(step, value, timestamp_ms), ...]`.", {"run_id", "key"})
      .method<&tracker_plot>("plot_training_history", "Render an SVG line chart of all metrics for a run.",
                             {"run_id"})
      .repr<&tracker_repr>();
}

}  // namespace verided::py
