/*
 * Registers generated node types in two phases, so that a failure leaves the registry unchanged.
 * Factories for one model, or for all of an engine's models, are first collected in a local list
 * while each model is checked. Only then does register_all compare the names and hand the
 * factories over.
 */
#include "vantor/nodes/registration.hpp"

#include <memory>
#include <set>
#include <string>
#include <vector>


namespace verided::vantor::nodes {

namespace {

using Factories = std::vector<std::unique_ptr<GeneratedNodeFactory>>;

// The model's eleven factories, after the model and its policy entries are checked.
Result<void, VantorError> add_model_factories(Factories& factories, ModelPtr model, const sql::Pool& primary,
                                              const std::optional<sql::Pool>& replica,
                                              const model::ClassificationPolicy& policy) {
  // Both checks run before this model adds a factory; on failure the callers return and drop the
  // whole list.
  if (auto valid = model->validate(); !valid) return valid;
  if (auto checked = model->check_deployment_policy(policy); !checked) return checked;
  for (GeneratedKind kind : kGeneratedKinds) {
    // The replica is used only when the kind may read from it and one was given; otherwise the
    // primary serves.
    const sql::Pool& pool = reads_from_replica(kind) && replica ? *replica : primary;
    factories.push_back(std::make_unique<GeneratedNodeFactory>(kind, model, pool));
  }
  return {};
}

// Registers every factory, or none when one's name is in the registry already or twice
// among them.
Result<void, VantorError> register_all(workflow::NodeRegistry& registry, Factories factories) {
  // Catches repeats the registry cannot know of yet: with two models named Order, the second
  // "CreateOrder" fails to insert.
  std::set<std::string, std::less<>> batch;
  for (const auto& factory : factories) {
    const std::string& name = factory->metadata().type_name;
    if (registry.has_type(name) || !batch.insert(name).second)
      return std::unexpected(VantorError::NodeRegistration{factory->model()->name, name});
  }
  // Starts only after every name has passed, so a clash on the last factory still registers
  // nothing.
  for (auto& factory : factories) (void)registry.register_factory(std::move(factory));
  return {};
}

}  // namespace

Result<void, VantorError> register_model_nodes(workflow::NodeRegistry& registry, ModelPtr model,
                                               const sql::Pool& primary, const std::optional<sql::Pool>& replica,
                                               const model::ClassificationPolicy& policy) {
  Factories factories;
  if (auto added = add_model_factories(factories, std::move(model), primary, replica, policy); !added) return added;
  return register_all(registry, std::move(factories));
}

Result<void, VantorError> register_engine_nodes(workflow::NodeRegistry& registry, const connection::Engine& engine) {
  const model::ClassificationPolicy policy = engine.models().binding().policy;
  Factories factories;
  for (model::ModelDefinition& model : engine.models().models()) {
    // The model's eleven factories share this one immutable definition.
    auto added = add_model_factories(factories, std::make_shared<const model::ModelDefinition>(std::move(model)),
                                     engine.primary_pool(), engine.replica_pool(), policy);
    if (!added) return added;
  }
  // A single batch for all models, so name clashes between them are found before anything is
  // registered.
  return register_all(registry, std::move(factories));
}

}  // namespace verided::vantor::nodes
