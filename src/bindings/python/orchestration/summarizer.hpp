// The Python classes of context summarisation: `OrchSummarizerConfig` (the character limits
// of a summarised context and of one value) and `OrchSummarizedContext` (which keys were
// kept, summarised or dropped, and the context that results). Both are values; Python builds
// only the configuration.
//
// Thread safety: the PyClass definitions require the interpreter lock.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "bindings/python/frame/class_builder.hpp"
#include "core/json/json.hpp"

namespace verided::py::orchestration {

struct SummarizerConfig {
  std::uint64_t max_total_chars = 10000;
  std::uint64_t max_value_chars = 2000;
};

struct SummarizedContext {
  std::vector<std::string> preserved_keys;
  std::vector<std::string> summarized_keys;
  std::vector<std::string> dropped_keys;
  std::unordered_map<std::string, core::json::Json> context;
};

struct PyOrchSummarizerConfig {
  SummarizerConfig config;
};

struct PyOrchSummarizedContext {
  SummarizedContext summary;
};

}  // namespace verided::py::orchestration

VERIDED_PY_CLASS(verided::py::orchestration::PyOrchSummarizerConfig);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchSummarizedContext);
