// The bridge from an orchestration run to a Python callable that executes plan nodes:
// `execute_node(node_id: str, spec_json: str | None) -> str`, its answer read as the node's
// JSON output (or wrapped as {"result": text}) and its failures as node failure texts.
//
// Thread safety: callable from any thread; each call takes the interpreter lock itself for
// the call and the reading of its answer only, so the run may hold no lock across it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "bindings/python/frame/py_ref.hpp"
#include "core/json/json.hpp"
#include "pellix/agents/monitor/plan_monitor.hpp"

namespace verided::py::orchestration {

// The Python callable one run calls for every node; the run keeps it alive.
struct NodeCallable {
  explicit NodeCallable(PyRef callable) : object(std::move(callable)) {}
  PyRef object;
};

namespace py_callback {

// The node's output, or the failure text.
using CallbackAnswer = std::variant<core::json::Json, std::string>;

// Calls `callable(node_id, spec_json)` under the interpreter lock. A raised exception is
// rendered ("Python callback failed: {type}: {str}") and cleared; a result that is not a
// str fails the node; a str is read as JSON, a text that is not JSON as {"result": text}.
CallbackAnswer expect_string_result(const NodeCallable& callable, const std::string& node_id,
                                    const std::optional<std::string>& spec_json);

}  // namespace py_callback

// The node executor a run hands the plan monitor: the node's designed spec as JSON text
// (none without one), then the callable.
::verided::pellix::agents::NodeExecutor python_node_executor(std::shared_ptr<const NodeCallable> callable);

}  // namespace verided::py::orchestration
