// Reading helpers the provider codecs share: typed member lookups that give nothing for a
// missing or mistyped member, the "non-negative integer" test of usage counts, and the
// text a tool result is sent as.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "core/value.hpp"

namespace verided::llm::codec_json {

using core::json::Json;

namespace detail {
inline void push_members(std::vector<Json::Member>&) {}
template <class V, class... Rest>
void push_members(std::vector<Json::Member>& out, std::string_view key, V&& value, Rest&&... rest) {
  out.emplace_back(std::string(key), Json(std::forward<V>(value)));
  push_members(out, std::forward<Rest>(rest)...);
}
}  // namespace detail

// An object from alternating keys and values, the values moved in where they are rvalues
// (a braced member list would copy every value, whole message arrays included). Keys may
// come in any order; they are written sorted.
template <class... Args>
core::json::JsonObject object(Args&&... args) {
  static_assert(sizeof...(Args) % 2 == 0, "keys and values alternate");
  std::vector<Json::Member> members;
  members.reserve(sizeof...(Args) / 2);
  detail::push_members(members, std::forward<Args>(args)...);
  return core::json::JsonObject::from_members(std::move(members));
}

// Any member of `parent`; nothing when `parent` is none or not an object.
inline const Json* member(const Json* parent, std::string_view key) { return parent ? parent->find(key) : nullptr; }
inline const Json::Object* object_member(const Json* parent, std::string_view key) {
  const Json* m = parent ? parent->find(key) : nullptr;
  return m ? m->if_object() : nullptr;
}
inline const Json::Array* array_member(const Json* parent, std::string_view key) {
  const Json* m = parent ? parent->find(key) : nullptr;
  return m ? m->if_array() : nullptr;
}
inline const std::string* string_member(const Json* parent, std::string_view key) {
  const Json* m = parent ? parent->find(key) : nullptr;
  return m ? m->if_string() : nullptr;
}
inline const Json::Array* array_member(const Json::Object* parent, std::string_view key) {
  const Json* m = parent ? parent->find(key) : nullptr;
  return m ? m->if_array() : nullptr;
}
inline const std::string* string_member(const Json::Object* parent, std::string_view key) {
  const Json* m = parent ? parent->find(key) : nullptr;
  return m ? m->if_string() : nullptr;
}

// A count as the reader holds it: an integer of zero or more (a negative or fractional
// number is not one).
inline std::optional<std::uint64_t> count_of(const Json* v) {
  if (!v) return std::nullopt;
  if (const auto* i = v->if_int()) {
    if (*i >= 0) return static_cast<std::uint64_t>(*i);
    return std::nullopt;
  }
  if (const auto* u = v->if_uint()) return *u;
  return std::nullopt;
}
inline std::uint64_t count_or_zero(const Json::Object* parent, std::string_view key) {
  return parent ? count_of(parent->find(key)).value_or(0) : 0;
}

// A numeric member as a 64-bit float (integers converted).
inline std::optional<double> number_of(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  return v.as_number();
}

// What a tool result is sent as: a text value itself, anything else its compact JSON.
inline std::string tool_result_text(const core::Value& content) {
  if (const auto* text = content.if_string()) return text->str();
  return content.to_json_text();
}

}  // namespace verided::llm::codec_json
