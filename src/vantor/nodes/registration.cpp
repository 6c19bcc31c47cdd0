#include "vantor/nodes/registration.hpp"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace verided::vantor::nodes {

Result<void, VantorError> register_model_nodes(workflow::NodeRegistry& registry, ModelPtr model,
                                               const sql::Pool& primary, const std::optional<sql::Pool>& replica,
                                               const model::ClassificationPolicy& policy) {
  if (auto valid = model->validate(); !valid) return valid;
  if (auto checked = model->check_deployment_policy(policy); !checked) return checked;

  std::vector<std::unique_ptr<GeneratedNodeFactory>> factories;
  for (GeneratedKind kind : kGeneratedKinds) {
    const sql::Pool& pool = reads_from_replica(kind) && replica ? *replica : primary;
    factories.push_back(std::make_unique<GeneratedNodeFactory>(kind, model, pool));
  }

  std::set<std::string, std::less<>> batch;
  for (const auto& factory : factories) {
    const std::string& name = factory->metadata().type_name;
    if (registry.has_type(name) || !batch.insert(name).second)
      return std::unexpected(VantorError::NodeRegistration{model->name, name});
  }
  for (auto& factory : factories) (void)registry.register_factory(std::move(factory));
  return {};
}

}  // namespace verided::vantor::nodes
