/*
 * Presents the native repair, conformance and verification reports to Python as objects with
 * getters and a repr. The free functions read the native report that each wrapper holds by value,
 * so they need no project lock, and the define functions at the end bind them to their Python
 * names. They are bound as template arguments of the form &name, so a bound name must not be
 * overloaded in dravel_reports_ops.
 */
#include "bindings/python/dravel/dravel_reports.hpp"

#include <cstdint>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/dict_builder.hpp"

namespace verided::py::dravel {

namespace dravel_reports_ops {

namespace conformance = ::verided::dravel::conformance;

std::uint64_t issues_found(const PyRepairReport& self) { return self.report.issues_found; }
std::uint64_t issues_fixed(const PyRepairReport& self) { return self.report.issues_fixed; }
std::vector<std::string> details(const PyRepairReport& self) { return self.report.details; }

// A dry run that finds three issues reads as RepairReport(found=3, fixed=0).
std::string repair_repr(const PyRepairReport& self) {
  return fmt::format("RepairReport(found={}, fixed={})", self.report.issues_found, self.report.issues_fixed);
}

// A missing level becomes a word of its own and not None, so Python can compare the level as a
// string in every case.
std::string level_text(const PyConformanceReport& self) {
  if (!self.report.level) return "NotAchieved";
  return std::string(conformance::result_name(*self.report.level));
}

std::uint64_t total(const PyConformanceReport& self) { return self.report.total; }
std::uint64_t passed(const PyConformanceReport& self) { return self.report.passed; }
std::uint64_t failed(const PyConformanceReport& self) { return self.report.failed; }
std::uint64_t undetermined(const PyConformanceReport& self) { return self.report.undetermined; }

// A False under "passed" covers both a failed test and one that had nothing to check; only
// "verdict" tells them apart. The caller must test the returned reference before using it, as
// results does.
PyRef result_dict(const conformance::ConformanceTestResult& result) {
  return DictBuilder()
      .add("name", result.name)
      .add("passed", result.verdict == conformance::TestVerdict::Passed)
      .add("verdict", conformance::verdict_name(result.verdict))
      .add("message", result.message)
      .finish();
}

std::expected<PyRef, ErrorValue> results(const PyConformanceReport& self) {
  // PyList_New returns a new reference, which steal takes over without another increment. On null
  // the Python exception is already set and pending_error picks it up.
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return std::unexpected(pending_error());
  for (const auto& result : self.report.results) {
    PyRef item = result_dict(result);
    // PyList_Append takes its own reference, so item still drops its own at the end of each round.
    // A failure abandons the list with the entries added so far: Python sees the exception, not a
    // shortened list.
    if (!item || PyList_Append(list.get(), item.get()) != 0) return std::unexpected(pending_error());
  }
  return list;
}

// With no level, 7 of 10 tests passed, 1 failed and 2 undetermined, this gives
// ConformanceReport(level=NotAchieved, passed=7/10, failed=1, undetermined=2).
std::string conformance_repr(const PyConformanceReport& self) {
  return fmt::format("ConformanceReport(level={}, passed={}/{}, failed={}, undetermined={})", level_text(self),
                     self.report.passed, self.report.total, self.report.failed, self.report.undetermined);
}

constexpr const char* kLevelDoc =
    "The conformance level achieved: \"Compatible\", \"Conformant\" or \"Complete\", or \"NotAchieved\" when the\n"
    "project earned no level at all.\n\n"
    "\"NotAchieved\" is distinct from \"Compatible\", which used to be reported both when every MUST test\n"
    "passed and when they failed.";

// With total=10, passed=8, failed=0 and undetermined=2, a gate on failed == 0 would let the
// project through, while passed == total refuses it.
constexpr const char* kUndeterminedDoc =
    "Tests that found no subject to check: neither passes nor failures.\n\n"
    "A caller gating on this report must require passed == total, not failed == 0.";

constexpr const char* kResultsDoc =
    "Detailed results as list of dicts.\n\n"
    "``passed`` is ``True`` ONLY for a checked-and-held test; ``verdict`` carries the three-state\n"
    "distinction between ``\"passed\"``, ``\"failed\"`` and ``\"no_basis\"``.";

// ---- VerificationReport and VerificationIssue

const char* severity_text(::verided::dravel::IssueSeverity severity) {
  // The severity's numeric value is the index, so the names must stand in the order of the
  // IssueSeverity enumerators, starting at 0. There is no range check: a new enumerator needs its
  // name added here.
  constexpr const char* kNames[] = {"critical", "high", "medium", "low"};
  return kNames[static_cast<std::size_t>(severity)];
}

std::string issue_severity(const PyVerificationIssue& self) { return severity_text(self.issue.severity); }
std::string issue_type(const PyVerificationIssue& self) { return self.issue.issue_type; }
std::string issue_description(const PyVerificationIssue& self) { return self.issue.description; }
// An issue that concerns no single file gives None.
std::optional<std::string> issue_file(const PyVerificationIssue& self) { return self.issue.file; }
std::string issue_repr(const PyVerificationIssue& self) {
  return fmt::format("VerificationIssue(severity='{}', type='{}', desc='{}')", severity_text(self.issue.severity),
                     self.issue.issue_type, self.issue.description);
}

bool report_valid(const PyVerificationReport& self) { return self.report.is_valid; }
// Each issue is copied into its own wrapper, so a VerificationIssue that Python keeps does not
// depend on the report it came from.
std::vector<PyVerificationIssue> report_issues(const PyVerificationReport& self) {
  std::vector<PyVerificationIssue> out;
  out.reserve(self.report.issues.size());
  for (const auto& issue : self.report.issues) out.push_back(PyVerificationIssue{issue});
  return out;
}
std::uint64_t report_decisions(const PyVerificationReport& self) { return self.report.decisions_checked; }
std::uint64_t report_milestones(const PyVerificationReport& self) { return self.report.milestones_checked; }
std::uint64_t report_anchors(const PyVerificationReport& self) { return self.report.anchors_checked; }
std::string verification_repr(const PyVerificationReport& self) {
  const auto& r = self.report;
  // Validity and the issue count are separate facts: by the getter's text only critical and high
  // findings count against validity, so two low issues can read as valid=true, issues=2.
  return fmt::format("VerificationReport(valid={}, issues={}, decisions={}, milestones={}, anchors={})",
                     r.is_valid ? "true" : "false", r.issues.size(), r.decisions_checked, r.milestones_checked,
                     r.anchors_checked);
}

}  // namespace dravel_reports_ops

}  // namespace verided::py::dravel

namespace verided::py {

ClassDef<dravel::PyRepairReport> PyClass<dravel::PyRepairReport>::define() {
  using namespace dravel::dravel_reports_ops;
  return ClassDef<dravel::PyRepairReport>("RepairReport", "Report from project repair.")
      .getter<&issues_found>("issues_found", "Total number of issues found.")
      .getter<&issues_fixed>("issues_fixed", "Number of issues fixed (0 if dry_run).")
      .getter<&details>("details", "Details for each issue.")
      .repr<&repair_repr>();
}

// The results are bound as a method, so Python writes report.results(), while the counts are plain
// attributes. Building the list can raise, unlike reading a count.
ClassDef<dravel::PyConformanceReport> PyClass<dravel::PyConformanceReport>::define() {
  using namespace dravel::dravel_reports_ops;
  return ClassDef<dravel::PyConformanceReport>("ConformanceReport", "Result from running conformance tests.")
      .getter<&level_text>("level", kLevelDoc)
      .getter<&total>("total", "Total tests run.")
      .getter<&passed>("passed", "Tests that were checked and passed.")
      .getter<&failed>("failed", "Tests that were checked and failed.")
      .getter<&undetermined>("undetermined", kUndeterminedDoc)
      .method<&results>("results", kResultsDoc)
      .repr<&conformance_repr>();
}

// Python receives these objects from verify; not_instantiable keeps it from making a report that
// no verification produced.
ClassDef<dravel::PyVerificationReport> PyClass<dravel::PyVerificationReport>::define() {
  using namespace dravel::dravel_reports_ops;
  return ClassDef<dravel::PyVerificationReport>("VerificationReport", "Report from project integrity verification.")
      .not_instantiable()
      .getter<&report_valid>("is_valid", "Whether the project passed all critical and high severity checks.")
      .getter<&report_issues>("issues", "List of verification issues found.")
      .getter<&report_decisions>("decisions_checked", "Number of decision records checked.")
      .getter<&report_milestones>("milestones_checked", "Number of milestone records checked.")
      .getter<&report_anchors>("anchors_checked", "Number of anchor records checked.")
      .repr<&verification_repr>();
}

ClassDef<dravel::PyVerificationIssue> PyClass<dravel::PyVerificationIssue>::define() {
  using namespace dravel::dravel_reports_ops;
  return ClassDef<dravel::PyVerificationIssue>("VerificationIssue", "A single issue from verification.")
      .not_instantiable()
      .getter<&issue_severity>("severity", "Issue severity: \"critical\", \"high\", \"medium\" or \"low\".")
      .getter<&issue_type>("issue_type", "Machine-readable issue type.")
      .getter<&issue_description>("description", "Human-readable description.")
      .getter<&issue_file>("file", "Optional file path.")
      .repr<&issue_repr>();
}

}  // namespace verided::py
