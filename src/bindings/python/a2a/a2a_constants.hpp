// The constant holders of the agent-to-agent area: A2ATaskState (the nine task states as
// their wire strings, with the validity, terminal and interrupted tests) and
// A2AAuthorizationPolicy (the three policy spellings and their parser). Neither class has
// instances.
//
// Requires the interpreter lock.
#pragma once

#include <expected>
#include <string>

#include "a2a/agent_service.hpp"
#include "bindings/python/frame/class_builder.hpp"

namespace verided::py::a2a {

struct PyA2ATaskState {};
struct PyA2AAuthorizationPolicy {};

// Underscores dropped, every other character by its full upper-case mapping, then compared
// with the three spellings; ValueError "'{text}' is not an A2A AuthorizationPolicy; ..." else.
std::expected<verided::a2a::A2AAuthorizationPolicy, ErrorValue> parse_policy(const std::string& text);
std::string_view policy_spelling(verided::a2a::A2AAuthorizationPolicy policy);

}  // namespace verided::py::a2a

VERIDED_PY_CLASS(verided::py::a2a::PyA2ATaskState);
VERIDED_PY_CLASS(verided::py::a2a::PyA2AAuthorizationPolicy);
