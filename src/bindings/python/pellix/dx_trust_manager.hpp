// The value behind the Python class `DxTrustManager`: the agent layer's advisory trust
// manager, held directly. Posture changes and grants borrow the object exclusively; no
// method releases the interpreter lock.
//
// Thread safety: the PyClass definition requires the interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/agents/dx/trust_manager.hpp"

namespace verided::py::pellix {

struct PyDxTrustManager {
  ::verided::pellix::agents::dx::DxTrustManager manager;
};

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyDxTrustManager);
