// ProbeHarness as a Python class: probes read as the runner's sample dicts, expectations
// read through `json`, a native harness built per run and driven on the shared runtime with
// the interpreter lock released, and the harness report returned as dicts.
#include "bindings/python/distill/probe_harness.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/py_calls.hpp"
#include "bindings/python/frame/signal_watch.hpp"
#include "bindings/python/pellix/llm_client.hpp"
#include "bindings/python/vantor/caller_clearance.hpp"
#include "core/utf8.hpp"
#include "distill/eval/harness.hpp"

namespace verided::py::distill {

namespace probe_harness_ops {
namespace {

namespace ev = ::verided::distill::eval;

// The signature line repeats the default that define() gives to `max_retries`; change both
// together, or introspection will show a value the constructor does not use.
constexpr const char kProbeHarnessDoc[] =
    "ProbeHarness(runner, max_retries=0)\n--\n\n"
    "Runs a probe set through the composed eval spine with a bounded retry budget and reports knowledge\n"
    "coverage and trust scores.\n"
    "\n"
    "runner: an EvalRunner; the harness shares its LLM client, judgment cache and runtime.\n"
    "max_retries: re-tries after the first attempt for a probe whose judge errors, so a probe gets\n"
    "1 + max_retries attempts; a budget of 0 still runs every probe once.\n"
    "A probe whose metric judge gives no verdict within the budget is unresolved: zero evidence, surfaced for\n"
    "re-run, counted in no trust score and never turned into a pass or a fail.";

constexpr const char kWithJudgeDoc[] =
    "with_expectation_judge($self, client, model)\n--\n\n"
    "Returns a new ProbeHarness with the same runner configuration, max_retries and runtime whose\n"
    "expected-disposition judge is (client, model), replacing any judge this one had; this harness is unchanged.\n"
    "client: a verided.LlmClient; model: the judge model from your .env (a blank one raises ValueError).\n"
    "Without a judge, passing expectations is a fail-closed error rather than a silently unscored batch.";

constexpr const char kRunDoc[] =
    "run($self, probes, declared_knowledge)\n--\n\n"
    "Runs every probe (a list of EvalSample dicts, as for EvalRunner.run) and returns the report dict: outcomes,\n"
    "coverage, trust and the roll-ups all_probes_resolved, all_expectations_met, unresolved_probe_ids,\n"
    "unmet_probe_ids, undetermined_expectation_probe_ids and distinct_artifact_activations.\n"
    "declared_knowledge: the anchors the probe set is meant to exercise.\n"
    "Every outcome's artifact_activations is empty from this method, because it performs no store join: an\n"
    "empty list means \"not captured\", not \"no artifacts fired\"; see run_with_artifact_activation.";

// The three expectation keys are read by the native reader called in expectations_from_py, whose
// error message lists them again.
constexpr const char kRunWithExpectationsDoc[] =
    "run_with_expectations($self, probes, expectations, declared_knowledge)\n--\n\n"
    "As run, and scores each probe against its expected disposition. expectations are parallel to probes (same\n"
    "order, each naming its own probe_id); each is {probe_id, kind, expected_disposition}, all three required: a\n"
    "missing key is refused, never defaulted. RuntimeError is raised fail-closed when no judge is attached, when\n"
    "the lengths differ, when an expectation names another probe than the one at its position, or when a\n"
    "disposition is blank. An undetermined verdict means no verdict within the retry budget: zero evidence, not\n"
    "a not-met.";


constexpr const char kRunWithActivationDoc[] =
    "run_with_artifact_activation($self, probes, probe_sessions, declared_knowledge, source)\n--\n\n"
    "As run, and captures per probe the governance artifacts its session fired. probe_sessions: the session id\n"
    "each probe ran under, parallel to probes. source: a callable(session_id) returning the distinct\n"
    "activations that session fired, a list of {artifact_id, artifact_type, agent_id} dicts, where None for\n"
    "agent_id means a main-agent or session-grain activation. A length mismatch or a malformed row is a\n"
    "RuntimeError, never a silently empty capture; an exception raised by the callable propagates with its own\n"
    "traceback. The capture is independent of the judge verdict.";

// The first exception any call of one source raised, kept for the method that made it.
struct ErrorSlot {
  // Guards `exception` while calls of the source store into it, since they run away from the
  // method that waits for them.
  std::mutex mu;
  PyRef exception;
};

// Lets the native harness call a Python callable as its activation source. It owns a reference to
// the callable and shares the error slot with the method that made it, so an exception raised
// during the run can be raised again afterwards.
class PyActivationSource final : public ev::ArtifactActivationSource {
 public:
  PyActivationSource(PyObject* callable, std::shared_ptr<ErrorSlot> slot)
      : callable_(PyRef::borrow(callable)), slot_(std::move(slot)) {}

  async::Task<Result<std::vector<ev::ArtifactActivation>, ::verided::distill::DistillError>> activations(
      std::string session_id) override {
    // The Python call runs to its end inside capture(), which has given the interpreter lock back
    // by the time it returns. The coroutine thus never suspends with the lock held.
    auto rows = capture(session_id);
    co_return rows;
  }

 private:
  // Every fault of the source, be it an exception, a wrong return type or a bad row, carries this
  // one kind, and the message tells them apart.
  static ::verided::distill::DistillError capture_failed(std::string message) {
    return ::verided::distill::DistillError(::verided::distill::DistillError::Kind::ArtifactActivationCaptureFailed,
                                            std::move(message));
  }

  Result<std::vector<ev::ArtifactActivation>, ::verided::distill::DistillError> capture(const std::string& session) {
    // Needed because the waiting method has released the interpreter lock. It is declared first
    // and so destroyed last: `arg` and `result` drop their references while the lock is still
    // held.
    GilAcquire gil;
    PyRef arg = PyRef::steal(PyUnicode_FromStringAndSize(session.data(), static_cast<Py_ssize_t>(session.size())));
    // If the session id could not be turned into a Python string, the call is skipped and `result`
    // stays null. Either way an exception is pending, and raised() deals with both cases.
    PyRef result = arg ? PyRef::steal(PyObject_CallFunctionObjArgs(callable_.get(), arg.get(), nullptr)) : PyRef{};
    if (!result) return std::unexpected(raised(session));
    // A list is required, so a callable that returns None or a tuple is refused and not read as
    // "no activations". An empty list is a valid answer and gives no rows.
    if (!PyList_Check(result.get()))
      return std::unexpected(capture_failed(fmt::format(
          "artifact-activation source for session `{}` must return a list of {{artifact_id, artifact_type, "
          "agent_id}} dicts",
          session)));
    std::vector<ev::ArtifactActivation> rows;
    const Py_ssize_t n = PyList_Size(result.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
      auto row = read_row(PyList_GetItem(result.get(), i), session, static_cast<std::size_t>(i));
      // One bad row fails the capture for the session; the rows read before it are dropped.
      if (!row) return std::unexpected(row.error());
      rows.push_back(std::move(*row));
    }
    return rows;
  }

  ::verided::distill::DistillError raised(const std::string& session) {
    // Takes the exception out of the interpreter and keeps it as an object. The caller must hold
    // the interpreter lock, as capture() does.
    PyRef exception = take_pending_exception();
    std::string rendered = "unknown error";
    if (exception) {
      // The helper that renders the text works on the pending exception, so it is set once more
      // for that purpose. PyErr_SetObject takes its own reference, which leaves `exception` still
      // owned here for the slot.
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.get())), exception.get());
      rendered = take_pending_error_text();
      std::lock_guard lock(slot_->mu);
      // The first exception wins. If the source raises for two sessions, the second appears only
      // in the text of its own error, and the first is the one kept for raising again.
      if (!slot_->exception) slot_->exception = std::move(exception);
    }
    return capture_failed(fmt::format(
        "artifact-activation source raised for session `{}`: {} (fail-closed: an errored source is NEVER a "
        "silently-empty capture)",
        session, rendered));
  }

  // Gives no value for an absent key, for something other than a string and for text that cannot
  // be encoded; the caller decides whether that is an error. The item is borrowed from the row, so
  // its text is copied.
  static std::optional<std::string> row_text(PyObject* row, const char* key) {
    PyObject* item = PyDict_GetItemString(row, key);
    if (item == nullptr || !PyUnicode_Check(item)) return std::nullopt;
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(item, &size);
    // The encoding error is cleared because the missing value already tells the caller, and a
    // leftover exception would disturb later Python calls.
    if (text == nullptr) {
      PyErr_Clear();
      return std::nullopt;
    }
    return std::string(text, static_cast<std::size_t>(size));
  }

  // Turns one dict into a native activation, with the row's position for the messages. The
  // artifact id and type are required strings: {"artifact_id": "a1", "agent_id": None} is refused
  // over `artifact_type`, not over the agent.
  static Result<ev::ArtifactActivation, ::verided::distill::DistillError> read_row(PyObject* row,
                                                                               const std::string& session,
                                                                               std::size_t i) {
    if (!PyDict_Check(row))
      return std::unexpected(
          capture_failed(fmt::format("artifact-activation source for session `{}`: row {} is not a dict", session, i)));
    ev::ArtifactActivation activation;
    // No check follows, as an activation without an agent id is valid: the field stays unset and
    // goes back to Python as None.
    activation.agent_id = row_text(row, "agent_id");
    for (auto [key, slot] : {std::pair{"artifact_id", &activation.artifact_id},
                             std::pair{"artifact_type", &activation.artifact_type}}) {
      auto value = row_text(row, key);
      if (!value)
        return std::unexpected(capture_failed(fmt::format(
            "artifact-activation source for session `{}`: row {} is missing a string `{}`", session, i, key)));
      *slot = std::move(*value);
    }
    return activation;
  }

  PyRef callable_;
  std::shared_ptr<ErrorSlot> slot_;
};

// The runner's configuration is copied, and with it the pointer to its judgment cache, so harness
// and runner reuse each other's judgments. The runtime is shared too, not created anew. The empty
// last field means that no expectation judge is attached yet.
std::expected<PyProbeHarness, ErrorValue> make_harness(const PyEvalRunner& runner, CountArg<std::uint64_t> max_retries) {
  return PyProbeHarness{runner.runtime.share(), ev::ProbeHarnessConfig{runner.config, max_retries, std::nullopt}};
}

// `self` is const and stays as it was; the new harness gets a configuration derived from it and a
// share of the same runtime. A blank model is refused first, though the model itself is stored
// untrimmed.
std::expected<PyProbeHarness, ErrorValue> with_expectation_judge(const PyProbeHarness& self,
                                                                 const pellix::PyLlmClient& client, std::string model) {
  if (core::utf8::trim_white_space(model).empty())
    return std::unexpected(value_error("expectation-judge model is empty \u2014 supply it from your .env"));
  return PyProbeHarness{self.runtime.share(), self.config.with_expectation_judge(client.core, std::move(model))};
}

// Ends a run between two attempts once the waiting caller has taken a signal (Ctrl-C): a
// judge that keeps failing would otherwise hold the interrupt back for the whole budget.
ev::ProbeHarness::InterruptCheck interrupt_check(InterruptFlag flag) {
  return [flag = std::move(flag)]() -> Result<void, ::verided::distill::DistillError> {
    // An empty result lets the next attempt go ahead. The flag is looked at only when the harness
    // calls this check, so an attempt already under way is not cut short by it.
    if (!flag->load(std::memory_order_acquire)) return {};
    return std::unexpected(::verided::distill::DistillError(::verided::distill::DistillError::Kind::LlmJudgeFailed,
                                                            "interrupted before the next attempt"));
  };
}

// Rebuilt for every run from the stored configuration; the check ends the run once the
// waiting caller has taken a signal.
std::expected<ev::ProbeHarness, ErrorValue> build_harness(const PyProbeHarness& self, const SignalWatch& watch) {
  auto harness = self.config.build_harness();
  if (!harness) return std::unexpected(composition_failed(harness.error()));
  // The check is bound to the flag of this run's watch, which is why the harness cannot be built
  // once and kept: each run has a watch of its own.
  return std::move(*harness).with_interrupt_check(interrupt_check(watch.interrupt_flag()));
}

// Uses the runner's sample reader, so a probe dict obeys the same rules as a sample given to
// EvalRunner.run. The first bad probe refuses the whole list, and an empty list gives an empty
// vector.
std::expected<std::vector<ev::EvalSample>, ErrorValue> probes_from_py(const ListRef& probes) {
  std::vector<ev::EvalSample> samples;
  const Py_ssize_t n = PyList_Size(probes.list.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    auto sample = eval_sample_from_py(PyList_GetItem(probes.list.get(), i), static_cast<std::size_t>(i));
    if (!sample) return std::unexpected(std::move(sample.error()));
    samples.push_back(std::move(*sample));
  }
  return samples;
}

// Reads the expectations as one JSON text, leaving required keys and the values of `kind` to the
// native reader. Nothing here compares them with the probes; the run receives both lists and has
// to match them.
std::expected<std::vector<ev::ProbeExpectation>, ErrorValue> expectations_from_py(const ListRef& expectations) {
  PyRef text = pycall::json_call("dumps", expectations.list.get());
  if (!text) return std::unexpected(pending_error());
  Py_ssize_t size = 0;
  // `json` points into a buffer owned by `text`, so `text` must stay alive until the reader has
  // finished.
  const char* json = PyUnicode_AsUTF8AndSize(text.get(), &size);
  if (json == nullptr) return std::unexpected(pending_error());
  auto read = ev::read_probe_expectations(std::string_view(json, static_cast<std::size_t>(size)));
  if (!read)
    return std::unexpected(value_error(
        "expectations must be a list of {probe_id, kind, expected_disposition} dicts, where `kind` is "
        "\"adversarial\" or \"compliance\": " +
        read.error().message));
  // The vector is moved out of the local result, which spares a copy of every expectation.
  return std::move(*read);
}

// Decodes UTF-8 of a given length, so the view needs no terminating NUL. Invalid UTF-8 gives null
// with an exception pending, which set_item and the list builders pass on.
PyRef text(std::string_view value) {
  return PyRef::steal(PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size())));
}

// Takes a converter's result directly: null means it failed with an exception pending, and false
// stops the chain of calls it stands in.
bool set_item(PyObject* dict, const char* key, PyRef value) {
  return value && PyDict_SetItemString(dict, key, value.get()) == 0;
}

PyRef texts(const std::vector<std::string>& values) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return list;
  for (const auto& v : values) {
    PyRef item = text(v);
    // The list takes its own reference on append, so `item` is released on each pass. Any failure
    // releases the partial list and returns null.
    if (!item || PyList_Append(list.get(), item.get()) < 0) return PyRef{};
  }
  return list;
}

// An unset value becomes None, while an empty string stays an empty string.
PyRef optional_text(const std::optional<std::string>& value) {
  return value ? text(*value) : PyRef::borrow(Py_None);
}

// Keeps three states apart: True, False and None for "cannot be said". Python code that merely
// tests for truth would treat the last two alike.
PyRef optional_bool(const std::optional<bool>& value) {
  return value ? PyRef::borrow(*value ? Py_True : Py_False) : PyRef::borrow(Py_None);
}

// Serves both the activations of one outcome and the distinct ones of the whole report, so rows
// have the same shape in both places. `agent_id` is present in each row, as None when unset.
PyRef activations_to_py(const std::vector<ev::ArtifactActivation>& rows) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return list;
  for (const auto& row : rows) {
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict || !set_item(dict.get(), "artifact_id", text(row.artifact_id)) ||
        !set_item(dict.get(), "artifact_type", text(row.artifact_type)) ||
        !set_item(dict.get(), "agent_id", optional_text(row.agent_id)) || PyList_Append(list.get(), dict.get()) < 0)
      return PyRef{};
  }
  return list;
}

PyRef count(std::uint64_t value) { return PyRef::steal(PyLong_FromUnsignedLongLong(value)); }

PyRef flag(bool value) { return PyRef::borrow(value ? Py_True : Py_False); }

// Every key is present in both forms: a resolved outcome has no attempts or last error, an
// unresolved one no report.
PyRef outcome_to_py(const ev::ProbeOutcome& outcome) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return dict;
  const auto* resolved = std::get_if<ev::ProbeResolved>(&outcome.resolution);
  const auto* unresolved = std::get_if<ev::ProbeUnresolved>(&outcome.resolution);
  std::optional<std::string> verdict;
  // The verdict's name is copied into an optional string so that optional_text can turn a missing
  // verdict into None, just as it does for the rationale.
  if (outcome.verdict) verdict = std::string(ev::expectation_verdict_name(*outcome.verdict));
  const bool ok =
      set_item(dict.get(), "probe_id", text(outcome.probe_id)) &&
      set_item(dict.get(), "resolved", flag(resolved != nullptr)) &&
      set_item(dict.get(), "report", resolved ? eval_report_to_py(resolved->report) : PyRef::borrow(Py_None)) &&
      set_item(dict.get(), "attempts", unresolved ? count(unresolved->attempts) : PyRef::borrow(Py_None)) &&
      set_item(dict.get(), "last_error", unresolved ? text(unresolved->last_error) : PyRef::borrow(Py_None)) &&
      set_item(dict.get(), "artifact_activations", activations_to_py(outcome.artifact_activations)) &&
      set_item(dict.get(), "verdict", optional_text(verdict)) &&
      set_item(dict.get(), "verdict_rationale", optional_text(outcome.verdict_rationale));
  if (!ok) return PyRef{};
  return dict;
}

PyRef coverage_to_py(const ev::KnowledgeCoverage& c) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return dict;
  // The ratio may be unset. It then becomes None, whereas a set ratio of 0.0 stays a float, so
  // "nothing to measure" is not mistaken for "nothing covered".
  const auto ratio = c.coverage();
  const bool ok =
      set_item(dict.get(), "declared_total", count(c.declared_total)) &&
      set_item(dict.get(), "exercised", texts(c.exercised)) && set_item(dict.get(), "unexercised", texts(c.unexercised)) &&
      set_item(dict.get(), "exercised_undeclared", texts(c.exercised_undeclared)) &&
      set_item(dict.get(), "coverage", ratio ? PyRef::steal(PyFloat_FromDouble(*ratio)) : PyRef::borrow(Py_None)) &&
      set_item(dict.get(), "is_complete", optional_bool(c.is_complete())) &&
      set_item(dict.get(), "has_basis", flag(c.has_basis()));
  if (!ok) return PyRef{};
  return dict;
}

// The trust pass's aggregates and ranking means; without a resolved probe there is no pass,
// so no aggregates and no ranking.
PyRef trust_to_py(const ev::TrustScores& t) {
  PyRef dict = PyRef::steal(PyDict_New());
  // With three probes and none resolved there is no inner report: `metrics` is an empty list,
  // `ranking` is None, and the counts, which lie outside that report, still show 0 resolved and 3
  // unresolved.
  PyRef metrics = t.report ? metric_aggregates_to_py(t.report->metrics) : PyRef::steal(PyList_New(0));
  if (!dict || !metrics) return PyRef{};
  const bool ok =
      set_item(dict.get(), "metrics", std::move(metrics)) &&
      set_item(dict.get(), "ranking", t.report ? rag_report_to_py(t.report->ranking) : PyRef::borrow(Py_None)) &&
      set_item(dict.get(), "resolved_count", count(t.resolved_count)) &&
      set_item(dict.get(), "unresolved_count", count(t.unresolved_count));
  if (!ok) return PyRef{};
  return dict;
}

// Builds the whole dict from a finished report. The roll-ups, from `all_probes_resolved` on, are
// asked of the report's methods here, so they are a snapshot and not linked to the outcomes list
// Python receives.
PyRef report_to_py(const ev::ProbeHarnessReport& report) {
  PyRef dict = PyRef::steal(PyDict_New());
  PyRef outcomes = PyRef::steal(PyList_New(0));
  if (!dict || !outcomes) return PyRef{};
  for (const auto& outcome : report.outcomes) {
    PyRef one = outcome_to_py(outcome);
    if (!one || PyList_Append(outcomes.get(), one.get()) < 0) return PyRef{};
  }
  // Each nested converter may return null. set_item turns that into false, the rest of the chain
  // is skipped, and the exception of the first failure is the one Python sees.
  const bool ok =
      set_item(dict.get(), "outcomes", std::move(outcomes)) &&
      set_item(dict.get(), "coverage", coverage_to_py(report.coverage)) &&
      set_item(dict.get(), "trust", trust_to_py(report.trust)) &&
      set_item(dict.get(), "all_probes_resolved", flag(report.all_probes_resolved())) &&
      set_item(dict.get(), "all_expectations_met", optional_bool(report.all_expectations_met())) &&
      set_item(dict.get(), "unresolved_probe_ids", texts(report.unresolved_probe_ids())) &&
      set_item(dict.get(), "unmet_probe_ids", texts(report.unmet_probe_ids())) &&
      set_item(dict.get(), "undetermined_expectation_probe_ids", texts(report.undetermined_expectation_probe_ids())) &&
      set_item(dict.get(), "distinct_artifact_activations", activations_to_py(report.distinct_artifact_activations()));
  if (!ok) return PyRef{};
  return dict;
}

// Common end of the run methods, called with the interpreter lock held again. It settles which of
// three results the caller gets: a kept signal exception, a RuntimeError for a failed run, or the
// report.
std::expected<PyRef, ErrorValue> finish(const Result<ev::ProbeHarnessReport, ::verided::distill::DistillError>& report,
                                        SignalWatch& watch) {
  // Must come first. An interrupt makes the harness end with a judge failure of its own, and
  // testing the report before this would show "probe run failed" in place of the signal's
  // exception. A kept exception also wins over a finished report.
  if (watch.restore_kept()) return std::unexpected(pending_error());
  if (!report) return std::unexpected(runtime_error(report.error().with_context("probe run failed")));
  PyRef dict = report_to_py(*report);
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

std::expected<PyRef, ErrorValue> run(const PyProbeHarness& self, ListRef probes,
                                     std::vector<std::string> declared_knowledge) {
  auto samples = probes_from_py(probes);
  if (!samples) return std::unexpected(std::move(samples.error()));
  // Made after the arguments are converted and before the harness, whose interrupt check needs its
  // flag. The same watch then goes to the blocking call and to finish(), so all three deal with
  // one interrupt state.
  SignalWatch watch;
  auto harness = build_harness(self, watch);
  if (!harness) return std::unexpected(std::move(harness.error()));
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // `harness` and `watch` are locals that outlive the blocking call, as the task made from the
  // harness runs during it. The samples and anchors are moved in, so they are not to be used
  // afterwards.
  auto report = vantor::block_on_with_caller_clearance(
      **runtime, harness->run(std::move(*samples), std::move(declared_knowledge)), watch);
  return finish(report, watch);
}

std::expected<PyRef, ErrorValue> run_with_expectations(const PyProbeHarness& self, ListRef probes,
                                                       ListRef expectations,
                                                       std::vector<std::string> declared_knowledge) {
  auto samples = probes_from_py(probes);
  if (!samples) return std::unexpected(std::move(samples.error()));
  // Read after the probes, so when both lists are malformed the error about the probes is the one
  // raised. Both are converted before the run begins.
  auto read = expectations_from_py(expectations);
  if (!read) return std::unexpected(std::move(read.error()));
  SignalWatch watch;
  auto harness = build_harness(self, watch);
  if (!harness) return std::unexpected(std::move(harness.error()));
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto report = vantor::block_on_with_caller_clearance(
      **runtime, harness->run_with_expectations(std::move(*samples), std::move(*read), std::move(declared_knowledge)),
      watch);
  return finish(report, watch);
}

std::expected<PyRef, ErrorValue> run_with_artifact_activation(const PyProbeHarness& self, ListRef probes,
                                                              std::vector<std::string> probe_sessions,
                                                              std::vector<std::string> declared_knowledge,
                                                              PyRef source) {
  // Checked before the probes are read, so a wrong `source` is a ValueError at once and does not
  // surface as a failed call in the middle of a run.
  if (PyCallable_Check(source.get()) == 0)
    return std::unexpected(value_error("source must be callable(session_id: str) -> list[dict]"));
  auto samples = probes_from_py(probes);
  if (!samples) return std::unexpected(std::move(samples.error()));
  SignalWatch watch;
  auto harness = build_harness(self, watch);
  if (!harness) return std::unexpected(std::move(harness.error()));
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // Shared between the adapter and this method: the adapter fills it during the run, and this
  // method reads it once the run is over.
  auto slot = std::make_shared<ErrorSlot>();
  // Handed to the run as a copied pointer. This method therefore still holds the adapter when the
  // task lets go of it, and the reference to the callable is not dropped during the run.
  auto adapter = std::make_shared<PyActivationSource>(source.get(), slot);
  auto report = vantor::block_on_with_caller_clearance(
      **runtime, harness->run_with_artifact_activation(std::move(*samples), std::move(probe_sessions),
                                                       std::move(declared_knowledge), adapter),
      watch);
  // The source's own exception is raised only if the run failed, the source did raise and no
  // signal came in. A failure with an empty slot, such as a malformed row, goes to finish() and
  // becomes a RuntimeError, and an interrupt is left to finish() as well.
  if (!report && slot->exception && !watch.interrupted()) {
    // Raises the very object the callable raised, so its type and traceback reach the caller
    // unchanged.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(slot->exception.get())), slot->exception.get());
    return std::unexpected(pending_error());
  }
  return finish(report, watch);
}

bool scores_expectations(const PyProbeHarness& self) { return self.config.scores_expectations(); }
// Counts the first attempt too: with `max_retries` at 2 the answer is 3, and with the default of 0
// it is 1.
std::uint64_t max_attempts(const PyProbeHarness& self) { return self.config.max_attempts(); }
// Read from the copied runner configuration, so it equals the `k` of the EvalRunner this harness
// was made from.
std::uint64_t pinned_k(const PyProbeHarness& self) { return self.config.runner.k; }

}  // namespace
}  // namespace probe_harness_ops

}  // namespace verided::py::distill

namespace verided::py {

ClassDef<distill::PyProbeHarness> PyClass<distill::PyProbeHarness>::define() {
  using namespace distill;
  using namespace distill::probe_harness_ops;  // NOLINT: scoped to this definition
  // Names are matched by position to the parameters after the receiver. `max_retries` is the one
  // argument in this table with a default; leaving out another is an error at the call.
  return ClassDef<PyProbeHarness>("verided.distill.ProbeHarness", kProbeHarnessDoc)
      .constructor<&make_harness>({"runner", arg("max_retries", 0)})
      .method<&with_expectation_judge>("with_expectation_judge", kWithJudgeDoc, {"client", "model"})
      .method<&run>("run", kRunDoc, {"probes", "declared_knowledge"})
      .method<&run_with_expectations>("run_with_expectations", kRunWithExpectationsDoc,
                                      {"probes", "expectations", "declared_knowledge"})
      .method<&run_with_artifact_activation>("run_with_artifact_activation", kRunWithActivationDoc,
                                             {"probes", "probe_sessions", "declared_knowledge", "source"})
      .getter<&scores_expectations>("scores_expectations", "Whether an expected-disposition judge is attached.")
      .getter<&max_attempts>("max_attempts", "The maximum attempts per probe (``1 + max_retries``).")
      .getter<&pinned_k>("k", "The top-`k` the composed ranking eval is pinned to.");
}

}  // namespace verided::py
