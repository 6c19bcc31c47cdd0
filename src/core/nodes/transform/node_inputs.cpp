/*
 * Fetches named inputs in the form a transform needs and turns absent or unsuitable ones into
 * errors. The required lookups separate an absent key from a value of the wrong kind, while the
 * optional lookups report both as an empty result. Pointer results refer into the caller's map, so
 * they must not outlive it or the entry they point at.
 */
#include "core/nodes/transform/node_inputs.hpp"

#include <string>

namespace verided::core::transform {

// The error names the kind of the value received and leaves out its content.
NodeError wrong_kind(std::string_view name, std::string_view expected, const Value& got) {
  return NodeError::invalid_input(std::string(name), std::string(expected), std::string(got.type_name()));
}

// The caller passes the valid names as one ready-made text, so "a, b" is reported as "one of: a,
// b".
NodeError unknown_operation(std::string_view valid_names, std::string_view operation) {
  return NodeError::invalid_input("operation", "one of: " + std::string(valid_names), std::string(operation));
}

// Presence is the only test, so an explicit null succeeds here, whereas the typed lookups below
// treat it as a wrong kind.
InputResult<const Value*> required_value(const ValueMap& inputs, std::string_view name) {
  const Value* v = inputs.find(name);
  if (v == nullptr) return unexpected(NodeError::missing_input(std::string(name)));
  return v;
}

// The wording of the expected kind is the caller's and affects only the error text, not what is
// accepted.
InputResult<const SharedText*> required_string(const ValueMap& inputs, std::string_view name,
                                               std::string_view expected) {
  const Value* v = inputs.find(name);
  if (v == nullptr) return unexpected(NodeError::missing_input(std::string(name)));
  if (const SharedText* s = v->if_string()) return s;
  return unexpected(wrong_kind(name, expected, *v));
}

// Floats are not narrowed: 3.0 is refused just as 3.5 is.
InputResult<std::int64_t> required_integer(const ValueMap& inputs, std::string_view name) {
  const Value* v = inputs.find(name);
  if (v == nullptr) return unexpected(NodeError::missing_input(std::string(name)));
  if (const std::int64_t* i = v->if_integer()) return *i;
  return unexpected(wrong_kind(name, "integer", *v));
}

InputResult<const Array*> required_array(const ValueMap& inputs, std::string_view name) {
  const Value* v = inputs.find(name);
  if (v == nullptr) return unexpected(NodeError::missing_input(std::string(name)));
  if (const Array* a = v->if_array()) return a;
  return unexpected(wrong_kind(name, "array", *v));
}

InputResult<const ValueMap*> required_object(const ValueMap& inputs, std::string_view name) {
  const Value* v = inputs.find(name);
  if (v == nullptr) return unexpected(NodeError::missing_input(std::string(name)));
  if (const ValueMap* m = v->if_object()) return m;
  return unexpected(wrong_kind(name, "object", *v));
}

// Integers are widened, so 3 becomes 3.0. Beyond 2^53 a double cannot hold every integer:
// 9007199254740993 comes back as 9007199254740992.
InputResult<double> required_number(const ValueMap& inputs, std::string_view name) {
  const Value* v = inputs.find(name);
  if (v == nullptr) return unexpected(NodeError::missing_input(std::string(name)));
  if (const std::int64_t* i = v->if_integer()) return static_cast<double>(*i);
  if (const double* f = v->if_float()) return *f;
  return unexpected(wrong_kind(name, "number", *v));
}

// A null result means absent or not a string, and the caller cannot tell which.
const SharedText* optional_string(const ValueMap& inputs, std::string_view name) {
  const Value* v = inputs.find(name);
  return v == nullptr ? nullptr : v->if_string();
}

// A present 0 stays distinct from nullopt, which covers both an absent key and a non-integer
// value.
std::optional<std::int64_t> optional_integer(const ValueMap& inputs, std::string_view name) {
  const Value* v = inputs.find(name);
  if (v == nullptr) return std::nullopt;
  if (const std::int64_t* i = v->if_integer()) return *i;
  return std::nullopt;
}

}  // namespace verided::core::transform
