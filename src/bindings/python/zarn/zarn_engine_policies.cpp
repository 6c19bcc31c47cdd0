// The engine object's knowledge-sharing policies: added from their JSON form, listed in it.
#include <utility>

#include "bindings/python/zarn/zarn_args.hpp"
#include "bindings/python/zarn/zarn_engine_methods.hpp"
#include "zarn/policy_json.hpp"

namespace verided::py::zarn {

// Moves policies between JSON text and the engine: a new one is read and then given to the engine
// to accept, and the list is taken from the policy store and written as one JSON text. Unreadable
// JSON is refused before the engine is called.
Result<void, ErrorValue> create_ksp(const PyGovernanceEngine& self, std::string_view ksp_json) {
  auto policy = ::verided::zarn::read_share_policy(ksp_json);
  if (!policy) return unexpected(value_error("invalid KSP JSON: " + policy.error().to_string()));
  auto created = self.engine->create_ksp(std::move(*policy));
  if (!created) return unexpected(engine_error(created.error()));
  return {};
}

Result<std::string, ErrorValue> get_ksps(const PyGovernanceEngine& self) {
  auto policies = self.engine->stores().access_policies->list_ksps();
  // The store has its own error type, which must become a `ZarnError` before `engine_error` can
  // take it.
  if (!policies) return unexpected(engine_error(governance::ZarnError(std::move(policies.error()))));
  return ::verided::zarn::share_policies_json(*policies);
}

}  // namespace verided::py::zarn
