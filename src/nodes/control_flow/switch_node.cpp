#include "nodes/control_flow/switch_node.hpp"

#include <optional>

#include <fmt/format.h>

#include "nodes/builtin_node.hpp"

namespace verided::nodes {

namespace {

using namespace builtin;
using K = workflow::ParamType::Kind;

std::vector<workflow::ParamDef> switch_inputs(Describe d) {
  return make_params({{"condition", K::Any, true, std::nullopt, "The value to match against case keys"},
                      {"data", K::Any, false, std::nullopt, "Data forwarded to the selected branch"}},
                     d);
}
std::vector<workflow::ParamDef> switch_outputs(Describe d) {
  return make_params({{"matched", K::Any, false, std::nullopt, "The matched branch name"},
                      {"data", K::Any, false, std::nullopt, "Forwarded input data"}},
                     d);
}

class SwitchNode final : public BuiltinNode {
 public:
  SwitchNode(core::ValueMap cases, std::optional<core::SharedText> default_branch)
      : BuiltinNode("SwitchNode", switch_inputs(Describe::Yes), switch_outputs(Describe::Yes)),
        cases_(std::move(cases)),
        default_branch_(std::move(default_branch)) {}

  async::Task<workflow::NodeResult> execute(core::ValueMap inputs, workflow::ExecutionContext) const override {
    const core::Value* condition = inputs.find("condition");
    if (condition == nullptr) co_return verided::unexpected(workflow::NodeError::missing_input("condition"));
    // A text matches by its bytes; every other value by its text form ("1", "true", "1.0").
    std::string key = condition->is_string() ? condition->as_string().str() : condition->to_text();
    core::Value matched;
    if (const core::Value* hit = cases_.find(key)) {
      matched = *hit;
    } else if (default_branch_) {
      matched = core::Value(*default_branch_);
    } else {
      co_return verided::unexpected(workflow::NodeError::execution_failed(fmt::format(
          "no matching case for condition '{}' and no default branch configured", condition->to_text())));
    }
    core::Value* data = inputs.find("data");
    core::ValueMap out;
    out.insert("data", data != nullptr ? std::move(*data) : core::Value());
    out.insert("matched", std::move(matched));
    co_return out;
  }

 private:
  core::ValueMap cases_;
  std::optional<core::SharedText> default_branch_;
};

}  // namespace

SwitchNodeFactory::SwitchNodeFactory()
    : workflow::NodeFactory(with_config(builtin_metadata("SwitchNode", "Routes execution based on condition value matching",
                                                         "control_flow", {"control_flow", "switch", "routing"},
                                                         switch_inputs(Describe::No), switch_outputs(Describe::No)),
                                        {"cases", "default_branch"})) {}

Result<std::unique_ptr<workflow::Node>, workflow::NodeError> SwitchNodeFactory::create(core::ValueMap config) const {
  core::ValueMap cases;
  if (core::Value* c = config.find("cases")) {
    if (!c->is_object()) return verided::unexpected(workflow::NodeError::invalid_input("cases", "object", "non-object"));
    cases = std::move(c->as_object());
  }
  std::optional<core::SharedText> default_branch;
  if (const core::Value* d = config.find("default_branch"); d != nullptr && d->is_string()) default_branch = d->as_string();
  return std::make_unique<SwitchNode>(std::move(cases), std::move(default_branch));
}

}  // namespace verided::nodes
