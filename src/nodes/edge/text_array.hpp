// The Array-of-Strings value that the edge tables hand out for their stored id and state
// lists. A pure function; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/value.hpp"

namespace verided::nodes::edge {

inline core::Value text_array(const std::vector<std::string>& items) {
  core::Array out;
  out.reserve(items.size());
  for (const auto& item : items) out.emplace_back(std::string_view(item));
  return out;
}

}  // namespace verided::nodes::edge
