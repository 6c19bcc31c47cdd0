// The value behind the Python class `LlmDeployment`: a one-shot handle on one deployment
// record, built only by the class's presets and taken out whole by
// `LlmClient.from_deployment`. The record sits in a DeploymentSlot, whose lock makes the
// take atomic against every accessor; once taken, the handle shows "<consumed>".
//
// Thread safety: the PyClass definition and `wrap_deployment` require the interpreter lock.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/llm/deployment.hpp"
#include "pellix/llm/deployment_slot.hpp"

namespace verided::py::pellix {

struct PyLlmDeployment {
  std::shared_ptr<::verided::pellix::llm::DeploymentSlot> slot;
};

// A live handle holding `deployment`.
PyLlmDeployment wrap_deployment(::verided::pellix::llm::LlmDeployment deployment);

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyLlmDeployment);
