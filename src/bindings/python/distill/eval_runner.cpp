// EvalRunner as a Python class: samples read from dicts, the spine composed per run and run
// on the runner's runtime with the interpreter lock released, the report returned as dicts.
#include "bindings/python/distill/eval_runner.hpp"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/frame/py_calls.hpp"
#include "bindings/python/pellix/llm_client.hpp"
#include "bindings/python/vantor/caller_clearance.hpp"
#include "bindings/python/workflow/workflow_classes.hpp"
#include "core/utf8.hpp"
#include "distill/eval/report.hpp"

namespace verided::py::distill {

namespace eval_runner_ops {
namespace {

namespace ev = ::verided::distill::eval;
namespace ds = ::verided::distill;

// CPython takes the text up to the `--` line as the signature and shows the rest as the docstring.
// Keep that layout, and keep the parameter names equal to those registered in define().
constexpr const char kEvalRunnerDoc[] =
    "EvalRunner(k, model, client)\n--\n\n"
    "The composed eval spine: the deterministic top-k ranking evaluation plus the five definition-anchored\n"
    "metric judges, all sharing one judgment cache.\n"
    "\n"
    "k: the top-k the ranking metrics are pinned to; at least 1 (a 0 raises ValueError instead of reaching the\n"
    "kernel's assertion, which would end the interpreter with nothing to catch).\n"
    "model: the judge model from your .env, never defaulted here.\n"
    "client: a verided.LlmClient; one client backs all five metric judges, told apart by their own per-metric\n"
    "version and prompt pins, which give each a disjoint cache key space.\n"
    "The judgment cache is created per runner and shared across every call this runner (and any ProbeHarness\n"
    "built from it) makes, so a repeated (model, version, prompt, query, answer, context) is a cache hit and\n"
    "costs no LLM invocation.";

// `$self` marks the receiver, which introspection hides on a bound method. The sample keys listed
// here are the ones sample_from_py looks up, and the report keys are the ones eval_report_to_dict
// writes, so change them together.
constexpr const char kRunDoc[] =
    "run($self, batch)\n--\n\n"
    "Runs the full evaluation over a batch and composes the report. batch: a list of dicts, each {id, query,\n"
    "answer, context, ranked, relevant}, where ranked is a list of RankedChunk dicts {chunk_id, score, anchor:\n"
    "{anchor, origin}, description, coverage_status} and relevant is the caller-supplied ground-truth id list\n"
    "(never inferred). Returns a dict with ranking (the deterministic means, floats; a NaN stays a float NaN,\n"
    "meaning undefined for this input), metrics (one tri-state aggregate per metric, each with a pass_rate that\n"
    "is None, not 0.0, when every judgment was pending) and sample_count.";

// The two argument checks come before a runtime is created, so a bad k or model costs nothing.
// Every failure comes back as an error value, and no half-made runner reaches Python.
std::expected<PyEvalRunner, ErrorValue> make_runner(std::uint64_t k, std::string model, const pellix::PyLlmClient& client) {
  if (k == 0)
    return std::unexpected(value_error(
        "k must be >= 1 (the ranking kernel asserts k >= 1, and reaching that assertion would abort the "
        "interpreter)"));
  // Trimming serves the emptiness test alone: a model of three spaces is refused, while " m "
  // passes and is stored with its spaces.
  if (core::utf8::trim_white_space(model).empty())
    return std::unexpected(value_error("model is empty \u2014 supply it from your .env, never a hardcoded default"));
  auto runtime = workflow::new_object_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // Filled by position, so the order model, client core, cache, k has to follow the fields of
  // EvalRunnerConfig. `model` is moved from here, so later code must read it from `config`. Copies
  // of the config share this one cache through its pointer.
  ev::EvalRunnerConfig config{std::move(model), client.core, std::make_shared<ev::InMemoryJudgmentCache>(), k};
  // Composed once here only to refuse a configuration no run could use.
  if (auto composed = config.build_runner(); !composed) return std::unexpected(composition_failed(composed.error()));
  return PyEvalRunner{GuardedRuntime::wrap(std::move(*runtime)), std::move(config)};
}

// The value under `key` (borrowed), null when absent; a failing lookup stays an error.
std::expected<PyObject*, ErrorValue> sample_item(PyObject* dict, const char* key) {
  // The lookup that reports errors takes a key object, not a C string, hence the temporary. It is
  // released on return, while the item found stays owned by the dict.
  PyRef name = PyRef::steal(PyUnicode_FromString(key));
  if (!name) return std::unexpected(pending_error());
  PyObject* item = PyDict_GetItemWithError(dict, name.get());
  // A null item has two meanings: with no exception pending the key is absent, with one pending
  // the lookup itself failed. Without this test a failure would pass for a missing key.
  if (item == nullptr && PyErr_Occurred()) return std::unexpected(pending_error());
  return item;
}

// Reads a required text. An absent key and a non-string value, None included, give different
// ValueErrors that name position and key, such as "probes[2]: missing required key `answer`". An
// empty string is accepted.
std::expected<std::string, ErrorValue> sample_text(PyObject* dict, std::size_t i, const char* key) {
  auto found = sample_item(dict, key);
  if (!found) return std::unexpected(std::move(found.error()));
  PyObject* item = *found;
  if (item == nullptr) return std::unexpected(value_error(fmt::format("probes[{}]: missing required key `{}`", i, key)));
  if (!PyUnicode_Check(item)) return std::unexpected(value_error(fmt::format("probes[{}]: `{}` must be a string", i, key)));
  Py_ssize_t size = 0;
  // The UTF-8 buffer belongs to the string object, so it is copied before returning. The explicit
  // size keeps embedded NUL characters. A string with a lone surrogate cannot be encoded and gives
  // null with the exception pending.
  const char* text = PyUnicode_AsUTF8AndSize(item, &size);
  if (text == nullptr) return std::unexpected(pending_error());
  return std::string(text, static_cast<std::size_t>(size));
}

// Builds one native sample, stopping at the first fault. `ranked` and `relevant` may be absent and
// then stay empty; the four texts are required. As the two lists are read first, a dict with a bad
// `ranked` and no `id` is reported for `ranked`.
std::expected<ev::EvalSample, ErrorValue> sample_from_py(PyObject* dict, std::size_t i) {
  if (!PyDict_Check(dict)) return std::unexpected(value_error(fmt::format("probes[{}]: each probe must be a dict", i)));
  ev::EvalSample sample;
  auto ranked_item = sample_item(dict, "ranked");
  if (!ranked_item) return std::unexpected(std::move(ranked_item.error()));
  if (PyObject* ranked = *ranked_item; ranked != nullptr) {
    // The chunks go through `json.dumps` and the native reader, which leaves their nested shape to
    // that one reader. `text` owns the buffer `json` points into, so it has to live until the
    // chunks are read.
    PyRef text = pycall::json_call("dumps", ranked);
    if (!text) return std::unexpected(pending_error());
    Py_ssize_t size = 0;
    const char* json = PyUnicode_AsUTF8AndSize(text.get(), &size);
    if (json == nullptr) return std::unexpected(pending_error());
    auto chunks = ds::read_ranked_chunks(std::string_view(json, static_cast<std::size_t>(size)));
    if (!chunks)
      return std::unexpected(value_error(fmt::format(
          "probes[{}]: `ranked` is not a list of RankedChunk {{chunk_id, score, anchor: {{anchor, origin}}, "
          "description, coverage_status}}: {}",
          i, chunks.error())));
    sample.ranked = std::move(*chunks);
  }
  auto relevant_item = sample_item(dict, "relevant");
  if (!relevant_item) return std::unexpected(std::move(relevant_item.error()));
  if (PyObject* relevant = *relevant_item; relevant != nullptr) {
    Loader<std::vector<std::string>> ids;
    if (!ids.load(relevant)) {
      // The exception a failed load may leave is dropped, because the ValueError built next takes
      // its place and names the sample's position.
      PyErr_Clear();
      return std::unexpected(value_error(fmt::format("probes[{}]: `relevant` must be a list of strings", i)));
    }
    sample.relevant = ids.get();
  }
  // Each pair joins a key to the field it fills. The braced list needs one common pair type, so a
  // field that is not a std::string cannot simply be added to it.
  for (auto [key, slot] : {std::pair{"id", &sample.id}, std::pair{"query", &sample.query},
                           std::pair{"answer", &sample.answer}, std::pair{"context", &sample.context}}) {
    auto text = sample_text(dict, i, key);
    if (!text) return std::unexpected(std::move(text.error()));
    *slot = std::move(*text);
  }
  return sample;
}

// Accepts the result of a converter unchecked: a null value means the converter failed with its
// exception pending, and false passes that on. The dict takes its own reference, so `value` is
// released on return.
bool set_item(PyObject* dict, const char* key, PyRef value) {
  return value && PyDict_SetItemString(dict, key, value.get()) == 0;
}

// Returns null with an exception pending on failure, as the other report converters do. The means
// are passed on as plain doubles, so a NaN arrives in Python as a float NaN.
PyRef rag_report_to_dict(const ev::RAGReport& r) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return dict;
  // The chain stops at the first failure. The arguments of later calls are then never evaluated,
  // so no further Python object is made while an exception is pending.
  const bool ok = set_item(dict.get(), "recall_at_k_mean", PyRef::steal(PyFloat_FromDouble(r.recall_at_k_mean))) &&
                  set_item(dict.get(), "precision_at_k_mean", PyRef::steal(PyFloat_FromDouble(r.precision_at_k_mean))) &&
                  set_item(dict.get(), "mrr", PyRef::steal(PyFloat_FromDouble(r.mrr))) &&
                  set_item(dict.get(), "ndcg_at_k_mean", PyRef::steal(PyFloat_FromDouble(r.ndcg_at_k_mean))) &&
                  set_item(dict.get(), "utilization_mean", PyRef::steal(PyFloat_FromDouble(r.utilization_mean))) &&
                  set_item(dict.get(), "k", PyRef::steal(PyLong_FromUnsignedLongLong(r.k))) &&
                  set_item(dict.get(), "query_count", PyRef::steal(PyLong_FromUnsignedLongLong(r.query_count)));
  if (!ok) return PyRef{};
  return dict;
}

PyRef metric_aggregate_to_dict(const ev::MetricAggregate& m) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return dict;
  const std::string_view name = ev::rag_metric_name(m.metric);
  // An unset rate becomes None and a set rate of 0.0 stays the float 0.0, so Python can tell
  // "nothing judged" from "nothing passed".
  PyRef rate = m.pass_rate ? PyRef::steal(PyFloat_FromDouble(*m.pass_rate)) : PyRef::borrow(Py_None);
  const bool ok =
      set_item(dict.get(), "metric", PyRef::steal(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())))) &&
      set_item(dict.get(), "pass", PyRef::steal(PyLong_FromUnsignedLongLong(m.pass))) &&
      set_item(dict.get(), "fail", PyRef::steal(PyLong_FromUnsignedLongLong(m.fail))) &&
      set_item(dict.get(), "pending", PyRef::steal(PyLong_FromUnsignedLongLong(m.pending))) &&
      set_item(dict.get(), "pass_rate", std::move(rate));
  if (!ok) return PyRef{};
  return dict;
}

PyRef metric_aggregates_to_list(const std::vector<ev::MetricAggregate>& aggregates) {
  PyRef metrics = PyRef::steal(PyList_New(0));
  if (!metrics) return metrics;
  for (const auto& m : aggregates) {
    PyRef one = metric_aggregate_to_dict(m);
    // PyList_Append takes its own reference, so `one` is released at the end of each pass. On
    // failure the partly filled list is released too, and the caller sees null.
    if (!one || PyList_Append(metrics.get(), one.get()) < 0) return PyRef{};
  }
  return metrics;
}

PyRef eval_report_to_dict(const ev::EvalReport& report) {
  PyRef dict = PyRef::steal(PyDict_New());
  PyRef metrics = metric_aggregates_to_list(report.metrics);
  if (!dict || !metrics) return PyRef{};
  // A null from rag_report_to_dict needs no check of its own: set_item refuses it and `ok` turns
  // false.
  const bool ok = set_item(dict.get(), "ranking", rag_report_to_dict(report.ranking)) &&
                  set_item(dict.get(), "metrics", std::move(metrics)) &&
                  set_item(dict.get(), "sample_count", PyRef::steal(PyLong_FromUnsignedLongLong(report.sample_count)));
  if (!ok) return PyRef{};
  return dict;
}

// The whole batch is turned into native samples before the runner is composed, so one bad dict
// refuses the batch before evaluation starts. Nothing in the running evaluation then depends on
// the caller's dicts. An empty list goes on as an empty batch.
std::expected<PyRef, ErrorValue> run(const PyEvalRunner& self, ListRef batch) {
  std::vector<ev::EvalSample> samples;
  const Py_ssize_t n = PyList_Size(batch.list.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    auto sample = sample_from_py(PyList_GetItem(batch.list.get(), i), static_cast<std::size_t>(i));
    if (!sample) return std::unexpected(std::move(sample.error()));
    samples.push_back(std::move(*sample));
  }
  auto runner = self.config.build_runner();
  if (!runner) return std::unexpected(composition_failed(runner.error()));
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // `runner` is a named local and so outlives the task made from it until the blocking call
  // returns. The report's dicts are built only after that, as they need the interpreter lock.
  auto report = vantor::block_on_with_caller_clearance(**runtime, runner->run(std::move(samples)));
  if (!report) return std::unexpected(runtime_error(report.error().with_context("eval run failed")));
  PyRef dict = eval_report_to_dict(*report);
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

std::uint64_t pinned_k(const PyEvalRunner& self) { return self.config.k; }
std::string pinned_model(const PyEvalRunner& self) { return self.config.model; }

}  // namespace
}  // namespace eval_runner_ops

ErrorValue composition_failed(const ::verided::distill::eval::CompositionError& error) {
  return runtime_error(error.to_string());
}

// The converters above have internal linkage. This function and the three after it forward to
// them, giving the probe harness names it can link to.
std::expected<::verided::distill::eval::EvalSample, ErrorValue> eval_sample_from_py(PyObject* dict, std::size_t i) {
  return eval_runner_ops::sample_from_py(dict, i);
}

PyRef eval_report_to_py(const ::verided::distill::eval::EvalReport& report) {
  return eval_runner_ops::eval_report_to_dict(report);
}

PyRef rag_report_to_py(const ::verided::distill::eval::RAGReport& report) {
  return eval_runner_ops::rag_report_to_dict(report);
}

PyRef metric_aggregates_to_py(const std::vector<::verided::distill::eval::MetricAggregate>& metrics) {
  return eval_runner_ops::metric_aggregates_to_list(metrics);
}

}  // namespace verided::py::distill

namespace verided::py {

ClassDef<distill::PyEvalRunner> PyClass<distill::PyEvalRunner>::define() {
  using namespace distill;
  using namespace distill::eval_runner_ops;  // NOLINT: scoped to this definition
  // The braced names are matched by position to the parameters that follow the receiver, so
  // reordering a function's parameters means reordering its names here and in the docstring.
  return ClassDef<PyEvalRunner>("verided.distill.EvalRunner", kEvalRunnerDoc)
      .constructor<&make_runner>({"k", "model", "client"})
      .method<&run>("run", kRunDoc, {"batch"})
      .getter<&pinned_k>("k", "The pinned top-`k`.")
      .getter<&pinned_model>("model", "The pinned judge model.");
}

}  // namespace verided::py
