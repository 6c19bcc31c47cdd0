/*
 * Binds the in-memory agent message bus to Python as a class with blocking calls. Payloads are
 * converted from and to Python objects with the interpreter lock held, and between those
 * conversions small coroutines run the bus operation on the object's own runtime through
 * `block_on`. Failures come back in two kinds: a Python exception that is already pending,
 * reported as `pending_error`, and a bus error, turned into a runtime error that names the
 * operation. `receive` is the one call with an undo step, because it has already emptied the queue
 * when conversion starts.
 */
#include "bindings/python/pellix/a2a_bus.hpp"

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/pellix/py_json.hpp"
#include "bindings/python/workflow/workflow_classes.hpp"

namespace verided::py::pellix {

namespace a2a = ::verided::pellix::a2a;
using BusError = ::verided::pellix::llm::AgentError;

// The payload is converted before the dict exists, so a payload that fails to convert returns null
// at once with its exception still pending. Callers must test the result before using it and then
// report `pending_error`.
PyRef agent_message_to_py_dict(const a2a::AgentMessage& message) {
  PyRef payload = py_json::value_to_py(message.payload);
  if (!payload) return PyRef();
  DictBuilder dict;
  dict.add("id", message.id)
      .add("from_agent", message.from_agent)
      .add("to_agent", message.to_agent)
      .add("timestamp", message.timestamp)
      .add("payload", std::move(payload));
  // The key is left out, not set to None, when the message has no correlation id, so Python
  // callers have to use `get` or test for the key.
  if (message.correlation_id) dict.add("correlation_id", *message.correlation_id);
  return dict.finish();
}

namespace a2a_bus_ops {
namespace {

constexpr const char kBusDoc[] =
    "In-memory message bus for A2A communication.\n"
    "\n"
    "Each agent ID maps to a queue of pending messages, drained on receive.\n"
    "\n"
    "Warning: unbounded queue growth\n"
    "-------------------------------\n"
    "This bus is a test- and development-scale primitive. Each agent's queue grows without\n"
    "a size cap until it is received: a producer that keeps sending to a recipient that\n"
    "never reads will eventually exhaust memory. Production traffic should use a bounded\n"
    "durable bus (for example Redis streams or NATS JetStream) outside this binding, or\n"
    "consume messages promptly.\n"
    "\n"
    "Example::\n"
    "\n"
    "    bus = InMemoryMessageBus()\n"
    "    bus.send(\"sender-id\", \"receiver-id\", {\"task\": \"compute\"})\n"
    "    messages = bus.receive(\"receiver-id\")\n"
    "    assert len(messages) == 1";

// Puts the operation into the text, so that a failed peek reads "bus peek failed: " followed by
// the error's own words.
ErrorValue bus_failure(std::string_view operation, const BusError& error) {
  return runtime_error("bus " + std::string(operation) + " failed: " + error.to_string());
}

// The bus handle and the message are taken by value because a coroutine's parameters are moved
// into its frame: both stay alive until the send completes, whatever the caller does with its own
// copies. The three coroutines below follow the same pattern.
async::Task<Result<void, BusError>> bus_send(std::shared_ptr<a2a::InMemoryMessageBus> bus, a2a::AgentMessage message) {
  auto sending = bus->send(std::move(message));
  co_return co_await std::move(sending);
}
async::Task<Result<std::vector<a2a::AgentMessage>, BusError>> bus_receive(std::shared_ptr<a2a::InMemoryMessageBus> bus,
                                                                           std::string agent_id) {
  auto receiving = bus->receive(std::move(agent_id));
  co_return co_await std::move(receiving);
}
async::Task<Result<std::size_t, BusError>> bus_peek(std::shared_ptr<a2a::InMemoryMessageBus> bus,
                                                    std::string agent_id) {
  auto peeking = bus->peek(std::move(agent_id));
  co_return co_await std::move(peeking);
}
// Takes ownership of the whole batch and hands it back to the front of the agent's queue, ahead of
// anything sent in the meantime.
async::Task<Result<void, BusError>> bus_restore(std::shared_ptr<a2a::InMemoryMessageBus> bus, std::string agent_id,
                                                std::vector<a2a::AgentMessage> messages) {
  auto restoring = bus->restore_front(std::move(agent_id), std::move(messages));
  co_return co_await std::move(restoring);
}

// Each bus object gets a runtime of its own. It is created first, so a failure there is reported
// before any bus has been allocated.
std::expected<PyInMemoryMessageBus, ErrorValue> make_bus() {
  auto runtime = workflow::new_object_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  return PyInMemoryMessageBus{std::make_shared<a2a::InMemoryMessageBus>(), GuardedRuntime::wrap(std::move(*runtime))};
}

// The steps run from the one that needs Python to the one that needs the bus: convert the payload,
// get the runtime, build the message, then block until it is queued. An early return at any of the
// first steps leaves the queue untouched.
std::expected<void, ErrorValue> send(const PyInMemoryMessageBus& self, std::string from_agent, std::string to_agent,
                                     PyRef payload) {
  // A failed conversion has already set a Python exception, so it is passed on as pending and not
  // replaced by a bus error.
  auto value = py_json::py_to_value(payload.get());
  if (!value) return std::unexpected(pending_error());
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto message = a2a::AgentMessage::create(std::move(from_agent), std::move(to_agent), a2a::MessageKind::TaskRequest,
                                           std::move(*value));
  auto sent = block_on(**runtime, bus_send(self.bus, std::move(message)));
  if (!sent) return std::unexpected(bus_failure("send", sent.error()));
  return {};
}

// Messages that cannot be handed to Python go back to the head of the queue before the
// error is raised, so a failed receive takes nothing off the bus.
std::expected<PyRef, ErrorValue> receive(const PyInMemoryMessageBus& self, std::string agent_id) {
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // `agent_id` is copied here, not moved, because the restore further down needs it again.
  auto received = block_on(**runtime, bus_receive(self.bus, agent_id));
  if (!received) return std::unexpected(bus_failure("receive", received.error()));
  PyRef list = PyRef::steal(PyList_New(0));
  bool converted = static_cast<bool>(list);
  // Messages are converted in queue order and the loop stops at the first failure. An empty queue
  // skips the loop and gives an empty list, not an error.
  for (std::size_t i = 0; converted && i < received->size(); ++i) {
    PyRef dict = agent_message_to_py_dict((*received)[i]);
    // `PyList_Append` takes a reference of its own, so the one held by `dict` is still released at
    // the end of each pass.
    converted = dict && PyList_Append(list.get(), dict.get()) == 0;
  }
  if (converted) return list;
  // The conversion's exception is set aside while the bus runs without the interpreter lock.
  PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
  // Fetching clears the error indicator and makes this function the owner of the three references.
  // `PyErr_Restore` takes them back, so no return may be placed between the two calls.
  PyErr_Fetch(&type, &value, &trace);
  // The full batch goes back, including messages already converted: if the third of five fails,
  // all five return to the queue and the partial list is dropped. This works because the loop only
  // reads `received`.
  auto restored = block_on(**runtime, bus_restore(self.bus, std::move(agent_id), std::move(*received)));
  PyErr_Restore(type, value, trace);
  if (!restored) return std::unexpected(bus_failure("receive", restored.error()));
  return std::unexpected(pending_error());
}

// Reports the queue length without taking anything off it. With other threads using the bus, the
// number may be out of date by the time Python sees it.
std::expected<std::size_t, ErrorValue> peek(const PyInMemoryMessageBus& self, std::string agent_id) {
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto counted = block_on(**runtime, bus_peek(self.bus, std::move(agent_id)));
  if (!counted) return std::unexpected(bus_failure("peek", counted.error()));
  return *counted;
}

std::string bus_repr(const PyInMemoryMessageBus&) { return "InMemoryMessageBus()"; }

}  // namespace
}  // namespace a2a_bus_ops

}  // namespace verided::py::pellix

namespace verided::py {

// The names listed for each method are matched to the function's parameters after `self`, so a
// changed parameter list has to be changed here too.
ClassDef<pellix::PyInMemoryMessageBus> PyClass<pellix::PyInMemoryMessageBus>::define() {
  using namespace pellix::a2a_bus_ops;
  return ClassDef<pellix::PyInMemoryMessageBus>("InMemoryMessageBus", kBusDoc)
      .method<&send>("send",
                     "Send a task request message from one agent to another.\n"
                     "\n"
                     "Args:\n"
                     "    from_agent: Sender agent ID.\n"
                     "    to_agent: Receiver agent ID.\n"
                     "    payload: Message payload as a dict.",
                     {"from_agent", "to_agent", "payload"})
      .method<&receive>("receive",
                        "Receive and drain all pending messages for an agent.\n"
                        "\n"
                        "Returns a list of dicts with keys: id, from_agent, to_agent, payload, timestamp.",
                        {"agent_id"})
      .method<&peek>("peek", "Get the count of pending messages for an agent.", {"agent_id"})
      .constructor<&make_bus>()
      .repr<&bus_repr>();
}

}  // namespace verided::py
