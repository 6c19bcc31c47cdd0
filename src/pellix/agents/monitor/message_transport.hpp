// MessageTransport: the in-memory outbox of protocol messages between the agents of a
// governed orchestration. A message waits there, in an envelope, until its receiver collects
// it. TransportPayload is what an envelope carries: one of five kinds (a clarification, an
// escalation, a delegation, a completion, a status report) with free-text fields.
//
// Thread safety: the outbox is behind one reader-writer lock, and a collection removes its
// envelopes under the write lock, so one envelope is handed out once even when several
// receivers collect at the same time. Payloads and envelopes are plain values.
#pragma once

#include <cstddef>
#include <optional>
#include <shared_mutex>
#include <string>
#include <variant>
#include <vector>

#include "core/json/json.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

namespace verided::pellix::agents {

struct TransportClarification {
  std::string question;
  bool blocking = false;
  bool is_response = false;
  friend bool operator==(const TransportClarification&, const TransportClarification&) = default;
};

struct TransportEscalation {
  std::string severity;  // stored as given
  std::string problem;
  std::vector<std::string> mitigations;
  std::optional<std::string> suggested_action;
  friend bool operator==(const TransportEscalation&, const TransportEscalation&) = default;
};

struct TransportDelegation {
  std::string task;
  core::json::Json context;
  std::string priority;  // stored as given
  friend bool operator==(const TransportDelegation&, const TransportDelegation&) = default;
};

struct TransportCompletion {
  core::json::Json result;
  bool success = false;
  friend bool operator==(const TransportCompletion&, const TransportCompletion&) = default;
};

struct TransportStatus {
  std::optional<double> progress_pct;  // no range check
  std::string phase;
  friend bool operator==(const TransportStatus&, const TransportStatus&) = default;
};

struct TransportPayload {
  using Clarification = TransportClarification;
  using Escalation = TransportEscalation;
  using Delegation = TransportDelegation;
  using Completion = TransportCompletion;
  using Status = TransportStatus;

  std::variant<Clarification, Escalation, Delegation, Completion, Status> value;
  friend bool operator==(const TransportPayload&, const TransportPayload&) = default;
};

// `Clarification { question: "q", blocking: true, is_response: false }`: the kind, then the
// fields in declared order; texts quoted and escaped, optionals as None / Some(..), floats with
// at least one fraction digit, JSON values by json_debug.
std::string payload_debug(const TransportPayload& payload);

// The debug form of a JSON value, naming each value's kind: Null, Bool(true), Number(1),
// String("x"), Array([..]), Object({"k": ..}).
std::string json_debug(const core::json::Json& value);

struct TransportEnvelope {
  core::Uuid message_id;
  core::Uuid sender;
  core::Uuid receiver;
  std::optional<core::Uuid> correlation_id;
  core::UtcNanos sent_at{};
  TransportPayload payload;
};

// {"message_id","from","to","correlation_id" (null when absent),"payload":{"<Kind>":{...}},
// "sent_at"}: ids lower-case hyphenated, the time RFC 3339 with "Z", a non-finite progress as
// null, JSON values with their object keys in byte order.
std::string envelope_json(const TransportEnvelope& envelope);

class MessageTransport {
 public:
  MessageTransport() = default;
  MessageTransport(const MessageTransport&) = delete;
  MessageTransport& operator=(const MessageTransport&) = delete;

  void post(TransportEnvelope envelope);
  // Removes and answers the receiver's envelopes in outbox order; the others stay in order.
  std::vector<TransportEnvelope> pending_for(const core::Uuid& receiver);
  // Removes and answers every envelope.
  std::vector<TransportEnvelope> drain_all();
  std::size_t len() const;

 private:
  mutable std::shared_mutex mu_;
  std::vector<TransportEnvelope> outbox_;
};

}  // namespace verided::pellix::agents
