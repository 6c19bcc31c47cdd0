// `OrchStructuredRequest`: the configuration of one structured model request (the user
// message, the schema the answer must follow, an optional system prompt and model, the retry
// limit), held by value; the schema is kept parsed.
//
// Thread safety: the PyClass definition requires the interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/executor/structured_llm.hpp"

namespace verided::py::orchestration {

struct PyOrchStructuredRequest {
  ::verided::pellix::executor::structured_llm::StructuredRequest request;
};

}  // namespace verided::py::orchestration

VERIDED_PY_CLASS(verided::py::orchestration::PyOrchStructuredRequest);
