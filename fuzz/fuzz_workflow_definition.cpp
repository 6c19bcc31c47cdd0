// Fuzzes the workflow-definition and template readers and what follows a successful read: a
// definition that reads must write text that reads back to an equal definition and writes the
// same bytes again; building it (any graph, cycles and declarations included) must end in a
// workflow or a BuildError, and a built workflow must write a definition that rebuilds. The
// same input is also read as a template and instantiated.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "nodes/control_flow/gate_node.hpp"
#include "workflow/definition.hpp"
#include "workflow/gate.hpp"
#include "workflow/node_registry.hpp"
#include "workflow/template.hpp"
#include "workflow/workflow_builder.hpp"

using namespace verided;
using namespace verided::core;

namespace {

[[noreturn]] void fail() { std::abort(); }

class PassNode final : public workflow::Node {
 public:
  explicit PassNode(std::string type_name) : type_name_(std::move(type_name)) {}
  std::string_view type_name() const override { return type_name_; }
  const std::vector<workflow::ParamDef>& input_params() const override { return params_; }
  const std::vector<workflow::ParamDef>& output_params() const override { return params_; }
  async::Task<workflow::NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override { co_return inputs; }

 private:
  std::string type_name_;
  std::vector<workflow::ParamDef> params_;
};

class PassFactory final : public workflow::NodeFactory {
 public:
  explicit PassFactory(std::string name) : workflow::NodeFactory(workflow::NodeMetadata{.type_name = std::move(name)}) {}
  verided::Result<std::unique_ptr<workflow::Node>, workflow::NodeError> create(ValueMap config) const override {
    // A config holding the key "refuse", whatever its value, makes creation fail, so a document
    // can steer the build into a node factory's error as well as its success.
    if (config.contains("refuse")) return verided::unexpected(workflow::NodeError::invalid_input("refuse", "x", "y"));
    return std::unique_ptr<workflow::Node>(std::make_unique<PassNode>(metadata().type_name));
  }
};

// Built on the first call and then shared read-only by every input, so no run can change what a
// later one sees. The registry is never deleted; the static pointer keeps it reachable until the
// process ends.
const workflow::NodeRegistry& registry() {
  static const workflow::NodeRegistry* r = [] {
    auto* reg = new workflow::NodeRegistry();
    (void)reg->register_factory(nodes::make_gate_node_factory());
    for (const char* name : {"A", "B", "NoOpNode"}) (void)reg->register_factory(std::make_unique<PassFactory>(name));
    return reg;
  }();
  return *r;
}

void check_definition(const workflow::WorkflowDefinition& d) {
  const std::string written = d.to_json();
  auto back = workflow::WorkflowDefinition::from_json(written);
  // The order matters: `back` is dereferenced only once it is known to hold a definition.
  if (!back || !(*back == d) || back->to_json() != written) fail();
  if (workflow::workflow_definition_hash(d).size() != 16) fail();

  auto built = workflow::WorkflowBuilder::from_definition(d).build(registry());
  // A refused build is a valid outcome. Both texts of the error are still produced, so that
  // formatting it is exercised too.
  if (!built) {
    (void)built.error().message();
    (void)built.error().debug();
    return;
  }
  const workflow::WorkflowDefinition again = (*built)->to_definition();
  auto rebuilt = workflow::WorkflowBuilder::from_definition(again).build(registry());
  // The rebuilt workflow is compared with `again`, not with `d`, so a build may write a definition
  // that differs from the one read, as long as a second build repeats it.
  if (!rebuilt || (*rebuilt)->to_definition().to_json() != again.to_json()) fail();
  std::size_t placed = 0;
  for (const auto& level : (*built)->levels()) placed += level.size();
  // The level sizes must add up to the node count: levels of 1 and 2 nodes need a count of 3.
  if (placed != (*built)->node_count()) fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto d = workflow::WorkflowDefinition::from_json(text)) {
    check_definition(*d);
  } else {
    (void)d.error().to_string();
  }
  if (auto t = workflow::WorkflowTemplate::from_json(text)) {
    const std::string written = t->to_json();
    auto back = workflow::WorkflowTemplate::from_json(written);
    if (!back || back->to_json() != written) fail();
    ValueMap params;
    // The parity of the name's length picks the value's type, so instantiation meets both strings
    // and numbers: "env" (3) gets the string "env", "size" (4) gets 1.
    for (const std::string& name : t->parameters()) params.insert(name, name.size() % 2 ? Value(name) : Value(1));
    auto instance = t->instantiate(params);
    if (instance) {
      check_definition(*instance);
    } else {
      (void)instance.error().message();
    }
  }
  return 0;
}
