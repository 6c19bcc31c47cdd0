/*
 * Reads typed values out of a ParamMap into a caller's fields and builds the optional ones for the
 * way back. In the read_param overloads an absent key is no error and keeps the field's default,
 * while a value of the wrong kind gives an InvalidParameter error. Lookups go through find_param,
 * which also records the key in the thread's innermost ParamKeyTrace. The wording of wrong_kind is
 * a contract, because is_param_kind_error recognises such errors by parsing their text.
 */
#include "ml/core/param.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

namespace verided::ml::core {

namespace {

// The innermost live trace on this thread; null while there is none, and keys are then not
// recorded.
thread_local ParamKeyTrace* active_trace = nullptr;

}  // namespace

namespace {

// Has to hold the same names as param_kind_name, or is_param_kind_error stops recognising the
// errors wrong_kind writes.
constexpr std::string_view kKindNames[] = {"Bool", "Int", "Float", "Str", "None"};

bool is_kind_name(std::string_view text) {
  for (std::string_view name : kKindNames)
    if (text == name) return true;
  return false;
}

// "Float" or "Int or None": what wrong_kind writes after "expected ".
bool is_expected_kinds(std::string_view text) {
  // Splits once, so at most two kinds are understood: "Int or None" passes, but "Int or Float or
  // None" fails because "Float or None" is not a kind name.
  constexpr std::string_view kOr = " or ";
  const std::size_t at = text.find(kOr);
  if (at == std::string_view::npos) return is_kind_name(text);
  return is_kind_name(text.substr(0, at)) && is_kind_name(text.substr(at + kOr.size()));
}

}  // namespace

// "expected Int or None, got Str" is a kind error; "must be a non-negative integer or None" is
// not, as there the kind was right and the value wrong.
bool is_param_kind_error(const MlError& error) {
  const auto* invalid = std::get_if<MlError::InvalidParameter>(&error.detail);
  if (invalid == nullptr) return false;
  constexpr std::string_view kExpected = "expected ", kGot = ", got ";
  std::string_view reason = invalid->reason;
  if (!reason.starts_with(kExpected)) return false;
  reason.remove_prefix(kExpected.size());
  const std::size_t at = reason.rfind(kGot);
  if (at == std::string_view::npos) return false;
  return is_expected_kinds(reason.substr(0, at)) && is_kind_name(reason.substr(at + kGot.size()));
}

// Traces form a stack through outer_, so they must end in reverse order on the thread that made
// them. While an inner trace lives, keys go to it and not to the outer one.
ParamKeyTrace::ParamKeyTrace() : outer_(active_trace) { active_trace = this; }
ParamKeyTrace::~ParamKeyTrace() { active_trace = outer_; }

void note_param_key(std::string_view key) {
  if (active_trace != nullptr) active_trace->keys_.emplace(key);
}

namespace {

// The key is noted before the lookup, so a trace also holds keys the map lacks. The pointer
// returned refers into the map.
const ParamValue* find_param(const ParamMap& map, std::string_view key) {
  note_param_key(key);
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

// `expected` must be one kind name or two joined by " or " for is_param_kind_error to match the
// result.
MlError wrong_kind(std::string_view key, std::string_view expected, const ParamValue& value) {
  return MlError::invalid_parameter(
      std::string(key), fmt::format("expected {}, got {}", expected, param_kind_name(value)));
}

// The common shape of the exact-kind readers: take the alternative T or refuse the value.
template <class T>
Result<void, MlError> read_exact(const ParamMap& map, std::string_view key, T& field,
                                 std::string_view expected) {
  const ParamValue* value = find_param(map, key);
  if (value == nullptr) return {};
  if (const T* v = std::get_if<T>(value)) {
    field = *v;
    return {};
  }
  return unexpected(wrong_kind(key, expected, *value));
}

}  // namespace

std::string_view param_kind_name(const ParamValue& value) {
  // Indexed by the variant's alternative number, so the order must follow the alternatives of
  // ParamValue.
  static constexpr std::string_view names[] = {"Bool", "Int", "Float", "Str", "None"};
  return names[value.index()];
}

// The one plain reader that converts: an Int of 3 is stored as 3.0, and integers beyond 2^53 may
// be rounded. A Bool is still refused.
Result<void, MlError> read_param(const ParamMap& map, std::string_view key, double& field) {
  const ParamValue* value = find_param(map, key);
  if (value == nullptr) return {};
  if (const auto* f = std::get_if<double>(value)) {
    field = *f;
    return {};
  }
  if (const auto* i = std::get_if<std::int64_t>(value)) {
    field = static_cast<double>(*i);
    return {};
  }
  return unexpected(wrong_kind(key, "Float", *value));
}

// Nothing is converted, so even 1.0 is refused with "expected Int, got Float".
Result<void, MlError> read_param(const ParamMap& map, std::string_view key, std::int64_t& field) {
  return read_exact(map, key, field, "Int");
}

Result<void, MlError> read_param(const ParamMap& map, std::string_view key, bool& field) {
  return read_exact(map, key, field, "Bool");
}

Result<void, MlError> read_param(const ParamMap& map, std::string_view key, std::string& field) {
  return read_exact(map, key, field, "Str");
}

// None clears the field, whereas an absent key leaves its default in place.
Result<void, MlError> read_param(const ParamMap& map, std::string_view key,
                                 std::optional<std::int64_t>& field) {
  const ParamValue* value = find_param(map, key);
  if (value == nullptr) return {};
  if (const auto* i = std::get_if<std::int64_t>(value)) {
    field = *i;
    return {};
  }
  if (std::holds_alternative<ParamNone>(*value)) {
    field.reset();
    return {};
  }
  return unexpected(wrong_kind(key, "Int or None", *value));
}

Result<void, MlError> read_param(const ParamMap& map, std::string_view key,
                                 std::optional<std::uint64_t>& field) {
  // Starts from the field's current value, so that an absent key carries the default through the
  // signed read. The cap at INT64_MAX keeps a large default from turning negative and failing the
  // sign test below.
  std::optional<std::int64_t> signed_field;
  if (field) signed_field = static_cast<std::int64_t>(std::min<std::uint64_t>(*field, INT64_MAX));
  if (auto ok = read_param(map, key, signed_field); !ok) return ok;
  // The field hasn't been written yet, so a refused -1 leaves it as it was.
  if (signed_field && *signed_field < 0)
    return unexpected(MlError::invalid_parameter(std::string(key), "must be a non-negative integer or None"));
  field = signed_field ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*signed_field)) : std::nullopt;
  return {};
}

ParamValue optional_param(const std::optional<std::int64_t>& value) {
  return value ? ParamValue(*value) : ParamValue(ParamNone{});
}

// ParamValue holds integers as signed 64-bit, so larger values are capped at INT64_MAX.
ParamValue optional_param(const std::optional<std::uint64_t>& value) {
  if (!value) return ParamNone{};
  return static_cast<std::int64_t>(std::min<std::uint64_t>(*value, INT64_MAX));
}

Result<void, MlError> read_param(const ParamMap& map, std::string_view key,
                                 std::optional<double>& field) {
  const ParamValue* value = find_param(map, key);
  if (value == nullptr) return {};
  if (std::holds_alternative<ParamNone>(*value)) {
    field.reset();
    return {};
  }
  // Checked here so that the error says "Float or None"; the double reader called below would say
  // just "Float".
  if (!std::holds_alternative<double>(*value) && !std::holds_alternative<std::int64_t>(*value)) {
    return unexpected(wrong_kind(key, "Float or None", *value));
  }
  double number = 0.0;
  // Delegating keeps the widening of Int to double in one place.
  if (auto read = read_param(map, key, number); !read) return read;
  field = number;
  return {};
}

}  // namespace verided::ml::core
