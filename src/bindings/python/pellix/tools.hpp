// The values behind the Python classes `ToolParam`, `ToolDef` and `ToolRegistry`: the agent
// layer's parameter record, tool definition (its handler calling a Python object) and tool
// registry, held by value. Parameters and definitions never change after they are made;
// a registry only grows, under an exclusive borrow.
//
// Thread safety: the PyClass definitions and conversions require the interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/agent/tools.hpp"

namespace verided::py::pellix {

struct PyToolParam {
  ::verided::pellix::agent::ToolParameter param;
};

struct PyToolDef {
  ::verided::pellix::agent::ToolDef tool;
};

struct PyToolRegistry {
  ::verided::pellix::agent::ToolRegistry registry;
};

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyToolParam);
VERIDED_PY_CLASS(verided::py::pellix::PyToolDef);
VERIDED_PY_CLASS(verided::py::pellix::PyToolRegistry);
