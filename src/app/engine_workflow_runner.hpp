// The runner through which a server serves registered workflows: each request's run goes to
// an execution engine, and its result comes back as the value the HTTP answer carries. What
// a C++ program or the Python module hands to `velder` to serve workflows. A runner is
// immutable and may run any number of workflows at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "async/runtime.hpp"
#include "core/result.hpp"
#include "core/value.hpp"
#include "engine/runtime.hpp"
#include "velder/routing/workflow_registry.hpp"

namespace verided::app {

// A run's duration in whole milliseconds, as results report it; 0 for a clock that went back.
std::int64_t whole_milliseconds(std::chrono::nanoseconds duration);

// A run's result as a value: {"results": {node id: outputs}, "run_id", "metadata":
// {"duration_ms", "nodes_executed", "levels_executed"}}, then "skipped" and "inert_gates"
// when not empty.
core::Value run_result_value(const engine::ExecutionResult& result);

// Runs every workflow on `engine`; a failed run is an Execution error carrying the run's
// message (the server logs it and answers 500).
std::shared_ptr<const velder::WorkflowRunner> engine_workflow_runner(
    std::shared_ptr<engine::Runtime> engine);

// An engine with the default settings and the default node registry over `runtime`, so
// that runs share the server's workers and end with it. The error says why no engine could
// be built.
Result<std::shared_ptr<const velder::WorkflowRunner>, std::string> default_engine_runner(
    std::shared_ptr<async::Runtime> runtime);

}  // namespace verided::app
