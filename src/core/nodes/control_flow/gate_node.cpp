// The gate node: it decides, before it runs, whether the path it sits on runs, and when it
// runs it passes whatever reached it through unchanged.
#include <optional>
#include <utility>

#include "core/gate.hpp"
#include "core/node.hpp"

namespace verided::core {
namespace {

constexpr std::string_view kGateNode = "GateNode";

// The predicate is set at construction and is only read afterwards, so both gate and execute can
// be const. The verdict comes from gate alone; execute does not consult the predicate.
class GateNode final : public Node {
 public:
  explicit GateNode(std::optional<GatePredicate> predicate) : predicate_(std::move(predicate)) {}

  std::string_view type_name() const override { return kGateNode; }
  const std::vector<ParamDef>& input_params() const override { return params_; }
  const std::vector<ParamDef>& output_params() const override { return params_; }

  Task<NodeResult> execute(ValueMap inputs, ExecutionContext) const override {
    // The whole map is moved into the result, so keys survive although the node declares no ports
    // for them.
    co_return NodeResult(std::move(inputs));
  }

  // Without a predicate the verdict is inert and the inputs are not looked at. The map is taken by
  // const reference, so judging it leaves the values in place.
  GateVerdict gate(const ValueMap& inputs) const override {
    if (!predicate_) return GateVerdict::inert();
    return predicate_->evaluate(inputs);
  }

 private:
  std::optional<GatePredicate> predicate_;
  std::vector<ParamDef> params_;  // a gate declares no inputs and no outputs
};

NodeMetadata gate_node_metadata() {
  NodeMetadata m;
  m.type_name = std::string(kGateNode);
  m.description = "Gates the path it sits on, based on a predicate over its own inputs";
  m.category = "control_flow";
  m.version = "0.1.0";
  m.author = "Verided Authors";
  m.tags = {"control_flow", "gate", "routing"};
  return m;
}

class GateNodeFactory final : public NodeFactory {
 public:
  GateNodeFactory() : NodeFactory(gate_node_metadata()) {}

  // An absent "when" is valid and gives a gate with no predicate. A "when" that is present, even
  // as null, goes to the parser, and a parse error refuses the node here instead of surfacing
  // during a run.
  Result<std::unique_ptr<Node>, NodeError> create(ValueMap config) const override {
    std::optional<GatePredicate> predicate;
    if (const Value* when = config.find("when")) {
      auto parsed = GatePredicate::parse(*when, 0);
      if (!parsed) return unexpected(std::move(parsed.error()));
      predicate = std::move(*parsed);
    }
    return std::make_unique<GateNode>(std::move(predicate));
  }
};

}  // namespace

std::unique_ptr<NodeFactory> make_gate_node_factory() {
  return std::make_unique<GateNodeFactory>();
}

}  // namespace verided::core
