// The value behind the Python class `DelegateEngine`: the older, always-ungoverned entry
// to the think-act-observe-decide loop. It runs an Agent's tools with an explicitly given
// client on the shared TAOD runtime, with no egress interceptor; every construction warns
// that it is deprecated, and asking for a governed engine is refused.
//
// Thread safety: the PyClass definition requires the interpreter lock.
#pragma once

#include <memory>

#include "async/runtime.hpp"
#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "pellix/llm/llm_client.hpp"

namespace verided::py::pellix {

struct PyDelegateEngine {
  PyRef agent;  // an Agent object
  std::shared_ptr<const ::verided::pellix::llm::LlmClient> llm_client;
  std::shared_ptr<::verided::async::Runtime> runtime;
};

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyDelegateEngine);
