/*
 * Turns transport payloads and envelopes into text and holds the outbox those envelopes wait in.
 * Two renderings stand side by side: kind_debug gives a readable form and append_kind_fields the
 * wire JSON. Both are picked by std::visit on the payload's variant, so a payload kind needs an
 * overload in either set. envelope_json writes the outer object by hand and nests the payload
 * through append_payload. The outbox is one vector in posting order, guarded by mu_: post adds at
 * the end, pending_for takes out one receiver's share and drain_all takes the whole.
 */
#include "pellix/agents/monitor/message_transport.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "core/json/writer.hpp"
#include "core/text_forms.hpp"

namespace verided::pellix::agents {

namespace tf = core::text_forms;
using core::json::Json;

namespace {

// ---- the debug form

void append_json_debug(std::string& out, const Json& value) {
  // Arrays and objects call back into this function, so stack use grows with nesting depth. The
  // value [1,{"k":null}] comes out as Array([Number(1), Object({"k": Null})]).
  switch (value.kind()) {
    case Json::Kind::Null:
      out += "Null";
      return;
    case Json::Kind::Bool:
      out += value.as_bool() ? "Bool(true)" : "Bool(false)";
      return;
    case Json::Kind::Int:
    case Json::Kind::UInt:
    case Json::Kind::Float:
      // The three numeric kinds share one wrapper, so the debug form does not say which of them
      // was stored; the digits are those of dump().
      out += "Number(";
      out += value.dump();
      out += ')';
      return;
    case Json::Kind::String:
      out += "String(";
      tf::append_string_debug(out, value.as_string());
      out += ')';
      return;
    case Json::Kind::Array: {
      out += "Array([";
      bool first = true;
      for (const Json& item : value.as_array()) {
        if (!first) out += ", ";
        first = false;
        append_json_debug(out, item);
      }
      out += "])";
      return;
    }
    case Json::Kind::Object: {
      out += "Object({";
      bool first = true;
      for (const auto& [key, member] : value.as_object()) {
        if (!first) out += ", ";
        first = false;
        tf::append_string_debug(out, key);
        out += ": ";
        append_json_debug(out, member);
      }
      out += "})";
      return;
    }
  }
}

// The text is quoted before it is wrapped, which keeps a present text "None" distinct from an
// absent one.
std::string optional_text_debug(const std::optional<std::string>& text) {
  return text ? tf::some_debug(tf::string_debug(*text)) : std::string(tf::kNoneDebug);
}

std::string bool_text(bool b) { return b ? "true" : "false"; }

std::string kind_debug(const TransportPayload::Clarification& p) {
  return "Clarification { question: " + tf::string_debug(p.question) + ", blocking: " + bool_text(p.blocking) +
         ", is_response: " + bool_text(p.is_response) + " }";
}

std::string kind_debug(const TransportPayload::Escalation& p) {
  return "Escalation { severity: " + tf::string_debug(p.severity) + ", problem: " + tf::string_debug(p.problem) +
         ", mitigations: " + tf::string_list_debug(p.mitigations) +
         ", suggested_action: " + optional_text_debug(p.suggested_action) + " }";
}

std::string kind_debug(const TransportPayload::Delegation& p) {
  return "Delegation { task: " + tf::string_debug(p.task) + ", context: " + json_debug(p.context) +
         ", priority: " + tf::string_debug(p.priority) + " }";
}

std::string kind_debug(const TransportPayload::Completion& p) {
  return "Completion { result: " + json_debug(p.result) + ", success: " + bool_text(p.success) + " }";
}

std::string kind_debug(const TransportPayload::Status& p) {
  // A present value goes to float_debug without a finiteness check, unlike the JSON form below,
  // which turns NaN and infinity into null.
  const std::string progress =
      p.progress_pct ? tf::some_debug(tf::float_debug(*p.progress_pct)) : std::string(tf::kNoneDebug);
  return "Status { progress_pct: " + progress + ", phase: " + tf::string_debug(p.phase) + " }";
}

// ---- the JSON form

void append_key(std::string& out, std::string_view key) {
  // Writes no comma: the caller places the separator, so the first member of an object must be
  // preceded by none.
  core::json::write_string(out, key);
  out += ':';
}

void append_uuid(std::string& out, const core::Uuid& id) { core::json::write_string(out, id.to_string()); }

void append_kind_fields(std::string& out, const TransportPayload::Clarification& p) {
  append_key(out, "question");
  core::json::write_string(out, p.question);
  out += ",\"blocking\":";
  out += bool_text(p.blocking);
  out += ",\"is_response\":";
  out += bool_text(p.is_response);
}

void append_kind_fields(std::string& out, const TransportPayload::Escalation& p) {
  append_key(out, "severity");
  core::json::write_string(out, p.severity);
  out += ',';
  append_key(out, "problem");
  core::json::write_string(out, p.problem);
  out += ",\"mitigations\":[";
  // The separator goes before the second and later entries, so an empty list leaves "[]".
  for (std::size_t i = 0; i < p.mitigations.size(); ++i) {
    if (i > 0) out += ',';
    core::json::write_string(out, p.mitigations[i]);
  }
  out += "],\"suggested_action\":";
  if (p.suggested_action)
    core::json::write_string(out, *p.suggested_action);
  else
    out += "null";
}

void append_kind_fields(std::string& out, const TransportPayload::Delegation& p) {
  append_key(out, "task");
  core::json::write_string(out, p.task);
  out += ",\"context\":";
  core::json::write(out, p.context);
  out += ',';
  append_key(out, "priority");
  core::json::write_string(out, p.priority);
}

void append_kind_fields(std::string& out, const TransportPayload::Completion& p) {
  append_key(out, "result");
  core::json::write(out, p.result);
  out += ",\"success\":";
  out += bool_text(p.success);
}

void append_kind_fields(std::string& out, const TransportPayload::Status& p) {
  append_key(out, "progress_pct");
  // JSON has no number for NaN or infinity. An absent progress and a non-finite one therefore read
  // the same on the wire.
  if (p.progress_pct && std::isfinite(*p.progress_pct))
    core::json::write_float(out, *p.progress_pct);
  else
    out += "null";
  out += ',';
  append_key(out, "phase");
  core::json::write_string(out, p.phase);
}

std::string_view kind_name(const TransportPayload& payload) {
  // Indexed by the variant's alternative number, so the names must stay in the order of
  // TransportPayload::value: Clarification is 0, Status is 4. Reordering the variant alone would
  // still compile but mislabel payloads, and a sixth kind without a name would read past the
  // array.
  static constexpr std::string_view kNames[] = {"Clarification", "Escalation", "Delegation", "Completion", "Status"};
  return kNames[payload.value.index()];
}

void append_payload(std::string& out, const TransportPayload& payload) {
  out += '{';
  append_key(out, kind_name(payload));
  out += '{';
  // The fields sit inside a wrapper object keyed by the kind, hence two closing braces after the
  // visit. A status without progress and with phase "x" gives
  // {"Status":{"progress_pct":null,"phase":"x"}}.
  std::visit([&](const auto& kind) { append_kind_fields(out, kind); }, payload.value);
  out += "}}";
}

}  // namespace

std::string json_debug(const Json& value) {
  std::string out;
  append_json_debug(out, value);
  return out;
}

std::string payload_debug(const TransportPayload& payload) {
  return std::visit([](const auto& kind) { return kind_debug(kind); }, payload.value);
}

std::string envelope_json(const TransportEnvelope& envelope) {
  // Built as text rather than as a Json object, because such an object sorts its keys and this
  // member order is fixed. The sender goes out as "from" and the receiver as "to".
  std::string out = "{";
  append_key(out, "message_id");
  append_uuid(out, envelope.message_id);
  out += ',';
  append_key(out, "from");
  append_uuid(out, envelope.sender);
  out += ',';
  append_key(out, "to");
  append_uuid(out, envelope.receiver);
  out += ',';
  append_key(out, "correlation_id");
  if (envelope.correlation_id)
    append_uuid(out, *envelope.correlation_id);
  else
    out += "null";
  out += ',';
  append_key(out, "payload");
  append_payload(out, envelope.payload);
  out += ',';
  append_key(out, "sent_at");
  core::json::write_string(out, core::iso8601_z(core::UtcTime::from(envelope.sent_at)));
  out += '}';
  return out;
}

void MessageTransport::post(TransportEnvelope envelope) {
  // The exclusive lock keeps out collectors and len() while the vector may reallocate. Posting
  // order is the order in which callers get this lock.
  std::unique_lock lock(mu_);
  outbox_.push_back(std::move(envelope));
}

std::vector<TransportEnvelope> MessageTransport::pending_for(const core::Uuid& receiver) {
  std::unique_lock lock(mu_);
  // Moves the other receivers' envelopes to the front and this receiver's to the back. With
  // receivers A, B, A, C and a request for A, the vector becomes B, C, A, A and split points at
  // the first A. The stable variant is needed to keep posting order in both groups.
  const auto split = std::stable_partition(outbox_.begin(), outbox_.end(),
                                           [&](const TransportEnvelope& e) { return !(e.receiver == receiver); });
  // The tail must be moved into the result before the erase destroys it. With no match, split
  // equals end(), so the result is empty and the erase removes nothing.
  std::vector<TransportEnvelope> taken(std::make_move_iterator(split), std::make_move_iterator(outbox_.end()));
  outbox_.erase(split, outbox_.end());
  return taken;
}

std::vector<TransportEnvelope> MessageTransport::drain_all() {
  std::unique_lock lock(mu_);
  // Swaps in an empty vector and hands the old one over by move, so the lock is not held for
  // copying envelopes.
  return std::exchange(outbox_, {});
}

std::size_t MessageTransport::len() const {
  // A shared lock suffices for reading. The count can be out of date once the lock is released, so
  // it must not be used to predict what a later collection returns.
  std::shared_lock lock(mu_);
  return outbox_.size();
}

}  // namespace verided::pellix::agents
