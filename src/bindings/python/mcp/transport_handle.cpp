/*
 * Makes MCP client transports for Python and keeps each one in a slot until a client takes it. A
 * factory builds the transport, turns a library error into a Python one and stores the result with
 * its kind and a masked address for display. The slot starts full; take() empties it and nothing
 * here refills it, while describe() reports whichever state it finds, a poisoned lock included.
 * Both work under the slot's lock, so a representation asked for while another thread takes the
 * transport sees it either held or gone, never half moved.
 */
#include "bindings/python/mcp/transport_handle.hpp"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/module_ops.hpp"
#include "bindings/python/frame/shared_runtime.hpp"
#include "bindings/python/mcp/mcp_error_map.hpp"
#include "mcp/command_validator.hpp"
#include "mcp/http_transport.hpp"
#include "mcp/sse_transport.hpp"
#include "mcp/stdio_transport.hpp"
#include "observability/diag.hpp"
#include "redact/url_mask.hpp"

namespace verided::py::mcp_bindings {

// Builds the whole text under the lock, so no reference to the held transport leaves the locked
// section. Only the stored kind and the already masked address are read; the transport itself is
// not called.
std::string TransportSlot::describe() {
  auto shown = held_.with([](std::optional<HeldTransport>& held) -> std::string {
    if (!held) return "McpTransport(kind='consumed')";
    switch (held->kind) {
      case TransportKind::Stdio:
        return "McpTransport(kind='stdio')";
      case TransportKind::Http:
        return fmt::format("McpTransport(kind='http', endpoint='{}')", held->shown_url);
      case TransportKind::Sse:
        return fmt::format("McpTransport(kind='sse', base='{}')", held->shown_url);
    }
    // Reached only if the kind matches no enumerator; the switch has no default, and the lambda
    // must still return a string.
    return "McpTransport(kind='consumed')";
  });
  // An empty result means the lock is poisoned. It becomes a text instead of an error, so the
  // representation works in that state too.
  return shown ? std::move(*shown) : std::string("McpTransport(kind='poisoned')");
}

// Of several callers racing for one handle, exactly one gets the transport: the exchange happens
// under the lock, and the later ones find the slot empty.
Result<std::shared_ptr<::verided::mcp::McpTransport>, ErrorValue> TransportSlot::take() {
  auto taken = held_.with([](std::optional<HeldTransport>& held) {
    std::optional<HeldTransport> out;
    // Swapping with an empty optional is what marks the slot consumed. Moving out of it would
    // leave it engaged around a null transport, and describe() would go on showing the old kind.
    out.swap(held);
    return out;
  });
  // Two layers are tested in turn: the outer one says whether the lock could be used, the inner
  // one whether a transport was still there.
  if (!taken) return std::unexpected(runtime_error("McpTransport lock poisoned; cannot construct client"));
  if (!*taken)
    return std::unexpected(value_error("McpTransport already consumed — each transport may back only one McpClient"));
  return std::move((*taken)->transport);
}

namespace transport_ops {
namespace {

using ::verided::mcp::McpError;

constexpr const char kTransportDoc[] =
    "Opaque handle to an MCP transport.\n"
    "\n"
    "Made by one of the three factories:\n"
    "\n"
    "- ``stdio_transport(command, args=None)``: a local MCP server started as a child\n"
    "  process (the command must be one of the allowed launchers, named bare);\n"
    "- ``http_transport(url, trusted=False)``: a remote server's JSON-RPC endpoint;\n"
    "- ``sse_transport(base_url, trusted=False)``: a remote server over server-sent events.\n"
    "\n"
    "The transport is consumed by ``McpClient(transport)`` and cannot be reused.\n"
    "\n"
    "Example::\n"
    "\n"
    "    transport = verided.mcp_stdio_transport(\"npx\", [\"-y\", \"@modelcontextprotocol/server-everything\"])\n"
    "    client = verided.McpClient(transport)\n"
    "    info = client.initialize()";

constexpr const char kStdioDoc[] =
    "Starts a local MCP server as a child process and returns its transport handle.\n"
    "\n"
    "``command`` must be a bare launcher name from the allowlist (python, python3, uv, uvx,\n"
    "node, npx, deno, bun, docker), resolved through the system PATH; it is checked before\n"
    "anything is started. ``args`` are passed to the child in order.\n"
    "\n"
    "Example::\n"
    "\n"
    "    transport = verided.mcp_stdio_transport(\"python3\", [\"-m\", \"my_server\"])\n"
    "\n"
    "Raises RuntimeError when the command is refused or cannot be started.";

constexpr const char kHttpDoc[] =
    "Returns the transport handle of a remote MCP server's JSON-RPC endpoint (HTTP POST).\n"
    "\n"
    "Loopback, private, link-local and metadata hosts are refused and names resolving to\n"
    "them are refused at connection time. ``trusted=True`` declares an internal endpoint\n"
    "(a service mesh, an administrator-configured registry): loopback and RFC 1918 hosts are\n"
    "admitted and the DNS guard is off, but link-local, CGNAT and cloud-metadata addresses\n"
    "are still refused. Raises RuntimeError for a refused or malformed URL.";

constexpr const char kSseDoc[] =
    "Returns the transport handle of a remote MCP server reached over server-sent events;\n"
    "requests are posted to ``base_url`` followed by \"/message\".\n"
    "\n"
    "The URL rules and ``trusted`` are those of ``http_transport``. Raises RuntimeError for\n"
    "a refused or malformed URL.";

// The log target under which both trusted-endpoint warnings are emitted.
constexpr std::string_view kClientTarget = "_verided::verided_mcp_client";

// Common last step of the factories. The slot is held by shared pointer, so copies of the handle
// see the same state: once one is consumed, all are.
Result<PyMcpTransport, ErrorValue> held_transport(Result<HeldTransport, McpError> made) {
  if (!made) return std::unexpected(mcp_error_to_py(made.error()));
  return PyMcpTransport{std::make_shared<TransportSlot>(std::move(*made))};
}

// Spawns the child at once, not when the client is built, so a refused or failing command raises
// here. Leaving out the arguments and passing an empty list both give an empty argv.
Result<PyMcpTransport, ErrorValue> stdio_transport(std::string command, std::optional<std::vector<std::string>> args) {
  auto runtime = shared_runtime::mcp_client();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  std::vector<std::string> argv = args ? std::move(*args) : std::vector<std::string>{};
  // A result has no empty state, so it starts with a placeholder error; the spawn below overwrites
  // it. It is declared outside the block to outlive the released lock.
  Result<std::shared_ptr<::verided::mcp::StdioTransport>, McpError> spawned = std::unexpected(McpError::not_connected());
  {
    // The child's pipes belong to the runtime that later drives the client built from this handle.
    GilRelease unlocked;
    spawned = ::verided::mcp::StdioTransport::spawn((*runtime)->executor(), std::move(command), std::move(argv),
                                                    ::verided::mcp::CommandValidator{});
  }
  // The block has closed by now, so the error mapping and the new handle are made with the
  // interpreter lock held again.
  if (!spawned) return std::unexpected(mcp_error_to_py(spawned.error()));
  // The address stays empty: describe() does not read it for a stdio transport.
  return held_transport(HeldTransport{TransportKind::Stdio, std::move(*spawned), {}});
}

// The field name is a parameter because the HTTP transport logs its address as "endpoint" and the
// SSE one as "base". The URL is masked before it reaches the log.
void warn_trusted(std::string_view message, std::string_view transport, const char* url_field, std::string_view url) {
  observability::emit(observability::Level::Warn, kClientTarget, message,
                      {{"transport", std::string(transport)},
                       {url_field, redact::url_mask::mask_urls_in_text(url)}});
}

Result<HeldTransport, McpError> make_http(const std::string& url, bool trusted) {
  auto made = trusted ? ::verided::mcp::HttpTransport::trusted(url) : ::verided::mcp::HttpTransport::guarded(url);
  if (!made) return std::unexpected(std::move(made.error()));
  // Warned only after construction succeeded, so a refused URL is not logged as admitted.
  if (trusted)
    warn_trusted("mcp.http_transport.trusted: internal endpoint admitted by caller (DNS guard off, internal "
                 "redirects followed; metadata addresses still refused)",
                 "http", "endpoint", url);
  // Taken from the transport's own endpoint, and before the next line moves the transport away.
  std::string shown = redact::url_mask::mask_urls_in_text((*made)->endpoint());
  return HeldTransport{TransportKind::Http, std::move(*made), std::move(shown)};
}

Result<HeldTransport, McpError> make_sse(const std::string& url, bool trusted) {
  auto made = trusted ? ::verided::mcp::SseTransport::trusted(url) : ::verided::mcp::SseTransport::guarded(url);
  if (!made) return std::unexpected(std::move(made.error()));
  if (trusted)
    warn_trusted("mcp.sse_transport.trusted: internal endpoint admitted by caller (DNS guard off, internal "
                 "redirects followed; metadata addresses still refused)",
                 "sse", "base", url);
  // Requests go to the base with its trailing "/" removed and "/message" added; show that base.
  std::string_view base = (*made)->base_url();
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  // Trimming narrows only the view, so the transport's own base is untouched: one ending in
  // "/mcp//" is shown ending in "/mcp".
  std::string shown = redact::url_mask::mask_urls_in_text(base);
  return HeldTransport{TransportKind::Sse, std::move(*made), std::move(shown)};
}

Result<PyMcpTransport, ErrorValue> http_transport(std::string url, BoolArg trusted) {
  return held_transport(make_http(url, trusted));
}

Result<PyMcpTransport, ErrorValue> sse_transport(std::string base_url, BoolArg trusted) {
  return held_transport(make_sse(base_url, trusted));
}

std::string transport_repr(const PyMcpTransport& self) { return self.slot->describe(); }

}  // namespace
}  // namespace transport_ops

PyMethodDef* stdio_transport_def() {
  using namespace transport_ops;
  return function_def<&stdio_transport>("stdio_transport", kStdioDoc, {"command", arg("args", none)});
}
PyMethodDef* http_transport_def() {
  using namespace transport_ops;
  return function_def<&http_transport>("http_transport", kHttpDoc, {"url", arg("trusted", false)});
}
PyMethodDef* sse_transport_def() {
  using namespace transport_ops;
  return function_def<&sse_transport>("sse_transport", kSseDoc, {"base_url", arg("trusted", false)});
}

}  // namespace verided::py::mcp_bindings

namespace verided::py {

// Registers a representation and no constructor, since handles come from the three factory
// functions.
ClassDef<mcp_bindings::PyMcpTransport> PyClass<mcp_bindings::PyMcpTransport>::define() {
  using namespace mcp_bindings::transport_ops;
  return ClassDef<mcp_bindings::PyMcpTransport>("verided._verided.McpTransport", kTransportDoc)
      .repr<&transport_repr>();
}

}  // namespace verided::py
