// What the streaming types share: the catalogue category they are filed under.
#pragma once

#include <string_view>

#include "nodes/catalogue.hpp"

namespace verided::nodes::streaming {

inline constexpr std::string_view kCategory = "streaming";

}  // namespace verided::nodes::streaming
