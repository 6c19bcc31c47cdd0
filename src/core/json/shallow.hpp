// The top level of a JSON message read without building its deep parts: each member's key,
// its value when it is a scalar, and only its shape when it holds an array or an object,
// whose content is passed over at any depth without the nesting limit (in a loop, never by
// recursion). A message too deep to read whole can still be answered under its own id.
// Pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace verided::core::json {

struct ShallowMember {
  enum class Shape : std::uint8_t { Scalar, Array, Object };
  std::string key;
  Shape shape = Shape::Scalar;
  Json scalar;  // the value, for a scalar member
};

// The members of the top-level object, in text order (a repeated key appears twice); none
// when the text is not one well-formed JSON object.
std::optional<std::vector<ShallowMember>> read_shallow_object(std::string_view text);

// The last member of that name; null when absent.
const ShallowMember* find_shallow(const std::vector<ShallowMember>& members, std::string_view key);

}  // namespace verided::core::json
