// JSONTransformNode and DataMapperNode: values read out of structured data by path.
#include "core/result_try.hpp"
#include "nodes/node_settings.hpp"
#include "nodes/transform/internal/node_inputs.hpp"
#include "nodes/transform/internal/transform_node.hpp"
#include "nodes/transform/transform_nodes.hpp"
#include "core/value_path.hpp"

namespace verided::nodes {

namespace {

using settings::SettingKind;

const workflow::NodeSettings& json_transform_settings() {
  static const workflow::NodeSettings declared{{
      {.key = "data", .description = "The data to traverse", .required = true},
      {.key = "expression",
       .kind = SettingKind::Text,
       .description = "Dot-separated path (e.g., \"user.name\")",
       .required = true},
  }};
  return declared;
}

const workflow::NodeSettings& data_mapper_settings() {
  static const workflow::NodeSettings declared{{
      // Any value: a path into a non-object finds nothing.
      {.key = "data", .description = "The source data object", .required = true},
      {.key = "mapping", .kind = SettingKind::Object, .description = "Maps source_path to target_path", .required = true},
  }};
  return declared;
}

// The value found moves out of the node's own inputs into its result: a chain of these
// nodes hands a document along without copying it at every node.
workflow::NodeResult run_json_transform(core::ValueMap& inputs) {
  VERIDED_TRY(given, settings::read_when_run(json_transform_settings(), inputs));
  core::Value* found = core::find_path(*inputs.find("data"), given->text("expression").view());
  return transform::result_output(found != nullptr ? std::move(*found) : core::Value());
}

workflow::NodeResult run_data_mapper(const core::ValueMap& inputs) {
  if (auto judged = settings::read_when_run(data_mapper_settings(), inputs); !judged)
    return unexpected(std::move(judged).error());
  const core::Value* data = inputs.find("data");
  core::ValueMap result;
  for (const auto& [source_path, target] : inputs.find("mapping")->as_object()) {
    const core::SharedText* target_key = target.if_string();
    if (target_key == nullptr) {
      return unexpected(transform::wrong_kind("mapping", "string value for target path", target));
    }
    const core::Value& found = get_path(*data, source_path.view());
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
      .settings = &json_transform_settings(),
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
      .settings = &data_mapper_settings(),
      .outputs = {{"result", K::Object, false, "The mapped data"}},
      .run = run_data_mapper,
  });
}

}  // namespace verided::nodes
