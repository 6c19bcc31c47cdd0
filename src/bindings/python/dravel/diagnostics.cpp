/*
 * Gives Python the value types around constraint diagnostics and the function that runs the
 * analysis. Python code makes CheckRecord objects, passes a list of them with an envelope to
 * analyze, and reads the outcome from a ConstraintDiagnostics. HeldBehavior,
 * PostureTransitionRequest and ActionResult are separate records with a constructor, getters and a
 * repr. Verdict names and JSON details are parsed at construction, so a bad one raises ValueError
 * there and the getters work on parsed values.
 */
#include "bindings/python/dravel/diagnostics.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/dravel/binding_support.hpp"
#include "bindings/python/dravel/envelope.hpp"
#include "bindings/python/dravel/enum_text.hpp"
#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/frame/module_ops.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/text_forms.hpp"

namespace verided::py::dravel {

namespace diagnostics_ops {

namespace native = ::verided::dravel;

// ---- CheckRecord

std::expected<PyCheckRecord, ErrorValue> make_check_record(std::string action, std::string verdict,
                                                           std::optional<std::string> dimension_triggered) {
  auto parsed = raised_as_value_error(enum_from_python_text<native::Verdict>(verdict));
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // The native record stores the verdict as text, and that text is taken from the parsed value
  // instead of the caller's string. Whatever spelling the parser accepted, the record's text and
  // the enum kept beside it name the same verdict.
  native::CheckRecord record{std::move(action), std::string(native::verdict_name(*parsed)),
                             std::move(dimension_triggered)};
  // The time is that of construction; the constructor takes none from Python, and analyze does not
  // pass it on.
  return PyCheckRecord{std::move(record), *parsed, current_utc()};
}

std::string check_action(const PyCheckRecord& self) { return self.record.action; }
std::string check_verdict(const PyCheckRecord& self) { return std::string(native::verdict_name(self.verdict)); }
std::optional<std::string> check_dimension(const PyCheckRecord& self) { return self.record.dimension_triggered; }
std::string check_timestamp(const PyCheckRecord& self) { return utc_text(self.timestamp); }
std::string check_repr(const PyCheckRecord& self) {
  // Only a present dimension goes through the debug helpers; a missing one shows as the bare word
  // None.
  const std::string dimension =
      self.record.dimension_triggered
          ? core::text_forms::some_debug(core::text_forms::string_debug(*self.record.dimension_triggered))
          : std::string("None");
  return fmt::format("CheckRecord(action='{}', verdict='{}', dim={})", self.record.action,
                     native::verdict_name(self.verdict), dimension);
}

// ---- ConstraintDiagnostics

std::uint32_t diag_score(const PyConstraintDiagnostics& self) { return self.diagnostics.quality_score; }
std::string diag_level(const PyConstraintDiagnostics& self) {
  return std::string(native::quality_level_name(self.diagnostics.quality_level));
}
// Returned by value, so changes to the list Python receives do not reach the stored diagnostics.
// The next two getters work the same way.
std::vector<std::string> diag_pressure(const PyConstraintDiagnostics& self) {
  return self.diagnostics.boundary_pressure;
}
std::vector<std::string> diag_uncovered(const PyConstraintDiagnostics& self) {
  return self.diagnostics.uncovered_dimensions;
}
std::vector<std::string> diag_suggestions(const PyConstraintDiagnostics& self) { return self.diagnostics.suggestions; }
PyRef diag_utilization(const PyConstraintDiagnostics& self) {
  // A new dict is built on each call, with the dimension name as key and its rate as value; an
  // empty utilization adds no entries.
  DictBuilder dict;
  for (const auto& [name, rate] : self.diagnostics.utilization) dict.add(name.c_str(), rate);
  return dict.finish();
}
std::string diag_markdown(const PyConstraintDiagnostics& self) { return self.diagnostics.to_markdown(); }
std::string diag_repr(const PyConstraintDiagnostics& self) {
  const auto& d = self.diagnostics;
  // Shows the sizes of the two lists, not their contents: two dimensions under pressure and none
  // uncovered print as pressure=2, uncovered=0.
  return fmt::format("ConstraintDiagnostics(quality_score={}, level='{}', pressure={}, uncovered={})",
                     d.quality_score, native::quality_level_name(d.quality_level), d.boundary_pressure.size(),
                     d.uncovered_dimensions.size());
}

// Spells flags in lower case, so the reprs below show true where Python itself would print True.
const char* flag_word(bool b) { return b ? "true" : "false"; }

// ---- HeldBehavior

PyHeldBehavior make_held(BoolArg wait_for_approval, std::optional<CountArg<std::uint64_t>> timeout_seconds,
                         BoolArg notify_delegates) {
  // The argument wrappers convert here to the plain bool and uint64_t members. An omitted timeout
  // stays an empty optional, which is distinct from a timeout of 0.
  return PyHeldBehavior{wait_for_approval, timeout_seconds, notify_delegates};
}
bool held_wait(const PyHeldBehavior& self) { return self.wait_for_approval; }
std::optional<std::uint64_t> held_timeout(const PyHeldBehavior& self) { return self.timeout_seconds; }
bool held_notify(const PyHeldBehavior& self) { return self.notify_delegates; }
std::string held_repr(const PyHeldBehavior& self) {
  // Tests whether a timeout is present, not its size: 30 prints as Some(30), a stored 0 as
  // Some(0), and no timeout as None.
  const std::string timeout =
      self.timeout_seconds ? fmt::format("Some({})", *self.timeout_seconds) : std::string("None");
  return fmt::format("HeldBehavior(wait={}, timeout={}, notify={})", flag_word(self.wait_for_approval), timeout,
                     flag_word(self.notify_delegates));
}

// ---- PostureTransitionRequest: stored as given, judged only by whoever acts on it.

PyPostureTransitionRequest make_request(std::string target_posture, std::string reason) {
  return PyPostureTransitionRequest{std::move(target_posture), std::move(reason)};
}
std::string request_target(const PyPostureTransitionRequest& self) { return self.target_posture; }
std::string request_reason(const PyPostureTransitionRequest& self) { return self.reason; }
std::string request_repr(const PyPostureTransitionRequest& self) {
  return fmt::format("PostureTransitionRequest(target='{}', reason='{}')", self.target_posture, self.reason);
}

// ---- ActionResult

std::expected<PyActionResult, ErrorValue> make_result(BoolArg success, std::string message, std::string verdict,
                                                      std::optional<std::string> details) {
  // The verdict is checked before the details, so when both are wrong the caller sees the
  // verdict's error.
  auto parsed = raised_as_value_error(enum_from_python_text<native::Verdict>(verdict));
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // Stays empty when no details are given. The details text null is parsed into a JSON null and
  // does fill it, so the getter can tell the two apart.
  std::optional<core::json::Json> value;
  if (details) {
    auto read = raised_as_value_error(core::json::parse(*details));
    if (!read) return std::unexpected(std::move(read.error()));
    value = std::move(*read);
  }
  return PyActionResult{success, std::move(message), *parsed, std::move(value)};
}
bool result_success(const PyActionResult& self) { return self.success; }
std::string result_message(const PyActionResult& self) { return self.message; }
std::string result_verdict(const PyActionResult& self) { return std::string(native::verdict_name(self.verdict)); }
std::optional<std::string> result_details(const PyActionResult& self) {
  if (!self.details) return std::nullopt;
  // Written afresh from the parsed value, so spacing and other layout may differ from the text the
  // caller passed in.
  return core::json::to_text(*self.details);
}
// Leaves the details out, so two results that differ only there print alike.
std::string result_repr(const PyActionResult& self) {
  return fmt::format("ActionResult(success={}, verdict='{}', message='{}')", flag_word(self.success),
                     native::verdict_name(self.verdict), self.message);
}

// ---- analyze_constraints

PyConstraintDiagnostics analyze(PyConstraintEnvelope envelope, std::vector<PyCheckRecord> check_history) {
  // The native analysis takes a plain list of native records, so each one is moved out of its
  // wrapper in the order given. The timestamps and the enum verdicts stay behind and have no
  // influence on the outcome. Moving is possible because check_history is this call's own vector.
  std::vector<native::CheckRecord> records;
  records.reserve(check_history.size());
  for (auto& entry : check_history) records.push_back(std::move(entry.record));
  return PyConstraintDiagnostics{native::analyze_constraints(envelope.envelope, records)};
}

constexpr const char* kCheckRecordDoc =
    "A single check record for constraint diagnostics.\n\n"
    "Example:\n"
    "    >>> record = CheckRecord(\"deploy\", \"blocked\", \"operational\")";

constexpr const char* kDiagnosticsDoc =
    "Diagnostic analysis of constraint effectiveness.\n\n"
    "Generated by ``analyze_constraints()`` from historical check records.";

constexpr const char* kAnalyzeDoc =
    "Analyze constraint effectiveness from historical check records.\n\n"
    "Args:\n"
    "    envelope: The ConstraintEnvelope to analyze.\n"
    "    check_history: A list of CheckRecord objects.\n\n"
    "Returns:\n"
    "    A ConstraintDiagnostics with quality score and suggestions.";

}  // namespace diagnostics_ops

PyMethodDef* analyze_constraints_def() {
  using namespace diagnostics_ops;
  // Both parameters are listed without a default, so a call has to give a history even when it is
  // empty.
  return function_def<&analyze>("analyze_constraints", kAnalyzeDoc, {"envelope", "check_history"});
}

}  // namespace verided::py::dravel

namespace verided::py {

ClassDef<dravel::PyCheckRecord> PyClass<dravel::PyCheckRecord>::define() {
  using namespace dravel::diagnostics_ops;
  // Only dimension_triggered has a default, so CheckRecord("deploy", "blocked") makes a record
  // whose dimension is None. The names stand in the order of make_check_record's parameters and
  // must be kept in step with them.
  return ClassDef<dravel::PyCheckRecord>("CheckRecord", kCheckRecordDoc)
      .constructor<&make_check_record>({"action", "verdict", arg("dimension_triggered", none)})
      .getter<&check_action>("action", "The action that was evaluated.")
      .getter<&check_verdict>("verdict", "The verdict that was applied.")
      .getter<&check_dimension>("dimension_triggered", "Which constraint dimension triggered the verdict.")
      .getter<&check_timestamp>("timestamp", "When the check was performed (ISO 8601).")
      .repr<&check_repr>();
}

ClassDef<dravel::PyConstraintDiagnostics> PyClass<dravel::PyConstraintDiagnostics>::define() {
  using namespace dravel::diagnostics_ops;
  // The score, level and lists are bound as attributes, whereas utilization and to_markdown are
  // bound as methods and need parentheses in Python. Objects of this class come from analyze, not
  // from a Python constructor.
  return ClassDef<dravel::PyConstraintDiagnostics>("ConstraintDiagnostics", kDiagnosticsDoc)
      .not_instantiable()
      .getter<&diag_score>("quality_score", "Overall quality score (0-100).")
      .getter<&diag_level>("quality_level",
                           "Quality level (\"well_tuned\", \"needs_attention\", \"major_issues\").")
      .getter<&diag_pressure>("boundary_pressure", "Dimensions with utilization above 80%.")
      .getter<&diag_uncovered>("uncovered_dimensions", "Configured dimensions that were never triggered.")
      .getter<&diag_suggestions>("suggestions", "Improvement suggestions.")
      .method<&diag_utilization>("utilization", "Utilization rate per dimension as a dict.")
      .method<&diag_markdown>("to_markdown", "Format as a Markdown report.")
      .repr<&diag_repr>();
}

ClassDef<dravel::PyHeldBehavior> PyClass<dravel::PyHeldBehavior>::define() {
  using namespace dravel::diagnostics_ops;
  // HeldBehavior() gives wait true, no timeout and notify true. These defaults repeat the member
  // initialisers of PyHeldBehavior, but make_held fills all three members, so a new default has to
  // be set here to reach Python.
  return ClassDef<dravel::PyHeldBehavior>("HeldBehavior",
                                          "Configuration for what happens when an action is held for review.")
      .constructor<&make_held>({arg("wait_for_approval", true), arg("timeout_seconds", none),
                                arg("notify_delegates", true)})
      .getter<&held_wait>("wait_for_approval", "Whether to block execution until human approval.")
      .getter<&held_timeout>("timeout_seconds", "Maximum seconds to wait before timing out.")
      .getter<&held_notify>("notify_delegates", "Whether to notify delegates when an action is held.")
      .repr<&held_repr>();
}

ClassDef<dravel::PyPostureTransitionRequest> PyClass<dravel::PyPostureTransitionRequest>::define() {
  using namespace dravel::diagnostics_ops;
  return ClassDef<dravel::PyPostureTransitionRequest>("PostureTransitionRequest",
                                                      "Request to transition to a different trust posture.")
      .constructor<&make_request>({"target_posture", "reason"})
      .getter<&request_target>("target_posture", "Name of the target trust posture.")
      .getter<&request_reason>("reason", "Reason for the requested transition.")
      .repr<&request_repr>();
}

ClassDef<dravel::PyActionResult> PyClass<dravel::PyActionResult>::define() {
  using namespace dravel::diagnostics_ops;
  // Only the details may be left out. They go in and come out as JSON text; the parsed value
  // itself is not handed to Python.
  return ClassDef<dravel::PyActionResult>("ActionResult",
                                          "The result of evaluating or executing an action of the trust project.")
      .constructor<&make_result>({"success", "message", "verdict", arg("details", none)})
      .getter<&result_success>("success", "Whether the action succeeded.")
      .getter<&result_message>("message", "Human-readable result message.")
      .getter<&result_verdict>("verdict", "The verdict that was applied.")
      .getter<&result_details>("details", "Optional structured details as JSON string.")
      .repr<&result_repr>();
}

}  // namespace verided::py
