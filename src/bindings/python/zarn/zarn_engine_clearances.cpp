// The engine object's clearances and governance context: grants and revocations (the
// engine resolves the identifier and keeps the store), and the frozen context of a role
// under a posture.
#include <set>
#include <utility>

#include "bindings/python/zarn/zarn_args.hpp"
#include "bindings/python/zarn/zarn_engine_methods.hpp"

namespace verided::py::zarn {

// Converts the level and posture words into typed values before the engine is called, so an
// unknown word is refused without touching the stored clearances. Role ids in grants and
// revocations are passed on unchecked, while `get_context` first checks the shape of its address.
// Failures of the converters are already Python errors and pass through; engine failures are
// wrapped here.
Result<void, ErrorValue> grant_clearance(const PyGovernanceEngine& self, std::string_view role_id,
                                         std::string_view max_clearance,
                                         std::optional<std::vector<std::string>> compartments) {
  auto level = parse_classification_level(max_clearance);
  if (!level) return unexpected(std::move(level.error()));
  // A set drops repeats and order: `["b", "a", "b"]` becomes `{"a", "b"}`.
  std::set<std::string> held;
  // An absent list and an empty one both leave the set empty, so the engine cannot tell them
  // apart.
  if (compartments) held.insert(compartments->begin(), compartments->end());
  auto granted = self.engine->grant_clearance_by_identifier(role_id, *level, std::move(held));
  if (!granted) return unexpected(engine_error(granted.error()));
  return {};
}

Result<void, ErrorValue> revoke_clearance(const PyGovernanceEngine& self, std::string_view role_id) {
  auto revoked = self.engine->revoke_clearance(role_id);
  if (!revoked) return unexpected(engine_error(revoked.error()));
  return {};
}

Result<PyGovernanceContext, ErrorValue> get_context(const PyGovernanceEngine& self, std::string_view role_address,
                                                    std::string_view posture) {
  // The address comes before the posture, so with both wrong the address error is reported.
  if (auto checked = parse_address_arg("role_address", role_address); !checked) {
    return unexpected(std::move(checked.error()));
  }
  auto level = parse_posture_level(posture);
  if (!level) return unexpected(std::move(level.error()));
  auto context = self.engine->get_context(role_address, *level);
  if (!context) return unexpected(engine_error(context.error()));
  return PyGovernanceContext{std::move(*context)};
}

}  // namespace verided::py::zarn
