// The values behind the Python classes `RetryConfig`, `OutputSchema`, `ResponseFormat` and
// `ResponseSchema`: each owns one native record and never changes once made.
//
// Thread safety: the PyClass definitions require the interpreter lock.
#pragma once

#include <string>

#include "bindings/python/frame/class_builder.hpp"
#include "core/json/json.hpp"
#include "pellix/llm/chat_records.hpp"
#include "pellix/llm/output_schema.hpp"
#include "pellix/output/structured_output.hpp"

namespace verided::py::pellix {

struct PyRetryConfig {
  ::verided::pellix::output::RetryConfig config;
};

struct PyOutputSchema {
  ::verided::pellix::llm::OutputSchema schema;
};

struct PyResponseFormat {
  ::verided::pellix::llm::ResponseFormat format;
};

struct PyResponseSchema {
  std::string name;
  core::json::Json schema;
};

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyRetryConfig);
VERIDED_PY_CLASS(verided::py::pellix::PyOutputSchema);
VERIDED_PY_CLASS(verided::py::pellix::PyResponseFormat);
VERIDED_PY_CLASS(verided::py::pellix::PyResponseSchema);
