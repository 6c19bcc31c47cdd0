// Reading the plans layer's enumerations without fields: the name as a JSON string, or the
// object {"Name":null}, by the record toolkit's unit-variant reader. Header-only.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "core/json/record.hpp"

namespace verided::pellix::l3::detail {

template <std::size_t N>
bool read_unit_enum(core::json::Reader& r, const std::array<std::string_view, N>& names, std::size_t& index) {
  return core::json::detail::read_unit_variant(r, names, index);
}

}  // namespace verided::pellix::l3::detail
