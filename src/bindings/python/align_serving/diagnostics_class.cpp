/*
 * Lets a Python trainer feed one alignment run into a shared diagnostics core and read it back as
 * counts and JSON text. Each method is a thin call on that core, which keeps the state and
 * enforces the run's order: once a run has ended, steps, pair readings and scans are refused with
 * an error, while a late start or second ending is ignored. Most core failures pass through one
 * function that picks the Python exception type. Two further functions give event payloads without
 * needing a run object.
 */
#include "bindings/python/align_serving/diagnostics_class.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/module_ops.hpp"

namespace verided::py {

namespace align_serving {
namespace diagnostics_class {

namespace as = ::verided::align_serving;
template <class T>
using Made = std::expected<T, ErrorValue>;

// The core itself says which kind of failure it is. A bad argument, such as a threshold that is
// not positive, becomes ValueError, and a call at the wrong time, such as a step after completion,
// becomes RuntimeError. The message is kept in both cases.
ErrorValue diagnostics_error(const as::AlignmentDiagnosticsError& error) {
  return error.is_value_error() ? value_error(error.message()) : runtime_error(error.message());
}

Made<PyAlignmentDiagnostics> make_diagnostics(std::string adapter_name, std::string method, std::string base_model,
                                              CountArg<std::uint64_t> window, std::optional<std::string> run_id) {
  // The braces fill the core's options by position. The first three are all strings, so swapping
  // two of them would still compile and would mislabel the run.
  auto made = as::AlignmentDiagnostics::create(
      {std::move(adapter_name), std::move(method), std::move(base_model), window, std::move(run_id)});
  if (!made) return std::unexpected(diagnostics_error(made.error()));
  // Moves the created core into the object's shared pointer, so later calls all work on this one
  // core.
  return PyAlignmentDiagnostics{std::move(*made)};
}

std::string diag_run_id(const PyAlignmentDiagnostics& self) { return self.core->run_id(); }
// Returns nothing to check because a repeated or late start is ignored rather than refused.
void diag_record_start(const PyAlignmentDiagnostics& self) { self.core->record_start(); }

Made<void> diag_record_training_step(const PyAlignmentDiagnostics& self, std::uint64_t step, double reward, double kl,
                                     double loss) {
  // Reward, KL and loss are all doubles, so the compiler cannot catch a swap. The order must match
  // the names in define() and those of the canonical payload function.
  auto done = self.core->record_training_step(step, reward, kl, loss);
  if (!done) return std::unexpected(diagnostics_error(done.error()));
  return {};
}

Made<void> diag_record_pair_evaluation(const PyAlignmentDiagnostics& self, double kl_divergence,
                                       double reward_margin, double win_rate, CountArg<std::uint32_t> n) {
  // KL comes first here, while a training step takes reward before KL. A call with 0.03, 0.2,
  // 0.61, 128 means KL 0.03, reward margin 0.2 and win rate 0.61, with n at 128.
  auto done = self.core->record_pair_evaluation(kl_divergence, reward_margin, win_rate, n);
  if (!done) return std::unexpected(diagnostics_error(done.error()));
  return {};
}

// Has no error result, since a second ending is ignored: if record_error came first, this loss is
// not recorded as a completion.
void diag_record_complete(const PyAlignmentDiagnostics& self, double final_loss) {
  self.core->record_complete(final_loss);
}
// The whole message is passed on; the documented limit of 256 characters is left to the core.
void diag_record_error(const PyAlignmentDiagnostics& self, std::string error) { self.core->record_error(error); }

// Counts the steps still held in the ring, so the figure can be lower than the number of steps
// recorded once old ones have been evicted.
std::uint64_t diag_training_step_count(const PyAlignmentDiagnostics& self) { return self.core->training_step_count(); }
std::uint64_t diag_pair_reading_count(const PyAlignmentDiagnostics& self) { return self.core->pair_reading_count(); }
std::uint64_t diag_finding_count(const PyAlignmentDiagnostics& self) {
  return self.core->reward_hacking_finding_count();
}
// Counts emitted events, so it does not fall when steps leave the ring, and it includes start, end
// and finding events as well as steps.
std::uint64_t diag_event_count(const PyAlignmentDiagnostics& self) { return self.core->event_count(); }

Made<std::uint64_t> diag_detect_reward_hacking(const PyAlignmentDiagnostics& self, double threshold) {
  // A scan is not a pure read: it records its findings and moves past the steps it covered.
  // Calling it twice with no new step in between therefore returns 0 the second time; use the
  // finding count for the total.
  auto found = self.core->detect_reward_hacking(threshold);
  if (!found) return std::unexpected(diagnostics_error(found.error()));
  return *found;
}

std::string diag_report_json(const PyAlignmentDiagnostics& self) { return self.core->report_json(); }

Made<std::string> diag_events_json(const PyAlignmentDiagnostics& self) {
  // The one JSON reader here that can fail. Its error is already plain text, so it becomes a
  // runtime error directly instead of going through diagnostics_error.
  auto text = self.core->events_json();
  if (!text) return std::unexpected(runtime_error(text.error()));
  // Moves the text out of the result, which saves copying an event log that may be long.
  return std::move(*text);
}

// Covers only the steps still in the ring; the event log is the place to look for evicted ones.
std::string diag_training_steps_json(const PyAlignmentDiagnostics& self) { return self.core->training_steps_json(); }
std::string diag_pair_readings_json(const PyAlignmentDiagnostics& self) { return self.core->pair_readings_json(); }
std::string diag_findings_json(const PyAlignmentDiagnostics& self) {
  return self.core->reward_hacking_findings_json();
}

std::string diag_repr(const PyAlignmentDiagnostics& self) {
  // Makes three separate reads of the core, so the figures are not one snapshot if the run is
  // being recorded to in between.
  return fmt::format("AlignmentDiagnostics(run_id={}, training_steps={}, events={})", self.core->run_id(),
                     self.core->training_step_count(), self.core->event_count());
}

std::string training_step_payload(std::uint64_t step, double reward, double kl, double loss) {
  // The as:: prefix matters: the binding namespace has a function of the same name that takes no
  // arguments and returns the method record.
  return as::canonical_training_step_payload(step, reward, kl, loss);
}
// Takes base_model before method, the reverse of the class constructor. Positional callers must
// write "my-adapter", "llama-3-8b", "dpo" here, but "my-adapter", "dpo", "llama-3-8b" there.
std::string run_start_payload(std::string adapter_name, std::string base_model, std::string method) {
  return as::canonical_run_start_payload(adapter_name, base_model, method);
}

// The scan in the example prints 0 because a single step has been recorded, so there is no earlier
// reward to jump from.
constexpr const char kDoc[] =
    "Cross-SDK alignment-lens diagnostic adapter (VRIX D6 protocol adapter).\n"
    "\n"
    "Receives preference-evaluation readings, training-step metrics and reward-hacking\n"
    "findings from an alignment trainer and emits canonical `TraceEvent` records whose\n"
    "payloads are byte-identical to the sibling Python implementation.\n"
    "\n"
    "Example:\n"
    "    >>> diag = AlignmentDiagnostics(\"my-adapter\", method=\"dpo\", base_model=\"llama-3-8b\")\n"
    "    >>> diag.record_start()\n"
    "    >>> diag.record_training_step(1, reward=0.4, kl=0.02, loss=0.69)\n"
    "    >>> diag.record_pair_evaluation(0.03, 0.2, 0.61, 128)\n"
    "    >>> diag.detect_reward_hacking(3.0)\n"
    "    0\n"
    "    >>> diag.record_complete(0.41)";
constexpr const char kRecordStartDoc[] =
    "Records the run-start event.\n"
    "\n"
    "Idempotent: only the first call emits the event, and none is emitted after the run completed.";
constexpr const char kRecordStepDoc[] =
    "Records one training step's metrics.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: If the run already completed.";
constexpr const char kRecordPairDoc[] =
    "Records one preference-pair evaluation reading.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: If the run already completed.";
constexpr const char kRecordCompleteDoc[] =
    "Records the run-complete event.\n"
    "\n"
    "Only the first of `record_complete` and `record_error` takes effect.";
constexpr const char kRecordErrorDoc[] =
    "Records a run-error event with the given message.\n"
    "\n"
    "The message is kept to its first 256 characters. Only the first of `record_complete` and\n"
    "`record_error` takes effect.";
// Both conditions must hold. With a threshold of 3.0 and a standard deviation of 0.1, a reward
// going from 0.4 to 0.8 jumps by 0.4, which is more than 0.3, but the step still counts only if
// its KL is over the limit.
constexpr const char kDetectDoc[] =
    "Detects reward-hacking via reward-spike + KL-blowup heuristic.\n"
    "\n"
    "A step is suspect when its reward jumps by more than `threshold` standard deviations over\n"
    "the previous step while its KL exceeds the run's KL limit. Returns the number of new\n"
    "findings; steps covered by an earlier scan are not reported again.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If threshold is not positive.\n"
    "    RuntimeError: If the run already completed.";
constexpr const char kReportDoc[] =
    "Returns the structured report as a JSON object string.\n"
    "\n"
    "Pair, training and reward-hacking summaries, each with a severity and a message.\n"
    "Read-only; usable after completion.";
constexpr const char kEventsDoc[] =
    "Returns the full canonical event log, in emission order, as a JSON array string.\n"
    "\n"
    "Read-only.";
constexpr const char kStepsJsonDoc[] =
    "Returns the ring-buffer snapshot of training steps as a JSON array string.\n"
    "\n"
    "Steps evicted from the ring stay visible through `events_json`.";
constexpr const char kPairsJsonDoc[] = "Returns the pair-evaluation readings in insertion order as a JSON array string.";
constexpr const char kFindingsJsonDoc[] = "Returns the recorded reward-hacking findings as a JSON array string.";

}  // namespace diagnostics_class

PyMethodDef* canonical_training_step_payload() {
  using namespace diagnostics_class;  // NOLINT: scoped to this definition
  // The argument names follow training_step_payload's parameters by position, so reordering one
  // list means reordering the other.
  return function_def<&training_step_payload>(
      "canonical_training_step_payload",
      "Returns the canonical-JSON payload for an `agent.step` event.\n"
      "\n"
      "The same text `AlignmentDiagnostics.record_training_step` attaches to its event.",
      {"step", "reward", "kl", "loss"});
}

PyMethodDef* canonical_run_start_payload() {
  using namespace diagnostics_class;  // NOLINT: scoped to this definition
  // These names keep the payload function's own order, with base_model ahead of method.
  return function_def<&run_start_payload>(
      "canonical_run_start_payload",
      "Returns the canonical-JSON payload for an `agent.run.start` event.\n"
      "\n"
      "The same text `AlignmentDiagnostics.record_start` attaches to its event.",
      {"adapter_name", "base_model", "method"});
}

}  // namespace align_serving

ClassDef<align_serving::PyAlignmentDiagnostics> PyClass<align_serving::PyAlignmentDiagnostics>::define() {
  using namespace align_serving::diagnostics_class;  // NOLINT: scoped to this definition
  // The text signature is written by hand beside the real defaults, so a changed window or run_id
  // default must be edited in both places or help() will show the old one.
  return ClassDef<align_serving::PyAlignmentDiagnostics>("verided.align_serving.AlignmentDiagnostics", kDoc)
      .constructor<&make_diagnostics>(
          {"adapter_name", arg("method", ""), arg("base_model", ""), arg("window", 10000), arg("run_id", none)})
      .text_signature("AlignmentDiagnostics(adapter_name, method=..., base_model=..., window=10000, run_id=None)")
      .method<&diag_run_id>("run_id", "Returns the diagnostic correlation identifier for this run.")
      .method<&diag_record_start>("record_start", kRecordStartDoc)
      .method<&diag_record_training_step>("record_training_step", kRecordStepDoc, {"step", "reward", "kl", "loss"})
      .method<&diag_record_pair_evaluation>("record_pair_evaluation", kRecordPairDoc,
                                            {"kl_divergence", "reward_margin", "win_rate", "n"})
      .method<&diag_record_complete>("record_complete", kRecordCompleteDoc, {"final_loss"})
      .method<&diag_record_error>("record_error", kRecordErrorDoc, {"error"})
      .method<&diag_training_step_count>("training_step_count",
                                         "Returns the number of training steps in the in-memory ring buffer.")
      .method<&diag_pair_reading_count>("pair_reading_count",
                                        "Returns the number of pair-evaluation readings in the buffer.")
      .method<&diag_finding_count>("reward_hacking_finding_count",
                                   "Returns the number of reward-hacking findings recorded.")
      .method<&diag_event_count>("event_count",
                                 "Returns the total number of events emitted (run start, steps, run end, "
                                 "reward-hacking events).")
      .method<&diag_detect_reward_hacking>("detect_reward_hacking", kDetectDoc, {"threshold"})
      .method<&diag_report_json>("report_json", kReportDoc)
      .method<&diag_events_json>("events_json", kEventsDoc)
      .method<&diag_training_steps_json>("training_steps_json", kStepsJsonDoc)
      .method<&diag_pair_readings_json>("pair_readings_json", kPairsJsonDoc)
      .method<&diag_findings_json>("reward_hacking_findings_json", kFindingsJsonDoc)
      .repr<&diag_repr>();
}

}  // namespace verided::py
