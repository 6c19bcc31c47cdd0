// JSONTransformNode and DataMapperNode: values read out of structured data by path.
#include "core/result_try.hpp"
#include "nodes/transform/internal/node_inputs.hpp"
#include "nodes/transform/internal/transform_node.hpp"
#include "nodes/transform/transform_nodes.hpp"
#include "core/value_path.hpp"

namespace verided::nodes {

namespace {

// The value found moves out of the node's own inputs into its result: a chain of these
// nodes hands a document along without copying it at every node.
workflow::NodeResult run_json_transform(core::ValueMap& inputs) {
  VERIDED_TRY(data, transform::required_value(inputs, "data"));
  VERIDED_TRY(expression, transform::required_string(inputs, "expression"));
  core::Value* found = core::find_path(*inputs.find("data"), (*expression)->view());
  return transform::result_output(found != nullptr ? std::move(*found) : core::Value());
}

workflow::NodeResult run_data_mapper(const core::ValueMap& inputs) {
  VERIDED_TRY(data, transform::required_value(inputs, "data"));
  VERIDED_TRY(mapping, transform::required_object(inputs, "mapping"));
  core::ValueMap result;
  for (const auto& [source_path, target] : **mapping) {
    const core::SharedText* target_key = target.if_string();
    if (target_key == nullptr) {
      return unexpected(transform::wrong_kind("mapping", "string value for target path", target));
    }
    const core::Value& found = get_path(**data, source_path.view());
    // An explicit null counts as nothing found. Dots in the target make no nesting.
    if (!found.is_null()) result.insert(*target_key, found);
  }
  return transform::result_output(core::Value(std::move(result)));
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> make_json_transform_factory() {
  using K = workflow::ParamType::Kind;
  return transform::make_transform_factory({
      .type_name = "JSONTransformNode",
      .description = "Dot-notation path access on Value data",
      .tags = {"transform", "json", "path"},
      .inputs = {{"data", K::Any, true, "The data to traverse"},
                 {"expression", K::String, true, "Dot-separated path (e.g., \"user.name\")"}},
      .outputs = {{"result", K::Any, false, "The value at the given path"}},
      .take = run_json_transform,
  });
}

std::unique_ptr<workflow::NodeFactory> make_data_mapper_factory() {
  using K = workflow::ParamType::Kind;
  return transform::make_transform_factory({
      .type_name = "DataMapperNode",
      .description = "Map fields between objects using a mapping configuration",
      .tags = {"transform", "mapper", "mapping"},
      .inputs = {{"data", K::Object, true, "The source data object"},
                 {"mapping", K::Object, true, "Maps source_path to target_path"}},
      .outputs = {{"result", K::Object, false, "The mapped data"}},
      .run = run_data_mapper,
  });
}

}  // namespace verided::nodes
