// What the multi-agent classes share: the `input` / `input_text` argument pair of their
// run-style methods (the second a deprecated alias, warned through Python's `warnings`),
// the eight-key run-result dictionary, and the run of one orchestration agent on a
// runtime with the interpreter lock released.
//
// Thread safety: everything here requires the interpreter lock.
#pragma once

#include <Python.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "async/runtime.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "pellix/agents/orchestration/orchestration_agent.hpp"

namespace verided::py::pellix {

// The input text of `label` ("WorkerAgent.run", ...): `input`; else `input_text` after a
// DeprecationWarning (whose failure is raised); TypeError when both or neither are given.
std::expected<std::string, ErrorValue> resolve_input(std::string_view label, std::optional<std::string> input,
                                                     std::optional<std::string> input_text);

// {"response", "iterations", "tool_calls_made", "total_tokens", "prompt_tokens",
// "completion_tokens", "duration_ms", "session_id", "finish_reason"} in that order, and for a
// fan-out's result "members_asked", "members_answered" and "failed_members"; null with the
// error pending when building fails.
PyRef run_result_to_dict(const ::verided::pellix::agents::AgentResult& result);

// Runs `agent` on `input` on `runtime` with the lock released; the dictionary, or
// RuntimeError "{prefix}: {error}".
std::expected<PyRef, ErrorValue> run_agent_blocking(async::Runtime& runtime,
                                                    std::shared_ptr<const ::verided::pellix::agents::orchestration::OrchestrationAgent> agent,
                                                    std::string input, std::string_view prefix);

}  // namespace verided::py::pellix
