#include "nodes/system/subworkflow.hpp"

#include "async/runtime.hpp"
#include "engine/run_error.hpp"
#include "engine/runtime.hpp"
#include "engine/runtime_config.hpp"

#include "workflow/definition.hpp"
#include "workflow/workflow_builder.hpp"

namespace verided::nodes {

namespace {

workflow::ParamDef param(const char* name, workflow::ParamType type, const char* description) {
  workflow::ParamDef p = workflow::ParamDef::make(name, std::move(type), false);
  p.description = description;
  return p;
}

std::vector<workflow::ParamDef> input_defs() {
  return {param("data", workflow::ParamType::Kind::Any, "Data forwarded to sub-workflow as workflow inputs"),
          param("definition", workflow::ParamType::Kind::String, "WorkflowDefinition JSON consumed by the factory at build")};
}

std::vector<workflow::ParamDef> output_defs() {
  return {param("results", workflow::ParamType::Kind::Object, "Flattened outputs from all inner nodes")};
}

workflow::NodeMetadata subworkflow_metadata() {
  workflow::NodeMetadata m;
  m.type_name = "SubworkflowNode";
  m.description = "Executes a nested sub-workflow as a single node";
  m.category = "system";
  m.inputs = input_defs();
  m.outputs = output_defs();
  m.version = "0.1.0";
  m.author = "Verided Authors";
  m.tags = {"system", "subworkflow", "composition"};
  return m;
}

}  // namespace

SubworkflowNode::SubworkflowNode(std::shared_ptr<const workflow::Workflow> workflow, std::shared_ptr<const workflow::NodeRegistry> registry)
    : inputs_(input_defs()), outputs_(output_defs()), workflow_(std::move(workflow)), registry_(std::move(registry)) {}

namespace {

// Ends the nested run: a drain that gives it no time cancels it.
async::Task<void> stop_nested(std::shared_ptr<engine::Runtime> nested) {
  auto drained = nested->shutdown(std::chrono::nanoseconds(0));
  (void)co_await std::move(drained);
}

}  // namespace

async::Task<workflow::NodeResult> SubworkflowNode::execute(core::ValueMap inputs, workflow::ExecutionContext ctx) const {
  // A runtime of its own (its own node permits) on the async threads the outer run uses;
  // outside any async runtime the engine starts one for it.
  async::Runtime* here = async::Runtime::current();
  std::shared_ptr<async::Runtime> threads = here ? std::shared_ptr<async::Runtime>(std::shared_ptr<void>(), here) : nullptr;
  auto runtime = engine::Runtime::create(engine::RuntimeConfig::defaults(), registry_, std::move(threads));
  if (!runtime) {
    co_return workflow::NodeResult(
        unexpected(workflow::NodeError::execution_failed("sub-workflow execution failed: " + runtime.error().message)));
  }
  std::shared_ptr<engine::Runtime> nested = std::move(*runtime);
  // When the outer run cancels this node or stops waiting for it, the nested run stops too
  // rather than running on unobserved.
  auto stop = ctx.cancellation.on_cancel([nested] { nested->async_runtime().spawn(stop_nested(nested)); });
  // The task is made before it is awaited: g++ 12 may destroy a temporary of a co_await
  // expression twice.
  auto run = nested->execute(workflow_, std::move(inputs));
  engine::RunResult result = co_await std::move(run);
  if (!result) {
    auto error = std::make_shared<const engine::RuntimeError>(std::move(result.error()));
    co_return workflow::NodeResult(
        unexpected(workflow::NodeError::execution_failed("sub-workflow execution failed: " + error->message(), error)));
  }
  core::ValueMap flattened;
  for (const auto& [node_id, outputs] : result->results) {
    for (const auto& [key, value] : outputs) flattened.insert(node_id + "." + std::string(key.view()), value);
  }
  co_return flattened;
}

SubworkflowNodeFactory::SubworkflowNodeFactory(std::shared_ptr<const workflow::NodeRegistry> registry)
    : workflow::NodeFactory(subworkflow_metadata()), registry_(std::move(registry)) {}

Result<std::unique_ptr<workflow::Node>, workflow::NodeError> SubworkflowNodeFactory::create(core::ValueMap config) const {
  const core::Value* definition = config.find("definition");
  if (definition == nullptr) return unexpected(workflow::NodeError::missing_input("definition"));
  const core::SharedText* text = definition->if_string();
  if (text == nullptr) return unexpected(workflow::NodeError::invalid_input("definition", "String", definition->debug()));
  auto parsed = workflow::WorkflowDefinition::from_json(text->view());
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
  return std::unique_ptr<workflow::Node>(std::make_unique<SubworkflowNode>(std::move(*built), registry_));
}

}  // namespace verided::nodes
