#include "nodes/system/subworkflow.hpp"

#include <algorithm>

#include "core/result_try.hpp"
#include "nodes/node_settings.hpp"
#include "workflow/definition.hpp"
#include "workflow/nested_runs.hpp"
#include "workflow/workflow_builder.hpp"

namespace verided::nodes {

namespace {

constexpr std::string_view kDefinition = "definition";

workflow::ParamDef param(const char* name, workflow::ParamType type, const char* description) {
  workflow::ParamDef p = workflow::ParamDef::make(name, std::move(type), false);
  p.description = description;
  return p;
}

std::vector<workflow::ParamDef> input_defs() {
  return {param("data", workflow::ParamType::Kind::Any, "Data forwarded to sub-workflow as workflow inputs")};
}

// The type's own settings. A node also takes every input its nested roots declare (the whole
// input map becomes the nested run's workflow inputs), known once the definition is built.
const workflow::NodeSettings& subworkflow_settings() {
  static const workflow::NodeSettings declared{{
      {.key = "data", .description = "Data forwarded to sub-workflow as workflow inputs"},
      {.key = "definition",
       .kind = settings::SettingKind::Text,
       .read = settings::SettingRead::Construction,
       .description = "WorkflowDefinition JSON consumed by the factory at build",
       .required = true},
  }};
  return declared;
}

// The same declaration, open: the definition is read before the nested inputs are known.
const workflow::NodeSettings& definition_reading() {
  static const workflow::NodeSettings open{subworkflow_settings().entries, true};
  return open;
}

// A node's whole declaration: the type's settings and the inputs of its nested roots (open
// when a nested root takes any name).
workflow::NodeSettings node_settings(const std::vector<workflow::ParamDef>& nested) {
  workflow::NodeSettings declared = subworkflow_settings();
  declared.open = nested.empty();
  for (const workflow::ParamDef& p : nested)
    if (declared.find(p.name.view()) == nullptr) declared.entries.push_back({.key = p.name.str()});
  return declared;
}

std::vector<workflow::ParamDef> output_defs() {
  return {param("results", workflow::ParamType::Kind::Object, "Flattened outputs from all inner nodes")};
}

bool takes_any_port(const workflow::NodeRegistry& registry, const workflow::Node& node, bool inputs) {
  const workflow::NodeMetadata* type = registry.has_type(node.type_name());
  const bool forwards = type != nullptr && std::ranges::find(type->tags, "passthrough") != type->tags.end();
  return forwards || (inputs ? node.input_params() : node.output_params()).empty();
}

// A created node's inputs: "data" and every input a nested root declares, since the node's
// whole input map becomes the nested run's workflow inputs, which every root receives. When
// a root takes any name (it declares none, or forwards what it gets), so does the node: the
// empty list.
std::vector<workflow::ParamDef> nested_inputs(const workflow::Workflow& nested, const workflow::NodeRegistry& registry) {
  std::vector<workflow::ParamDef> out{input_defs().front()};
  for (workflow::NodeIndex i = 0; i < nested.node_count(); ++i) {
    if (!nested.incoming(i).empty()) continue;
    const workflow::Node& root = nested.node(i);
    if (takes_any_port(registry, root, true)) return {};
    for (const workflow::ParamDef& p : root.input_params()) {
      const bool known = std::ranges::any_of(out, [&](const workflow::ParamDef& q) { return q.name == p.name; });
      if (known) continue;
      workflow::ParamDef copy = p;
      copy.required = false;  // another root may be the one that needs it
      out.push_back(std::move(copy));
    }
  }
  return out;
}

// A created node's outputs: the flattened key ("node.output") of every output an inner node
// declares; the empty list (any name) when an inner node's outputs are not known beforehand.
std::vector<workflow::ParamDef> nested_outputs(const workflow::Workflow& nested, const workflow::NodeRegistry& registry) {
  std::vector<workflow::ParamDef> out;
  for (workflow::NodeIndex i = 0; i < nested.node_count(); ++i) {
    const workflow::Node& inner = nested.node(i);
    if (takes_any_port(registry, inner, false)) return {};
    for (const workflow::ParamDef& p : inner.output_params()) {
      workflow::ParamDef flat = p;
      flat.name = core::SharedText(nested.node_id(i).str() + "." + p.name.str());
      out.push_back(std::move(flat));
    }
  }
  return out;
}

workflow::NodeMetadata subworkflow_metadata() {
  workflow::NodeMetadata m;
  m.type_name = "SubworkflowNode";
  m.description = "Executes a nested sub-workflow as a single node";
  m.category = "system";
  m.outputs = output_defs();
  m.version = "0.1.0";
  m.author = "Verided Authors";
  m.tags = {"system", "subworkflow", "composition"};
  // The definition is read when the node is made; fed from upstream it would change nothing.
  return settings::declared(std::move(m), subworkflow_settings());
}

}  // namespace

SubworkflowNode::SubworkflowNode(std::shared_ptr<const workflow::Workflow> workflow, std::shared_ptr<const workflow::NodeRegistry> registry)
    : inputs_(nested_inputs(*workflow, *registry)),
      outputs_(nested_outputs(*workflow, *registry)),
      workflow_(std::move(workflow)),
      registry_(std::move(registry)) {}

async::Task<workflow::NodeResult> SubworkflowNode::execute(core::ValueMap inputs, workflow::ExecutionContext ctx) const {
  if (!ctx.nested_runs) {
    co_return workflow::NodeResult(unexpected(workflow::NodeError::execution_failed(
        "sub-workflow execution failed: the execution context offers no nested-run service")));
  }
  // The inner roots take the declared inputs only: the node's own setting is no input.
  inputs.erase(kDefinition);
  // The task is made before it is awaited: g++ 12 may destroy a temporary of a co_await
  // expression twice.
  auto run = ctx.nested_runs->run(workflow_, registry_, std::move(inputs), ctx.cancellation);
  workflow::NestedRunResult result = co_await std::move(run);
  if (!result) {
    co_return workflow::NodeResult(unexpected(workflow::NodeError::execution_failed(
        "sub-workflow execution failed: " + result.error().message, std::move(result.error().cause))));
  }
  if (ctx.nested_skipped) ctx.nested_skipped->record(ctx.node_id.str(), std::move(result->skipped));
  core::ValueMap flattened;
  for (const auto& [node_id, outputs] : result->outputs) {
    for (const auto& [key, value] : outputs) flattened.insert(node_id + "." + std::string(key.view()), value);
  }
  co_return flattened;
}

std::optional<std::string> SubworkflowNode::refuse_undeclared_output(std::string_view port) const {
  for (workflow::NodeIndex i = 0; i < workflow_->node_count(); ++i) {
    const std::string_view id = workflow_->node_id(i).view();
    if (port.size() > id.size() + 1 && port.starts_with(id) && port[id.size()] == '.') return std::nullopt;
  }
  return std::string(
      "a sub-workflow's outputs are its inner nodes' outputs, each named \"<inner node id>.<output>\"");
}

SubworkflowNodeFactory::SubworkflowNodeFactory(std::shared_ptr<const workflow::NodeRegistry> registry)
    : workflow::NodeFactory(subworkflow_metadata()), registry_(std::move(registry)) {}

Result<std::unique_ptr<workflow::Node>, workflow::NodeError> SubworkflowNodeFactory::create(core::ValueMap config) const {
  constexpr std::string_view kType = "SubworkflowNode";
  auto made = settings::read_when_made(kType, definition_reading(), config);
  if (!made) {
    // Without a definition no nested input is known: a key the type does not declare is the
    // likelier fault, and is named first.
    VERIDED_TRY(keys, settings::check_keys(kType, subworkflow_settings(), config));
    return unexpected(std::move(made).error());
  }
  auto parsed = workflow::WorkflowDefinition::from_json(made->text("definition").view());
  if (!parsed) {
    return unexpected(workflow::NodeError::invalid_input("definition", "valid WorkflowDefinition JSON",
                                               "JSON parse error: " + parsed.error().to_string()));
  }
  auto built = workflow::WorkflowBuilder::from_definition(*parsed).build(*registry_);
  if (!built) {
    std::string message = "failed to build sub-workflow: " + built.error().message();
    return unexpected(workflow::NodeError::execution_failed(std::move(message),
                                                  std::make_shared<const workflow::BuildError>(std::move(built.error()))));
  }
  auto node = std::make_unique<SubworkflowNode>(std::move(*built), registry_);
  const std::vector<workflow::ParamDef>& nested = node->input_params();
  VERIDED_TRY(keys, settings::check_keys(kType, node_settings(nested), config));
  return std::unique_ptr<workflow::Node>(std::move(node));
}

}  // namespace verided::nodes
