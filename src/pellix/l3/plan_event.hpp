// PlanEvent: one thing that happened while a plan ran (a node became ready, started,
// completed, failed, was retried, held, blocked, skipped or flagged; a budget was
// undetermined or drew a warning; a modification was applied; the plan completed, failed,
// was suspended, resumed or cancelled). Externally tagged in JSON; every field required.
//
// A plain value. Events enter only through from_json; four kinds are governance-critical
// (they must be delivered reliably when streamed).
#pragma once

#include <cstdint>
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
#include "pellix/l3/gradient.hpp"

namespace verided::pellix::l3 {

namespace detail {
// A modification's time: an RFC 3339 text with any offset, held in UTC.
bool read_event_time(core::json::Reader& r, core::UtcNanos& out);
}  // namespace detail

// Holds exactly one event in value; the nested structs are the possible kinds. Each carries its
// wire name in kVariant, and those with fields also have a json_record that ties JSON member names
// to fields. Adding a kind means adding its struct and its entry in Variant, and deciding whether
// is_governance_critical should name it.
struct PlanEvent {
  using Json = core::json::Json;
  struct NodeReady {
    // This text is both the result of name() and the tag in JSON, so changing it breaks the
    // reading of events already written.
    static constexpr std::string_view kVariant = "NodeReady";
    std::string node_id;
    friend bool operator==(const NodeReady&, const NodeReady&) = default;
    // The quoted member names are the wire format and are independent of the C++ field names: a
    // field can be renamed freely as long as its string stays.
    static constexpr auto json_record() {
      using R = NodeReady;
      namespace j = core::json;
      return j::record<R>("variant PlanEvent::NodeReady",
                          j::required("node_id", &R::node_id));
    }
  };
  struct NodeStarted {
    static constexpr std::string_view kVariant = "NodeStarted";
    std::string node_id;
    // Required here, whereas PlanNode::instance_id is optional: a started event without an
    // instance is refused on reading.
    core::Uuid instance_id;
    friend bool operator==(const NodeStarted&, const NodeStarted&) = default;
    static constexpr auto json_record() {
      using R = NodeStarted;
      namespace j = core::json;
      return j::record<R>("variant PlanEvent::NodeStarted",
                          j::required("node_id", &R::node_id),
                          j::required("instance_id", &R::instance_id));
    }
  };
  struct NodeCompleted {
    static constexpr std::string_view kVariant = "NodeCompleted";
    std::string node_id;
    // Any JSON value, not just an object; its shape is not checked here.
    Json output;
    friend bool operator==(const NodeCompleted&, const NodeCompleted&) = default;
    static constexpr auto json_record() {
      using R = NodeCompleted;
      namespace j = core::json;
      return j::record<R>("variant PlanEvent::NodeCompleted",
                          j::required("node_id", &R::node_id),
                          j::required("output", &R::output));
    }
  };
  // Not governance-critical even when retryable is false; of the two failure kinds only PlanFailed
  // is.
  struct NodeFailed {
    static constexpr std::string_view kVariant = "NodeFailed";
    std::string node_id;
    std::string error;
    // The initial value matters only for events built in code, since the record requires the
    // member on reading.
    bool retryable = false;
    friend bool operator==(const NodeFailed&, const NodeFailed&) = default;
    static constexpr auto json_record() {
      using R = NodeFailed;
      namespace j = core::json;
      return j::record<R>("variant PlanEvent::NodeFailed",
                          j::required("node_id", &R::node_id),
                          j::required("error", &R::error),
                          j::required("retryable", &R::retryable));
    }
  };
  // Nothing here relates the two counters, so an attempt above max_attempts is accepted as it
  // stands.
  struct NodeRetrying {
    static constexpr std::string_view kVariant = "NodeRetrying";
    std::string node_id;
    std::uint64_t attempt = 0;
    std::uint64_t max_attempts = 0;
    friend bool operator==(const NodeRetrying&, const NodeRetrying&) = default;
    static constexpr auto json_record() {
      using R = NodeRetrying;
      namespace j = core::json;
      return j::record<R>("variant PlanEvent::NodeRetrying",
                          j::required("node_id", &R::node_id),
                          j::required("attempt", &R::attempt),
                          j::required("max_attempts", &R::max_attempts));
    }
  };
  // One of the governance-critical kinds, unlike NodeFlagged and NodeSkipped, which also carry a
  // reason but no zone.
  struct NodeHeld {
    static constexpr std::string_view kVariant = "NodeHeld";
    std::string node_id;
    std::string reason;
    // AutoApproved is just the starting value. Code that builds this event itself has to set the
    // zone, or the hold will be reported as auto-approved.
    GradientZone zone = GradientZone::AutoApproved;
    friend bool operator==(const NodeHeld&, const NodeHeld&) = default;
    static constexpr auto json_record() {
      using R = NodeHeld;
      namespace j = core::json;
      return j::record<R>("variant PlanEvent::NodeHeld",
                          j::required("node_id", &R::node_id),
                          j::required("reason", &R::reason),
                          j::required("zone", &R::zone));
    }
  };
  // Has the same single field as NodeReady, so in JSON only the tag tells them apart, yet this one
  // is governance-critical and NodeReady is not.
  struct NodeBudgetUndetermined {
    static constexpr std::string_view kVariant = "NodeBudgetUndetermined";
    std::string node_id;
    friend bool operator==(const NodeBudgetUndetermined&, const NodeBudgetUndetermined&) = default;
    static constexpr auto json_record() {
      using R = NodeBudgetUndetermined;
      namespace j = core::json;
      return j::record<R>("variant PlanEvent::NodeBudgetUndetermined",
                          j::required("node_id", &R::node_id));
    }
  };
  struct NodeBlocked {
    static constexpr std::string_view kVariant = "NodeBlocked";
    std::string node_id;
    // Free text as far as this type goes: neither dimension nor detail is compared with a list of
    // known values.
    std::string dimension;
    std::string detail;
    friend bool operator==(const NodeBlocked&, const NodeBlocked&) = default;
    static constexpr auto json_record() {
      using R = NodeBlocked;
      namespace j = core::json;
      return j::record<R>("variant PlanEvent::NodeBlocked",
                          j::required("node_id", &R::node_id),
                          j::required("dimension", &R::dimension),
                          j::required("detail", &R::detail));
    }
  };
  struct NodeSkipped {
    static constexpr std::string_view kVariant = "NodeSkipped";
    std::string node_id;
    std::string reason;
    friend bool operator==(const NodeSkipped&, const NodeSkipped&) = default;
    static constexpr auto json_record() {
      using R = NodeSkipped;
      namespace j = core::json;
      return j::record<R>("variant PlanEvent::NodeSkipped",
                          j::required("node_id", &R::node_id),
                          j::required("reason", &R::reason));
    }
  };
  // Same fields as NodeSkipped but a separate type, so a flagged and a skipped event with equal
  // contents still compare unequal.
  struct NodeFlagged {
    static constexpr std::string_view kVariant = "NodeFlagged";
    std::string node_id;
    std::string reason;
    friend bool operator==(const NodeFlagged&, const NodeFlagged&) = default;
    static constexpr auto json_record() {
      using R = NodeFlagged;
      namespace j = core::json;
      return j::record<R>("variant PlanEvent::NodeFlagged",
                          j::required("node_id", &R::node_id),
                          j::required("reason", &R::reason));
    }
  };
  struct PlanCompleted {
    static constexpr std::string_view kVariant = "PlanCompleted";
    // Equality ignores the order of the entries, but the order in which a map is iterated is
    // unspecified, so equal events need not give identical text.
    std::unordered_map<std::string, Json> results;
    friend bool operator==(const PlanCompleted&, const PlanCompleted&) = default;
    static constexpr auto json_record() {
      using R = PlanCompleted;
      namespace j = core::json;
      return j::record<R>("variant PlanEvent::PlanCompleted",
                          j::required("results", &R::results));
    }
  };
  struct PlanFailed {
    static constexpr std::string_view kVariant = "PlanFailed";
    // Order counts in the comparison: a list of "a", "b" is not equal to one of "b", "a".
    std::vector<std::string> failed_nodes;
    std::string reason;
    friend bool operator==(const PlanFailed&, const PlanFailed&) = default;
    static constexpr auto json_record() {
      using R = PlanFailed;
      namespace j = core::json;
      return j::record<R>("variant PlanEvent::PlanFailed",
                          j::required("failed_nodes", &R::failed_nodes),
                          j::required("reason", &R::reason));
    }
  };
  // This kind, PlanResumed and PlanCancelled have no fields and therefore no json_record; in JSON
  // each is just its name as a string, such as "PlanSuspended". Giving one of them a field would
  // change its wire form to an object and require a record.
  struct PlanSuspended {
    static constexpr std::string_view kVariant = "PlanSuspended";
    friend bool operator==(const PlanSuspended&, const PlanSuspended&) = default;
  };
  struct PlanResumed {
    static constexpr std::string_view kVariant = "PlanResumed";
    friend bool operator==(const PlanResumed&, const PlanResumed&) = default;
  };
  struct PlanCancelled {
    static constexpr std::string_view kVariant = "PlanCancelled";
    friend bool operator==(const PlanCancelled&, const PlanCancelled&) = default;
  };
  struct EnvelopeWarning {
    static constexpr std::string_view kVariant = "EnvelopeWarning";
    std::string node_id;
    std::string dimension;
    // A floating-point value compared exactly by ==, so two events whose percentages differ by a
    // rounding step are unequal, and one holding NaN is not even equal to itself. No range is
    // enforced here.
    double usage_pct = 0;
    GradientZone zone = GradientZone::AutoApproved;
    friend bool operator==(const EnvelopeWarning&, const EnvelopeWarning&) = default;
    static constexpr auto json_record() {
      using R = EnvelopeWarning;
      namespace j = core::json;
      return j::record<R>("variant PlanEvent::EnvelopeWarning",
                          j::required("node_id", &R::node_id),
                          j::required("dimension", &R::dimension),
                          j::required("usage_pct", &R::usage_pct),
                          j::required("zone", &R::zone));
    }
  };
  // The only kind that carries its own time; the others say nothing about when they happened.
  struct ModificationApplied {
    static constexpr std::string_view kVariant = "ModificationApplied";
    std::string modification_type;
    core::UtcNanos timestamp{};
    friend bool operator==(const ModificationApplied&, const ModificationApplied&) = default;
    // The timestamp is read by read_event_time instead of the default reader for its type. Since
    // that yields UTC, 02:00 at offset +02:00 and 00:00 at offset Z on the same day become the
    // same value and compare equal; the original offset is not kept.
    static constexpr auto json_record() {
      using R = ModificationApplied;
      namespace j = core::json;
      return j::record<R>("variant PlanEvent::ModificationApplied",
                          j::required("modification_type", &R::modification_type),
                          j::with_reader(j::required("timestamp", &R::timestamp), &detail::read_event_time));
    }
  };
  using Variant = std::variant<NodeReady, NodeStarted, NodeCompleted, NodeFailed, NodeRetrying, NodeHeld, NodeBudgetUndetermined, NodeBlocked, NodeSkipped, NodeFlagged, PlanCompleted, PlanFailed, PlanSuspended, PlanResumed, PlanCancelled, EnvelopeWarning, ModificationApplied>;
  // A default-constructed event holds the first alternative, a NodeReady with an empty node_id, so
  // there is no empty state to test for.
  Variant value;

  // The wire name of the event's kind, e.g. "NodeHeld".
  std::string_view name() const;
  // NodeHeld, NodeBudgetUndetermined, NodeBlocked and PlanFailed.
  bool is_governance_critical() const;

  // Writes the kind currently held. to_dict is built from this text, so it costs a write and a
  // parse; prefer this method when only the text is needed.
  std::string to_json() const;
  // The same structure as a value tree: a one-member object for a kind with fields, the bare
  // name as a string for one without.
  Json to_dict() const;
  // Returns the reader's error with its position, except when a kind with fields arrives as a bare
  // string: "NodeReady" alone is refused with line and column set to 0.
  static Result<PlanEvent, core::json::Error> from_json(std::string_view text);
  friend bool operator==(const PlanEvent&, const PlanEvent&) = default;
};

}  // namespace verided::pellix::l3

namespace verided::core::json {

// Lets core::json::read handle PlanEvent, and does so by filling the variant directly; the
// wrapping struct leaves no trace of its own in the JSON.
template <>
struct FieldReader<pellix::l3::PlanEvent> {
  static bool read(Reader& r, pellix::l3::PlanEvent& out) { return read_tagged_enum(r, out.value); }
};

}  // namespace verided::core::json
