// ArrayOperationsNode: length, reversal, flattening, first and last element,
// de-duplication by text form, sorting, removal of nulls and slicing.
#include <algorithm>
#include <string>
#include <unordered_set>

#include "core/result_try.hpp"
#include "nodes/node_settings.hpp"
#include "nodes/score_order.hpp"
#include "nodes/transform/internal/node_inputs.hpp"
#include "nodes/transform/internal/transform_node.hpp"
#include "nodes/transform/transform_nodes.hpp"

namespace verided::nodes {

namespace {

using settings::SettingKind;

// In the order of the operation words declared below, because `run_array_operations` casts the
// word's position to this enum.
enum class Op { Length, Reverse, Flatten, First, Last, Unique, Sort, FilterNull, Slice };

const workflow::NodeSettings& array_settings() {
  static const workflow::NodeSettings declared{{
      {.key = "array", .kind = SettingKind::Array, .description = "The array to operate on", .required = true},
      {.key = "operation",
       .kind = SettingKind::Word,
       .description = "The operation to perform",
       .required = true,
       .words = {"length", "reverse", "flatten", "first", "last", "unique", "sort", "filter_null", "slice"}},
      {.key = "start",
       .kind = SettingKind::Integer,
       .description = "Start index (for slice), as Python reads it: a negative one counts from the end"},
      {.key = "end",
       .kind = SettingKind::Integer,
       .description = "End index (for slice, exclusive), as Python reads it: -1 stops before the last element; "
                      "absent takes the rest"},
  }};
  return declared;
}

// With five elements, a start of -3 and an end of -1 become positions 2 and 4, so the elements at
// 2 and 3 are returned. The start is needed here although the settings leave it optional, as no
// other operation uses it.
workflow::NodeResult slice_array(const core::Array& elements, const settings::Values& given) {
  if (!given.has("start")) return unexpected(workflow::NodeError::missing_input("start"));
  const std::uint64_t size = elements.size();
  // A missing end has to become the size itself; -1 would not do as a default, since it leaves out
  // the last element.
  const std::uint64_t end = given.has("end") ? transform::slice_position(given.integer("end"), size) : size;
  const std::uint64_t from = transform::slice_position(given.integer("start"), size);
  // A start at or past the end, such as 3 and 1, gives an empty array. Without this check the
  // range constructor below would get its iterators in the wrong order.
  if (from >= end) return transform::result_output(core::Value(core::Array{}));
  return transform::result_output(core::Value(core::Array(elements.begin() + static_cast<std::ptrdiff_t>(from),
                                              elements.begin() + static_cast<std::ptrdiff_t>(end))));
}

workflow::NodeResult run_array_operations(const core::ValueMap& inputs) {
  VERIDED_TRY(given, settings::read_when_run(array_settings(), inputs));
  const auto op = static_cast<Op>(given->word("operation"));
  // The lookup is dereferenced unchecked, which relies on the settings read above having refused
  // inputs without an array. It must stay after that read.
  const core::Array& elements = inputs.find("array")->as_array();

  if (op == Op::Length) return transform::result_output(core::Value(static_cast<std::int64_t>(elements.size())));
  if (op == Op::Reverse) return transform::result_output(core::Value(core::Array(elements.rbegin(), elements.rend())));
  // Removes one level only: [1, [2, [3]]] becomes [1, 2, [3]]. An empty inner array disappears.
  if (op == Op::Flatten) {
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
  // An empty array gives null rather than an error, so the result looks the same as for an array
  // whose first element is null.
  if (op == Op::First) return transform::result_output(elements.empty() ? core::Value() : elements.front());
  if (op == Op::Last) return transform::result_output(elements.empty() ? core::Value() : elements.back());
  if (op == Op::Unique) {
    // Identity is the text form: 1 and 1.0 differ, all NaNs are one, Bytes of one length
    // are one.
    std::unordered_set<std::string> seen;
    core::Array out;
    for (const core::Value& e : elements) {
      // The first element of each text form is kept, in input order: [3, 1, 3] becomes [3, 1].
      if (seen.insert(e.to_text()).second) out.push_back(e);
    }
    return transform::result_output(core::Value(std::move(out)));
  }
  if (op == Op::Sort) {
    core::Array out = elements;
    // The stable sort keeps elements that compare as equal in their input order. The three-way
    // result is turned into the strict "less than" that the algorithm requires.
    std::stable_sort(out.begin(), out.end(), [](const core::Value& a, const core::Value& b) { return score_order::value_nan_last(a, b) < 0; });
    return transform::result_output(core::Value(std::move(out)));
  }
  if (op == Op::FilterNull) {
    core::Array out;
    for (const core::Value& e : elements) {
      // Drops nulls alone: false, 0 and empty texts stay, and so do nulls inside nested arrays.
      if (!e.is_null()) out.push_back(e);
    }
    return transform::result_output(core::Value(std::move(out)));
  }
  // Slice is the only operation left at this point; an operation added to the enum without a
  // branch above would end up here.
  return slice_array(elements, *given);
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> make_array_operations_factory() {
  using K = workflow::ParamType::Kind;
  // The output is declared as Any because its kind follows the operation: an Integer for length, a
  // single element or null for first and last, an array for the rest.
  return transform::make_transform_factory({
      .type_name = "ArrayOperationsNode",
      .description = "Array manipulation operations",
      .tags = {"transform", "array", "collection"},
      .settings = &array_settings(),
      .outputs = {{"result", K::Any, false, "Array or single value depending on operation"}},
      .run = run_array_operations,
  });
}

}  // namespace verided::nodes
