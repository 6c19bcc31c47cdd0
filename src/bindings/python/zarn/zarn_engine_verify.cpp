// The engine object's construction and its action verification.
#include <utility>

#include "bindings/python/zarn/zarn_args.hpp"
#include "bindings/python/zarn/zarn_engine_methods.hpp"
#include "governance/org_definition.hpp"

namespace verided::py::zarn {


// Parses the definition first, then builds the engine from it. A failure in either step becomes a
// ValueError, so a wrapper exists only around an engine that was fully built.
Result<PyGovernanceEngine, ErrorValue> make_engine(std::string_view org_def_json) {
  auto definition = governance::OrgDefinition::deserialize(org_def_json);
  if (!definition) return unexpected(value_error("invalid JSON: " + definition.error().to_string()));
  // The definition is moved into the build, so it must not be read after this line.
  auto engine = governance::GovernanceEngine::build(std::move(*definition));
  if (!engine) return unexpected(value_error(engine.error().message()));
  return PyGovernanceEngine{std::move(*engine)};
}

Result<PyGovernanceVerdict, ErrorValue> verify_action(const PyGovernanceEngine& self, std::string_view role_address,
                                                      std::string_view action, ContextArg context,
                                                      std::optional<std::string> resource) {
  auto verdict = self.engine->verify_action(role_address, action, numeric_context(context), nullptr, resource);
  // Here engine_error picks the Python exception from the engine's error, whereas make_engine
  // reports both its failures as ValueError.
  if (!verdict) return unexpected(engine_error(verdict.error()));
  return PyGovernanceVerdict{std::move(*verdict)};
}

// Takes the same arguments as verify_action but returns a list of verdicts. A failed call returns
// the error alone, with no partial list.
Result<std::vector<PyGovernanceVerdict>, ErrorValue> verify_action_chain(const PyGovernanceEngine& self,
                                                                         std::string_view role_address,
                                                                         std::string_view action, ContextArg context,
                                                                         std::optional<std::string> resource) {
  auto verdicts = self.engine->verify_action_chain(role_address, action, numeric_context(context), resource);
  if (!verdicts) return unexpected(engine_error(verdicts.error()));
  std::vector<PyGovernanceVerdict> out;
  out.reserve(verdicts->size());
  // The loop keeps the engine's order and moves the entries out, so verdicts must not be used
  // afterwards.
  for (auto& verdict : *verdicts) out.push_back(PyGovernanceVerdict{std::move(verdict)});
  return out;
}

}  // namespace verided::py::zarn
