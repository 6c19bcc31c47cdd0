/*
 * Lets Python code put a question to an MCP client and block until it is answered, cancelled or
 * timed out. A request goes out as JSON text through a Python callable wrapped as the library's
 * transport, while the caller waits on a runtime that the object owns. The answer arrives through
 * a separate call that names the request id, which may be made from inside that callable. Each
 * method first fetches the shared state from its thread-bound holder and returns the error if that
 * fails. Library errors become dedicated Python exceptions where one exists and go through the
 * general MCP mapping otherwise.
 */
#include "bindings/python/mcp/elicitation_system.hpp"

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "bindings/python/frame/amount_arg.hpp"
#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/mcp/json_bridge.hpp"
#include "bindings/python/mcp/jsonrpc_classes.hpp"
#include "bindings/python/mcp/mcp_error_map.hpp"
#include "bindings/python/mcp/mcp_exceptions.hpp"
#include "core/text_forms.hpp"

namespace verided::py::mcp_bindings {

namespace elicitation_ops {
namespace {

using ::verided::mcp::McpError;

constexpr const char kSystemDoc[] =
    "Server-to-client MCP elicitation/create system.\n"
    "\n"
    "Its methods are synchronous from Python's point of view; their asynchronous work runs on\n"
    "a runtime the object owns. ``send`` is called with the serialised JSON-RPC request text\n"
    "whenever the system dispatches an ``elicitation/create``; it returns None on success and\n"
    "raises to mark the send as failed. Answer a request from inside ``send`` with\n"
    "``provide_input`` (the request id is ``params.requestId``). Pass None to construct without\n"
    "a transport and bind one later with ``bind_transport``. Usable only on the creating thread.";

// The delivery of one request to the Python callable: its JSON text as the only argument,
// the return value ignored, a raised exception the transport failure.
Result<void, McpError> deliver(PyObject* callable, const std::string& text) {
  // Taken here because `request_input` waits with the interpreter lock released. It must stay
  // declared before the two references below: locals are destroyed in reverse order, so both are
  // dropped while the lock is still held.
  GilAcquire gil;
  // The explicit length means the text need not end in a null byte. If the string cannot be made,
  // the callable is not called and the failure is reported as a transport error below.
  PyRef arg = PyRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  PyRef returned = arg ? PyRef::steal(PyObject_CallFunctionObjArgs(callable, arg.get(), nullptr)) : PyRef();
  // The Python exception survives only as text in a transport error, so the caller of
  // `request_input` sees that error and not the exception type raised by the callable.
  if (!returned) return std::unexpected(McpError::transport("python send callback: " + take_pending_error_text()));
  return {};
}

class PythonSendTransport final : public ::verided::mcp::ElicitationTransport {
 public:
  explicit PythonSendTransport(PyRef callable) : callable_(std::move(callable)) {}
  // The last holder may be a request running without the interpreter lock.
  ~PythonSendTransport() override {
    // Dropping a Python reference without the interpreter lock would corrupt the count.
    // `release()` empties the member, so its own destructor then has nothing to drop and the
    // deferred path takes over. With the lock held, the member's destructor does the work.
    if (!gil_held()) defer_decref(callable_.release());
  }

  // Has no suspension point of its own: the callable runs to its end within the send. An answer
  // given from inside the callable therefore reaches the system before this send has completed.
  async::Task<Result<void, McpError>> send(::verided::mcp::JsonRpcRequest request) override {
    std::string text = request_text(PyJsonRpcRequest{"2.0", std::move(request)});
    co_return deliver(callable_.get(), text);
  }

 private:
  PyRef callable_;
};

// Shared by the constructor and `bind_transport`. None is not callable, so `bind_transport(None)`
// is a ValueError; only the constructor accepts None, by testing for it before it gets here.
Result<std::shared_ptr<::verided::mcp::ElicitationTransport>, ErrorValue> send_transport(PyObject* send) {
  if (!PyCallable_Check(send)) return std::unexpected(value_error("send callback must be callable"));
  return std::make_shared<PythonSendTransport>(PyRef::borrow(send));
}

// For the first three kinds `text()` holds the request id. The rebound error concerns no single
// request and carries a count instead: 3 gives `elicitation transport rebound; 3 pending
// request(s) failed`.
ErrorValue elicitation_error_to_py(const McpError& error) {
  switch (error.kind()) {
    case McpError::Kind::RequestCancelled:
      return custom_error(kElicitationCancelledError,
                          "elicitation cancelled (request_id=" + error.text() + "): " + error.detail());
    case McpError::Kind::SchemaValidation:
      return custom_error(kElicitationSchemaValidationError,
                          "schema validation failed (request_id=" + error.text() + "): " + error.detail());
    case McpError::Kind::ElicitationTimeout:
      return custom_error(kElicitationTimeoutError, "elicitation timed out (request_id=" + error.text() + ")");
    case McpError::Kind::TransportRebound:
      return custom_error(kElicitationTransportReboundError,
                          fmt::format("elicitation transport rebound; {} pending request(s) failed", error.number()));
    default:
      return mcp_error_to_py(error);
  }
}

// A time-out in seconds as a duration: 0 or less is 0; far beyond any real wait, 30 years.
Result<std::chrono::nanoseconds, ErrorValue> timeout_duration(double secs) {
  // Negative values, including minus infinity, become 0 here. NaN compares false, so it passes
  // this line and is refused by the next check.
  if (secs <= 0) secs = 0;
  // The bound is 2 to the power 64. Anything from there up is an error, whereas a smaller but
  // still huge value is accepted and shortened below.
  if (!std::isfinite(secs) || secs >= 18446744073709551616.0)
    return std::unexpected(value_error("timeout_secs must be a finite, non-negative duration value representable as a "
                                       "Duration (got " +
                                       core::text_forms::float_display(secs) + ")"));
  // 30 years of 365 days, in seconds. The cap keeps the cast in range: 946080000 * 1e9 is about
  // 9.5e17, while a signed 64-bit count ends near 9.2e18. So 2.5 gives 2500000000 ns, and 1e12
  // seconds is cut to the cap.
  constexpr double kLongest = 946080000.0;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::min(secs, kLongest) * 1e9));
}

Result<PyElicitationSystem, ErrorValue> make_system(std::optional<PyRef> send) {
  auto built = async::Runtime::create({async::RuntimeFlavour::MultiThread, 2, "verided-rt"});
  if (!built) return std::unexpected(runtime_error("failed to build the elicitation runtime: " + built.error().message));
  GuardedRuntime runtime = GuardedRuntime::wrap(std::move(*built));
  // Stays null when `send` is omitted or None, which gives a system without a transport until
  // `bind_transport` is called.
  std::shared_ptr<::verided::mcp::ElicitationTransport> transport;
  if (send && send->get() != Py_None) {
    auto made = send_transport(send->get());
    if (!made) return std::unexpected(std::move(made.error()));
    transport = std::move(*made);
  }
  // The system and its runtime go into one thread-bound holder, so every method has to pass its
  // `get()` before it can reach either.
  return PyElicitationSystem{ThreadBound<kElicitationTypeName, ElicitationState>(
      ElicitationState{std::make_shared<::verided::mcp::ElicitationSystem>(std::move(transport)), std::move(runtime)})};
}

Result<bool, ErrorValue> is_transport_bound(const PyElicitationSystem& self) {
  auto state = self.state.get();
  if (!state) return std::unexpected(std::move(state.error()));
  return (*state)->system->has_transport();
}

Result<std::uint64_t, ErrorValue> pending_count(const PyElicitationSystem& self) {
  auto state = self.state.get();
  if (!state) return std::unexpected(std::move(state.error()));
  return static_cast<std::uint64_t>((*state)->system->pending_count());
}

Result<void, ErrorValue> bind_transport(const PyElicitationSystem& self, PyRef send) {
  auto state = self.state.get();
  if (!state) return std::unexpected(std::move(state.error()));
  // The callable is checked before the system is touched, so a bad one leaves the current
  // transport in place and pending requests undisturbed.
  auto transport = send_transport(send.get());
  if (!transport) return std::unexpected(std::move(transport.error()));
  (*state)->system->bind_transport(std::move(*transport));
  return {};
}

Result<void, ErrorValue> unbind_transport(const PyElicitationSystem& self) {
  auto state = self.state.get();
  if (!state) return std::unexpected(std::move(state.error()));
  (*state)->system->unbind_transport();
  return {};
}

// Checks and converts every argument before the request starts, so a bad schema or time-out raises
// without anything being sent. The wait then runs without the interpreter lock, which is what
// allows `deliver` to take it for the callable.
Result<PyRef, ErrorValue> request_input(const PyElicitationSystem& self, std::string prompt,
                                        std::optional<PyRef> schema, AmountArg timeout_secs) {
  auto state = self.state.get();
  if (!state) return std::unexpected(std::move(state.error()));
  // Stays empty for an omitted schema and for None, so neither is passed on as a JSON null schema.
  std::optional<core::json::Json> held_schema;
  if (schema && schema->get() != Py_None) {
    auto read = json_bridge::from_py(schema->get(), "not JSON-serializable: ");
    if (!read) return std::unexpected(std::move(read.error()));
    held_schema = std::move(*read);
  }
  auto timeout = timeout_duration(timeout_secs);
  if (!timeout) return std::unexpected(std::move(timeout.error()));
  // A reference of its own keeps the system alive for the whole wait, during which Python code
  // runs in the callable.
  std::shared_ptr<::verided::mcp::ElicitationSystem> system = (*state)->system;
  auto runtime = (*state)->runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto answer = block_on(**runtime, system->request_input(std::move(prompt), std::move(held_schema), *timeout));
  if (!answer) return std::unexpected(elicitation_error_to_py(answer.error()));
  // Runs after `block_on` has returned and the interpreter lock is held again, as building Python
  // objects requires.
  return json_bridge::to_py(*answer);
}

// Uses neither the runtime nor `block_on`, so it can be called from inside `send` while
// `request_input` is still waiting. The content is converted before the id is looked up, so
// content that cannot be serialised raises even for an unknown id. None gets no special treatment
// here, unlike a None schema.
Result<bool, ErrorValue> provide_input(const PyElicitationSystem& self, std::string request_id, PyRef content) {
  auto state = self.state.get();
  if (!state) return std::unexpected(std::move(state.error()));
  auto value = json_bridge::from_py(content.get(), "not JSON-serializable: ");
  if (!value) return std::unexpected(std::move(value.error()));
  return (*state)->system->provide_input(request_id, std::move(*value));
}

// Also works without the runtime, so a callable can cancel the very request it was handed. The
// waiting `request_input` then ends with the cancelled exception.
Result<bool, ErrorValue> cancel_request(const PyElicitationSystem& self, std::string request_id, std::string reason) {
  auto state = self.state.get();
  if (!state) return std::unexpected(std::move(state.error()));
  return (*state)->system->cancel_request(request_id, std::move(reason));
}

}  // namespace
}  // namespace elicitation_ops

}  // namespace verided::py::mcp_bindings

namespace verided::py {

ClassDef<mcp_bindings::PyElicitationSystem> PyClass<mcp_bindings::PyElicitationSystem>::define() {
  using namespace mcp_bindings::elicitation_ops;
  auto def = ClassDef<mcp_bindings::PyElicitationSystem>("verided._verided.ElicitationSystem", kSystemDoc)
      .constructor<&make_system>({arg("send", none)})
      .method<&is_transport_bound>("is_transport_bound", "Whether a send callback is installed.")
      .method<&pending_count>("pending_count", "The number of currently pending requests.")
      .method<&bind_transport>("bind_transport",
                               "Installs or replaces the send callback; pending requests fail with\n"
                               "ElicitationTransportReboundError.",
                               {"send"})
      .method<&unbind_transport>("unbind_transport",
                                 "Removes the send callback; pending requests fail with\n"
                                 "ElicitationTransportReboundError.")
      .method<&request_input>("request_input",
                              "Sends an elicitation/create request and blocks until it is resolved.\n"
                              "\n"
                              "Args:\n"
                              "    prompt: The prompt shown to the user.\n"
                              "    schema: An optional JSON Schema the answer must satisfy.\n"
                              "    timeout_secs: The per-request time-out in seconds, counted from the end of\n"
                              "        the send.\n"
                              "\n"
                              "Returns the client's response as a Python value. Raises the four elicitation\n"
                              "exceptions, or RuntimeError for any other transport failure.",
                              {"prompt", arg("schema", none), arg("timeout_secs", 30.0)})
      .method<&provide_input>("provide_input",
                              "Resolves a pending request with ``content``.\n"
                              "\n"
                              "Returns True when an awaiter was resolved, False when the request was already\n"
                              "resolved or is unknown (the late response is dropped silently).",
                              {"request_id", "content"})
      .method<&cancel_request>("cancel_request",
                               "Cancels a pending request; True when an awaiter was cancelled, else False.",
                               {"request_id", arg("reason", "cancelled")});
  // Writes the signature by hand for the last method registered, so `cancel_request` must remain
  // the final entry in the chain: a method added after it would receive this text instead.
  def.spec().methods.back().text_signature = "cancel_request($self, request_id, reason=\"cancelled\")";
  return def;
}

}  // namespace verided::py
