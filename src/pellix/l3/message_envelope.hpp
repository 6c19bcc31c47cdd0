// MessageEnvelope: the plans layer's transport record for messages between agent
// instances: routing (sender, recipient, optional correlation id), the send time with an
// optional time to live, and exactly one typed payload (delegation, status, clarification,
// completion, escalation or a system message).
//
// A plain value with one JSON form; readers take objects or arrays and skip unknown keys.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "dravel/constraint_envelope.hpp"
#include "pellix/l3/duration.hpp"
#include "pellix/l3/gradient.hpp"

namespace verided::pellix::l3 {

// The values index kPriorityNames for writing, and reading casts the index back, so enum and table
// must be changed together and in the same order.
enum class Priority : std::uint8_t { Low, Normal, High, Critical };
inline constexpr std::array<std::string_view, 4> kPriorityNames = {"Low", "Normal", "High", "Critical"};
// Tied to kSeverityNames by position in the same way. Blocked here is unrelated to
// GradientZone::Blocked, which has the value 3 while this one is 0.
enum class EscalationSeverity : std::uint8_t { Blocked, Warning, BudgetAlert, Critical };
inline constexpr std::array<std::string_view, 4> kSeverityNames = {"Blocked", "Warning", "BudgetAlert", "Critical"};

using JsonMap = std::unordered_map<std::string, core::json::Json>;

// Hands a task to another instance, with its context and its constraint envelope. It is the first
// alternative of MessagePayload, so it is also what a default-constructed payload holds.
struct DelegationPayload {
  // Serves both as the JSON tag of the alternative and as the text label() returns, so changing it
  // changes the wire form.
  static constexpr std::string_view kVariant = "Delegation";
  // Declared by the alternatives of MessagePayload but not by those nested in SystemPayload. The
  // JSON writers do not consult it.
  static constexpr bool kNewtype = true;
  std::string task_description;
  // Unordered, so the order of its members in the written JSON is unspecified: two equal payloads
  // may serialize to different texts. Compare values, not strings.
  JsonMap context_snapshot;
  dravel::ConstraintEnvelope envelope;
  // Separate from the envelope's ttl: is_expired_at() does not look at it, so a message can be
  // unexpired although its deadline has passed.
  std::optional<core::UtcNanos> deadline;
  // The only stored priority among the payloads; MessageEnvelope::priority() reads it from here.
  Priority priority = Priority::Normal;
  friend bool operator==(const DelegationPayload&, const DelegationPayload&) = default;
  static constexpr auto json_record() {
    using R = DelegationPayload;
    namespace j = core::json;
    // The order of the fields here is the order in the written JSON. A member not listed would be
    // neither written nor read, though operator== would still compare it. An empty optional field
    // is left out rather than written as null.
    return j::record<R>("DelegationPayload", j::required("task_description", &R::task_description),
                        j::required("context_snapshot", &R::context_snapshot), j::required("envelope", &R::envelope),
                        j::optional("deadline", &R::deadline), j::required("priority", &R::priority));
  }
};

// Reports how far a task has come and what it has used so far.
struct StatusPayload {
  static constexpr std::string_view kVariant = "Status";
  static constexpr bool kNewtype = true;
  // Empty means that no progress figure is given, and the field is then omitted; 0 is a real value
  // and is written. A value that is present but not finite is written as null.
  std::optional<double> progress_pct;
  std::string phase;
  ResourceSnapshot resource_usage;
  friend bool operator==(const StatusPayload&, const StatusPayload&) = default;
  static constexpr auto json_record() {
    using R = StatusPayload;
    namespace j = core::json;
    return j::record<R>("StatusPayload", j::optional("progress_pct", &R::progress_pct), j::required("phase", &R::phase),
                        j::required("resource_usage", &R::resource_usage));
  }
};

// Carries both directions of a clarification: a question and its answer share this type, told
// apart by is_response. Nothing in the payload links the two, so pairing them is left to the
// envelope's correlation_id.
struct ClarificationPayload {
  static constexpr std::string_view kVariant = "Clarification";
  static constexpr bool kNewtype = true;
  std::string question;
  // Absent and empty differ in the JSON: without a list the field is omitted, with an empty list
  // it is written as [].
  std::optional<std::vector<std::string>> options;
  bool blocking = false;
  bool is_response = false;
  friend bool operator==(const ClarificationPayload&, const ClarificationPayload&) = default;
  static constexpr auto json_record() {
    using R = ClarificationPayload;
    namespace j = core::json;
    return j::record<R>("ClarificationPayload", j::required("question", &R::question),
                        j::optional("options", &R::options), j::required("blocking", &R::blocking),
                        j::required("is_response", &R::is_response));
  }
};

// Reports the end of a task, for success and failure alike.
struct CompletionPayload {
  static constexpr std::string_view kVariant = "Completion";
  static constexpr bool kNewtype = true;
  core::json::Json result;
  JsonMap context_updates;
  ResourceSnapshot resource_consumed;
  // Starts as false, so success has to be set explicitly. The type does not tie it to
  // error_detail, and a failure may come without a detail.
  bool success = false;
  std::optional<std::string> error_detail;
  friend bool operator==(const CompletionPayload&, const CompletionPayload&) = default;
  static constexpr auto json_record() {
    using R = CompletionPayload;
    namespace j = core::json;
    return j::record<R>("CompletionPayload", j::required("result", &R::result),
                        j::required("context_updates", &R::context_updates),
                        j::required("resource_consumed", &R::resource_consumed), j::required("success", &R::success),
                        j::optional("error_detail", &R::error_detail));
  }
};

// Reports a problem upwards. Both the suggested action and the violated dimension are optional,
// while attempted_mitigations is always written, as [] when nothing was tried.
struct EscalationPayload {
  static constexpr std::string_view kVariant = "Escalation";
  static constexpr bool kNewtype = true;
  EscalationSeverity severity = EscalationSeverity::Warning;
  std::string problem_description;
  std::vector<std::string> attempted_mitigations;
  std::optional<std::string> suggested_action;
  std::optional<std::string> violating_dimension;
  friend bool operator==(const EscalationPayload&, const EscalationPayload&) = default;
  static constexpr auto json_record() {
    using R = EscalationPayload;
    namespace j = core::json;
    return j::record<R>("EscalationPayload", j::required("severity", &R::severity),
                        j::required("problem_description", &R::problem_description),
                        j::required("attempted_mitigations", &R::attempted_mitigations),
                        j::optional("suggested_action", &R::suggested_action),
                        j::optional("violating_dimension", &R::violating_dimension));
  }
};

// A second variant nested inside MessagePayload, which gives system messages two tags in the JSON.
// It has no json_record() of its own and is written and read through its inner variant instead.
struct SystemPayload {
  struct TerminationNotice {
    static constexpr std::string_view kVariant = "TerminationNotice";
    std::string reason;
    friend bool operator==(const TerminationNotice&, const TerminationNotice&) = default;
    static constexpr auto json_record() {
      // The record name carries the full path of the variant, unlike the plain type names of the
      // other payloads; the tag written to JSON is kVariant, not this name.
      return core::json::record<TerminationNotice>("variant SystemPayload::TerminationNotice",
                                                   core::json::required("reason", &TerminationNotice::reason));
    }
  };
  struct EnvelopeViolation {
    static constexpr std::string_view kVariant = "EnvelopeViolation";
    std::string dimension;
    std::string detail;
    friend bool operator==(const EnvelopeViolation&, const EnvelopeViolation&) = default;
    static constexpr auto json_record() {
      return core::json::record<EnvelopeViolation>("variant SystemPayload::EnvelopeViolation",
                                                   core::json::required("dimension", &EnvelopeViolation::dimension),
                                                   core::json::required("detail", &EnvelopeViolation::detail));
    }
  };
  // Has no json_record(), and that is what makes write_variant emit the bare string
  // "HeartbeatRequest" instead of an object. Giving it a field and a record would change its wire
  // form.
  struct HeartbeatRequest {
    static constexpr std::string_view kVariant = "HeartbeatRequest";
    friend bool operator==(const HeartbeatRequest&, const HeartbeatRequest&) = default;
  };
  // Names the responding instance in the body, in addition to the envelope's from.
  struct HeartbeatResponse {
    static constexpr std::string_view kVariant = "HeartbeatResponse";
    core::Uuid instance_id;
    friend bool operator==(const HeartbeatResponse&, const HeartbeatResponse&) = default;
    static constexpr auto json_record() {
      return core::json::record<HeartbeatResponse>("variant SystemPayload::HeartbeatResponse",
                                                   core::json::required("instance_id", &HeartbeatResponse::instance_id));
    }
  };
  struct ChannelClosing {
    static constexpr std::string_view kVariant = "ChannelClosing";
    std::string reason;
    friend bool operator==(const ChannelClosing&, const ChannelClosing&) = default;
    static constexpr auto json_record() {
      return core::json::record<ChannelClosing>("variant SystemPayload::ChannelClosing",
                                                core::json::required("reason", &ChannelClosing::reason));
    }
  };
  // The outer tag, used when MessagePayload is written; the alternatives above supply the inner
  // one.
  static constexpr std::string_view kVariant = "System";
  static constexpr bool kNewtype = true;
  using Variant = std::variant<TerminationNotice, EnvelopeViolation, HeartbeatRequest, HeartbeatResponse, ChannelClosing>;
  // A default-constructed value holds TerminationNotice with an empty reason, since that
  // alternative comes first. Set the intended alternative explicitly.
  Variant value;
  friend bool operator==(const SystemPayload&, const SystemPayload&) = default;
};

// Holds exactly one alternative. A new one needs kVariant and a json_record(), because write_json
// sends everything except SystemPayload through write_fields and label() reads kVariant.
struct MessagePayload {
  using Variant = std::variant<DelegationPayload, StatusPayload, ClarificationPayload, CompletionPayload,
                               EscalationPayload, SystemPayload>;
  Variant value;
  // "Delegation", "Status", "Clarification", "Completion", "Escalation" or "System".
  std::string_view label() const;
  friend bool operator==(const MessagePayload&, const MessagePayload&) = default;
};

// Default construction does not give a sendable message: sent_at is the clock's epoch and the
// payload an empty delegation. create() fills in the id, the routing, the payload and the send
// time.
struct MessageEnvelope {
  core::Uuid message_id;
  core::Uuid from;
  core::Uuid to;
  // Left out of the JSON when empty. create() never sets it; with_correlation_id() does.
  std::optional<core::Uuid> correlation_id;
  MessagePayload payload;
  core::UtcNanos sent_at{};
  std::optional<Duration> ttl;  // absent: never expires

  // A fresh random id, sent now, no correlation id and no time to live.
  static MessageEnvelope create(core::Uuid from, core::Uuid to, MessagePayload payload);

  // Returns a reference to this same envelope so that calls can be chained. Chained on the
  // temporary from create(), the result must be copied, as the reference ends with the full
  // expression.
  MessageEnvelope& with_correlation_id(core::Uuid id) {
    correlation_id = id;
    return *this;
  }
  // Seconds rounded to the nearest nanosecond; negative, NaN and too large values are
  // refused with the duration refusal text.
  Result<void, std::string> with_ttl_secs(double secs);

  // The view refers to a static constant, so it stays valid after the envelope is gone.
  std::string_view payload_type() const { return payload.label(); }
  // A delegation's priority; Normal for every other payload.
  Priority priority() const;
  // True once the current time is strictly past sent_at + ttl.
  bool is_expired() const;
  // Takes the time as a parameter, so several envelopes can be judged against one instant and the
  // outcome does not depend on the clock.
  bool is_expired_at(core::UtcNanos now) const;

  std::string to_json() const;
  // The id and send time are taken from the text rather than made anew, so a message keeps its
  // identity and its age: with a ttl of 30 s, one sent 40 s ago is already expired when read.
  static Result<MessageEnvelope, core::json::Error> from_json(std::string_view text);
  friend bool operator==(const MessageEnvelope&, const MessageEnvelope&) = default;

  static constexpr auto json_record() {
    using R = MessageEnvelope;
    namespace j = core::json;
    // from, to and message_id share one type, so a swapped member pointer would compile and
    // silently exchange them in the JSON.
    return j::record<R>("MessageEnvelope", j::required("message_id", &R::message_id), j::required("from", &R::from),
                        j::required("to", &R::to), j::optional("correlation_id", &R::correlation_id),
                        j::required("payload", &R::payload), j::required("sent_at", &R::sent_at),
                        j::optional("ttl", &R::ttl));
  }
};

// These overloads sit in the namespace of their argument types because the generic write_value and
// to_text find them by argument-dependent lookup.
void write_json(std::string& out, Priority p);
void write_json(std::string& out, EscalationSeverity s);
void write_json(std::string& out, const SystemPayload& p);
void write_json(std::string& out, const MessagePayload& p);
void write_json(std::string& out, const MessageEnvelope& e);

}  // namespace verided::pellix::l3

namespace verided::core::json {

// An explicit specialization has to be declared before its first use, so these stay in the header
// beside the types; any code that reads a record with such a field then sees them.
template <>
struct FieldReader<pellix::l3::Priority> {
  static bool read(Reader& r, pellix::l3::Priority& out);
};
template <>
struct FieldReader<pellix::l3::EscalationSeverity> {
  static bool read(Reader& r, pellix::l3::EscalationSeverity& out);
};
template <>
struct FieldReader<pellix::l3::SystemPayload> {
  // Passes the inner variant, so the wrapping struct adds no JSON level of its own, matching what
  // write_json produces.
  static bool read(Reader& r, pellix::l3::SystemPayload& out) { return read_tagged_enum(r, out.value); }
};
template <>
struct FieldReader<pellix::l3::MessagePayload> {
  // Same pattern one level up; a "System" payload leads on to the SystemPayload reader above.
  static bool read(Reader& r, pellix::l3::MessagePayload& out) { return read_tagged_enum(r, out.value); }
};

}  // namespace verided::core::json
