// The value behind the Python class `ProbeHarness`: a copy of its runner's configuration
// (sharing the runner's client, judgment cache and runtime), the retry budget and the
// optional expected-disposition judge settings. Immutable; a native harness is built for
// every run.
//
// Thread safety: the PyClass definition requires the interpreter lock; runs take a shared
// borrow and may overlap (the cache locks).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "bindings/python/distill/eval_runner.hpp"

namespace verided::py::distill {

struct ExpectationJudgeSettings {
  std::shared_ptr<const ::verided::pellix::llm::LlmClient> client;
  std::string model;
};

struct PyProbeHarness {
  GuardedRuntime runtime;
  std::uint64_t k = 1;
  std::string model;
  std::shared_ptr<const ::verided::pellix::llm::LlmClient> client;
  std::shared_ptr<::verided::distill::eval::JudgmentCache> cache;
  std::uint64_t max_retries = 0;
  std::optional<ExpectationJudgeSettings> judge;
};

}  // namespace verided::py::distill

VERIDED_PY_CLASS(verided::py::distill::PyProbeHarness);
