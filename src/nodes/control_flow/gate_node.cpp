#include "nodes/control_flow/gate_node.hpp"

#include <optional>
#include <utility>

#include "core/result_try.hpp"
#include "workflow/gate.hpp"

namespace verided::nodes {
namespace {

constexpr std::string_view kGateNode = "GateNode";

class GateNode final : public workflow::Node {
 public:
  explicit GateNode(std::optional<workflow::GatePredicate> predicate) : predicate_(std::move(predicate)) {}

  std::string_view type_name() const override { return kGateNode; }
  const std::vector<workflow::ParamDef>& input_params() const override { return params_; }
  const std::vector<workflow::ParamDef>& output_params() const override { return params_; }

  async::Task<workflow::NodeResult> execute(core::ValueMap inputs, workflow::ExecutionContext) const override {
    co_return workflow::NodeResult(std::move(inputs));
  }

  workflow::GateVerdict gate(const core::ValueMap& inputs) const override {
    if (!predicate_) return workflow::GateVerdict::inert();
    return predicate_->evaluate(inputs);
  }

 private:
  std::optional<workflow::GatePredicate> predicate_;
  std::vector<workflow::ParamDef> params_;  // a gate declares no inputs and no outputs
};

workflow::NodeMetadata gate_node_metadata() {
  workflow::NodeMetadata m;
  m.type_name = std::string(kGateNode);
  m.description = "Gates the path it sits on, based on a predicate over its own inputs";
  m.category = "control_flow";
  m.version = "0.1.0";
  m.author = "Verided Authors";
  m.tags = {"control_flow", "gate", "routing"};
  m.config = {workflow::ParamDef::make("when", workflow::ParamType::Kind::Object, false)};
  return m;
}

class GateNodeFactory final : public workflow::NodeFactory {
 public:
  GateNodeFactory() : workflow::NodeFactory(gate_node_metadata()) {}

  Result<std::unique_ptr<workflow::Node>, workflow::NodeError> create(core::ValueMap config) const override {
    std::optional<workflow::GatePredicate> predicate;
    if (const core::Value* when = config.find("when")) {
      VERIDED_TRY(parsed, workflow::GatePredicate::parse(*when, 0));
      predicate = std::move(*parsed);
    }
    return std::make_unique<GateNode>(std::move(predicate));
  }
};

}  // namespace

std::unique_ptr<workflow::NodeFactory> make_gate_node_factory() {
  return std::make_unique<GateNodeFactory>();
}

}  // namespace verided::nodes
