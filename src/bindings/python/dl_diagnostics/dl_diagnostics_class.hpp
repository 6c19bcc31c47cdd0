// DLDiagnostics: a Python trainer's handle on the deep-learning diagnostics core. The core
// locks its own journals, so the object needs only shared borrows.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "dl_diagnostics/diagnostics.hpp"

namespace verided::py::dl_diagnostics {

struct PyDLDiagnostics {
  std::shared_ptr<::verided::dl_diagnostics::DlDiagnostics> core;
};

}  // namespace verided::py::dl_diagnostics

VERIDED_PY_CLASS(verided::py::dl_diagnostics::PyDLDiagnostics);
