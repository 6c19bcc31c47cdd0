#include "bindings/python/zarn/zarn_verdict.hpp"

#include <map>
#include <string>

#include <fmt/format.h>

#include "bindings/python/zarn/zarn_args.hpp"

namespace verided::py {

namespace zarn_verdict_ops {

using zarn::PyGovernanceVerdict;

constexpr const char* kVerdictDoc =
    "The result of action verification through the governance gradient.\n"
    "\n"
    "Carries the gradient zone, whether the action is allowed to proceed and the reason.";

std::string verdict_zone(const PyGovernanceVerdict& self) { return std::string(governance::zone_name(self.verdict.zone)); }
bool verdict_allowed(const PyGovernanceVerdict& self) { return self.verdict.allowed(); }
std::string verdict_reason(const PyGovernanceVerdict& self) { return self.verdict.reason; }
std::string verdict_action(const PyGovernanceVerdict& self) { return self.verdict.action; }
std::map<std::string, std::string> verdict_details(const PyGovernanceVerdict& self) { return self.verdict.details; }

std::string verdict_repr(const PyGovernanceVerdict& self) {
  return fmt::format("ZarnGovernanceVerdict(zone='{}', allowed={}, action='{}')", governance::zone_name(self.verdict.zone),
                     zarn::bool_word(self.verdict.allowed()), self.verdict.action);
}

}  // namespace zarn_verdict_ops

ClassDef<zarn::PyGovernanceVerdict> PyClass<zarn::PyGovernanceVerdict>::define() {
  using namespace zarn_verdict_ops;
  return ClassDef<zarn::PyGovernanceVerdict>("ZarnGovernanceVerdict", kVerdictDoc)
      .getter<&verdict_zone>("zone", "The gradient zone: auto_approved, flagged, held or blocked.")
      .getter<&verdict_allowed>("allowed", "Whether the action may proceed (auto_approved or flagged).")
      .getter<&verdict_reason>("reason", "Why the engine placed the action in its zone.")
      .getter<&verdict_action>("action", "The verified action.")
      .getter<&verdict_details>("details", "Further details of the verdict, as a new dict.")
      .repr<&verdict_repr>();
}

}  // namespace verided::py
