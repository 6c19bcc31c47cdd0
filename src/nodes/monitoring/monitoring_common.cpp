/*
 * Turns a node's raw inputs into typed values and statistics, and a node type's declaration into
 * its factory and metadata. The list readers return pointers into the caller's map or a
 * missing-input error; metric_points then pulls plain numbers out of such a list, ready for the
 * figures and the sort. On the registration side, declared_type gathers the declaration that
 * declared_factory consumes, and the metadata is read from a factory built the same way, so the
 * two agree.
 */
#include "nodes/monitoring/monitoring_common.hpp"

#include <algorithm>
#include <cmath>

#include "nodes/catalogue.hpp"
#include "nodes/function_node.hpp"
#include "nodes/node_config.hpp"
#include "nodes/node_util.hpp"
#include "nodes/score_order.hpp"

namespace verided::nodes::monitoring {

using core::Value;
using core::ValueMap;

// The pointer refers into `inputs`, so it is valid only while that map lives unchanged. An empty
// array counts as present and succeeds.
Result<const core::Array*, workflow::NodeError> data_list(const ValueMap& inputs, std::string_view key) {
  if (const core::Array* list = node_config::find_array(inputs, key)) return list;
  return std::unexpected(workflow::NodeError::missing_input(std::string(key)));
}

Result<core::Array*, workflow::NodeError> owned_data_list(ValueMap& inputs, std::string_view key) {
  if (core::Value* list = inputs.find(key); list != nullptr && list->is_array()) return &list->as_array();
  return std::unexpected(workflow::NodeError::missing_input(std::string(key)));
}

const ValueMap* opt_object(const ValueMap& inputs, std::string_view key) {
  return node_config::find_object(inputs, key);
}

std::string text_or_unknown(const ValueMap& object, std::string_view key) {
  if (const core::SharedText* text = node_config::find_string(object, key)) return text->str();
  return std::string(kUnknown);
}

std::optional<double> number_value(const Value& value) {
  // Integers beyond 2^53 in magnitude may be rounded by this conversion.
  if (const std::int64_t* n = value.if_integer()) return static_cast<double>(*n);
  if (const double* x = value.if_float()) return *x;
  return std::nullopt;
}

std::optional<double> number_member(const ValueMap& object, std::string_view key) {
  const Value* value = object.find(key);
  return value ? number_value(*value) : std::nullopt;
}

std::vector<MetricPoint> metric_points(const core::Array& elements, std::string_view node_type,
                                       std::string_view input) {
  std::vector<MetricPoint> points;
  node_util::SkippedElements skipped("verided_nodes::monitoring", node_type, input);
  for (std::size_t position = 0; position < elements.size(); ++position) {
    const ValueMap* element = elements[position].if_object();
    const std::optional<double> value =
        element != nullptr ? number_member(*element, "value") : std::nullopt;
    if (!value) {
      skipped.note(position, element == nullptr ? "not an object" : "no number `value`");
      continue;
    }
    const std::int64_t* timestamp = node_config::find_integer(*element, "timestamp");
    // For [{value: 1}, 5, {value: 3}] without timestamps, the points get 0 and 2: the skipped 5
    // still uses up position 1.
    points.push_back({timestamp ? *timestamp : static_cast<std::int64_t>(position), *value});
  }
  skipped.report();
  return points;
}

PopulationFigures population_figures(std::span<const double> values) {
  PopulationFigures f;
  // Without this return, an empty span would divide zero by zero and give NaN figures.
  if (values.empty()) return f;
  const double n = static_cast<double>(values.size());
  double sum = 0.0;
  for (double v : values) sum += v;
  f.mean = sum / n;
  // A second pass is needed because each deviation is taken from the finished mean: 2, 4, 6 give
  // mean 4, squares 8 and variance 8/3.
  double squares = 0.0;
  for (double v : values) squares += (v - f.mean) * (v - f.mean);
  f.variance = squares / n;
  f.stddev = std::sqrt(f.variance);
  return f;
}

std::vector<double> sorted_ascending(std::vector<double> values) {
  std::ranges::sort(values, [](double a, double b) { return score_order::float_nan_last(a, b) < 0; });
  return values;
}

DeclaredType declared_type(std::string_view type_name, const workflow::NodeSettings& settings,
                           builtin::PortList outputs, builtin::DeclaredFunctionNode::Body compute) {
  // Only the address of `settings` is kept, so a temporary must not be passed.
  return {type_name, &settings, outputs, outputs(builtin::Describe::No), compute};
}

workflow::NodeMetadata declared_type_metadata(const DeclaredType& type) {
  return declared_factory(type)->metadata();
}

std::unique_ptr<workflow::NodeFactory> declared_factory(DeclaredType type) {
  return builtin::declared_function_factory(catalogue::row(type.type_name, kCategory), *type.settings,
                                            std::move(type.registered_outputs), type.outputs, type.compute);
}

}  // namespace verided::nodes::monitoring
