// The value behind the Python class `ToolCallResult`: the agent layer's record of one
// executed tool call (call id, tool name, the tool's value, the error flag), held whole.
// Objects are made by the constructor and, from native records, wherever a class hands
// tool results back.
//
// Thread safety: the PyClass definition requires the interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/llm/conversation.hpp"

namespace verided::py::pellix {

struct PyToolCallResult {
  ::verided::pellix::llm::ToolResult result;
};

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyToolCallResult);
