#include "nodes/control_flow/gate_node.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <utility>

#include "core/nearest_name.hpp"
#include "core/result_try.hpp"
#include "core/utf8.hpp"
#include "nodes/node_settings.hpp"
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

// "when" is a gate's one setting. Every other key is a value the gate passes on, configured
// or fed alike (its ports are whatever its connections name), so the declaration is open.
const workflow::NodeSettings& gate_settings() {
  static const workflow::NodeSettings declared{
      {{.key = "when",
        .kind = settings::SettingKind::Object,
        .read = settings::SettingRead::Construction,
        .description = "The predicate over the gate's inputs that decides whether its path runs"}},
      true};
  return declared;
}

// A passed-on key that reads as "when" misspelt ("When", "whn", "when ") would leave the gate
// open without a word: refused as the unknown key it most likely is.
Result<void, workflow::NodeError> refuse_near_when(const core::ValueMap& config) {
  for (const auto& [key, value] : config) {
    if (key.view() == "when") continue;
    std::string folded(core::utf8::trim_white_space(key.view()));
    std::ranges::transform(folded, folded.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (core::edit_distance(folded, "when") <= 1)
      return std::unexpected(workflow::NodeError::unknown_parameters(std::string(kGateNode), {key.str()}, {"when"},
                                                                     std::string("when")));
  }
  return {};
}

workflow::NodeMetadata gate_node_metadata() {
  return settings::declared_metadata(kGateNode, "Gates the path it sits on, based on a predicate over its own inputs",
                                     "control_flow", {"control_flow", "gate", "routing"}, gate_settings(), {});
}

class GateNodeFactory final : public workflow::NodeFactory {
 public:
  GateNodeFactory() : workflow::NodeFactory(gate_node_metadata()) {}

  Result<std::unique_ptr<workflow::Node>, workflow::NodeError> create(core::ValueMap config) const override {
    VERIDED_TRY(near, refuse_near_when(config));
    VERIDED_TRY(made, settings::read_when_made(kGateNode, gate_settings(), config));
    std::optional<workflow::GatePredicate> predicate;
    if (made->has("when")) {
      VERIDED_TRY(parsed, workflow::GatePredicate::parse(made->value("when"), 0));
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
