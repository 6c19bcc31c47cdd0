/*
 * Switches a project's shadow mode on and off for Python and reads what it has gathered. The
 * readers take their answer from the project's shadow pointer, where null means that the mode is
 * off, and report that state as false, None or an empty list, not as an error. The two switching
 * functions pass on the native project's failures instead.
 */
#include "bindings/python/dravel/dravel_project_shadow.hpp"

#include <mutex>
#include <utility>

#include "bindings/python/dravel/binding_support.hpp"

namespace verided::py::dravel::project_shadow {

std::expected<void, ErrorValue> enable_shadow(const PyTrustProject& self, PyConstraintEnvelope candidate_envelope) {
  std::lock_guard<std::mutex> guard(self.cell->lock);
  return raised(self.cell->project.enable_shadow(std::move(candidate_envelope.envelope)));
}

// Three outcomes are kept apart: a native failure becomes an error, success without a report (the
// mode was off) becomes None, and success with a report is wrapped. The first test reads the
// expected and the second the optional inside it, so their order must stay: *report may be read
// only after success.
std::expected<std::optional<PyShadowReport>, ErrorValue> disable_shadow(const PyTrustProject& self) {
  std::lock_guard<std::mutex> guard(self.cell->lock);
  auto report = raised(self.cell->project.disable_shadow());
  if (!report) return std::unexpected(std::move(report.error()));
  if (!*report) return std::optional<PyShadowReport>{};
  return std::optional<PyShadowReport>{PyShadowReport{std::move(**report)}};
}

bool is_shadow_active(const PyTrustProject& self) {
  std::lock_guard<std::mutex> guard(self.cell->lock);
  return self.cell->project.shadow != nullptr;
}

std::optional<PyShadowReport> shadow_report(const PyTrustProject& self) {
  std::lock_guard<std::mutex> guard(self.cell->lock);
  if (!self.cell->project.shadow) return std::nullopt;
  // The null test and this call share one hold of the lock, so a disable_shadow or shadow_promote
  // on the same object cannot come between them.
  return PyShadowReport{self.cell->project.shadow->report()};
}

std::vector<PyShadowRecord> shadow_records(const PyTrustProject& self) {
  std::lock_guard<std::mutex> guard(self.cell->lock);
  std::vector<PyShadowRecord> out;
  if (!self.cell->project.shadow) return out;
  // The loop moves from the elements, so records() has to hand back a vector of its own, not a
  // reference to the enforcer's buffer.
  for (auto& record : self.cell->project.shadow->records()) out.push_back(PyShadowRecord{std::move(record)});
  return out;
}

const char* const kEnableShadowDoc =
    "Enable shadow mode with a candidate constraint envelope.\n\n"
    "The project must already have a production constraint envelope configured.\n"
    "Both envelopes are evaluated in parallel; only the production verdict is returned, the candidate\n"
    "verdict is recorded for later analysis.\n\n"
    "Args:\n"
    "    candidate_envelope: The candidate ConstraintEnvelope to test.";

const char* const kDisableShadowDoc =
    "Disable shadow mode and return the final shadow report.\n\n"
    "Tearing down shadow mode writes a signed shadow_disabled audit anchor and therefore needs the\n"
    "operational signer; without it the method raises rather than dismantling enforcement with no audit\n"
    "record.\n\n"
    "Returns:\n"
    "    A ShadowReport with divergence statistics, or None if shadow mode was not active.\n\n"
    "Raises:\n"
    "    RuntimeError: If the signer is absent or the anchor cannot be written; shadow enforcement is then\n"
    "        left intact.";

const char* const kIsShadowActiveDoc =
    "Check whether shadow mode is currently active.\n\n"
    "Returns:\n"
    "    True if shadow mode is active, False otherwise.";

const char* const kShadowReportDoc =
    "Get the current shadow report.\n\n"
    "Returns:\n"
    "    A ShadowReport with divergence statistics, or None if shadow mode is not active.";

const char* const kShadowRecordsDoc =
    "Get a snapshot of shadow evaluation records.\n\n"
    "Returns:\n"
    "    A list of ShadowRecord objects, empty if shadow mode is not active.";

}  // namespace verided::py::dravel::project_shadow
