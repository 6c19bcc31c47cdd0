/*
 * Lets Python trainers feed and read a native diagnostics session, held in the wrapper's shared
 * `core`. The constructor function checks the settings and creates the session; the record
 * functions then pass losses to it unchanged. The readers fetch records, events or a report from
 * the core and turn them into plain dicts, using one converter per record type. A failed Python
 * allocation travels back through these helpers as an error value, never as a null reference in a
 * successful result. The class definition at the end ties the functions to their Python names and
 * defaults.
 */
#include "bindings/python/dl_diagnostics/dl_diagnostics_class.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "core/json/writer.hpp"
#include "core/text_forms.hpp"
#include "core/uuid.hpp"

namespace verided::py {

namespace dl_diagnostics {
namespace dl_diagnostics_class {

namespace core_dl = ::verided::dl_diagnostics;
// The error side carries either an exception made here, such as a ValueError, or one Python has
// already raised and pending_error() picks up.
template <class T>
using PyResult = std::expected<T, ErrorValue>;

// A float, or the string "NaN" for a NaN, so every record has one shape.
PyRef float_or_nan(double value) {
  // Only NaN is replaced: 0.42 stays a float and infinity does too. Readers of the dicts must
  // therefore expect a float or a str under these keys.
  if (std::isnan(value)) return PyRef::steal(PyUnicode_FromString("NaN"));
  return PyRef::steal(PyFloat_FromDouble(value));
}

// Makes the run id used when the caller gives none. The usual 36-character UUID text loses its
// four hyphens and comes out as 32 hex digits.
std::string simple_uuid() {
  std::string text = ::verided::core::Uuid::new_v4().to_string();
  // std::remove only moves the kept characters forward and returns their new end; without the
  // erase the string would keep its old length and a stale tail.
  text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
  return text;
}

// The checks run in order and the first failure is the one reported, as a ValueError, before any
// session exists.
PyResult<PyDLDiagnostics> make_diagnostics(std::string agent_id, std::optional<std::string> run_id,
                                           double dead_neuron_threshold, CountArg<std::uint64_t> window) {
  // Written as a negated range so that NaN is refused: each comparison with NaN is false, and the
  // negation turns that into a rejection. Testing `<= 0.0 || >= 1.0` would let it through. Both
  // ends are excluded, so 0.0 and 1.0 fail while the default 0.5 passes.
  if (!(dead_neuron_threshold > 0.0 && dead_neuron_threshold < 1.0))
    return std::unexpected(value_error(fmt::format("dead_neuron_threshold must be in (0, 1); got {}",
                                                   ::verided::core::text_forms::float_display(dead_neuron_threshold))));
  // The count is unsigned, so 0 is the one value that fails here.
  if (window < 1) return std::unexpected(value_error(fmt::format("window must be >= 1; got {}", window)));
  // None and "" differ: None asks for a generated id, while an empty string is an error, since it
  // could not tell one session from another.
  if (run_id && run_id->empty()) return std::unexpected(value_error("run_id must be a non-empty string when provided"));
  // Copies of the wrapper share this one session through the shared pointer. A run_id of "r1" is
  // used as given; None leads to simple_uuid().
  return PyDLDiagnostics{std::make_shared<core_dl::DlDiagnostics>(run_id ? std::move(*run_id) : simple_uuid(),
                                                                  std::move(agent_id), dead_neuron_threshold, window)};
}

void diag_record_batch(const PyDLDiagnostics& self, double loss, std::optional<double> lr) {
  self.core->record_batch(loss, lr);
}
// None reaches the core as an empty optional, not as 0 or NaN, so a missing loss can be told from
// a measured one. The mean that kRecordEpochDoc describes is not computed in this function.
void diag_record_epoch(const PyDLDiagnostics& self, std::optional<double> train_loss, std::optional<double> val_loss) {
  self.core->record_epoch(train_loss, val_loss);
}

// Builds a new list in the order of the items, with `convert` giving an expected reference for
// each. The first failure ends the loop and releases the partial list. Callers may alter the
// result freely, since the session keeps none of these Python objects.
template <class T, class Convert>
PyResult<PyRef> list_of(const std::vector<T>& items, Convert convert) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return std::unexpected(pending_error());
  for (const auto& item : items) {
    auto converted = convert(item);
    if (!converted) return std::unexpected(converted.error());
    // The append adds its own reference, and `converted` gives up its own when the turn ends. No
    // null test is needed because the converters go through finished().
    if (PyList_Append(list.get(), converted->get()) < 0) return std::unexpected(pending_error());
  }
  return list;
}

// Turns a null from the builder into the pending Python exception. This is what allows list_of and
// diag_report to use a successful result without testing it for null.
PyResult<PyRef> finished(PyRef built) {
  if (!built) return std::unexpected(pending_error());
  return built;
}

// A batch with loss 0.42 and a NaN lr comes out with "loss": 0.42 and "lr": "NaN"; the key stays
// in place.
PyResult<PyRef> batch_to_dict(const core_dl::BatchRecord& b) {
  return finished(DictBuilder{}
                      .add("batch", b.batch)
                      .add("epoch", b.epoch)
                      .add("loss", float_or_nan(b.loss))
                      .add("lr", float_or_nan(b.lr))
                      .finish());
}
PyResult<PyRef> epoch_to_dict(const core_dl::EpochRecord& e) {
  return finished(DictBuilder{}
                      .add("epoch", e.epoch)
                      .add("train_loss", float_or_nan(e.train_loss))
                      .add("val_loss", float_or_nan(e.val_loss))
                      .finish());
}
PyResult<PyRef> event_to_dict(const core_dl::TraceEvent& event) {
  // The payload is handed over as JSON text, not as a nested dict. An event without one gets the
  // text "null", so json.loads works on it too and yields None.
  std::string payload = event.payload ? ::verided::core::json::to_text(*event.payload) : std::string("null");
  return finished(DictBuilder{}
                      .add("event_type", core_dl::event_type_name(event.event_type))
                      .add("run_id", event.run_id)
                      .add("agent_id", event.agent_id)
                      .add("payload_json", std::move(payload))
                      .finish());
}

PyResult<PyRef> diag_batches(const PyDLDiagnostics& self) { return list_of(self.core->batches(), batch_to_dict); }
PyResult<PyRef> diag_epochs(const PyDLDiagnostics& self) { return list_of(self.core->epochs(), epoch_to_dict); }
PyResult<PyRef> diag_events(const PyDLDiagnostics& self) { return list_of(self.core->events(), event_to_dict); }

PyResult<PyRef> summary_to_dict(const core_dl::DlSummary& s) {
  return finished(
      DictBuilder{}.add("severity", core_dl::severity_name(s.severity)).add("message", s.message).finish());
}

// Asks the core for the report once and fills the whole dict from that one result, so the counts
// and the three summaries belong together.
PyResult<PyRef> diag_report(const PyDLDiagnostics& self) {
  const core_dl::DlReport r = self.core->report();
  // The nested summaries are built before the outer dict, each checked at once, so an error
  // returns early and the dereferences further down are valid.
  auto gradient = summary_to_dict(r.gradient_flow);
  if (!gradient) return gradient;
  auto dead = summary_to_dict(r.dead_neurons);
  if (!dead) return dead;
  auto trend = summary_to_dict(r.loss_trend);
  if (!trend) return trend;
  return finished(DictBuilder{}
                      .add("run_id", r.run_id)
                      .add("batches", r.batches)
                      .add("epochs", r.epochs)
                      .add("gradient_flow", std::move(*gradient))
                      .add("dead_neurons", std::move(*dead))
                      .add("loss_trend", std::move(*trend))
                      .finish());
}

// These getters read from the core, not from the constructor's arguments, so a session made
// without a run_id shows its generated id here.
std::string diag_run_id(const PyDLDiagnostics& self) { return self.core->run_id(); }
std::string diag_agent_id(const PyDLDiagnostics& self) { return self.core->agent_id(); }
double diag_dead_neuron_threshold(const PyDLDiagnostics& self) { return self.core->dead_neuron_threshold(); }

// Unlike a docstring that opens with a signature and a "--" line, this one has none, so define()
// supplies the signature separately.
constexpr const char kDoc[] =
    "Python wrapper for the trainer-driven DL diagnostics adapter.\n"
    "\n"
    "`DLDiagnostics` is the VRIX D6 Diagnostic Protocol surface that Python trainers (PyTorch,\n"
    "Lightning) hook into. Each `record_batch`, `record_epoch` and `report` call also emits a\n"
    "canonical trace event on the underlying adapter, so the diagnostics are correlated with\n"
    "the surrounding agent or workflow trace.\n"
    "\n"
    "Example:\n"
    "    >>> from verided.ml.dl_diagnostics import DLDiagnostics\n"
    "    >>> diag = DLDiagnostics(agent_id=\"trainer-1\")\n"
    "    >>> for _ in range(32):\n"
    "    ...     diag.record_batch(loss=0.42, lr=1e-3)\n"
    "    >>> diag.record_epoch(train_loss=None, val_loss=0.40)\n"
    "    >>> diag.report()[\"epochs\"]\n"
    "    1";
constexpr const char kRecordBatchDoc[] =
    "Record a per-batch scalar training signal.\n"
    "\n"
    "Args:\n"
    "    loss: Training loss of the batch (after the backward pass).\n"
    "    lr: Optional current learning rate; stored as \"NaN\" when None so the emitted\n"
    "        dictionary keeps a fixed shape.";
constexpr const char kRecordEpochDoc[] =
    "Record a per-epoch summary.\n"
    "\n"
    "Args:\n"
    "    train_loss: Mean training loss of the epoch; computed from this epoch's batches when None.\n"
    "    val_loss: Optional validation loss at the end of the epoch.";
constexpr const char kBatchesDoc[] =
    "Captured per-batch records, in insertion order.\n"
    "\n"
    "Each is a dict with the keys batch, epoch, loss and lr; NaN values are given as the string \"NaN\".";
constexpr const char kEpochsDoc[] =
    "Captured per-epoch records, in insertion order.\n"
    "\n"
    "Each is a dict with the keys epoch, train_loss and val_loss; NaN values are given as the string \"NaN\".";
constexpr const char kEventsDoc[] =
    "VRIX D6 trace events emitted by this diagnostic session.\n"
    "\n"
    "Each event is a dict of its event_type, run_id, agent_id and payload_json, for correlating\n"
    "the diagnostics with the surrounding trace.";
constexpr const char kReportDoc[] =
    "Return a structured summary of the captured diagnostic session.\n"
    "\n"
    "Keys: run_id, batches, epochs, gradient_flow, dead_neurons and loss_trend (each of the last\n"
    "three a dict of severity and message). The shape is a fixed cross-language contract.";

}  // namespace dl_diagnostics_class
}  // namespace dl_diagnostics

ClassDef<dl_diagnostics::PyDLDiagnostics> PyClass<dl_diagnostics::PyDLDiagnostics>::define() {
  using namespace dl_diagnostics::dl_diagnostics_class;  // NOLINT: scoped to this definition
  // The defaults appear twice: the arg() values are the ones applied, the text signature only
  // displays them, so keep the two in step. They pass through the checks in make_diagnostics like
  // any given value. The settings have getters but no setters, so they are read-only from Python.
  return ClassDef<dl_diagnostics::PyDLDiagnostics>("verided.ml.dl_diagnostics.DLDiagnostics", kDoc)
      .constructor<&make_diagnostics>(
          {"agent_id", arg("run_id", none), arg("dead_neuron_threshold", 0.5), arg("window", 64)})
      .text_signature("DLDiagnostics(agent_id, run_id=None, dead_neuron_threshold=0.5, window=64)")
      .method<&diag_record_batch>("record_batch", kRecordBatchDoc, {"loss", arg("lr", none)})
      .method<&diag_record_epoch>("record_epoch", kRecordEpochDoc, {arg("train_loss", none), arg("val_loss", none)})
      .method<&diag_batches>("batches", kBatchesDoc, {})
      .method<&diag_epochs>("epochs", kEpochsDoc, {})
      .method<&diag_events>("events", kEventsDoc, {})
      .method<&diag_report>("report", kReportDoc, {})
      .getter<&diag_run_id>("run_id", "Diagnostic-session correlation identifier.")
      .getter<&diag_agent_id>("agent_id", "Diagnostic owner (trainer agent identifier).")
      .getter<&diag_dead_neuron_threshold>("dead_neuron_threshold",
                                      "Configured dead-neuron threshold (mirrors Python sibling).");
}

}  // namespace verided::py
