// FilterNode: keeps the items of `data` that satisfy a filter expression, given as the
// `expression` input or, failing that, fixed by the configuration when the node is made.
#include <optional>

#include "core/result_try.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/node_settings.hpp"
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

// Built on the first call and kept for the whole program, so the returned reference stays valid.
// The same list drives the check at creation, the check at run, the node's input parameters and
// the registered metadata, so a change here reaches all four.
const workflow::NodeSettings& filter_settings() {
  static const workflow::NodeSettings declared{{
      {.key = "data",
       .kind = settings::SettingKind::Array,
       .description = "Array of objects to filter",
       .required = true,
       .element = settings::SettingKind::Object},
      {.key = "expression",
       .kind = settings::SettingKind::Object,
       .read = settings::SettingRead::Both,
       .description = "Filter expression; a fed one overrides the configured one"},
  }};
  return declared;
}

std::vector<workflow::ParamDef> filter_outputs() {
  return builtin::make_params(
      {{"filtered", ParamType::array_of(K::Object), false, std::nullopt, "Items that matched the filter expression"},
       {"count", ParamType(K::Integer), false, std::nullopt, "Number of matched items"},
       {"dropped_count", ParamType(K::Integer), false, std::nullopt, "Number of items that did not match"}},
      builtin::Describe::Yes);
}

// The node changes none of its state after construction: `run` is const and reads only its inputs
// and `configured_`.
class FilterNode final : public builtin::BuiltinNode {
 public:
  explicit FilterNode(std::optional<FilterExpr> configured)
      : BuiltinNode(kFilterNode, workflow::declared_inputs(filter_settings(), true), filter_outputs()),
        configured_(std::move(configured)) {}

  // `inputs` is taken by value and so lives in the coroutine's frame, which lets `run` hold
  // pointers into it. There is no suspension inside the work itself.
  async::Task<workflow::NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    co_return run(inputs);
  }

 private:
  // The `expression` input, parsed, when given; else the configured one.
  static Result<std::optional<FilterExpr>, NodeError> chosen_expression(const ValueMap& inputs) {
    // An absent and a null `expression` count the same, and both leave the choice to the
    // configured one. A given expression is parsed on every run, and if it does not parse the run
    // fails rather than falling back.
    if (const Value* given = inputs.find("expression"); given != nullptr && !given->is_null()) {
      VERIDED_TRY(parsed, FilterExpr::parse(*given));
      return std::optional(std::move(*parsed));
    }
    return std::optional<FilterExpr>();
  }

  workflow::NodeResult run(const ValueMap& inputs) const {
    // This check has to come first: `data` is dereferenced below with no null test of its own.
    if (auto judged = settings::read_when_run(filter_settings(), inputs); !judged)
      return std::unexpected(std::move(judged).error());
    const Value* data = inputs.find("data");
    VERIDED_TRY(given, chosen_expression(inputs));
    // Only a pointer is chosen, so no tree is copied. It may point into `given`, which therefore
    // has to outlive the loop.
    const FilterExpr* expression = *given ? &**given : (configured_ ? &*configured_ : nullptr);
    // The declaration does not mark `expression` as required because either source will do; having
    // neither is found only here.
    if (expression == nullptr) return std::unexpected(NodeError::missing_input("expression"));
    core::Array kept;
    for (const Value& item : data->as_array()) {
      // The first item whose evaluation fails ends the run with that error, and the items kept so
      // far are discarded.
      VERIDED_TRY(keep, expression->evaluate(item));
      if (*keep) kept.push_back(item);
    }
    // Counted before `kept` is moved into the result. With 5 items of which 2 match, `count` is 2
    // and `dropped_count` is 5 - 2 = 3.
    const auto count = static_cast<std::int64_t>(kept.size());
    const auto dropped = static_cast<std::int64_t>(data->as_array().size()) - count;
    return ValueMap{{"filtered", Value(std::move(kept))}, {"count", Value(count)}, {"dropped_count", Value(dropped)}};
  }

  std::optional<FilterExpr> configured_;
};

// A configured expression is parsed once, here, so a malformed one prevents the node from being
// made instead of failing each run. Without one the node is still made and depends on its input.
Result<std::unique_ptr<workflow::Node>, NodeError> make_filter_node(ValueMap config) {
  VERIDED_TRY(made, settings::read_when_made(kFilterNode, filter_settings(), config));
  if (!made->has("expression")) return std::make_unique<FilterNode>(std::nullopt);
  VERIDED_TRY(parsed, FilterExpr::parse(made->value("expression")));
  return std::make_unique<FilterNode>(std::move(*parsed));
}

}  // namespace

void register_filter_node(workflow::NodeRegistry& registry) {
  auto metadata = settings::declared(catalogue::metadata(catalogue::row(kFilterNode, "transform"), {}, filter_outputs()),
                                     filter_settings());
  (void)registry.register_factory(std::make_unique<catalogue::Factory>(std::move(metadata), &make_filter_node));
}

}  // namespace verided::nodes::filter
