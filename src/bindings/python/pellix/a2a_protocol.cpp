/*
 * Joins an agent registry and a message bus into one Python object that can find agents and
 * exchange messages with them. Discovery and registration go straight to the shared registry,
 * while sending, receiving and delegating run as coroutines on the protocol's own runtime and
 * block the caller until they finish. Text sent through `send_message` or `discover_and_delegate`
 * is wrapped in an object with the single key "content", whereas `delegate` converts the Python
 * task as it is. Messages come back as dicts through the converter shared with the bus class.
 */
#include "bindings/python/pellix/a2a_protocol.hpp"

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/pellix/a2a_bus.hpp"
#include "bindings/python/pellix/a2a_card.hpp"
#include "bindings/python/pellix/py_json.hpp"
#include "bindings/python/workflow/workflow_classes.hpp"

namespace verided::py::pellix {

namespace a2a = ::verided::pellix::a2a;
namespace json = ::verided::core::json;
using ProtocolError = ::verided::pellix::llm::AgentError;

namespace a2a_protocol_ops {
namespace {

// Shown to Python users as the class documentation. The warning about queue growth belongs here as
// well, since a program may use only the protocol object to send.
constexpr const char kProtocolDoc[] =
    "High-level A2A protocol combining agent discovery and messaging.\n"
    "\n"
    "Messages travel over the given in-memory bus, so the protocol inherits its caveat:\n"
    "queues are unbounded and grow until the recipient receives them (see\n"
    "``InMemoryMessageBus``).";

// Owning its arguments in the coroutine frame keeps the bus alive for the whole send, even if
// every Python object that refers to it is dropped meanwhile.
async::Task<Result<void, ProtocolError>> protocol_send(std::shared_ptr<a2a::InMemoryMessageBus> bus,
                                                       a2a::AgentMessage message) {
  auto sending = bus->send(std::move(message));
  co_return co_await std::move(sending);
}
// The result has two layers: the outer one tells whether the bus operation worked, and the
// optional inside it tells whether a message was waiting.
async::Task<Result<std::optional<a2a::AgentMessage>, ProtocolError>> protocol_take_oldest(
    std::shared_ptr<a2a::InMemoryMessageBus> bus, std::string agent_id) {
  auto taking = bus->receive_oldest(std::move(agent_id));
  co_return co_await std::move(taking);
}

// Copies the two shared handles and not the objects behind them, so a card registered or a message
// sent through any of the three Python objects is visible to the others, and the protocol keeps
// both alive by itself. The runtime is not shared: the bus object's own runtime plays no part in
// calls made here.
std::expected<PyA2AProtocol, ErrorValue> make_protocol(const PyAgentRegistry& registry,
                                                       const PyInMemoryMessageBus& bus) {
  auto runtime = workflow::new_object_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  return PyA2AProtocol{registry.registry, bus.bus, GuardedRuntime::wrap(std::move(*runtime))};
}

// Builds the message before asking for the runtime; nothing is queued until `block_on` runs the
// send. The content "hi" travels as {"content": "hi"}, so the receiver reads it from
// `payload["content"]`.
std::expected<void, ErrorValue> send_message(const PyA2AProtocol& self, std::string from_agent, std::string to_agent,
                                             std::string content) {
  json::Json::Object payload;
  payload.insert("content", json::Json(std::move(content)));
  auto message = a2a::AgentMessage::create(std::move(from_agent), std::move(to_agent), a2a::MessageKind::TaskRequest,
                                           json::Json(std::move(payload)));
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto sent = block_on(**runtime, protocol_send(self.bus, std::move(message)));
  if (!sent) return std::unexpected(runtime_error("a2a send_message failed: " + sent.error().to_string()));
  return {};
}

// One atomic pop of the oldest message: the rest of the queue never leaves the bus, so a
// concurrent sender cannot overtake it and emptying a queue stays linear.
std::expected<PyRef, ErrorValue> receive_message(const PyA2AProtocol& self, std::string agent_id) {
  // Unlike `receive` on the bus class, this takes one message at a time, so a caller empties a
  // queue by calling until None comes back.
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto taken = block_on(**runtime, protocol_take_oldest(self.bus, std::move(agent_id)));
  if (!taken) return std::unexpected(runtime_error("a2a receive_message failed: " + taken.error().to_string()));
  // An empty queue is not a failure. The outer result has been checked just above, so this test
  // looks only at the optional inside it.
  if (!*taken) return PyRef::borrow(Py_None);
  PyRef dict = agent_message_to_py_dict(**taken);
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

// The result is a snapshot of copied cards: agents registered or removed later do not change a
// list already returned.
std::vector<PyAgentCard> discover(const PyA2AProtocol& self, std::string capability) {
  return agent_cards_to_py_list(self.registry->discover(capability));
}

// A second name for `discover`, bound on its own so each keeps its own signature.
std::vector<PyAgentCard> discover_agents(const PyA2AProtocol& self, std::string capability) {
  return discover(self, std::move(capability));
}

// The id returned by the registry is dropped here, so Python gets None. A caller needing the
// address can read `id` from the card or register through `AgentRegistry`.
void register_agent(const PyA2AProtocol& self, const PyAgentCard& card) { self.registry->register_agent(card.card); }

// Receives the protocol object by value, so that it lives in the coroutine frame until the
// delegation has finished and does not depend on the caller's stack.
async::Task<Result<a2a::AgentMessage, ProtocolError>> protocol_delegate(a2a::A2AProtocol protocol,
                                                                        std::string capability, json::Json task,
                                                                        std::string from_agent) {
  auto delegating = protocol.delegate(std::move(capability), std::move(task), std::move(from_agent));
  co_return co_await std::move(delegating);
}

// Converts the task first, so an object that cannot be expressed as JSON raises before any agent
// is looked up or any message is queued. The choice of agent is left to the agent layer, and the
// returned dict describes the message that was sent, not a reply to it.
std::expected<PyRef, ErrorValue> delegate(const PyA2AProtocol& self, std::string capability, PyRef task,
                                          std::string from_agent) {
  auto value = py_json::py_to_value(task.get());
  if (!value) return std::unexpected(pending_error());
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // A short-lived object made for this one call. It works on the shared registry and bus, so the
  // message it sends lands in the same queues that `receive_message` reads.
  a2a::A2AProtocol protocol(self.registry, self.bus);
  auto sent = block_on(**runtime, protocol_delegate(std::move(protocol), std::move(capability), std::move(*value),
                                                    std::move(from_agent)));
  if (!sent) return std::unexpected(runtime_error("delegate failed: " + sent.error().to_string()));
  PyRef dict = agent_message_to_py_dict(*sent);
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

// Every matching card gets its own message; the cards are those found before the first send.
std::expected<std::size_t, ErrorValue> discover_and_delegate(const PyA2AProtocol& self, std::string from_agent,
                                                              std::string capability, std::string content) {
  // A sender that holds the capability itself is not filtered out, since the lookup knows only the
  // capability; it then receives its own task too.
  auto cards = self.registry->discover(capability);
  // With no match the function returns 0 before touching the runtime, so finding nobody is a
  // normal result here, while `delegate` raises for it.
  if (cards.empty()) return 0;
  json::Json::Object payload;
  payload.insert("content", json::Json(std::move(content)));
  // Built once and const, because every message in the loop is created from it; moving it into the
  // first message would leave nothing for the next.
  const json::Json payload_value(std::move(payload));
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // The sends run one after another, each waiting for the last. With three matching cards there
  // are three messages and the result is 3. The first failing send ends the loop with its error,
  // and messages queued for earlier cards stay on the bus.
  for (const auto& card : cards) {
    auto message = a2a::AgentMessage::create(from_agent, card.agent_id, a2a::MessageKind::TaskRequest, payload_value);
    auto sent = block_on(**runtime, protocol_send(self.bus, std::move(message)));
    if (!sent)
      return std::unexpected(runtime_error("a2a discover_and_delegate send failed: " + sent.error().to_string()));
  }
  return cards.size();
}

std::string protocol_repr(const PyA2AProtocol&) { return "A2AProtocol(...)"; }

}  // namespace
}  // namespace a2a_protocol_ops

}  // namespace verided::py::pellix

namespace verided::py {

// `discover` and `discover_agents` give the same answer under two names. The constructor needs
// both a registry and a bus; neither has a default, so a protocol never starts with private ones.
ClassDef<pellix::PyA2AProtocol> PyClass<pellix::PyA2AProtocol>::define() {
  using namespace pellix::a2a_protocol_ops;
  return ClassDef<pellix::PyA2AProtocol>("A2AProtocol", kProtocolDoc)
      .method<&discover>("discover", "Discover agents with the given capability.", {"capability"})
      .method<&delegate>("delegate",
                         "Discover an agent and delegate a task to it.\n"
                         "\n"
                         "Returns a dict representing the sent message.\n"
                         "\n"
                         "Raises:\n"
                         "    RuntimeError: If no agent with the capability is found.",
                         {"capability", "task", "from_agent"})
      .method<&register_agent>("register_agent", "Register an agent card with the protocol's registry.", {"card"})
      .method<&send_message>("send_message",
                             "Send a text message from one agent to another.\n"
                             "\n"
                             "``from_agent`` is an agent ID as returned by ``AgentRegistry.register``. The\n"
                             "content is wrapped as ``{\"content\": content}`` in the payload, which is how it\n"
                             "comes back through ``receive_message``.",
                             {"from_agent", "to_agent", "content"})
      .method<&receive_message>("receive_message",
                                "Receive the next pending message for an agent, in first-in, first-out order.\n"
                                "\n"
                                "Returns the message dict, or None when nothing is pending; the messages\n"
                                "behind it stay queued.",
                                {"agent_id"})
      .method<&discover_agents>("discover_agents", "Discover all agents that have a given capability.", {"capability"})
      .method<&discover_and_delegate>("discover_and_delegate",
                                      "Send a text task to every agent with the capability.\n"
                                      "\n"
                                      "Returns the number of agents the task was delegated to; 0 when none matches.",
                                      {"from_agent", "capability", "content"})
      .constructor<&make_protocol>({"registry", "bus"})
      .repr<&protocol_repr>();
}

}  // namespace verided::py
