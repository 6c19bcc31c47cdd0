// Reading the plans layer's enumerations without fields: the name as a JSON string, or the
// object {"Name":null}; another name is refused with the unknown-variant text listing the
// names in declaration order, any other value with "expected value". Header-only.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/json/record.hpp"

namespace verided::pellix::l3::detail {

template <std::size_t N>
bool read_unit_enum(core::json::Reader& r, const std::array<std::string_view, N>& names, std::size_t& index) {
  namespace j = core::json;
  auto find = [&](std::string_view name) {
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] == name) return i;
    }
    return N;
  };
  const int c = r.peek();
  if (c < 0) return r.fail_peek(j::msg::kEofValue);
  if (c == '"') {
    std::string_view name;
    if (!j::detail::read_text(r, name)) return false;
    index = find(name);
    if (index == N) return r.fail_here(j::detail::unknown_variant(name, names));
    return true;
  }
  if (c != '{') return r.fail_peek(j::msg::kExpectedValue);
  if (!r.enter_nested()) return false;
  r.bump();
  bool first = true;
  bool more = false;
  std::string_view key;
  if (!r.map_next_key(first, more, key)) return false;
  if (!more) return r.fail_peek(j::msg::kExpectedValue);
  index = find(key);
  if (index == N) return r.fail_here(j::detail::unknown_variant(key, names));
  if (!r.map_colon()) return false;
  if (r.peek() != 'n') return r.invalid_type("unit");
  r.bump();
  if (!r.parse_ident("ull")) return false;
  const int end = r.peek();
  if (end != '}') return r.fail_peek(end < 0 ? j::msg::kEofObject : j::msg::kExpectedValue);
  r.bump();
  r.leave_nested();
  return true;
}

}  // namespace verided::pellix::l3::detail
