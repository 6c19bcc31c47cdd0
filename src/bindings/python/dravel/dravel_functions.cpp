/*
 * Backs three module-level Python functions: the audit report of a project object, the migration
 * of a directory, and a conformance run. Each operation returns a std::expected, so a native
 * failure travels out as an ErrorValue and the first one ends the call. The report works on a live
 * project and holds its lock throughout, while the other two start from a path and touch no
 * project cell. The getters at the end tie each operation to its Python name, help text and
 * argument names.
 */
#include "bindings/python/frame/path_arg.hpp"
#include "bindings/python/dravel/dravel_functions.hpp"

#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>

#include "bindings/python/dravel/dravel_project.hpp"
#include "bindings/python/dravel/dravel_reports.hpp"
#include "bindings/python/dravel/binding_support.hpp"
#include "bindings/python/frame/module_ops.hpp"
#include "core/json/record.hpp"
#include "core/json/writer.hpp"
#include "bindings/python/dravel/enum_text.hpp"
#include "dravel/conformance.hpp"
#include "dravel/delegation.hpp"
#include "dravel/maintenance.hpp"
#include "dravel/report.hpp"

namespace verided::py::dravel {

namespace dravel_functions_ops {

namespace native = ::verided::dravel;

std::expected<std::string, ErrorValue> audit_report(const PyTrustProject& project) {
  // Kept to the end of the function because held is a reference into the cell, not a copy;
  // releasing it earlier would let another thread change the project while the report reads it.
  std::lock_guard<std::mutex> guard(project.cell->lock);
  const native::TrustProject& held = project.cell->project;
  // Delegations are loaded from the project's directory on each call, not taken from the project
  // object. If that fails, the error is returned and no partial report is made.
  auto delegates = raised(native::DelegationManager::load(held.trust_dir));
  if (!delegates) return std::unexpected(std::move(delegates.error()));
  return raised(native::generate_audit_report(held, *delegates));
}

std::expected<std::string, ErrorValue> migrate(PathArg trust_dir) {
  auto report = raised(native::migrate_project(std::filesystem::path(trust_dir.value)));
  if (!report) return std::unexpected(std::move(report.error()));
  // The report leaves as indented JSON text, so a Python caller has to parse it to read a field.
  return report->to_pretty_json();
}

// The level text between two double quotes, unchanged, read as JSON: the reader's own
// message is the ValueError.
std::expected<native::conformance::ConformanceLevel, ErrorValue> conformance_level(std::string_view text) {
  auto parsed = enum_from_python_text<native::conformance::ConformanceLevel>(text);
  if (!parsed) return std::unexpected(value_error(parsed.error().to_string()));
  return *parsed;
}

std::expected<PyConformanceReport, ErrorValue> conformance_run(PathArg trust_dir, std::string level) {
  auto parsed = conformance_level(level);
  // The level is parsed before the directory is touched, so a misspelt one ends the call with
  // nothing run. The order matters because the suite writes into the project it tests.
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  auto report = raised(native::conformance::run_on_directory(std::filesystem::path(trust_dir.value), *parsed));
  if (!report) return std::unexpected(std::move(report.error()));
  return PyConformanceReport{std::move(*report)};
}

}  // namespace dravel_functions_ops

PyMethodDef* generate_audit_report() {
  using namespace dravel_functions_ops;
  return function_def<&audit_report>(
      "generate_audit_report",
      "Generate a comprehensive Markdown audit report for a trust project.\n\n"
      "Args:\n"
      "    project: The TrustProject to audit.\n\n"
      "Returns:\n"
      "    A Markdown-formatted report string.",
      {"project"});
}

PyMethodDef* migrate_project() {
  using namespace dravel_functions_ops;
  return function_def<&migrate>("migrate_project",
                                "Migrate an older project directory layout.\n\n"
                                "Args:\n"
                                "    trust_dir: Path to the trust project directory.\n\n"
                                "Returns:\n"
                                "    A JSON string with the migration report.",
                                {"trust_dir"});
}

PyMethodDef* run_conformance() {
  using namespace dravel_functions_ops;
  // Leaving out level passes "compatible", which goes through conformance_level like text from a
  // caller, so the default must stay a word that parser accepts.
  return function_def<&conformance_run>(
      "run_conformance",
      "Run VRIX conformance tests against a trust project.\n\n"
      "The project is loaded from trust_dir (bounded by DRAVEL_TRUST_DIR when it is set, the authority\n"
      "key from DRAVEL_AUTHORITY_PUBKEY) and armed with the operational signing key from\n"
      "DRAVEL_OPERATIONAL_KEY or DRAVEL_OPERATIONAL_KEY_FILE when one is supplied. The attestation tests\n"
      "(ATT-MUST-001, ATT-MUST-002, POST-MUST-001, ATT-SHOULD-001, ATT-MAY-001) record decisions and\n"
      "posture transitions that sign audit anchors: without the operational key they fail instead of\n"
      "executing.\n\n"
      "The suite works in place: the records its tests write stay in the project, and it can move the\n"
      "project's posture.\n\n"
      "Args:\n"
      "    trust_dir: Path to the trust project directory.\n"
      "    level: Conformance level to run: \"compatible\", \"conformant\" or \"complete\".\n\n"
      "Returns:\n"
      "    A ConformanceReport. Failed or undetermined tests are counted, not raised: gate on\n"
      "    passed == total.",
      {"trust_dir", arg("level", "compatible")});
}

}  // namespace verided::py::dravel
