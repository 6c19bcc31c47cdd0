/*
 * Binds the message outbox, its envelopes and its payloads to Python. The free functions in
 * transport_ops do the work: they take a wrapper struct or plain arguments, turn text into ids or
 * JSON where needed, call the agents layer and wrap what comes back. Malformed ids and JSON travel
 * back as an ErrorValue in std::expected, before the outbox is asked or a payload is built. The
 * define functions at the end tie these functions to their Python names. No constructor is
 * registered for envelopes or payloads: the outbox methods hand out the former, static factories
 * make the latter.
 */
#include "bindings/python/orchestration/transport.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/orchestration/arg_forms.hpp"
#include "core/json/reader.hpp"

namespace verided::py::orchestration {

namespace agents = ::verided::pellix::agents;
using Payload = agents::TransportPayload;

namespace transport_ops {
namespace {

constexpr const char kTransportDoc[] = "In-memory message outbox for protocol messages.";
constexpr const char kEnvelopeDoc[] = "An L3-compatible message envelope for transport.";
constexpr const char kPayloadDoc[] =
    "Payload variants for transport envelopes.\n"
    "\n"
    "Example::\n"
    "\n"
    "    ask = OrchTransportPayload.clarification(\"Which region?\", True, False)\n"
    "    done = OrchTransportPayload.completion('{\"rows\": 3}', True)";

// ---- OrchMessageTransport

PyOrchMessageTransport make_transport() { return {std::make_shared<agents::MessageTransport>()}; }

// Takes the list by value so that each envelope can be moved, not copied, into its Python wrapper.
// Order is kept, and an empty list gives an empty one.
std::vector<PyOrchTransportEnvelope> wrap_envelopes(std::vector<agents::TransportEnvelope> taken) {
  std::vector<PyOrchTransportEnvelope> out;
  out.reserve(taken.size());
  for (auto& e : taken) out.push_back({std::move(e)});
  return out;
}

std::expected<std::vector<PyOrchTransportEnvelope>, ErrorValue> pending_for(const PyOrchMessageTransport& self,
                                                                           std::string agent_id) {
  // The id arrives as text and is parsed first, so a malformed agent_id returns its error without
  // asking the outbox for anything.
  auto id = uuid_arg(agent_id);
  if (!id) return std::unexpected(std::move(id.error()));
  return wrap_envelopes(self.transport->pending_for(*id));
}

std::vector<PyOrchTransportEnvelope> drain_all(const PyOrchMessageTransport& self) {
  return wrap_envelopes(self.transport->drain_all());
}

std::string transport_repr(const PyOrchMessageTransport&) { return "OrchMessageTransport()"; }

// ---- OrchTransportEnvelope

std::string envelope_message_id(const PyOrchTransportEnvelope& e) { return uuid_text(e.envelope.message_id); }
std::string envelope_sender(const PyOrchTransportEnvelope& e) { return uuid_text(e.envelope.sender); }
std::string envelope_receiver(const PyOrchTransportEnvelope& e) { return uuid_text(e.envelope.receiver); }
// Alone among the ids, this one is returned as an optional, so Python callers must be ready for
// None as well as text.
std::optional<std::string> envelope_correlation(const PyOrchTransportEnvelope& e) {
  return uuid_text(e.envelope.correlation_id);
}
std::string envelope_sent_at(const PyOrchTransportEnvelope& e) { return time_text(e.envelope.sent_at); }
std::string envelope_to_json(const PyOrchTransportEnvelope& e) { return agents::envelope_json(e.envelope); }
std::string envelope_repr(const PyOrchTransportEnvelope& e) {
  return fmt::format("OrchTransportEnvelope(sender={}, receiver={})", uuid_text(e.envelope.sender),
                     uuid_text(e.envelope.receiver));
}

// ---- OrchTransportPayload

std::expected<core::json::Json, ErrorValue> json_field(const std::string& text, std::string_view prefix) {
  // The prefix tells the caller which argument failed: a malformed context in delegation gives a
  // message that starts with "invalid JSON context: " and goes on with the parser's own text.
  auto parsed = core::json::parse(text);
  if (!parsed) return std::unexpected(value_error(std::string(prefix) + parsed.error().to_string()));
  // The parsed value is an lvalue inside the expected, so without the move the JSON tree would be
  // copied.
  return std::move(*parsed);
}

// BoolArg is only the argument form; the payload stores the bare bool. The call in the class
// example, with True and False, gives blocking = true and is_response = false.
PyOrchTransportPayload clarification(std::string question, BoolArg blocking, BoolArg is_response) {
  return {Payload{Payload::Clarification{std::move(question), blocking.value, is_response.value}}};
}

PyOrchTransportPayload escalation(std::string severity, std::string problem, std::vector<std::string> mitigations,
                                  std::optional<std::string> suggested_action) {
  return {Payload{
      Payload::Escalation{std::move(severity), std::move(problem), std::move(mitigations), std::move(suggested_action)}}};
}

std::expected<PyOrchTransportPayload, ErrorValue> delegation(std::string task, std::string context,
                                                             std::string priority) {
  auto value = json_field(context, "invalid JSON context: ");
  if (!value) return std::unexpected(std::move(value.error()));
  return PyOrchTransportPayload{Payload{Payload::Delegation{std::move(task), std::move(*value), std::move(priority)}}};
}

// The result is stored as parsed JSON, not as text: '{"rows": 3}' becomes an object whose rows
// member is 3. The success flag is passed separately and is not looked up in that JSON.
std::expected<PyOrchTransportPayload, ErrorValue> completion(std::string result_json, BoolArg success) {
  auto value = json_field(result_json, "invalid JSON result: ");
  if (!value) return std::unexpected(std::move(value.error()));
  return PyOrchTransportPayload{Payload{Payload::Completion{std::move(*value), success.value}}};
}

// A missing progress_pct stays absent instead of turning into 0, so unknown progress and no
// progress remain distinct.
PyOrchTransportPayload status(std::optional<double> progress_pct, std::string phase) {
  return {Payload{Payload::Status{progress_pct, std::move(phase)}}};
}

std::string payload_repr(const PyOrchTransportPayload& p) {
  return "OrchTransportPayload(" + agents::payload_debug(p.payload) + ")";
}

}  // namespace
}  // namespace transport_ops

}  // namespace verided::py::orchestration

namespace verided::py {

// The name list holds the Python-visible parameters in C++ order, without self; a parameter added
// to pending_for needs its name added here too.
ClassDef<orchestration::PyOrchMessageTransport> PyClass<orchestration::PyOrchMessageTransport>::define() {
  using namespace orchestration;
  using namespace orchestration::transport_ops;
  return ClassDef<PyOrchMessageTransport>("OrchMessageTransport", kTransportDoc)
      .constructor<&make_transport>()
      .text_signature("OrchMessageTransport()")
      .method<&pending_for>("pending_for", "Get pending envelopes for a specific agent.", {"agent_id"})
      .method<&drain_all>("drain_all", "Drain all pending envelopes.")
      .repr<&transport_repr>();
}

ClassDef<orchestration::PyOrchTransportEnvelope> PyClass<orchestration::PyOrchTransportEnvelope>::define() {
  using namespace orchestration;
  using namespace orchestration::transport_ops;
  return ClassDef<PyOrchTransportEnvelope>("OrchTransportEnvelope", kEnvelopeDoc)
      .getter<&envelope_message_id>("message_id")
      .getter<&envelope_sender>("sender")
      .getter<&envelope_receiver>("receiver")
      .getter<&envelope_correlation>("correlation_id")
      .getter<&envelope_sent_at>("sent_at")
      .method<&envelope_to_json>("to_json", "")
      .repr<&envelope_repr>();
}

// The names correspond to the C++ parameters by position. Swapping blocking and is_response in
// just one of the two places would still compile and would exchange the two flags for keyword
// callers.
ClassDef<orchestration::PyOrchTransportPayload> PyClass<orchestration::PyOrchTransportPayload>::define() {
  using namespace orchestration;
  using namespace orchestration::transport_ops;
  return ClassDef<PyOrchTransportPayload>("OrchTransportPayload", kPayloadDoc)
      .static_method<&clarification>("clarification", "A clarification question or answer.",
                                     {"question", "blocking", "is_response"})
      .static_method<&escalation>("escalation", "An escalation to the parent.",
                                  {"severity", "problem", "mitigations", "suggested_action"})
      .static_method<&delegation>("delegation", "A delegated task with its JSON context.",
                                  {"task", "context", "priority"})
      .static_method<&completion>("completion", "A completion with its JSON result.", {"result_json", "success"})
      .static_method<&status>("status", "A progress report.", {"progress_pct", "phase"})
      .repr<&payload_repr>();
}

}  // namespace verided::py
