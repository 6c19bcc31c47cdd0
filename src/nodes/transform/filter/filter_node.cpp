// FilterNode: keeps the items of `data` that satisfy a filter expression, given as the
// `expression` input or, failing that, fixed by the configuration when the node is made.
#include <optional>

#include "core/result_try.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/transform/filter/filter_expression.hpp"
#include "nodes/transform/filter/filter_nodes.hpp"

namespace verided::nodes::filter {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::ParamType;
using K = workflow::ParamType::Kind;

constexpr std::string_view kFilterNode = "FilterNode";

std::vector<workflow::ParamDef> filter_inputs() {
  return builtin::make_params(
      {{"data", ParamType::array_of(K::Object), true, std::nullopt, "Array of objects to filter"},
       {"expression", ParamType(K::Object), false, std::nullopt,
        "Dynamic filter expression (overrides static config)"}},
      builtin::Describe::Yes);
}

std::vector<workflow::ParamDef> filter_outputs() {
  return builtin::make_params(
      {{"filtered", ParamType::array_of(K::Object), false, std::nullopt, "Items that matched the filter expression"},
       {"count", ParamType(K::Integer), false, std::nullopt, "Number of matched items"},
       {"dropped_count", ParamType(K::Integer), false, std::nullopt, "Number of items that did not match"}},
      builtin::Describe::Yes);
}

class FilterNode final : public builtin::BuiltinNode {
 public:
  explicit FilterNode(std::optional<FilterExpr> configured)
      : BuiltinNode(kFilterNode, filter_inputs(), filter_outputs()), configured_(std::move(configured)) {}

  async::Task<workflow::NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    co_return run(inputs);
  }

 private:
  // The `expression` input, parsed, when given; else the configured one.
  Result<std::optional<FilterExpr>, NodeError> chosen_expression(const ValueMap& inputs) const {
    if (const Value* given = inputs.find("expression")) {
      VERIDED_TRY(parsed, FilterExpr::parse(*given));
      return std::optional(std::move(*parsed));
    }
    return std::optional<FilterExpr>();
  }

  workflow::NodeResult run(const ValueMap& inputs) const {
    const Value* data = inputs.find("data");
    if (data == nullptr) return std::unexpected(NodeError::missing_input("data"));
    if (!data->is_array())
      return std::unexpected(NodeError::invalid_input("data", "array", std::string(data->type_name())));
    VERIDED_TRY(given, chosen_expression(inputs));
    const FilterExpr* expression = *given ? &**given : (configured_ ? &*configured_ : nullptr);
    if (expression == nullptr) return std::unexpected(NodeError::missing_input("expression"));
    core::Array kept;
    for (const Value& item : data->as_array()) {
      VERIDED_TRY(keep, expression->evaluate(item));
      if (*keep) kept.push_back(item);
    }
    const auto count = static_cast<std::int64_t>(kept.size());
    const auto dropped = static_cast<std::int64_t>(data->as_array().size()) - count;
    return ValueMap{{"filtered", Value(std::move(kept))}, {"count", Value(count)}, {"dropped_count", Value(dropped)}};
  }

  std::optional<FilterExpr> configured_;
};

Result<std::unique_ptr<workflow::Node>, NodeError> make_filter_node(ValueMap config) {
  const Value* configured = config.find("expression");
  if (configured == nullptr) return std::make_unique<FilterNode>(std::nullopt);
  VERIDED_TRY(parsed, FilterExpr::parse(*configured));
  return std::make_unique<FilterNode>(std::move(*parsed));
}

}  // namespace

void register_filter_node(workflow::NodeRegistry& registry) {
  auto metadata = catalogue::metadata(catalogue::row(kFilterNode, "transform"), filter_inputs(), filter_outputs());
  (void)registry.register_factory(std::make_unique<catalogue::Factory>(std::move(metadata), &make_filter_node));
}

}  // namespace verided::nodes::filter
