// Registration of a model's generated node types: the eleven kinds, all or none, into a
// node registry the caller holds exclusively. No statement runs at registration.
#pragma once

#include <optional>

#include "core/result.hpp"
#include "sql/pool.hpp"
#include "vantor/connection/engine.hpp"
#include "vantor/error.hpp"
#include "vantor/model/model_definition.hpp"
#include "vantor/nodes/generated_node.hpp"
#include "workflow/node_registry.hpp"

namespace verided::vantor::nodes {

// Validates the model and checks the policy entries against it, then registers the
// eleven kinds in their order (Read, List and Count on the replica pool when given). A
// name already in the registry, or twice in the batch, is NodeRegistration naming the
// model and that type, and nothing is registered.
Result<void, VantorError> register_model_nodes(workflow::NodeRegistry& registry, ModelPtr model,
                                               const sql::Pool& primary, const std::optional<sql::Pool>& replica,
                                               const model::ClassificationPolicy& policy);

// The engine's node registration: the node types of every model registered with the
// engine, in registration order, on its primary pool, its replica pool when it has one and
// its deployment classification policy; all of them or none. The first model that fails its
// checks, or whose type name is in the registry already (a second engine's models into a
// registry the first engine's filled), is the error, naming the model and the type.
Result<void, VantorError> register_engine_nodes(workflow::NodeRegistry& registry, const connection::Engine& engine);

}  // namespace verided::vantor::nodes
