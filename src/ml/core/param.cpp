#include "ml/core/param.hpp"

#include <fmt/format.h>

namespace verided::ml::core {

namespace {

thread_local ParamKeyTrace* active_trace = nullptr;

}  // namespace

ParamKeyTrace::ParamKeyTrace() : outer_(active_trace) { active_trace = this; }
ParamKeyTrace::~ParamKeyTrace() { active_trace = outer_; }

void note_param_key(std::string_view key) {
  if (active_trace != nullptr) active_trace->keys_.emplace(key);
}

namespace {

const ParamValue* find_param(const ParamMap& map, std::string_view key) {
  note_param_key(key);
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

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
  static constexpr std::string_view names[] = {"Bool", "Int", "Float", "Str", "None"};
  return names[value.index()];
}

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

Result<void, MlError> read_param(const ParamMap& map, std::string_view key, std::int64_t& field) {
  return read_exact(map, key, field, "Int");
}

Result<void, MlError> read_param(const ParamMap& map, std::string_view key, bool& field) {
  return read_exact(map, key, field, "Bool");
}

Result<void, MlError> read_param(const ParamMap& map, std::string_view key, std::string& field) {
  return read_exact(map, key, field, "Str");
}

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
                                 std::optional<double>& field) {
  const ParamValue* value = find_param(map, key);
  if (value == nullptr) return {};
  if (std::holds_alternative<ParamNone>(*value)) {
    field.reset();
    return {};
  }
  if (!std::holds_alternative<double>(*value) && !std::holds_alternative<std::int64_t>(*value)) {
    return unexpected(wrong_kind(key, "Float or None", *value));
  }
  double number = 0.0;
  if (auto read = read_param(map, key, number); !read) return read;
  field = number;
  return {};
}

}  // namespace verided::ml::core
