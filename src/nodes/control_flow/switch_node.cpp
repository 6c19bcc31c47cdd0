/*
 * Picks a branch name by looking up the text form of a condition among configured cases, and falls
 * back to a default branch. The factory reads the cases and the default once, at creation, and the
 * node holds them unchanged. An execution returns the chosen name next to the forwarded data; it
 * starts no branch itself, so acting on the name is left to whatever consumes the output.
 */
#include "nodes/control_flow/switch_node.hpp"

#include <optional>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/node_settings.hpp"

namespace verided::nodes {

namespace {

using namespace builtin;
using K = workflow::ParamType::Kind;
using settings::SettingKind;
using settings::SettingRead;

const workflow::NodeSettings& switch_settings() {
  static const workflow::NodeSettings declared{{
      {.key = "condition", .description = "The value to match against case keys", .required = true},
      {.key = "data", .description = "Data forwarded to the selected branch"},
      {.key = "cases",
       .kind = SettingKind::Object,
       .read = SettingRead::Construction,
       .description = "Branch name per condition value (matched by its text form)"},
      {.key = "default_branch",
       .kind = SettingKind::Text,
       .read = SettingRead::Construction,
       .description = "Branch taken when no case matches"},
  }};
  return declared;
}
std::vector<workflow::ParamDef> switch_outputs(Describe d) {
  return make_params({{"matched", K::Any, false, std::nullopt, "The matched branch name"},
                      {"data", K::Any, false, std::nullopt, "Forwarded input data"}},
                     d);
}

class SwitchNode final : public BuiltinNode {
 public:
  SwitchNode(core::ValueMap cases, std::optional<core::SharedText> default_branch)
      : BuiltinNode("SwitchNode", workflow::declared_inputs(switch_settings(), true), switch_outputs(Describe::Yes)),
        cases_(std::move(cases)),
        default_branch_(std::move(default_branch)) {}

  async::Task<workflow::NodeResult> execute(core::ValueMap inputs, workflow::ExecutionContext) const override {
    const core::Value* condition = inputs.find("condition");
    // Only a missing condition is refused; a null one goes on to be matched by its text form.
    if (condition == nullptr) co_return verided::unexpected(workflow::NodeError::missing_input("condition"));
    // A text matches by its bytes; every other value by its text form ("1", "true", "1.0").
    std::string key = condition->is_string() ? condition->as_string().str() : condition->to_text();
    core::Value matched;
    // Because keys are texts, the number 1 and the text "1" both select the case "1". A matching
    // case wins over the default branch.
    if (const core::Value* hit = cases_.find(key)) {
      // Copied, not moved, since the cases belong to the node and serve later executions too. The
      // value is passed on whatever its kind, which is why "matched" is declared as Any.
      matched = *hit;
    } else if (default_branch_) {
      matched = core::Value(*default_branch_);
    } else {
      // Without a match and without a default the node fails instead of returning an empty branch
      // name.
      co_return verided::unexpected(workflow::NodeError::execution_failed(fmt::format(
          "no matching case for condition '{}' and no default branch configured", condition->to_text())));
    }
    core::Value* data = inputs.find("data");
    core::ValueMap out;
    // "data" is optional: when it is missing the output key is still there, holding a default
    // Value. Moving it is fine because the inputs belong to this execution.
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
    : workflow::NodeFactory(settings::declared_metadata("SwitchNode", "Routes execution based on condition value matching",
                                                        "control_flow", {"control_flow", "switch", "routing"},
                                                        switch_settings(), switch_outputs(Describe::No))) {}

Result<std::unique_ptr<workflow::Node>, workflow::NodeError> SwitchNodeFactory::create(core::ValueMap config) const {
  VERIDED_TRY(made, settings::read_when_made("SwitchNode", switch_settings(), config));
  // Without configured cases the map is empty, so each condition takes the default branch, or
  // fails if there is none.
  core::ValueMap cases = made->has("cases") ? made->object("cases") : core::ValueMap();
  std::optional<core::SharedText> default_branch;
  // Left unset when not configured, which execute tells apart from a configured text, even an
  // empty one.
  if (made->has("default_branch")) default_branch = made->text("default_branch");
  return std::make_unique<SwitchNode>(std::move(cases), std::move(default_branch));
}

}  // namespace verided::nodes
