// ArrayOperationsNode: length, reversal, flattening, first and last element,
// de-duplication by text form, sorting, removal of nulls and slicing.
#include <algorithm>
#include <string>
#include <unordered_set>

#include "core/result_try.hpp"
#include "nodes/score_order.hpp"
#include "nodes/transform/internal/node_inputs.hpp"
#include "nodes/transform/internal/transform_node.hpp"
#include "nodes/transform/transform_nodes.hpp"

namespace verided::nodes {

namespace {

constexpr std::string_view kArrayOperations =
    "length, reverse, flatten, first, last, unique, sort, filter_null, slice";

workflow::NodeResult slice_array(const core::Array& elements, const core::ValueMap& inputs) {
  VERIDED_TRY(start, transform::required_integer(inputs, "start"));
  // Negative positions read as unsigned: past any array.
  std::uint64_t end = elements.size();
  VERIDED_TRY(given_end, transform::optional_integer(inputs, "end"));
  if (const auto& e = *given_end) end = std::min<std::uint64_t>(static_cast<std::uint64_t>(*e), elements.size());
  const auto from = static_cast<std::uint64_t>(*start);
  if (from >= end) return transform::result_output(core::Value(core::Array{}));
  return transform::result_output(core::Value(core::Array(elements.begin() + static_cast<std::ptrdiff_t>(from),
                                              elements.begin() + static_cast<std::ptrdiff_t>(end))));
}

workflow::NodeResult run_array_operations(const core::ValueMap& inputs) {
  VERIDED_TRY(array, transform::required_array(inputs, "array"));
  VERIDED_TRY(operation, transform::required_string(inputs, "operation"));
  const std::string_view op = (*operation)->view();
  const core::Array& elements = **array;

  if (op == "length") return transform::result_output(core::Value(static_cast<std::int64_t>(elements.size())));
  if (op == "reverse") return transform::result_output(core::Value(core::Array(elements.rbegin(), elements.rend())));
  if (op == "flatten") {
    core::Array out;
    for (const core::Value& e : elements) {
      if (const core::Array* inner = e.if_array()) {
        out.insert(out.end(), inner->begin(), inner->end());
      } else {
        out.push_back(e);
      }
    }
    return transform::result_output(core::Value(std::move(out)));
  }
  if (op == "first") return transform::result_output(elements.empty() ? core::Value() : elements.front());
  if (op == "last") return transform::result_output(elements.empty() ? core::Value() : elements.back());
  if (op == "unique") {
    // Identity is the text form: 1 and 1.0 differ, all NaNs are one, Bytes of one length
    // are one.
    std::unordered_set<std::string> seen;
    core::Array out;
    for (const core::Value& e : elements) {
      if (seen.insert(e.to_text()).second) out.push_back(e);
    }
    return transform::result_output(core::Value(std::move(out)));
  }
  if (op == "sort") {
    core::Array out = elements;
    std::stable_sort(out.begin(), out.end(), [](const core::Value& a, const core::Value& b) { return score_order::value_nan_last(a, b) < 0; });
    return transform::result_output(core::Value(std::move(out)));
  }
  if (op == "filter_null") {
    core::Array out;
    for (const core::Value& e : elements) {
      if (!e.is_null()) out.push_back(e);
    }
    return transform::result_output(core::Value(std::move(out)));
  }
  if (op == "slice") return slice_array(elements, inputs);
  return unexpected(transform::unknown_operation(kArrayOperations, op));
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> make_array_operations_factory() {
  using K = workflow::ParamType::Kind;
  return transform::make_transform_factory({
      .type_name = "ArrayOperationsNode",
      .description = "Array manipulation operations",
      .tags = {"transform", "array", "collection"},
      .inputs = {{"array", workflow::ParamType::array_of(K::Any), true, "The array to operate on"},
                 {"operation", K::String, true, "The operation to perform"},
                 {"start", K::Integer, false, "Start index (for slice)"},
                 {"end", K::Integer, false, "End index (for slice, exclusive)"}},
      .outputs = {{"result", K::Any, false, "Array or single value depending on operation"}},
      .run = run_array_operations,
  });
}

}  // namespace verided::nodes
