// What the monitoring nodes share: the reader of a node's data list, the member readers of
// list elements (a member of another kind counts as absent), the metric-point reader of a
// time series, the population figures and the NaN-safe ascending sort their statistics use,
// and the metadata and factory of a declared node type that computes on what it read alone.
// Pure functions of their arguments; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "core/value.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/function_node.hpp"
#include "workflow/node.hpp"

namespace verided::nodes::monitoring {

inline constexpr std::string_view kCategory = "monitoring";
// What a text member that names something reads as when it is absent or not a String.
inline constexpr std::string_view kUnknown = "unknown";

// The Array under `key`; MissingInput naming the key when it is absent or of another kind.
Result<const core::Array*, workflow::NodeError> data_list(const core::ValueMap& inputs, std::string_view key);
// The same list of inputs the body owns, for a body that lets each element go as soon as it
// has read it: while the element is still in cache, rather than all of them, cold, when the
// inputs are dropped.
Result<core::Array*, workflow::NodeError> owned_data_list(core::ValueMap& inputs, std::string_view key);

// The member when it is an object; none otherwise.
const core::ValueMap* opt_object(const core::ValueMap& inputs, std::string_view key);

// The member's text, or "unknown" when it is absent or not a String.
std::string text_or_unknown(const core::ValueMap& object, std::string_view key);
// The member as a number: an Integer converted to a float, or a Float; nothing otherwise.
std::optional<double> number_member(const core::ValueMap& object, std::string_view key);
// The same for one value.
std::optional<double> number_value(const core::Value& value);

// One point of a time series.
struct MetricPoint {
  std::int64_t timestamp;
  double value;
};

// The points of a time-series array, in array order: one for each Object element whose
// `value` is a number. The timestamp is the element's Integer `timestamp`, else its
// zero-based position in the array, counting the elements that gave no point. Those are
// reported as skipped elements of the node's input.
std::vector<MetricPoint> metric_points(const core::Array& elements, std::string_view node_type,
                                       std::string_view input);

// The mean and the population variance (squared deviations divided by n, not n - 1) of
// values summed in the given order; all zero for no values.
struct PopulationFigures {
  double mean = 0.0;
  double variance = 0.0;
  double stddev = 0.0;
};
PopulationFigures population_figures(std::span<const double> values);

// An ascending copy of the values, every NaN after all numbers (a strict weak order, so
// NaN inputs never break the sort).
std::vector<double> sorted_ascending(std::vector<double> values);

// A monitoring type whose node computes on the settings its declaration reads and its
// inputs alone. The registered record lists the declared ports and may declare fewer
// outputs than a created node reports; it never carries their descriptions. The
// declaration lives as long as the program.
struct DeclaredType {
  std::string_view type_name;  // always a literal
  const workflow::NodeSettings* settings;
  builtin::PortList outputs;
  std::vector<workflow::ParamDef> registered_outputs;
  builtin::DeclaredFunctionNode::Body compute;
};

// The type whose registered record lists the same outputs as its nodes: the list function
// is called with descriptions for the nodes and once without, for the record.
DeclaredType declared_type(std::string_view type_name, const workflow::NodeSettings& settings,
                           builtin::PortList outputs, builtin::DeclaredFunctionNode::Body compute);

// The catalogue record of the type, its inputs and `config` list made from the declaration.
workflow::NodeMetadata declared_type_metadata(const DeclaredType& type);

// The factory of the type: `create` reads the configuration by the declaration (refusing a
// key it does not hold or a value of another kind) and makes a node that reads its inputs by
// it before running `compute`.
std::unique_ptr<workflow::NodeFactory> declared_factory(DeclaredType type);

}  // namespace verided::nodes::monitoring
