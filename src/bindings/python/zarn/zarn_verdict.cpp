/*
 * Exposes two engine records, a verdict and a role's context, to Python as read-only classes. Each
 * struct wraps one engine object, and the functions in `zarn_verdict_ops` forward to its fields
 * and methods, turning enums and addresses into text on the way. Neither definition registers a
 * constructor or a setter. The decisions stay in the engine; the only step added here that can
 * fail is reading the classification level in `context_has_clearance`.
 */
#include "bindings/python/zarn/zarn_verdict.hpp"

#include <map>
#include <string>
#include <string_view>
#include <utility>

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
// Asks the verdict instead of comparing zones here, so the rule for which zones may proceed is
// kept in one place.
bool verdict_allowed(const PyGovernanceVerdict& self) { return self.verdict.allowed(); }
std::string verdict_reason(const PyGovernanceVerdict& self) { return self.verdict.reason; }
std::string verdict_action(const PyGovernanceVerdict& self) { return self.verdict.action; }
// Returns the map by value: Python gets a dict of its own, and changing it leaves the stored
// verdict as it was.
std::map<std::string, std::string> verdict_details(const PyGovernanceVerdict& self) { return self.verdict.details; }

std::string verdict_repr(const PyGovernanceVerdict& self) {
  // Leaves out the reason and the details to stay short. The flag goes through `bool_word` because
  // fmt itself would write a bool in the C++ spelling, `true` or `false`.
  return fmt::format("ZarnGovernanceVerdict(zone='{}', allowed={}, action='{}')", governance::zone_name(self.verdict.zone),
                     zarn::bool_word(self.verdict.allowed()), self.verdict.action);
}

// ---- ZarnGovernanceContext ----

using zarn::PyGovernanceContext;

constexpr const char* kContextDoc =
    "A frozen, read-only governance context: what one role may do under one trust posture.\n"
    "\n"
    "It has no mutable methods; obtain one from ZarnGovernanceEngine.get_context.";

// The context holds a parsed address, not a string, so its text form is asked for on each read.
std::string context_role(const PyGovernanceContext& self) { return self.context.role_address.text(); }
std::string context_org(const PyGovernanceContext& self) { return self.context.org_id; }
std::string context_posture(const PyGovernanceContext& self) {
  return std::string(governance::posture_name(self.context.posture));
}
bool context_allows(const PyGovernanceContext& self, std::string_view action) {
  // The text is passed to the context as it came; no parsing happens here, so this check has no
  // error path of its own.
  return self.context.is_action_allowed(action);
}
bool context_has_compartment(const PyGovernanceContext& self, std::string_view compartment) {
  return self.context.has_compartment(compartment);
}
Result<bool, ErrorValue> context_has_clearance(const PyGovernanceContext& self, std::string_view level) {
  // The level arrives as text and must be parsed before the context can compare it. A text that
  // the parser refuses becomes an error instead of False, so a misspelt level is not mistaken for
  // a lack of clearance.
  auto parsed = zarn::parse_classification_level(level);
  // The parser's error is handed on unchanged, so its type and wording are decided there.
  if (!parsed) return unexpected(std::move(parsed.error()));
  return self.context.has_clearance_for(*parsed);
}
std::string context_repr(const PyGovernanceContext& self) {
  // Names the role, organisation and posture only; what the role may do is left to the query
  // methods.
  return fmt::format("ZarnGovernanceContext(role='{}', org='{}', posture='{}')", self.context.role_address.text(),
                     self.context.org_id, governance::posture_name(self.context.posture));
}

}  // namespace zarn_verdict_ops

ClassDef<zarn::PyGovernanceVerdict> PyClass<zarn::PyGovernanceVerdict>::define() {
  using namespace zarn_verdict_ops;
  // Getters only: an instance has to come from C++ code that wraps an engine verdict.
  return ClassDef<zarn::PyGovernanceVerdict>("ZarnGovernanceVerdict", kVerdictDoc)
      .getter<&verdict_zone>("zone", "The gradient zone: auto_approved, flagged, held or blocked.")
      .getter<&verdict_allowed>("allowed", "Whether the action may proceed (auto_approved or flagged).")
      .getter<&verdict_reason>("reason", "Why the engine placed the action in its zone.")
      .getter<&verdict_action>("action", "The verified action.")
      .getter<&verdict_details>("details", "Further details of the verdict, as a new dict.")
      .repr<&verdict_repr>();
}


ClassDef<zarn::PyGovernanceContext> PyClass<zarn::PyGovernanceContext>::define() {
  using namespace zarn_verdict_ops;
  // The three facts are getters, while the questions that need an argument are methods.
  // `has_clearance_for` is bound to a function returning `Result<bool, ErrorValue>`, so callers
  // must expect an exception from it as well as True or False.
  return ClassDef<zarn::PyGovernanceContext>("ZarnGovernanceContext", kContextDoc)
      .getter<&context_role>("role_address", "The role's address, in canonical form.")
      .getter<&context_org>("org_id", "The organisation id.")
      .getter<&context_posture>("posture", "The trust posture the context was made for.")
      .method<&context_allows>("is_action_allowed", "Whether the action is one the role may take.", {"action"})
      .method<&context_has_compartment>("has_compartment", "Whether the role holds the compartment.",
                                        {"compartment"})
      .method<&context_has_clearance>("has_clearance_for",
                                      "Whether the role's effective clearance reaches the classification level.",
                                      {"level"})
      .repr<&context_repr>();
}

}  // namespace verided::py
