/*
 * Turns Python calls on three classes into calls on the native tool executor, path sandbox and
 * output configuration, and turns the outcomes back into Python values or errors. Building an
 * executor joins a registry snapshot, a new runtime and an optional interceptor; both execute
 * methods then go through run_calls, which converts the requests, gets access to the runtime and
 * blocks until the native run has finished. The sandbox and configuration wrappers forward to the
 * native object they hold. Failures travel as ErrorValue inside std::expected, and the define()
 * functions at the end bind the wrappers to Python names, arguments and defaults.
 */
#include "bindings/python/frame/path_arg.hpp"
#include "bindings/python/pellix/tool_execution.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/pellix/llm_client.hpp"
#include "bindings/python/pellix/shared_ops.hpp"
#include "bindings/python/pellix/tool_records.hpp"
#include "bindings/python/workflow/workflow_classes.hpp"
#include "pellix/executor/governed_tool_run.hpp"

namespace verided::py::pellix {

namespace agent = ::verided::pellix::agent;
namespace executor = ::verided::pellix::executor;
namespace llm = ::verided::pellix::llm;

std::shared_ptr<const agent::ToolRegistry> snapshot_registry(const agent::ToolRegistry& source) {
  auto copy = std::make_shared<agent::ToolRegistry>();
  // Each definition is moved out of the list that list_tools() hands back. The new table is
  // mutable only while this loop fills it; the return type makes it const for everyone who shares
  // it afterwards.
  for (agent::ToolDef& tool : source.list_tools()) copy->register_tool(std::move(tool));
  return copy;
}

namespace tool_execution_ops {
namespace {

constexpr const char kExecutorDoc[] =
    "Executes tool calls from LLM responses using a ToolRegistry.\n"
    "\n"
    "Tool errors are captured as results with ``is_error=True``\n"
    "rather than raising, so the LLM can observe and recover.\n"
    "\n"
    "Args:\n"
    "    registry: A ToolRegistry instance containing available tools.\n"
    "\n"
    "Example::\n"
    "\n"
    "    registry = ToolRegistry()\n"
    "    registry.register(echo_tool)\n"
    "    executor = ToolExecutor(registry)\n"
    "    results = executor.execute([ToolCallRequest(\"call-1\", \"echo\", {\"text\": \"hi\"})])";

constexpr const char kExecuteDoc[] =
    "Execute a list of tool calls sequentially.\n"
    "\n"
    "Tool execution errors are captured in the result (``is_error=True``)\n"
    "rather than raised. This allows the LLM to observe errors and adapt.\n"
    "\n"
    "Args:\n"
    "    calls: A list of ToolCallRequest instances.\n"
    "\n"
    "Returns:\n"
    "    list[ToolCallResult]: One result per input request, in the same order.";

constexpr const char kExecuteParallelDoc[] =
    "Execute a list of tool calls in parallel.\n"
    "\n"
    "All calls are spawned concurrently and results are collected in order.\n"
    "\n"
    "Args:\n"
    "    calls: A list of ToolCallRequest instances.\n"
    "\n"
    "Returns:\n"
    "    list[ToolCallResult]: One result per input request, in the same order.";

constexpr const char kSandboxDoc[] =
    "Validates file paths against a project root and deny patterns.\n"
    "\n"
    "Used by file tools (read, write, edit, glob, grep) to prevent path traversal\n"
    "attacks. All paths are canonicalized before checking.\n"
    "\n"
    "Args:\n"
    "    project_root: The root directory to sandbox paths within.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: If the project root does not exist or cannot be resolved.\n"
    "\n"
    "Example::\n"
    "\n"
    "    sandbox = PathSandbox(\"/home/user/project\")\n"
    "    path = sandbox.validate(\"/home/user/project/src/main.py\")";

// The Raises section describes the mapping made in sandbox_error_to_py, so the two have to change
// together.
constexpr const char kValidateDoc[] =
    "Validate a path against the sandbox.\n"
    "\n"
    "Returns the canonical path if it passes all checks.\n"
    "\n"
    "Args:\n"
    "    path: The path to validate.\n"
    "\n"
    "Returns:\n"
    "    str: The canonical path.\n"
    "\n"
    "Raises:\n"
    "    PermissionError: If the path is outside the project root or matches\n"
    "        a deny pattern.\n"
    "    RuntimeError: If the path cannot be resolved.";

// The defaults quoted here are only text. The values that take effect are the arg() defaults in
// define(), so a change there needs one here too.
constexpr const char kOutputConfigDoc[] =
    "Configuration for tool output processing.\n"
    "\n"
    "Controls truncation limits and delimiter wrapping behavior for tool outputs\n"
    "before they enter the LLM conversation context.\n"
    "\n"
    "Args:\n"
    "    max_output_bytes: Maximum output length in bytes per tool (default: 10000).\n"
    "    wrap_delimiters: Whether to wrap outputs in delimiter markers (default: True).\n"
    "\n"
    "Example::\n"
    "\n"
    "    config = ToolOutputConfig(max_output_bytes=5000)\n"
    "    text = config.process(\"file_read\", \"call-1\", raw_output)";

constexpr const char kProcessDoc[] =
    "Process a raw tool output: truncate if needed, wrap in delimiters.\n"
    "\n"
    "Args:\n"
    "    tool_name: Name of the tool that produced this output.\n"
    "    tool_call_id: Unique identifier for this specific tool invocation.\n"
    "    raw_output: The raw output string from the tool execution.\n"
    "\n"
    "Returns:\n"
    "    str: The processed output ready for inclusion in LLM conversation.";

// ---- ToolExecutor.

std::expected<PyToolExecutor, ErrorValue> make_executor(ToolRegistryArg registry, std::optional<GovernanceArg> governance,
                                                        std::optional<std::string> role_address) {
  // The runtime comes first, so if it cannot be made that error is reported and the governance
  // arguments are not looked at.
  auto runtime = workflow::new_object_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // A missing governance argument becomes a null engine, and role_address is passed on either way,
  // so parse_governance_args judges the two together.
  auto interceptor = parse_governance_args(governance ? governance->engine : nullptr, role_address);
  if (!interceptor) return std::unexpected(std::move(interceptor.error()));
  // Reached only when both steps above succeeded, so no half-built executor is returned. The
  // registry snapshot is moved in, leaving the argument empty.
  return PyToolExecutor{std::make_shared<const agent::ToolExecutor>(std::move(registry.registry)),
                        GuardedRuntime::wrap(std::move(*runtime)), std::move(*interceptor)};
}

// Shared body of execute and execute_parallel, which differ only in the mode they pass. Errors
// returned from here concern the arguments or the runtime and come up before any tool has run;
// what happens to a single call is reported in its own result.
std::expected<std::vector<PyToolCallResult>, ErrorValue> run_calls(const PyToolExecutor& self, PyObject* calls,
                                                                   executor::ToolRunMode mode) {
  auto requests = extract_tool_call_requests(calls);
  // The failed extraction has left a Python exception set, and pending_error() carries it on as
  // the ErrorValue.
  if (!requests) return std::unexpected(pending_error());
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // The Python caller waits here until the whole batch is done, in parallel mode too. The
  // interceptor goes along in both modes, so governance does not depend on which method was
  // called. There is no error branch after this, because the run yields a plain list of results.
  auto results = block_on(**runtime, executor::run_governed_tool_calls(self.executor, self.interceptor,
                                                                      std::move(*requests), mode));
  std::vector<PyToolCallResult> out;
  out.reserve(results.size());
  // Wraps the results in the order the run returned them, so positions stay the same. Each is
  // moved, not copied, as the native list is dropped on return.
  for (llm::ToolResult& result : results) out.push_back(PyToolCallResult{std::move(result)});
  return out;
}

std::expected<std::vector<PyToolCallResult>, ErrorValue> execute(const PyToolExecutor& self, PyRef calls) {
  return run_calls(self, calls.get(), executor::ToolRunMode::Sequential);
}
std::expected<std::vector<PyToolCallResult>, ErrorValue> execute_parallel(const PyToolExecutor& self, PyRef calls) {
  return run_calls(self, calls.get(), executor::ToolRunMode::Parallel);
}

std::string executor_repr(const PyToolExecutor& self) {
  // The interceptor handle tests false when none was set, so only a governed executor shows the
  // governed=True part.
  return self.interceptor ? "ToolExecutor(governed=True)" : "ToolExecutor()";
}

// ---- PathSandbox.

ErrorValue sandbox_error_to_py(const llm::PathSandboxError& error) {
  // Only a path that could not be resolved becomes a RuntimeError. Every other kind is reported as
  // a PermissionError, so a kind added to PathSandboxError falls in that group unless it gets a
  // branch of its own.
  if (error.kind == llm::PathSandboxError::Kind::Resolution) return runtime_error(error.to_string());
  return ErrorValue{ErrorType{&PyExc_PermissionError}, error.to_string()};
}

std::expected<PyPathSandbox, ErrorValue> make_sandbox(PathArg project_root) {
  auto sandbox = agent::PathSandbox::create(project_root);
  // Every creation failure becomes a RuntimeError with this prefix. sandbox_error_to_py is not
  // used here, so the constructor does not raise PermissionError for a rejected root.
  if (!sandbox) return std::unexpected(runtime_error("sandbox creation failed: " + sandbox.error().to_string()));
  return PyPathSandbox{std::move(*sandbox)};
}

std::expected<std::string, ErrorValue> validate(const PyPathSandbox& self, PathArg path) {
  auto checked = self.sandbox.validate(path);
  if (!checked) return std::unexpected(sandbox_error_to_py(checked.error()));
  // The string handed back is the one the sandbox produced, not the caller's spelling of the path,
  // so Python code should go on with the return value.
  return std::move(*checked);
}

// Also used by sandbox_repr, so the project_root property and the repr show the same text.
std::string sandbox_root(const PyPathSandbox& self) { return self.sandbox.project_root().string(); }
std::string sandbox_repr(const PyPathSandbox& self) { return "PathSandbox('" + sandbox_root(self) + "')"; }

// ---- ToolOutputConfig.

PyToolOutputConfig make_output_config(CountArg<std::uint64_t> max_output_bytes, bool wrap_delimiters) {
  // The values go in by position, the byte limit first and the wrapping flag second.
  return PyToolOutputConfig{agent::ToolOutputConfig{static_cast<std::size_t>(max_output_bytes), wrap_delimiters}};
}

// The arguments are views that own no text, while the result is a std::string of its own and can
// outlive them.
std::string process(const PyToolOutputConfig& self, std::string_view tool_name, std::string_view tool_call_id,
                    std::string_view raw_output) {
  return self.config.process(tool_name, tool_call_id, raw_output);
}

std::uint64_t output_max_bytes(const PyToolOutputConfig& self) { return self.config.max_output_bytes; }
bool output_wraps(const PyToolOutputConfig& self) { return self.config.wrap_delimiters; }
std::string output_config_repr(const PyToolOutputConfig& self) {
  // fmt writes a bool in lower case, so a limit of 5000 with wrapping on gives
  // "ToolOutputConfig(max_output_bytes=5000, wrap_delimiters=true)".
  return fmt::format("ToolOutputConfig(max_output_bytes={}, wrap_delimiters={})", self.config.max_output_bytes,
                     self.config.wrap_delimiters);
}

}  // namespace
}  // namespace tool_execution_ops

}  // namespace verided::py::pellix

namespace verided::py {

// The argument names are matched to the parameters of the bound function by position, so
// reordering either side changes what a keyword means. With governance and role_address both left
// out, make_executor sees two empty optionals.
ClassDef<pellix::PyToolExecutor> PyClass<pellix::PyToolExecutor>::define() {
  using namespace pellix::tool_execution_ops;
  return ClassDef<pellix::PyToolExecutor>("ToolExecutor", kExecutorDoc)
      .constructor<&make_executor>({"registry", arg("governance", none), arg("role_address", none)})
      .method<&execute>("execute", kExecuteDoc, {"calls"})
      .method<&execute_parallel>("execute_parallel", kExecuteParallelDoc, {"calls"})
      .repr<&executor_repr>()
      .subclassable();
}

ClassDef<pellix::PyPathSandbox> PyClass<pellix::PyPathSandbox>::define() {
  using namespace pellix::tool_execution_ops;
  return ClassDef<pellix::PyPathSandbox>("PathSandbox", kSandboxDoc)
      .constructor<&make_sandbox>({"project_root"})
      .method<&validate>("validate", kValidateDoc, {"path"})
      .getter<&sandbox_root>("project_root", "The canonical project root directory.")
      .repr<&sandbox_repr>()
      .subclassable();
}

ClassDef<pellix::PyToolOutputConfig> PyClass<pellix::PyToolOutputConfig>::define() {
  using namespace pellix::tool_execution_ops;
  // The defaults 10000 and true exist only in this binding; make_output_config has none and
  // expects both values.
  return ClassDef<pellix::PyToolOutputConfig>("ToolOutputConfig", kOutputConfigDoc)
      .constructor<&make_output_config>({arg("max_output_bytes", 10000), arg("wrap_delimiters", true)})
      .method<&process>("process", kProcessDoc, {"tool_name", "tool_call_id", "raw_output"})
      .getter<&output_max_bytes>("max_output_bytes", "Maximum output length in bytes per tool.")
      .getter<&output_wraps>("wrap_delimiters", "Whether to wrap outputs in delimiter markers.")
      .repr<&output_config_repr>()
      .subclassable();
}

}  // namespace verided::py
