/*
 * Exposes the engine's model server to Python: it builds a server from a config dict, fits
 * estimators and loads them under a name, and serves predictions and figures from them. Loading
 * checks the name, fits the estimator here, then moves the fitted model into the server, which is
 * where all lasting state lives. Calls that may wait on the model map go through `unlocked`, and
 * library errors become Python exceptions in `served`. The order matters: inputs are copied before
 * the interpreter lock is released, and errors and Python objects are built after it is back.
 */
#include "bindings/python/ml/inference_server_classes.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "bindings/python/frame/config_dict.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/ml/estimator_adapter.hpp"
#include "bindings/python/ml/estimator_state.hpp"

namespace verided::py {

namespace ml {
namespace inference_server_classes {

namespace mlengine = ::verided::ml::engine;

// Builds a Python error, so it needs the interpreter lock. In `served(unlocked(...))` the inner
// call has finished and the lock is held again before this body starts.
template <class T>
PyResult<T> served(Result<T, lib::MlError> result) {
  if (!result) return std::unexpected(ml_error_to_pyerr(result.error()));
  // A void result has no value to move out, so success is the empty PyResult.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// The server holds a shard of its model map across a model's prediction, and the model of a
// registered Python class takes the interpreter lock inside it. So no call waits for a shard
// while holding the interpreter lock: each engine call that takes one runs with it released.
// A model the engine drops meanwhile defers its Python references until the lock is back.
template <class F>
auto unlocked(F&& call) {
  // The guard lives until the return value has been built, so all of `call` runs without the lock
  // and must not touch Python objects directly. The lock is taken back as the function returns.
  GilRelease released;
  return call();
}

// Caps instead of wrapping where size_t is narrower than 64 bits: with a 32-bit size_t, 5000000000
// becomes 4294967295, while a bare cast would give 705032704. With a 64-bit size_t the value is
// unchanged.
std::size_t as_size(std::uint64_t n) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::size_t>::max()));
}

// The config dict's keys. 0 keeps its meaning: no chunking, no cache, no model.
const ConfigKeys& config_keys() {
  // Built on the first call and shared by later ones. The key names are spelled again in
  // make_inference_server and server_config, and the defaults in kInferenceServerDoc, so a change
  // here has to be carried to those places.
  static const ConfigKeys keys{{
      ConfigKey{.key = "batch_size", .kind = ConfigKind::Count, .read = ConfigRead::Construction,
                 .description = "rows per chunk of predict_batch; 0: no chunking", .default_value = core::Value(32)},
      ConfigKey{.key = "cache_ttl_secs", .kind = ConfigKind::Count, .read = ConfigRead::Construction,
                 .description = "seconds a prediction stays cached; 0: no cache", .default_value = core::Value(300)},
      ConfigKey{.key = "max_models", .kind = ConfigKind::Count, .read = ConfigRead::Construction,
                 .description = "models loaded at once", .default_value = core::Value(10)},
  }};
  return keys;
}

PyResult<PyInferenceServer> make_inference_server(PyRef config) {
  // None and a dict, subclasses included, pass this test; other objects, even other mappings,
  // raise TypeError before any key is read.
  if (config.get() != Py_None && !PyDict_Check(config.get())) return std::unexpected(type_error("config must be a dict"));
  auto read = read_config_dict(config.get(), "InferenceServer config", config_keys());
  if (!read) return std::unexpected(std::move(read.error()));
  // The values are matched by position, so swapping two of them could still compile. Only the two
  // sizes go through as_size; the cache lifetime stays a 64-bit count. A dict with just batch_size
  // 64 gives 64, 300 and 10, the last two from the key table.
  mlengine::InferenceConfig settings{as_size(read->count("batch_size")), read->count("cache_ttl_secs"),
                                     as_size(read->count("max_models"))};
  return PyInferenceServer{std::make_unique<mlengine::InferenceServer>(settings)};
}

// The name and the capacity are checked before the fit, so a load that cannot succeed costs
// no training; the server checks them again when the model arrives.
PyResult<void> server_load_model(const PyInferenceServer& self, std::string name, PyRef estimator,
                                 const F64Array<2>& x, const F64Array<1>& y, std::optional<std::uint64_t> version) {
  // The lambda may borrow `name` because this thread runs the call itself and returns only when it
  // is done.
  if (auto loadable = served(unlocked([&] { return self.server->check_loadable(name); })); !loadable)
    return loadable;
  auto adapted = py_to_dyn_estimator(estimator.get());
  if (!adapted) return std::unexpected(adapted.error());
  // Trains with the interpreter lock held and reads the arrays through views, without the copy the
  // predict methods make. A failed fit returns before load_model, so the server never sees the
  // model.
  auto fitted = served(adapted->estimator->fit(matrix_view(x), vector_view(y), lib::FitOptions{}));
  if (!fitted) return std::unexpected(fitted.error());
  // The fitted model is moved into the server, so nothing here may use it afterwards. A version
  // that was left out is passed on as an empty optional, and the server settles what that means.
  return served(unlocked([&] { return self.server->load_model(name, version, std::move(*fitted)); }));
}

PyResult<F64Vector> server_predict(const PyInferenceServer& self, std::string model, const F64Array<2>& features) {
  // Copied while the lock is still held: once it is released, other Python threads can run and
  // write to the caller's array during the prediction. `rows` outlives the call, so the view
  // handed to the server stays valid.
  const lib::Matrix rows = lib::Matrix::copy_of(matrix_view(features));
  auto values = served(unlocked([&] { return self.server->predict(model, rows.view()); }));
  if (!values) return std::unexpected(values.error());
  return F64Vector{std::move(*values)};
}

PyResult<F64Vector> server_predict_batch(const PyInferenceServer& self, std::string model,
                                         const F64Array<2>& features) {
  // The same copy as in server_predict, made once for the whole input; splitting it into chunks is
  // left to the server, which holds the batch size.
  const lib::Matrix rows = lib::Matrix::copy_of(matrix_view(features));
  auto values = served(unlocked([&] { return self.server->predict_batch(model, rows.view()); }));
  if (!values) return std::unexpected(values.error());
  return F64Vector{std::move(*values)};
}

// Unloading changes the model map, hence the released lock. The server's error, such as for a name
// that is not loaded, is turned into an exception once the lock is back.
PyResult<void> server_unload_model(const PyInferenceServer& self, std::string name) {
  return served(unlocked([&] { return self.server->unload_model(name); }));
}

// Converts whole seconds and the remainder separately to keep precision: a nanosecond count above
// 2^53, about 104 days, no longer fits a double exactly. 1500000000 ns splits into 1 s and
// 500000000 ns, giving 1.5.
double seconds_of(std::chrono::nanoseconds d) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto nanos = d - whole;
  return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}
// 2500000 ns is 0.0025 s and so 2.5 ms.
double millis_of(std::chrono::nanoseconds d) { return seconds_of(d) * 1000.0; }

// Calls the server with the interpreter lock held, which is sound only while get_metrics takes no
// shard of the model map; if it ever does, it belongs in `unlocked`. The figures come from one
// copy of the stats, so the dict is built from a single reading.
PyRef server_get_metrics(const PyInferenceServer& self) {
  const mlengine::InferenceStats stats = self.server->get_metrics();
  return DictBuilder{}
      .add("request_count", stats.request_count)
      .add("cache_hits", stats.cache_hits)
      .add("cache_misses", stats.cache_misses)
      .add("cache_hit_rate", stats.cache_hit_rate)
      .add("p50_latency_ms", millis_of(stats.p50_latency))
      .add("p95_latency_ms", millis_of(stats.p95_latency))
      .add("p99_latency_ms", millis_of(stats.p99_latency))
      .finish();
}

PyResult<PyRef> server_list_models(const PyInferenceServer& self) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return std::unexpected(pending_error());
  // Only the summaries are gathered without the lock. The list above and the dicts below are
  // Python objects and need it held.
  const auto summaries = unlocked([&] { return self.server->list_models(); });
  for (const auto& summary : summaries) {
    PyRef dict = DictBuilder{}
                     .add("name", summary.name)
                     .add("version", summary.version)
                     .add("uptime_secs", seconds_of(summary.uptime))
                     .finish();
    // PyList_Append takes its own reference, so `dict` can drop its one at the end of each pass.
    // On failure the partly filled list is released with `list`, and the pending Python error is
    // raised.
    if (!dict || PyList_Append(list.get(), dict.get()) < 0) return std::unexpected(pending_error());
  }
  return list;
}

// Counting goes through the model map, so it releases the lock like the other map calls;
// cache_size below is called with it held.
std::uint64_t server_model_count(const PyInferenceServer& self) {
  return unlocked([&] { return self.server->model_count(); });
}
std::uint64_t server_cache_size(const PyInferenceServer& self) { return self.server->cache_size(); }

// Reports the settings the server holds, so a size capped by as_size shows its capped value. The
// casts give the dict builder one integer type whatever the width of size_t.
PyRef server_config(const PyInferenceServer& self) {
  const mlengine::InferenceConfig& config = self.server->config();
  return DictBuilder{}
      .add("batch_size", static_cast<std::uint64_t>(config.batch_size))
      .add("cache_ttl_secs", config.cache_ttl_secs)
      .add("max_models", static_cast<std::uint64_t>(config.max_models))
      .finish();
}

// The two numbers are read one after the other, and the lock is released during the first, so
// under concurrent use they may belong to different moments.
std::string server_repr(const PyInferenceServer& self) {
  return fmt::format("InferenceServer(models={}, cache_size={})", server_model_count(self),
                     self.server->cache_size());
}

constexpr const char kInferenceServerDoc[] =
    "Classical-ML model serving with input-hash caching and latency metrics.\n"
    "\n"
    "The server is thread-safe (concurrent model map, atomic metrics).\n"
    "`config=None` uses engine defaults\n"
    "(`batch_size=32`, `cache_ttl_secs=300`, `max_models=10`); pass a dict with\n"
    "any subset of those keys to override. `cache_ttl_secs=0` disables caching.\n"
    "\n"
    "Models are loaded by supplying an UNFITTED estimator handle plus training\n"
    "data; the server fits the estimator and serves predictions from the fitted\n"
    "pipeline. (`load_from_registry` is intentionally not bound \u2014 its\n"
    "byte->predictor deserializer is not expressible from Python. For LLM\n"
    "serving, see `verided.align`.)";
constexpr const char kLoadModelDoc[] =
    "Fit an UNFITTED `estimator` on `(x, y)` and register it under `name`.\n"
    "\n"
    "`estimator` is an unfitted estimator handle (e.g. `LinearRegression()`); the\n"
    "server fits it via the estimator's training path before it serves predictions.";
// The key names listed here are those server_get_metrics adds, so the two change together.
constexpr const char kGetMetricsDoc[] =
    "Snapshot of request/cache counters and p50/p95/p99 latencies (ms).\n"
    "\n"
    "Keys: request_count, cache_hits, cache_misses, cache_hit_rate,\n"
    "p50_latency_ms, p95_latency_ms, p99_latency_ms. `cache_hit_rate` is `nan`\n"
    "before any request.";

}  // namespace inference_server_classes
}  // namespace ml

// Each name list follows the order of the bound function's parameters after `self`. The text
// signature is written by hand and must be kept in step with the constructor's arguments.
ClassDef<ml::PyInferenceServer> PyClass<ml::PyInferenceServer>::define() {
  using namespace ml::inference_server_classes;  // NOLINT: scoped to this definition
  return ClassDef<ml::PyInferenceServer>("verided.ml.InferenceServer", kInferenceServerDoc)
      .constructor<&make_inference_server>({arg("config", none)})
      .text_signature("InferenceServer(config=None)")
      .method<&server_load_model>("load_model", kLoadModelDoc,
                                  {"name", "estimator", "x", "y", arg("version", none)})
      .method<&server_predict>("predict", "Predict values for `features` (2D float array) via the loaded `model`.",
                               {"model", "features"})
      .method<&server_predict_batch>("predict_batch",
                                     "Predict in configured `batch_size` chunks (same result as `predict`).",
                                     {"model", "features"})
      .method<&server_get_metrics>("get_metrics", kGetMetricsDoc, {})
      .method<&server_unload_model>("unload_model", "Remove a loaded model; raises if `name` is not loaded.",
                                    {"name"})
      .method<&server_list_models>("list_models", "List loaded models as `{name, version, uptime_secs}` dicts.", {})
      .method<&server_model_count>("model_count", "Number of currently-loaded models.", {})
      .method<&server_cache_size>("cache_size", "Number of cached prediction entries (0 when caching is disabled).",
                                  {})
      .method<&server_config>("config", "The active config as `{batch_size, cache_ttl_secs, max_models}`.", {})
      .repr<&server_repr>();
}

}  // namespace verided::py
