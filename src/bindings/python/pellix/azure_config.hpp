// The value behind the Python class `AzureOpenAiConfig`: one validated Azure OpenAI
// deployment configuration, whose key never leaves the object.
//
// Thread safety: the PyClass definition requires the interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/llm/deployment/azure.hpp"

namespace verided::py::pellix {

struct PyAzureOpenAiConfig {
  ::verided::pellix::llm::AzureOpenAiConfig config;
};

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyAzureOpenAiConfig);
