// Python callables as the MCP server's tool, resource and prompt handlers. Each adapter
// takes the interpreter lock for its call (from whichever thread runs it), converts the
// arguments, calls the object and checks its result; every failure is the server error
// of kind invalid input with the adapter's fixed text.
#pragma once

#include "bindings/python/frame/py_ref.hpp"
#include "velder/channels/mcp_registry.hpp"

namespace verided::py::velder::mcp {

// Called with the call's arguments converted from JSON; the result converted back.
verided::velder::channels::ToolFn python_tool_handler(PyRef handler);
// Called with the URI; must return a str.
verided::velder::channels::ResourceFn python_resource_handler(PyRef handler);
// Called with a dict of the prompt arguments; must return a list of dicts with str "role"
// and str "content".
verided::velder::channels::PromptFn python_prompt_handler(PyRef handler);

}  // namespace verided::py::velder::mcp
