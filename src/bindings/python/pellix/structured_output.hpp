// The value behind the Python class `StructuredOutput`: a schema with the default
// correction template and a retry count, and a runtime of its own on which the corrections
// through an LlmClient run. Nothing changes after construction.
//
// Thread safety: the PyClass definition requires the interpreter lock; calls share the
// record read-only and may overlap.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "pellix/output/structured_output.hpp"

namespace verided::py::pellix {

struct PyStructuredOutput {
  GuardedRuntime runtime;
  std::shared_ptr<const ::verided::pellix::output::StructuredOutput> structured;
};

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyStructuredOutput);
