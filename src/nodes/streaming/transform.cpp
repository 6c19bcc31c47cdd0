// StreamTransformNode: map a field, filter on a field, take, skip, reverse, unique, sort.
#include <algorithm>
#include <string>
#include <unordered_set>
#include <variant>

#include "core/result_try.hpp"
#include "nodes/node_settings.hpp"
#include "nodes/score_order.hpp"
#include "nodes/streaming/internal/streaming_common.hpp"
#include "nodes/streaming/streaming_nodes.hpp"
#include "nodes/text_helpers.hpp"

namespace verided::nodes::streaming {

namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::ParamType;
using K = workflow::ParamType::Kind;

// Turns a list into a new list by one of seven operations, leaving the input unchanged. The
// operation's parameters are read from the configuration once, when the node is made, and held as
// optionals; the list and the operation word come with each execution. Running a node checks the
// inputs, picks the operation and calls a helper that builds the output array. Whether a parameter
// is missing is decided at that point, so a node without a count can still reverse or sort.
constexpr std::string_view kTransform = "StreamTransformNode";

// Enumerators follow the order of the operation words in transform_settings, since transform casts
// the word's position to this type. "take" is at position 2 and becomes Take.
enum class Op { MapField, FilterField, Take, Skip, Reverse, Unique, Sort };

// A setting of another kind is refused when the node is made: read as absent, "false" would
// sort ascending and a field of 7 would sort the items themselves.
const workflow::NodeSettings& transform_settings() {
  using settings::SettingKind;
  using settings::SettingRead;
  // Entries marked Construction are read when the node is made; items and operation are left to
  // each execution. The value entry names no kind, and count has no default, so that a missing
  // count can be told from a configured 0.
  static const workflow::NodeSettings declared{{
      {.key = "items", .kind = SettingKind::Array, .description = "Array of values to transform", .required = true},
      {.key = "operation",
       .kind = SettingKind::Word,
       .description = "Transform operation",
       .required = true,
       .words = {"map_field", "filter_field", "take", "skip", "reverse", "unique", "sort"}},
      {.key = "field",
       .kind = SettingKind::Text,
       .read = SettingRead::Construction,
       .description = "Field to map, filter on or sort by"},
      {.key = "value",
       .read = SettingRead::Construction,
       .description = "Value the field must equal to pass filter_field (null is a value)"},
      {.key = "count",
       .kind = SettingKind::Count,
       .read = SettingRead::Construction,
       .description = "Items to take or skip"},
      {.key = "expression",
       .kind = SettingKind::Text,
       .read = SettingRead::Construction,
       .description = "Field to map or sort by when no field is given"},
      {.key = "ascending",
       .kind = SettingKind::Bool,
       .read = SettingRead::Construction,
       .description = "Sort from smallest to largest",
       .default_value = Value(true)},
  }};
  return declared;
}

std::vector<workflow::ParamDef> transform_outputs(builtin::Describe d) {
  return builtin::make_params({{"items", ParamType::array_of(K::Any), false, std::nullopt, "Transformed items"}}, d);
}

// Shared by the checks for absent parameters, so that they report the same kind of error, with
// "none" as what was received.
NodeError missing_config(std::string name, std::string expected) {
  return NodeError::invalid_input(std::move(name), std::move(expected), "none");
}

// Zero is a given count and passes: take then yields an empty list and skip the whole one. Only an
// absent count is an error.
Result<std::uint64_t, NodeError> transform_count_from_config(const std::optional<std::uint64_t>& count) {
  if (!count) return std::unexpected(missing_config("count", "count in config"));
  return *count;
}

// A configured Null counts as present.
Result<const Value*, NodeError> transform_value_from_config(const std::optional<Value>& value) {
  if (!value) return std::unexpected(missing_config("value", "filter value in config"));
  // Points into the optional passed in, which for transform is the node's own member, so nothing
  // is copied and the pointer is good while the node lives.
  return &*value;
}

// The item's top-level field, or nothing for a non-Object or an absent key.
const Value* field_of(const Value& item, std::string_view field) {
  // The pointer refers into the item and must not outlive it. A key holding Null gives a pointer
  // to that Null, whereas an absent key gives nullptr.
  return item.is_object() ? item.as_object().find(field) : nullptr;
}

// Output and input have the same length, since an item without the field yields Null instead of
// being dropped. Mapping "a" over [{a: 1}, {b: 2}, 5] gives [1, Null, Null].
Array map_field(const Array& items, std::string_view field) {
  Array out;
  out.reserve(items.size());
  for (const Value& item : items) {
    const Value* v = field_of(item, field);
    out.push_back(v != nullptr ? *v : Value());
  }
  return out;
}

// A missing field counts as Null.
Array filter_field(const Array& items, std::string_view field, const Value& wanted) {
  // A named constant keeps both branches of the conditional below lvalues, so the field is
  // compared in place; a temporary there would force a copy of each field. Filtering for Null
  // therefore also keeps items that are not Objects.
  static const Value kNull;
  Array out;
  for (const Value& item : items) {
    const Value* v = field_of(item, field);
    if ((v != nullptr ? *v : kNull) == wanted) out.push_back(item);
  }
  return out;
}

Array take(const Array& items, std::uint64_t count) {
  // Limited to the list's length before the cast to a signed offset, so a count beyond the end
  // takes the whole list and a huge one cannot turn negative.
  const auto n = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(count, items.size()));
  return Array(items.begin(), items.begin() + n);
}

Array skip(const Array& items, std::uint64_t count) {
  // The same limit as in take: skipping 5 of 3 items stops at the end and gives an empty list.
  const auto n = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(count, items.size()));
  return Array(items.begin() + n, items.end());
}

// The first of each run of items sharing a debug rendering.
Array unique(const Array& items) {
  // Remembers renderings across the whole list, so repeats need not be neighbours: [1, 2, 1]
  // becomes [1, 2], in order of first appearance.
  std::unordered_set<std::string> seen;
  Array out;
  for (const Value& item : items)
    if (seen.insert(debug_text(item)).second) out.push_back(item);
  return out;
}

// Ranks in order: empty, Bool, number, text. Numbers order with NaN after every other
// number so that the order stays a strict weak order.
using SortKey = std::variant<std::monostate, bool, double, std::string_view>;

// A text key only views the string inside the item, so the items must stay alive and unchanged
// while keys are in use. Integers become doubles so that 2 and 2.5 compare as numbers. Arrays,
// Objects, Null and missing fields share the empty key and tie with each other.
SortKey sort_key(const Value* v) {
  if (v == nullptr) return std::monostate{};
  if (v->is_bool()) return v->as_bool();
  if (v->is_integer()) return static_cast<double>(v->as_integer());
  if (v->is_float()) return v->as_float();
  if (v->is_string()) return v->as_string().view();
  return std::monostate{};
}

std::weak_ordering compare_keys(const SortKey& a, const SortKey& b) {
  // Different kinds are settled by their position in SortKey, so true sorts before 5 and 5 before
  // "a". Past this line both keys hold the same alternative, which the std::get calls below rely
  // on, as they throw on a mismatch.
  if (a.index() != b.index()) return a.index() <=> b.index();
  if (const auto* x = std::get_if<bool>(&a)) return *x <=> std::get<bool>(b);
  if (const auto* x = std::get_if<double>(&a)) return score_order::float_nan_last(*x, std::get<double>(b));
  if (const auto* x = std::get_if<std::string_view>(&a)) return *x <=> std::get<std::string_view>(b);
  return std::weak_ordering::equivalent;
}

// Sorts pairs of key and original index, then copies the items out in that order, so keys are
// computed once per item and whole items are not moved during sorting. Without a field the items
// themselves supply the keys.
Array sort_items(const Array& items, const std::optional<std::string>& field, bool ascending) {
  std::vector<std::pair<SortKey, std::size_t>> keyed;
  keyed.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i)
    keyed.emplace_back(sort_key(field ? field_of(items[i], *field) : &items[i]), i);
  // Both directions use a strict comparison, so equal keys count as neither before nor after and
  // the stable sort keeps their input order. Descending keys 1, 1, 2 give 2 and then the two 1s as
  // they came. Negating the ascending test would call equal keys ordered and break the strict weak
  // order. Descending also reverses the ranks: text comes first and empty keys last.
  std::stable_sort(keyed.begin(), keyed.end(), [ascending](const auto& a, const auto& b) {
    const std::weak_ordering order = compare_keys(a.first, b.first);
    return ascending ? order < 0 : order > 0;
  });
  Array out;
  out.reserve(items.size());
  for (const auto& entry : keyed) out.push_back(items[entry.second]);
  return out;
}

}  // namespace

Result<StreamTransformSettings, NodeError> read_stream_transform_settings(const ValueMap& config) {
  // Checking comes first, so a refused configuration returns its error before a setting is read.
  VERIDED_TRY(made, settings::read_when_made(kTransform, transform_settings(), config));
  StreamTransformSettings read;
  if (made->has("count")) read.count = made->count("count");
  if (made->has("field")) read.field = made->text("field").str();
  if (made->has("expression")) read.expression = made->text("expression").str();
  // Read without asking whether it is present, because the declaration gives it a default of true.
  read.ascending = made->flag("ascending");
  // A configured Null is a value to filter on.
  if (const Value* value = config.find("value")) read.value = *value;
  return read;
}

// Takes the settings as already checked; absent optionals are accepted here and reported later by
// transform.
StreamTransformNode::StreamTransformNode(StreamTransformSettings settings)
    : BuiltinNode(kTransform, workflow::declared_inputs(transform_settings(), true),
                  transform_outputs(builtin::Describe::Yes)),
      count_(settings.count),
      value_(std::move(settings.value)),
      field_(std::move(settings.field)),
      expression_(std::move(settings.expression)),
      ascending_(settings.ascending) {}

// Does its work without suspending. The inputs are held by value, so the reference given to
// transform stays valid throughout.
async::Task<workflow::NodeResult> StreamTransformNode::execute(ValueMap inputs, workflow::ExecutionContext) const {
  co_return transform(inputs);
}

workflow::NodeResult StreamTransformNode::transform(const ValueMap& inputs) const {
  // Must precede the lines below, which dereference the items and cast the operation word without
  // checks of their own.
  VERIDED_TRY(now, settings::read_when_run(transform_settings(), inputs));
  const Array& items = inputs.find("items")->as_array();
  const auto op = static_cast<Op>(now->word("operation"));
  auto done = [](Array out) -> workflow::NodeResult { return ValueMap{{"items", Value(std::move(out))}}; };
  switch (op) {
    case Op::MapField: {
      // The field wins when both are configured. Both branches are members, so the reference binds
      // to the node's own string and copies nothing.
      const std::optional<std::string>& name = field_ ? field_ : expression_;
      if (!name) return std::unexpected(missing_config("field", "field name in config"));
      return done(map_field(items, *name));
    }
    case Op::FilterField: {
      // Checked before the value, so when both are missing the error names the field.
      if (!field_) return std::unexpected(missing_config("field", "field name in config"));
      VERIDED_TRY(value, transform_value_from_config(value_));
      // The first star unwraps the Result and the second follows the pointer to the configured
      // value.
      return done(filter_field(items, *field_, **value));
    }
    case Op::Take:
    case Op::Skip: {
      VERIDED_TRY(count, transform_count_from_config(count_));
      return done(op == Op::Take ? take(items, *count) : skip(items, *count));
    }
    // Copies through reverse iterators, since the input list is const and stays as it was.
    case Op::Reverse: return done(Array(items.rbegin(), items.rend()));
    case Op::Unique: return done(unique(items));
    case Op::Sort: break;
  }
  // Reached by Sort, the one case that breaks out of the switch.
  return done(sort_items(items, field_, ascending_));
}

// The factory reads the configuration anew for each node it makes, so nodes share no settings, and
// a configuration that is refused yields the error in place of a node.
void register_stream_transform_node(workflow::NodeRegistry& registry) {
  auto metadata = settings::declared(
      catalogue::metadata(catalogue::row(kTransform, kCategory), {}, transform_outputs(builtin::Describe::No)),
      transform_settings());
  (void)registry.register_factory(std::make_unique<catalogue::Factory>(
      std::move(metadata), [](ValueMap config) -> Result<std::unique_ptr<workflow::Node>, NodeError> {
        VERIDED_TRY(read, read_stream_transform_settings(config));
        return std::make_unique<StreamTransformNode>(std::move(*read));
      }));
}

}  // namespace verided::nodes::streaming
