// The node types generated for a model: one factory and one node class serve all eleven
// kinds (create, read, update, delete, list, upsert, count and the four bulk writes).
// A node's `execute` is the shared entry: it reads the tenant binding from the run's
// workflow inputs, answers a bypass request (always denied), refuses an unscoped call on
// a multi-tenant model, captures the caller clearance of the calling thread, and hands
// back the kind's body (node_bodies.hpp) as a task that has not started yet.
//
// Thread safety: factories and nodes are immutable after construction and share the
// model and the pool by reference counting; one node serves any number of concurrent
// calls, each with its own NodeCall.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "async/task.hpp"
#include "core/value.hpp"
#include "sql/pool.hpp"
#include "vantor/model/model_definition.hpp"
#include "vantor/nodes/node_declarations.hpp"
#include "vantor/tenancy/tenant_context.hpp"
#include "workflow/node.hpp"

namespace verided::vantor::nodes {

using ModelPtr = std::shared_ptr<const model::ModelDefinition>;

// The per-kind constants of the entry and of the bodies' statement event.
struct KindTraits {
  std::string_view operation;          // "Create", "BulkUpsert", ...
  std::string_view statement_message;  // "executing create"; empty where the body logs otherwise
  std::string_view log_target;         // "verided_vantor::nodes::crud" or "verided_vantor::nodes::bulk"
};
const KindTraits& kind_traits(GeneratedKind kind);

// Whether the kind runs on the read pool (the replica when the engine has one).
bool reads_from_replica(GeneratedKind kind);

// Everything one call of a generated node works with; owned by the body's task.
struct NodeCall {
  GeneratedKind kind = GeneratedKind::Create;
  ModelPtr model;
  sql::Pool pool;
  core::ValueMap inputs;
  // The binding in force: its statements are confined to this tenant on this column.
  std::optional<tenancy::TenantContext> scope;
  // The rank of the caller's verified clearance at the call; 0 otherwise.
  std::uint8_t clearance = 0;

  const KindTraits& traits() const { return kind_traits(kind); }
};

class GeneratedNode final : public workflow::Node {
 public:
  GeneratedNode(GeneratedKind kind, ModelPtr model, sql::Pool pool);

  std::string_view type_name() const override { return declaration_.type_name; }
  const std::vector<workflow::ParamDef>& input_params() const override { return declaration_.inputs; }
  const std::vector<workflow::ParamDef>& output_params() const override { return declaration_.outputs; }
  // The entry; the returned task is the body, or an already decided refusal.
  async::Task<workflow::NodeResult> execute(core::ValueMap inputs, workflow::ExecutionContext ctx) const override;

  GeneratedKind kind() const { return kind_; }

 private:
  GeneratedKind kind_;
  ModelPtr model_;
  sql::Pool pool_;
  NodeDeclaration declaration_;
};

class GeneratedNodeFactory final : public workflow::NodeFactory {
 public:
  // The metadata of the kind for the model: its declaration, description and the shared
  // category, version, author and tags.
  GeneratedNodeFactory(GeneratedKind kind, ModelPtr model, sql::Pool pool);

  // Never fails; the configuration is not read: the node is derived from the model again.
  Result<std::unique_ptr<workflow::Node>, workflow::NodeError> create(core::ValueMap config) const override;
  const ModelPtr& model() const { return model_; }

 private:
  GeneratedKind kind_;
  ModelPtr model_;
  sql::Pool pool_;
};

// The entry steps of a call, in their order, without the body: the binding in force (a
// bypass request is answered and denied), the unscoped refusal, the clearance. Reads the
// calling thread's caller clearance.
Result<NodeCall, workflow::NodeError> enter_call(GeneratedKind kind, ModelPtr model, sql::Pool pool,
                                                 core::ValueMap inputs, const core::ValueMap& workflow_inputs);

}  // namespace verided::vantor::nodes
