#include "vantor/nodes/registration.hpp"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "observability/diag.hpp"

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

void register_engine_nodes(workflow::NodeRegistry& registry, const connection::Engine& engine) {
  const model::ClassificationPolicy policy = engine.models().binding().policy;
  for (model::ModelDefinition& model : engine.models().models()) {
    const std::string name = model.name;
    auto done = register_model_nodes(registry, std::make_shared<const model::ModelDefinition>(std::move(model)),
                                     engine.primary_pool(), engine.replica_pool(), policy);
    if (!done)
      observability::emit(observability::Level::Warn, "verided_vantor::nodes",
                          "skipping node registration for model due to failure",
                          {{"model", name}, {"error", done.error().to_string()}});
  }
}

}  // namespace verided::vantor::nodes
