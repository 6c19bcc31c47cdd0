/*
 * Binds an MCP client library to Python as a class whose methods come in blocking and awaitable
 * pairs. Each operation is a small callable that takes the client by reference, paired with a
 * converter that turns its outcome into a Python object. The blocking methods pass that pair to
 * one exchange, and the awaitable ones pack the same pair into a heap object that runs the same
 * exchange on another thread. Failures travel as error values inside results until the edge, where
 * they become Python exceptions. Python arguments are converted before an exchange starts, and
 * outcomes after it ends.
 */
#include "bindings/python/mcp/client.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/deferred_call.hpp"
#include "bindings/python/frame/shared_runtime.hpp"
#include "bindings/python/mcp/canonical_records.hpp"
#include "bindings/python/mcp/json_bridge.hpp"
#include "bindings/python/mcp/mcp_error_map.hpp"
#include "bindings/python/mcp/transport_handle.hpp"

namespace verided::py::mcp_bindings {

namespace client_ops {
namespace {

using ::verided::mcp::McpClient;
using ::verided::mcp::McpResourceInfo;
using ::verided::mcp::McpToolInfo;
using ::verided::mcp::ServerInfo;
using core::json::Json;

// These texts become the Python docstrings when `define()` passes them on. The 30000 ms default is
// only stated here: no code in this file sets it, so the text has to follow the library if that
// value changes.
constexpr const char kClientDoc[] =
    "An MCP client over any transport.\n"
    "\n"
    "Drive it with ``initialize()``, then ``list_tools()``, ``call_tool()``,\n"
    "``list_resources()`` and ``read_resource()``.\n"
    "\n"
    "Args:\n"
    "    transport: An McpTransport built by ``stdio_transport()``, ``http_transport()`` or\n"
    "        ``sse_transport()``; the client consumes it.\n"
    "    timeout_ms: The per-request time-out in milliseconds; default 30000 (30 seconds).";

constexpr const char kInitializeDoc[] =
    "Performs the MCP initialize handshake and returns the server's McpCanonicalServerInfo.\n"
    "\n"
    "Raises RuntimeError if the transport, the protocol or the handshake fails.";
constexpr const char kInitializeAsyncDoc[] = "Async variant of `initialize()` — returns a Python awaitable.";
constexpr const char kPingDoc[] = "Pings the server for liveness.\n\nRaises RuntimeError if the ping fails.";
constexpr const char kCloseDoc[] =
    "Closes the client.\n"
    "\n"
    "The transport is dropped only when the object is reclaimed, so ``close()`` is idempotent\n"
    "and cheap; it exists for symmetry with context-manager style use.";
constexpr const char kListToolsDoc[] = "Lists all tools exposed by the server, as McpCanonicalToolInfo records.";
constexpr const char kCallToolDoc[] =
    "Calls a tool by name and returns the server's tool result, JSON-decoded.\n"
    "\n"
    "Args:\n"
    "    name: A tool name as ``list_tools()`` returns it.\n"
    "    arguments: A JSON-serialisable dict of the tool's arguments; default an empty object.\n"
    "\n"
    "A tool that ran and reports its own failure answers a result with ``isError: true``\n"
    "(its ``content`` says what went wrong): that result is returned as a value, as the\n"
    "official MCP SDK returns it, not raised, so check ``result.get(\"isError\")``.\n"
    "\n"
    "Raises RuntimeError when the server answers the call with a JSON-RPC error: an unknown\n"
    "tool (ToolNotFound), arguments the server refuses (invalid params), or any other error\n"
    "reply; and when the transport fails.";
constexpr const char kListResourcesDoc[] =
    "Lists all resources exposed by the server, as McpCanonicalResourceInfo records.";
constexpr const char kListResourceTemplatesDoc[] =
    "Lists all resource templates exposed by the server, as dicts in the server's own form.";
constexpr const char kListPromptsDoc[] = "Lists all prompts exposed by the server, as dicts in the server's own form.";
constexpr const char kReadResourceDoc[] =
    "Reads a resource by URI and returns the server's resource payload, JSON-decoded.\n"
    "\n"
    "Args:\n"
    "    uri: A resource URI as ``list_resources()`` returns it.";
constexpr const char kListToolsAsyncDoc[] = "Async variant of `list_tools()` — returns a Python awaitable.";
constexpr const char kCallToolAsyncDoc[] = "Async variant of `call_tool()` — returns a Python awaitable.";
constexpr const char kListResourcesAsyncDoc[] = "Async variant of `list_resources()` — returns a Python awaitable.";
constexpr const char kListResourceTemplatesAsyncDoc[] =
    "Async variant of `list_resource_templates()` — returns a Python awaitable.";
constexpr const char kListPromptsAsyncDoc[] = "Async variant of `list_prompts()` — returns a Python awaitable.";
constexpr const char kReadResourceAsyncDoc[] = "Async variant of `read_resource()` — returns a Python awaitable.";

// --- outcome conversions (interpreter lock held) -------------------------------------

Result<PyRef, ErrorValue> server_info_to_py(ServerInfo info) {
  // A failed conversion yields a null reference with a Python exception pending. `pending_error()`
  // turns that exception into the error value, so the failure leaves by the same route as a
  // transport error.
  PyRef made = PyRef::steal(ToPython<PyMcpServerInfo>::convert(PyMcpServerInfo{std::move(info)}));
  if (!made) return std::unexpected(pending_error());
  return made;
}

// Does not look inside the value, so a tool result carrying `isError: true` is converted and
// returned like a successful one.
Result<PyRef, ErrorValue> result_to_py(Json value) { return json_bridge::to_py(value); }

// Wraps the entries in a single JSON array value so that one bridge call converts the whole list.
// The entries stay in the server's own form, with no record class around them.
Result<PyRef, ErrorValue> entries_to_py(Json::Array entries) { return json_bridge::to_py(Json(std::move(entries))); }

// Moves each library record into its Python value class, keeping the order, then converts the
// whole vector in one step. `Py` has to be an aggregate whose first member is the record, as the
// classes in canonical_records.hpp are.
template <class Py, class Record>
Result<PyRef, ErrorValue> records_to_py(std::vector<Record> records) {
  std::vector<Py> wrapped;
  wrapped.reserve(records.size());
  for (Record& record : records) wrapped.push_back(Py{std::move(record)});
  PyRef list = PyRef::steal(ToPython<std::vector<Py>>::convert(std::move(wrapped)));
  if (!list) return std::unexpected(pending_error());
  return list;
}

// Takes no argument because `exchange` calls the converter bare when the operation has no value.
// `steal` takes over a reference, so None needs a new one here.
Result<PyRef, ErrorValue> void_to_py() { return PyRef::steal(Py_NewRef(Py_None)); }

// --- one exchange --------------------------------------------------------------------

// Runs `op(client)` to completion on the runtime with the interpreter lock released, then
// converts its outcome under the lock. Holds its own references for the whole exchange.
template <class Op, class Convert>
Result<PyRef, ErrorValue> exchange(PyMcpClient refs, const Op& op, const Convert& convert) {
  // `op` is held by reference, and it owns the arguments that the client call reads. It has to
  // live until `block_on` returns, which holds for a temporary in the calling method and for a
  // member of `AwaitedExchange`.
  auto done = block_on(*refs.runtime, op(*refs.client));
  // On failure the converter is not run; the library's error is mapped to a Python one instead.
  if (!done) return std::unexpected(mcp_error_to_py(done.error()));
  // A void outcome has nothing to move out, so the choice must be made at compile time. `ping`
  // takes the first branch and the list calls take the second.
  if constexpr (std::is_void_v<typename decltype(done)::value_type>)
    return convert();
  else
    return convert(std::move(*done));
}

// The native callable of an awaitable: owns the client, the runtime and the converted
// arguments (inside `op`), and runs the same exchange on an executor thread.
template <class Op, class Convert>
struct AwaitedExchange {
  PyMcpClient refs;
  Op op;
  Convert convert;

  // Translates the result into the C API convention: on failure the exception is set on the
  // current thread and an empty reference returned, on success the reference is handed over.
  PyRef run() {
    auto outcome = exchange(refs, op, convert);
    if (!outcome) {
      outcome.error().raise();
      return PyRef();
    }
    return std::move(*outcome);
  }
};

// Reports only a failure to create the awaitable. A failure of the exchange itself arises later in
// `run()`, so Python sees it when the awaitable is awaited, not when the method is called.
template <class Op, class Convert>
Result<PyRef, ErrorValue> awaitable(const PyMcpClient& self, Op op, Convert convert) {
  auto call = std::make_unique<AwaitedExchange<Op, Convert>>(AwaitedExchange<Op, Convert>{self, std::move(op), convert});
  PyRef awaited = to_thread_awaitable(std::move(call));
  if (!awaited) return std::unexpected(pending_error());
  return awaited;
}

// --- operations ----------------------------------------------------------------------

auto initialize_op() {
  // Captures nothing: the client is supplied only when the operation runs. That lets the blocking
  // method and its async twin share one definition and differ only in who runs it.
  return [](McpClient& client) { return client.initialize(); };
}
auto ping_op() {
  return [](McpClient& client) { return client.ping(); };
}
auto list_tools_op() {
  return [](McpClient& client) { return client.list_tools(); };
}
auto list_resources_op() {
  return [](McpClient& client) { return client.list_resources(); };
}
auto list_resource_templates_op() {
  return [](McpClient& client) { return client.list_resource_templates(); };
}
auto list_prompts_op() {
  return [](McpClient& client) { return client.list_prompts(); };
}
// Captures the name and the JSON by value, so the callable can run on another thread after the
// Python call that made it has returned. The client gets references to these captures, not to the
// caller's variables.
auto call_tool_op(std::string name, Json arguments) {
  return [name = std::move(name), arguments = std::move(arguments)](McpClient& client) {
    return client.call_tool(name, arguments);
  };
}
auto read_resource_op(std::string uri) {
  return [uri = std::move(uri)](McpClient& client) { return client.read_resource(uri); };
}

// `arguments` as sent: omitted or None is the empty object; anything else what `json.dumps`
// makes of it, unchecked (a list is sent as a list).
Result<Json, ErrorValue> tool_arguments(const std::optional<PyRef>& arguments) {
  // An omitted argument and an explicit None are told apart by the optional but treated alike:
  // both send `{}` rather than JSON null.
  if (!arguments || arguments->get() == Py_None) return Json(core::json::JsonObject{});
  return json_bridge::from_py(arguments->get(), "argument not JSON-serializable: ");
}

// --- the class -----------------------------------------------------------------------

Result<PyMcpClient, ErrorValue> make_client(const PyMcpTransport& transport, std::optional<CountArg<std::uint64_t>> timeout_ms) {
  auto taken = transport.slot->take();
  if (!taken) return std::unexpected(std::move(taken.error()));
  auto runtime = shared_runtime::mcp_client();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  return PyMcpClient{std::make_shared<McpClient>(std::move(*taken), timeout_ms), std::move(*runtime)};
}

// These wrappers do not check that `initialize()` came before the other calls; each method goes
// straight to the client.
Result<PyRef, ErrorValue> initialize(const PyMcpClient& self) {
  return exchange(self, initialize_op(), &server_info_to_py);
}
Result<PyRef, ErrorValue> initialize_async(const PyMcpClient& self) {
  return awaitable(self, initialize_op(), &server_info_to_py);
}
Result<PyRef, ErrorValue> ping(const PyMcpClient& self) { return exchange(self, ping_op(), &void_to_py); }
// Deliberately has no effect on the object: both shared references stay in place, so later calls
// still reach the client.
void close(const PyMcpClient&) {}

Result<PyRef, ErrorValue> list_tools(const PyMcpClient& self) {
  return exchange(self, list_tools_op(), &records_to_py<PyMcpToolInfo, McpToolInfo>);
}
Result<PyRef, ErrorValue> list_tools_async(const PyMcpClient& self) {
  return awaitable(self, list_tools_op(), &records_to_py<PyMcpToolInfo, McpToolInfo>);
}
Result<PyRef, ErrorValue> list_resources(const PyMcpClient& self) {
  return exchange(self, list_resources_op(), &records_to_py<PyMcpResourceInfo, McpResourceInfo>);
}
Result<PyRef, ErrorValue> list_resources_async(const PyMcpClient& self) {
  return awaitable(self, list_resources_op(), &records_to_py<PyMcpResourceInfo, McpResourceInfo>);
}

// Templates and prompts have no Python value class here, so they use `entries_to_py` where tools
// and resources use `records_to_py`.
Result<PyRef, ErrorValue> list_resource_templates(const PyMcpClient& self) {
  return exchange(self, list_resource_templates_op(), &entries_to_py);
}
Result<PyRef, ErrorValue> list_resource_templates_async(const PyMcpClient& self) {
  return awaitable(self, list_resource_templates_op(), &entries_to_py);
}
Result<PyRef, ErrorValue> list_prompts(const PyMcpClient& self) {
  return exchange(self, list_prompts_op(), &entries_to_py);
}
Result<PyRef, ErrorValue> list_prompts_async(const PyMcpClient& self) {
  return awaitable(self, list_prompts_op(), &entries_to_py);
}

Result<PyRef, ErrorValue> call_tool(const PyMcpClient& self, std::string name, std::optional<PyRef> arguments) {
  // Serialising needs the interpreter lock, so it must finish before `exchange` releases it.
  // Arguments that cannot be serialised return here, before anything is sent.
  auto sent = tool_arguments(arguments);
  if (!sent) return std::unexpected(std::move(sent.error()));
  return exchange(self, call_tool_op(std::move(name), std::move(*sent)), &result_to_py);
}
Result<PyRef, ErrorValue> call_tool_async(const PyMcpClient& self, std::string name, std::optional<PyRef> arguments) {
  // Converted on the calling thread, so a bad argument raises from the call itself and not from
  // the await. Changing the dict afterwards does not alter what is sent.
  auto sent = tool_arguments(arguments);
  if (!sent) return std::unexpected(std::move(sent.error()));
  return awaitable(self, call_tool_op(std::move(name), std::move(*sent)), &result_to_py);
}

Result<PyRef, ErrorValue> read_resource(const PyMcpClient& self, std::string uri) {
  return exchange(self, read_resource_op(std::move(uri)), &result_to_py);
}
Result<PyRef, ErrorValue> read_resource_async(const PyMcpClient& self, std::string uri) {
  return awaitable(self, read_resource_op(std::move(uri)), &result_to_py);
}

// Reads the time-out back from the client, so it also shows a value the caller did not pass: 30000
// prints as `McpClient(timeout_ms=30000)`.
std::string client_repr(const PyMcpClient& self) {
  return fmt::format("McpClient(timeout_ms={})", self.client->timeout_millis());
}

}  // namespace
}  // namespace client_ops

}  // namespace verided::py::mcp_bindings

namespace verided::py {

// The names in braces follow the order of the C++ parameters after `self`, so reordering a
// function's parameters means reordering its names here. A `none` default pairs with a
// `std::optional` parameter. The constructor has no `self`, so its list starts at the first
// parameter.
ClassDef<mcp_bindings::PyMcpClient> PyClass<mcp_bindings::PyMcpClient>::define() {
  using namespace mcp_bindings::client_ops;
  return ClassDef<mcp_bindings::PyMcpClient>("verided._verided.McpClient", kClientDoc)
      .constructor<&make_client>({"transport", arg("timeout_ms", none)})
      .method<&initialize>("initialize", kInitializeDoc)
      .method<&initialize_async>("initialize_async", kInitializeAsyncDoc)
      .method<&ping>("ping", kPingDoc)
      .method<&close>("close", kCloseDoc)
      .method<&list_tools>("list_tools", kListToolsDoc)
      .method<&call_tool>("call_tool", kCallToolDoc, {"name", arg("arguments", none)})
      .method<&list_resources>("list_resources", kListResourcesDoc)
      .method<&read_resource>("read_resource", kReadResourceDoc, {"uri"})
      .method<&list_resource_templates>("list_resource_templates", kListResourceTemplatesDoc)
      .method<&list_prompts>("list_prompts", kListPromptsDoc)
      .method<&list_tools_async>("list_tools_async", kListToolsAsyncDoc)
      .method<&call_tool_async>("call_tool_async", kCallToolAsyncDoc, {"name", arg("arguments", none)})
      .method<&list_resources_async>("list_resources_async", kListResourcesAsyncDoc)
      .method<&read_resource_async>("read_resource_async", kReadResourceAsyncDoc, {"uri"})
      .method<&list_resource_templates_async>("list_resource_templates_async", kListResourceTemplatesAsyncDoc)
      .method<&list_prompts_async>("list_prompts_async", kListPromptsAsyncDoc)
      .repr<&client_repr>();
}

}  // namespace verided::py
