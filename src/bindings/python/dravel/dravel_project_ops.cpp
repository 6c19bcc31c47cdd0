/*
 * Runs the trust project's maintenance and posture operations for Python. Each function locks the
 * shared cell, calls one native operation and turns its outcome into a Python-facing value or,
 * where the operation can fail, an ErrorValue. The state sits behind the cell's pointer, which is
 * why a const PyTrustProject is enough even for repair. The mutex is not recursive and stays held
 * until the return value is built, so none of these functions may call another on the same
 * project.
 */
#include "bindings/python/dravel/dravel_project_ops.hpp"

#include <mutex>
#include <utility>

#include "bindings/python/dravel/binding_support.hpp"
#include "dravel/maintenance.hpp"
#include "dravel/posture_target.hpp"
#include "dravel/report.hpp"

namespace verided::py::dravel::project_ops {

namespace native = ::verided::dravel;

std::expected<PyRepairReport, ErrorValue> repair(const PyTrustProject& self, BoolArg dry_run) {
  std::lock_guard<std::mutex> guard(self.cell->lock);
  auto report = raised(self.cell->project.repair(dry_run));
  if (!report) return std::unexpected(std::move(report.error()));
  return PyRepairReport{std::move(*report)};
}

std::optional<std::string> posture(const PyTrustProject& self) {
  std::lock_guard<std::mutex> guard(self.cell->lock);
  const auto level = self.cell->project.posture_level();
  // A project without a posture gives None in Python, not a placeholder name.
  if (!level) return std::nullopt;
  return std::string(vrix::json_name(*level));
}

std::expected<void, ErrorValue> transition_posture(const PyTrustProject& self, std::string target,
                                                   std::string reason) {
  // The name is refused before the project lock is taken: a bad name never waits.
  const auto level = native::posture_target_level(target);
  // An unknown name ends here as a value error that quotes the native message; only a parsed level
  // goes on to the native transition, whose own failures come back through raised.
  if (!level) return std::unexpected(value_error(native::invalid_posture_target(target)));
  std::lock_guard<std::mutex> guard(self.cell->lock);
  return raised(self.cell->project.transition_posture(*level, reason));
}

std::expected<void, ErrorValue> shadow_promote(const PyTrustProject& self) {
  std::lock_guard<std::mutex> guard(self.cell->lock);
  return raised(self.cell->project.shadow_promote());
}

std::expected<PyVerificationReport, ErrorValue> verify(const PyTrustProject& self) {
  std::lock_guard<std::mutex> guard(self.cell->lock);
  auto report = raised(self.cell->project.verify());
  if (!report) return std::unexpected(std::move(report.error()));
  return PyVerificationReport{std::move(*report)};
}

// The extern declarations in the header give these constants external linkage; without that
// include, a const at namespace scope would be private to this source file and the users of the
// header would not link.
const char* const kVerifyDoc =
    "Verify the integrity of the trust project.\n\n"
    "Returns:\n"
    "    A VerificationReport with validity status and issues.";

const char* const kRepairDoc =
    "Repair structural issues in the project.\n\n"
    "Args:\n"
    "    dry_run: If True, report issues without fixing them.\n\n"
    "Returns:\n"
    "    A RepairReport with found/fixed issue counts and details.";

const char* const kPostureDoc =
    "Get the current trust posture.\n\n"
    "Returns:\n"
    "    The posture name string, or None if not set.";

// The target names listed here have to match what posture_target_level accepts.
const char* const kTransitionPostureDoc =
    "Transition to a new trust posture.\n\n"
    "Args:\n"
    "    target: Target posture (\"untrusted\", \"restricted\", \"supervised\", \"autonomous\" or \"full\").\n"
    "    reason: Reason for the transition.";

const char* const kShadowPromoteDoc =
    "Promote the candidate envelope to production and disable shadow mode.\n\n"
    "The candidate envelope replaces the current production envelope and the shadow directory on\n"
    "disk is cleaned up.\n\n"
    "Raises:\n"
    "    RuntimeError: If shadow mode is not currently active.";

}  // namespace verided::py::dravel::project_ops
