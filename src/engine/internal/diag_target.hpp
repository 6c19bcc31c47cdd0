// The diagnostic target under which the engine's run path (admission, the level pass and
// terminal records) logs, so that all of it can be filtered as one.
#pragma once

#include <string_view>

namespace verided::engine {

inline constexpr std::string_view kRuntimeTarget = "verided_core::runtime";

}  // namespace verided::engine
