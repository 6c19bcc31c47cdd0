/*
 * Looks up a node's inputs by name and turns each into a typed pointer or number, or into an error
 * that names the input. The readers share one path: find the value, settle absence, test the kind,
 * and hand any mismatch to `wrong_kind`. Required readers report absence as an error, while
 * optional ones return an empty success for absence or null. Pointers returned for strings, arrays
 * and objects refer into the caller's map, so they are good only while that map and its entry stay
 * in place. `slice_position` stands apart and only does arithmetic on positions.
 */
#include "nodes/transform/internal/node_inputs.hpp"

#include <algorithm>
#include <string>

namespace verided::nodes::transform {

workflow::NodeError wrong_kind(std::string_view name, std::string_view expected, const core::Value& got) {
  return workflow::NodeError::invalid_input(std::string(name), std::string(expected), std::string(got.type_name()));
}

// Any kind is accepted, and a null that is present counts as given: only a missing key is an
// error.
InputResult<const core::Value*> required_value(const core::ValueMap& inputs, std::string_view name) {
  const core::Value* v = inputs.find(name);
  if (v == nullptr) return unexpected(workflow::NodeError::missing_input(std::string(name)));
  return v;
}

// A null that is present is reported as the wrong kind, not as missing, because only the lookup
// decides absence. The other typed required readers do the same.
InputResult<const core::SharedText*> required_string(const core::ValueMap& inputs, std::string_view name,
                                               std::string_view expected) {
  const core::Value* v = inputs.find(name);
  if (v == nullptr) return unexpected(workflow::NodeError::missing_input(std::string(name)));
  if (const core::SharedText* s = v->if_string()) return s;
  return unexpected(wrong_kind(name, expected, *v));
}

InputResult<std::int64_t> required_integer(const core::ValueMap& inputs, std::string_view name) {
  const core::Value* v = inputs.find(name);
  if (v == nullptr) return unexpected(workflow::NodeError::missing_input(std::string(name)));
  if (const std::int64_t* i = v->if_integer()) return *i;
  return unexpected(wrong_kind(name, "integer", *v));
}

InputResult<const core::Array*> required_array(const core::ValueMap& inputs, std::string_view name) {
  const core::Value* v = inputs.find(name);
  if (v == nullptr) return unexpected(workflow::NodeError::missing_input(std::string(name)));
  if (const core::Array* a = v->if_array()) return a;
  return unexpected(wrong_kind(name, "array", *v));
}

InputResult<const core::ValueMap*> required_object(const core::ValueMap& inputs, std::string_view name) {
  const core::Value* v = inputs.find(name);
  if (v == nullptr) return unexpected(workflow::NodeError::missing_input(std::string(name)));
  if (const core::ValueMap* m = v->if_object()) return m;
  return unexpected(wrong_kind(name, "object", *v));
}

InputResult<double> required_number(const core::ValueMap& inputs, std::string_view name) {
  const core::Value* v = inputs.find(name);
  if (v == nullptr) return unexpected(workflow::NodeError::missing_input(std::string(name)));
  // Beyond 2^53 the conversion can round: 9007199254740993 becomes 9007199254740992.
  if (const std::int64_t* i = v->if_integer()) return static_cast<double>(*i);
  if (const double* f = v->if_float()) return *f;
  return unexpected(wrong_kind(name, "number", *v));
}

// Callers have three outcomes to tell apart: an error, a success holding a null pointer for no
// input, and a pointer to the text, which may itself be empty.
InputResult<const core::SharedText*> optional_string(const core::ValueMap& inputs, std::string_view name) {
  const core::Value* v = inputs.find(name);
  if (v == nullptr || v->is_null()) return static_cast<const core::SharedText*>(nullptr);
  if (const core::SharedText* text = v->if_string()) return text;
  return unexpected(wrong_kind(name, "string", *v));
}

InputResult<std::optional<std::int64_t>> optional_integer(const core::ValueMap& inputs, std::string_view name) {
  const core::Value* v = inputs.find(name);
  // An empty optional keeps "not given" distinct from a given 0.
  if (v == nullptr || v->is_null()) return std::optional<std::int64_t>{};
  if (const std::int64_t* i = v->if_integer()) return std::optional<std::int64_t>(*i);
  return unexpected(wrong_kind(name, "integer", *v));
}

// For length 5, position 3 stays 3, 9 is held to 5, -2 becomes 5 - 2 = 3 and -7 becomes 0.
std::uint64_t slice_position(std::int64_t given, std::uint64_t length) {
  if (given >= 0) return std::min(static_cast<std::uint64_t>(given), length);
  // The magnitude of the most negative position does not fit in its own type: take it unsigned.
  const std::uint64_t back = 0 - static_cast<std::uint64_t>(given);
  // The comparison comes before the subtraction, which would otherwise wrap round to a huge
  // unsigned position. A length of 0 always gives 0.
  return back >= length ? 0 : length - back;
}

}  // namespace verided::nodes::transform
