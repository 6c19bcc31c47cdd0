#include "bindings/python/dravel/dravel_reports.hpp"

#include <cstdint>
#include <expected>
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

std::string repair_repr(const PyRepairReport& self) {
  return fmt::format("RepairReport(found={}, fixed={})", self.report.issues_found, self.report.issues_fixed);
}

std::string level_text(const PyConformanceReport& self) {
  if (!self.report.level) return "NotAchieved";
  return std::string(conformance::result_name(*self.report.level));
}

std::uint64_t total(const PyConformanceReport& self) { return self.report.total; }
std::uint64_t passed(const PyConformanceReport& self) { return self.report.passed; }
std::uint64_t failed(const PyConformanceReport& self) { return self.report.failed; }
std::uint64_t undetermined(const PyConformanceReport& self) { return self.report.undetermined; }

PyRef result_dict(const conformance::ConformanceTestResult& result) {
  return DictBuilder()
      .add("name", result.name)
      .add("passed", result.verdict == conformance::TestVerdict::Passed)
      .add("verdict", conformance::verdict_name(result.verdict))
      .add("message", result.message)
      .finish();
}

std::expected<PyRef, ErrorValue> results(const PyConformanceReport& self) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return std::unexpected(pending_error());
  for (const auto& result : self.report.results) {
    PyRef item = result_dict(result);
    if (!item || PyList_Append(list.get(), item.get()) != 0) return std::unexpected(pending_error());
  }
  return list;
}

std::string conformance_repr(const PyConformanceReport& self) {
  return fmt::format("ConformanceReport(level={}, passed={}/{}, failed={}, undetermined={})", level_text(self),
                     self.report.passed, self.report.total, self.report.failed, self.report.undetermined);
}

constexpr const char* kLevelDoc =
    "The conformance level achieved: \"Compatible\", \"Conformant\" or \"Complete\", or \"NotAchieved\" when the\n"
    "project earned no level at all.\n\n"
    "\"NotAchieved\" is distinct from \"Compatible\", which used to be reported both when every MUST test\n"
    "passed and when they failed.";

constexpr const char* kUndeterminedDoc =
    "Tests that found no subject to check: neither passes nor failures.\n\n"
    "A caller gating on this report must require passed == total, not failed == 0.";

constexpr const char* kResultsDoc =
    "Detailed results as list of dicts.\n\n"
    "``passed`` is ``True`` ONLY for a checked-and-held test; ``verdict`` carries the three-state\n"
    "distinction between ``\"passed\"``, ``\"failed\"`` and ``\"no_basis\"``.";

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

}  // namespace verided::py
