// The stored form of a ValueMap as JSON text, for a store that is ours and must give back
// exactly what it was given. A map of plain values (no bytes, every float finite) is written
// as its plain JSON object, which any client of the store reads as it stands. Any other map
// is written tagged, as the one member {"__verided_typed_value__": T} with
//   T(null, bool, integer, string) = itself, T(finite float) = the number (with its ".0"),
//   T(NaN, +inf, -inf) = {"f": "NaN" | "Infinity" | "-Infinity"}, T(bytes) = {"b": base64},
//   T(array) = [T, ...], T(object) = {"o": {key: T, ...}},
// every object tagged, so that no member of the value itself is ever taken for a tag. The
// reader reads both forms; a map whose only key is that member name is written tagged too.
// Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/json/error.hpp"
#include "core/result.hpp"
#include "core/value.hpp"

namespace verided::core::json {

inline constexpr std::string_view kTypedValueMember = "__verided_typed_value__";

std::string write_stored_map(const ValueMap& map);
Result<ValueMap, Error> read_stored_map(std::string_view text);

}  // namespace verided::core::json
