// The JSON form of the agent layer's unit enumerations: each value is one exact name, and
// a name outside the list is refused with "unknown variant `x`, expected one of `a`, `b`".
// Pure functions; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/reader.hpp"
#include "core/json/record.hpp"

namespace verided::pellix::detail {

// "unknown variant `{found}`, expected ..." with the names in their declared order.
template <std::size_t N>
std::string unknown_variant(std::string_view found, const std::array<std::string_view, N>& names) {
  std::string out = "unknown variant `" + std::string(found) + "`, expected ";
  if constexpr (N == 1) {
    out += "`" + std::string(names[0]) + "`";
  } else if constexpr (N == 2) {
    out += "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  } else {
    out += "one of ";
    for (std::size_t i = 0; i < N; ++i) {
      if (i) out += ", ";
      out += "`" + std::string(names[i]) + "`";
    }
  }
  return out;
}

template <std::size_t N>
std::optional<std::size_t> find_name(std::string_view name,
                                     const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

// Reads a JSON string naming one of `names` into the enumeration whose values are the
// names' positions. `type` names the enumeration in the type error of a non-string.
template <class E, std::size_t N>
bool read_enum(core::json::Reader& r, std::string_view type,
               const std::array<std::string_view, N>& names, E& out) {
  const int c = r.peek();
  if (c < 0) return r.fail_peek(core::json::msg::kEofValue);
  if (c != '"') return r.invalid_type(std::string("enum ") + std::string(type));
  std::string name;
  if (!core::json::read_field(r, name)) return false;
  const auto index = find_name(name, names);
  if (!index) return r.fail_here(unknown_variant(name, names));
  out = static_cast<E>(*index);
  return true;
}

}  // namespace verided::pellix::detail
