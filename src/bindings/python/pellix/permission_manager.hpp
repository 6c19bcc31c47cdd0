// The value behind the Python class `PermissionManager`: a shared handle on one MCP
// permission table (scopes to the tools each grants). The table's own lock orders changes;
// the object is only ever borrowed shared.
//
// Thread safety: the PyClass definition requires the interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "mcp/permission_manager.hpp"

namespace verided::py::pellix {

struct PyPermissionManager {
  ::verided::mcp::PermissionManager manager;
};

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyPermissionManager);
