/*
 * Builds node types from a model and a kind, and carries a call from the workflow to the body for
 * that kind. The factory publishes metadata taken from the model's declaration and creates nodes
 * that share its model and pool. When a node executes, the entry settles tenant binding and
 * clearance synchronously, packs them with the inputs into a NodeCall and moves that into the
 * selected body. A refusal at the entry comes back as a task too, so callers await both outcomes
 * alike.
 */
#include "vantor/nodes/generated_node.hpp"

#include "observability/diag.hpp"
#include "workflow/node_settings.hpp"
#include "vantor/classification/clearance.hpp"
#include "vantor/nodes/crud_node.hpp"
#include "vantor/nodes/node_bodies.hpp"
#include "vantor/tenancy/bypass.hpp"
#include "vantor/tenancy/node_inputs.hpp"

namespace verided::vantor::nodes {

namespace {

constexpr std::string_view kCrudTarget = "verided_vantor::nodes::crud";
constexpr std::string_view kBulkTarget = "verided_vantor::nodes::bulk";

// A row's position is its key: kind_traits indexes by the enum's numeric value, so the rows must
// follow the order of GeneratedKind. Value 0 picks "Create"; a row inserted or swapped here alone
// would give other kinds the wrong operation name and log target.
constexpr KindTraits kTraits[] = {
    {"Create", "executing create", kCrudTarget},
    {"Read", "executing read", kCrudTarget},
    {"Update", "executing update", kCrudTarget},
    {"Delete", "executing delete", kCrudTarget},
    {"List", "executing list", kCrudTarget},
    {"Upsert", "executing upsert", kCrudTarget},
    {"Count", "executing count", kCrudTarget},
    {"BulkCreate", "executing bulk create chunk", kBulkTarget},
    {"BulkUpdate", "", kBulkTarget},
    {"BulkDelete", "executing bulk delete", kBulkTarget},
    {"BulkUpsert", "", kBulkTarget},
};

// The binding in force after a bypass request was answered.
std::optional<tenancy::TenantContext> binding_in_force(const core::ValueMap& workflow_inputs) {
  auto binding = tenancy::tenant_binding_from_inputs(workflow_inputs);
  if (!binding) return std::nullopt;
  // The requested bypass flag goes along unfiltered, because decided_context is where it gets its
  // answer.
  return tenancy::decided_context(
      tenancy::TenantContext{std::move(binding->tenant_id), std::move(binding->column), binding->bypass});
}

// A coroutine taking the error by value: its frame owns the error until the task is awaited, after
// the caller's locals are gone.
async::Task<workflow::NodeResult> refused(workflow::NodeError error) { co_return std::unexpected(std::move(error)); }

workflow::SettingKind setting_kind(const workflow::ParamType& type) {
  using PK = workflow::ParamType::Kind;
  switch (type.kind()) {
    case PK::String: return workflow::SettingKind::Text;
    case PK::Integer: return workflow::SettingKind::Integer;
    case PK::Float: return workflow::SettingKind::Number;
    case PK::Boolean: return workflow::SettingKind::Bool;
    case PK::Object: return workflow::SettingKind::Object;
    case PK::Array: return workflow::SettingKind::Array;
    // Parameter types without a case of their own are declared as Any instead of being rejected.
    default: return workflow::SettingKind::Any;
  }
}

// The inputs as the type's settings, each read when a node runs: a run refuses any other key
// (beyond the tenant keys it reads itself), so the type takes no undeclared one.
workflow::NodeSettings settings_of(const std::vector<workflow::ParamDef>& inputs) {
  workflow::NodeSettings declared;
  for (const workflow::ParamDef& p : inputs)
    declared.entries.push_back(
        {.key = p.name.str(), .kind = setting_kind(p.type), .description = p.description.value_or(""), .required = p.required});
  return declared;
}

workflow::NodeMetadata metadata_of(GeneratedKind kind, const model::ModelDefinition& model) {
  NodeDeclaration declaration = declare_node(model, kind);
  workflow::NodeMetadata metadata;
  metadata.type_name = std::move(declaration.type_name);
  metadata.description = node_description(kind, model.name);
  metadata.category = "vantor";
  metadata.inputs = std::move(declaration.inputs);
  metadata.outputs = std::move(declaration.outputs);
  metadata.version = "0.1.0";
  metadata.author = "Verided Authors";
  metadata.tags = {"vantor", "database", "crud"};
  // Must follow the move of the inputs above: it reads them from the metadata, since the
  // declaration's own vector has been moved from.
  metadata.settings = settings_of(metadata.inputs);
  return metadata;
}

}  // namespace

const KindTraits& kind_traits(GeneratedKind kind) { return kTraits[static_cast<int>(kind)]; }

// A kind not named here counts as a write, so a new reading kind has to be added explicitly.
bool reads_from_replica(GeneratedKind kind) {
  return kind == GeneratedKind::Read || kind == GeneratedKind::List || kind == GeneratedKind::Count;
}

Body body_of(GeneratedKind kind) {
  switch (kind) {
    case GeneratedKind::Create: return run_create;
    case GeneratedKind::Read: return run_read;
    case GeneratedKind::Update: return run_update;
    case GeneratedKind::Delete: return run_delete;
    case GeneratedKind::List: return run_list;
    case GeneratedKind::Upsert: return run_upsert;
    case GeneratedKind::Count: return run_count;
    case GeneratedKind::BulkCreate: return run_bulk_create;
    case GeneratedKind::BulkUpdate: return run_bulk_update;
    case GeneratedKind::BulkDelete: return run_bulk_delete;
    case GeneratedKind::BulkUpsert: return run_bulk_upsert;
  }
  // Reached only for a value that no case names; with no default label, the compiler can still
  // warn about an unhandled enumerator.
  return run_read;
}

Result<NodeCall, workflow::NodeError> enter_call(GeneratedKind kind, ModelPtr model, sql::Pool pool,
                                                 core::ValueMap inputs, const core::ValueMap& workflow_inputs) {
  // Resolved before the scope check, so a bypass request is answered even when the call is then
  // refused.
  auto scope = binding_in_force(workflow_inputs);
  // Only the refusal matters here; the scope kept for the call is the one resolved above.
  if (auto scoped = tenancy::node_tenant_scope(*model, kind_traits(kind).operation, workflow_inputs); !scoped)
    return std::unexpected(crud_node::node_error_from_vantor(std::move(scoped.error())));
  // Every kind is bounded by the caller's row clearance: the reads see, and the writes
  // reach, only rows at or below it. It is read here, on the caller's thread.
  const std::uint8_t clearance = classification::current_clearance_level();
  // A root node receives the run's workflow inputs among its own; the reserved tenant keys
  // configure the binding and are never a column, a filter or a patch entry.
  inputs.erase(tenancy::kTenantIdInput);
  inputs.erase(tenancy::kTenantColumnInput);
  inputs.erase(tenancy::kTenantBypassInput);
  // The scope may still be empty at this point, and intercept_if_scoped then leaves the statement
  // unchanged.
  return NodeCall{kind, std::move(model), std::move(pool), std::move(inputs), std::move(scope), clearance};
}

// The declaration is built from the member model_, as the parameter has already been moved from;
// this relies on model_ being declared before declaration_.
GeneratedNode::GeneratedNode(GeneratedKind kind, ModelPtr model, sql::Pool pool)
    : kind_(kind), model_(std::move(model)), pool_(std::move(pool)), declaration_(declare_node(*model_, kind)) {}

// Deliberately a plain function, not a coroutine: enter_call finishes before a task is returned,
// so the clearance comes from the calling thread and ctx need not outlive this call. The model and
// pool are copied, leaving the node ready for further calls.
async::Task<workflow::NodeResult> GeneratedNode::execute(core::ValueMap inputs, workflow::ExecutionContext ctx) const {
  auto call = enter_call(kind_, model_, pool_, std::move(inputs), ctx.inputs());
  if (!call) return refused(std::move(call.error()));
  // The body takes the NodeCall by value, so its references into the model stay valid while it is
  // suspended on the database.
  return body_of(kind_)(std::move(*call));
}

// The base is initialized first, so metadata_of reads the model before it is moved into the
// member.
GeneratedNodeFactory::GeneratedNodeFactory(GeneratedKind kind, ModelPtr model, sql::Pool pool)
    : workflow::NodeFactory(metadata_of(kind, *model)), kind_(kind), model_(std::move(model)), pool_(std::move(pool)) {}

Result<std::unique_ptr<workflow::Node>, workflow::NodeError> GeneratedNodeFactory::create(core::ValueMap) const {
  return std::unique_ptr<workflow::Node>(std::make_unique<GeneratedNode>(kind_, model_, pool_));
}

}  // namespace verided::vantor::nodes
