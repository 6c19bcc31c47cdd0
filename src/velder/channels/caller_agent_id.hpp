// The caller agent id that a protocol request asserts about itself in its parameters,
// for channels that have no authenticated caller. Self-asserted: never use it to
// authorise anything. Pure; any thread.
#pragma once

#include <optional>
#include <string>

#include "core/json/json.hpp"

namespace verided::velder {

// params["agent_id"] when it is a string, else params["metadata"]["agent_id"] when that
// is a string, else none. Members of any other JSON type count as absent.
std::optional<std::string> caller_agent_id_from_params(const core::json::Json& params);

}  // namespace verided::velder
