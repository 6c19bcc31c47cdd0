// Agent specifications and instances of the plans layer.
//
// AgentSpec is the blueprint from which agent instances are made; AgentInstance is one
// running agent with its lifecycle state (AgentState). Both are plain values with one JSON
// form (compact, fields in declaration order; readers take the object or the array form).
// AgentInstance::transition_to moves an instance only along the lifecycle table: Pending ->
// Running | Terminated; Running -> Waiting | Completed | Failed | Terminated; Waiting ->
// Running | Terminated; the three terminal states go nowhere.
#pragma once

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

namespace verided::pellix::l3 {

using Json = core::json::Json;
using ReadError = core::json::Error;

// Why a Waiting agent waits.
struct WaitReason {
  struct ChildAgent {
    static constexpr std::string_view kVariant = "ChildAgent";
    friend bool operator==(const ChildAgent&, const ChildAgent&) = default;
  };
  struct HumanApproval {
    static constexpr std::string_view kVariant = "HumanApproval";
    friend bool operator==(const HumanApproval&, const HumanApproval&) = default;
  };
  struct ExternalResource {
    static constexpr std::string_view kVariant = "ExternalResource";
    friend bool operator==(const ExternalResource&, const ExternalResource&) = default;
  };
  struct DelegationResponse {
    static constexpr std::string_view kVariant = "DelegationResponse";
    core::Uuid message_id;
    friend bool operator==(const DelegationResponse&, const DelegationResponse&) = default;
    static constexpr auto json_record() {
      return core::json::record<DelegationResponse>(
          "variant WaitReason::DelegationResponse",
          core::json::required("message_id", &DelegationResponse::message_id));
    }
  };
  struct HumanApprovalHold {
    static constexpr std::string_view kVariant = "HumanApprovalHold";
    core::Uuid hold_id;
    friend bool operator==(const HumanApprovalHold&, const HumanApprovalHold&) = default;
    static constexpr auto json_record() {
      return core::json::record<HumanApprovalHold>("variant WaitReason::HumanApprovalHold",
                                                   core::json::required("hold_id", &HumanApprovalHold::hold_id));
    }
  };
  struct ResourceAvailability {
    static constexpr std::string_view kVariant = "ResourceAvailability";
    friend bool operator==(const ResourceAvailability&, const ResourceAvailability&) = default;
  };
  using Variant = std::variant<ChildAgent, HumanApproval, ExternalResource, DelegationResponse, HumanApprovalHold,
                               ResourceAvailability>;
  Variant value;

  std::string serialize() const;
  static Result<WaitReason, ReadError> deserialize(std::string_view text);
  friend bool operator==(const WaitReason&, const WaitReason&) = default;
};

// Why an agent was terminated.
struct TerminationReason {
  struct Cancelled {
    static constexpr std::string_view kVariant = "Cancelled";
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
  };
  struct Timeout {
    static constexpr std::string_view kVariant = "Timeout";
    friend bool operator==(const Timeout&, const Timeout&) = default;
  };
  struct ConstraintViolation {
    static constexpr std::string_view kVariant = "ConstraintViolation";
    friend bool operator==(const ConstraintViolation&, const ConstraintViolation&) = default;
  };
  struct ParentTerminated {
    static constexpr std::string_view kVariant = "ParentTerminated";
    friend bool operator==(const ParentTerminated&, const ParentTerminated&) = default;
  };
  struct EnvelopeViolation {
    static constexpr std::string_view kVariant = "EnvelopeViolation";
    std::string dimension;
    std::string detail;
    friend bool operator==(const EnvelopeViolation&, const EnvelopeViolation&) = default;
    static constexpr auto json_record() {
      return core::json::record<EnvelopeViolation>("variant TerminationReason::EnvelopeViolation",
                                                   core::json::required("dimension", &EnvelopeViolation::dimension),
                                                   core::json::required("detail", &EnvelopeViolation::detail));
    }
  };
  struct BudgetExhausted {
    static constexpr std::string_view kVariant = "BudgetExhausted";
    std::string dimension;
    friend bool operator==(const BudgetExhausted&, const BudgetExhausted&) = default;
    static constexpr auto json_record() {
      return core::json::record<BudgetExhausted>("variant TerminationReason::BudgetExhausted",
                                                 core::json::required("dimension", &BudgetExhausted::dimension));
    }
  };
  struct ExplicitTermination {
    static constexpr std::string_view kVariant = "ExplicitTermination";
    core::Uuid by;
    friend bool operator==(const ExplicitTermination&, const ExplicitTermination&) = default;
    static constexpr auto json_record() {
      return core::json::record<ExplicitTermination>("variant TerminationReason::ExplicitTermination",
                                                     core::json::required("by", &ExplicitTermination::by));
    }
  };
  using Variant = std::variant<Cancelled, Timeout, ConstraintViolation, ParentTerminated, EnvelopeViolation,
                               BudgetExhausted, ExplicitTermination>;
  Variant value;

  std::string serialize() const;
  static Result<TerminationReason, ReadError> deserialize(std::string_view text);
  friend bool operator==(const TerminationReason&, const TerminationReason&) = default;
};

// A refused lifecycle transition: "invalid state transition from {from} to {to}".
struct AgentStateTransitionError {
  std::string from;
  std::string to;
  std::string message() const;
  friend bool operator==(const AgentStateTransitionError&, const AgentStateTransitionError&) = default;
};

// The lifecycle state of an agent instance.
struct AgentState {
  struct Pending {
    static constexpr std::string_view kVariant = "Pending";
    friend bool operator==(const Pending&, const Pending&) = default;
  };
  struct Running {
    static constexpr std::string_view kVariant = "Running";
    friend bool operator==(const Running&, const Running&) = default;
  };
  struct Waiting {
    static constexpr std::string_view kVariant = "Waiting";
    WaitReason reason;
    friend bool operator==(const Waiting&, const Waiting&) = default;
    static constexpr auto json_record() {
      return core::json::record<Waiting>("variant AgentState::Waiting", core::json::required("reason", &Waiting::reason));
    }
  };
  struct Completed {
    static constexpr std::string_view kVariant = "Completed";
    Json result;
    friend bool operator==(const Completed&, const Completed&) = default;
    static constexpr auto json_record() {
      return core::json::record<Completed>("variant AgentState::Completed",
                                           core::json::required("result", &Completed::result));
    }
  };
  struct Failed {
    static constexpr std::string_view kVariant = "Failed";
    std::string error;
    friend bool operator==(const Failed&, const Failed&) = default;
    static constexpr auto json_record() {
      return core::json::record<Failed>("variant AgentState::Failed", core::json::required("error", &Failed::error));
    }
  };
  struct Terminated {
    static constexpr std::string_view kVariant = "Terminated";
    TerminationReason reason;
    friend bool operator==(const Terminated&, const Terminated&) = default;
    static constexpr auto json_record() {
      return core::json::record<Terminated>("variant AgentState::Terminated",
                                            core::json::required("reason", &Terminated::reason));
    }
  };
  using Variant = std::variant<Pending, Running, Waiting, Completed, Failed, Terminated>;
  Variant value;

  // "Pending", "Running", "Waiting", "Completed", "Failed" or "Terminated".
  std::string_view label() const;
  bool is_terminal() const;
  // Success when the lifecycle allows moving from this state to `target` (payloads play no
  // part); otherwise the error naming both labels. Changes nothing.
  Result<void, AgentStateTransitionError> can_transition_to(const AgentState& target) const;

  std::string serialize() const;
  static Result<AgentState, ReadError> deserialize(std::string_view text);
  friend bool operator==(const AgentState&, const AgentState&) = default;
};

struct AgentSpec {
  std::string spec_id;
  std::string name;
  std::string description;
  std::vector<std::string> capabilities;
  std::vector<std::string> tool_ids;
  dravel::ConstraintEnvelope envelope;
  std::optional<Duration> max_lifetime;
  std::optional<std::uint64_t> max_children;
  std::optional<std::uint64_t> max_depth;
  std::vector<std::string> required_context_keys;
  std::vector<std::string> produced_context_keys;
  std::unordered_map<std::string, Json> metadata;

  std::string serialize() const;
  static Result<AgentSpec, ReadError> deserialize(std::string_view text);
  friend bool operator==(const AgentSpec&, const AgentSpec&) = default;

  static constexpr auto json_record() {
    using R = AgentSpec;
    namespace j = core::json;
    return j::record<R>("AgentSpec", j::required("spec_id", &R::spec_id), j::required("name", &R::name),
                        j::required("description", &R::description), j::required("capabilities", &R::capabilities),
                        j::required("tool_ids", &R::tool_ids), j::required("envelope", &R::envelope),
                        j::with_reader(j::optional("max_lifetime", &R::max_lifetime), &read_optional_seconds), j::optional("max_children", &R::max_children),
                        j::optional("max_depth", &R::max_depth),
                        j::optional("required_context_keys", &R::required_context_keys),
                        j::optional("produced_context_keys", &R::produced_context_keys),
                        j::optional("metadata", &R::metadata));
  }
};

struct AgentInstance {
  core::Uuid instance_id;
  std::string agent_card_name;
  std::string spec_id;  // empty for an instance made without a spec
  AgentState state;
  std::optional<core::Uuid> parent_instance_id;
  std::optional<std::string> envelope;  // carried unchanged through the JSON form
  dravel::ConstraintEnvelope active_envelope;
  std::optional<std::uint64_t> effective_max_depth;  // none: no depth limit
  core::UtcNanos created_at{};

  // A Pending instance with a fresh random id, no spec, the default envelope, created now.
  static AgentInstance create(std::string agent_card_name);
  // The same for a spec, with the envelope in force for it.
  static AgentInstance from_spec(std::string spec_id, std::string agent_card_name, dravel::ConstraintEnvelope envelope);

  bool is_terminal() const { return state.is_terminal(); }
  // Replaces the state when the lifecycle allows it; otherwise leaves the instance unchanged.
  Result<void, AgentStateTransitionError> transition_to(AgentState new_state);
  void set_parent(core::Uuid parent_id) { parent_instance_id = parent_id; }

  std::string serialize() const;
  static Result<AgentInstance, ReadError> deserialize(std::string_view text);
  friend bool operator==(const AgentInstance&, const AgentInstance&) = default;

  static constexpr auto json_record() {
    using R = AgentInstance;
    namespace j = core::json;
    return j::record<R>("AgentInstance", j::required("instance_id", &R::instance_id),
                        j::required("agent_card_name", &R::agent_card_name),
                        j::optional_member("spec_id", &R::spec_id), j::required("state", &R::state),
                        j::optional_member("parent_instance_id", &R::parent_instance_id),
                        j::optional_member("envelope", &R::envelope),
                        j::optional_member("active_envelope", &R::active_envelope),
                        j::optional_member("effective_max_depth", &R::effective_max_depth),
                        j::required("created_at", &R::created_at));
  }
};

// Writers shared with the records that embed these values.
void write_json(std::string& out, const WaitReason& v);
void write_json(std::string& out, const TerminationReason& v);
void write_json(std::string& out, const AgentState& v);
void write_json(std::string& out, const AgentSpec& v);
void write_json(std::string& out, const AgentInstance& v);

}  // namespace verided::pellix::l3

namespace verided::core::json {

template <>
struct FieldReader<pellix::l3::WaitReason> {
  static bool read(Reader& r, pellix::l3::WaitReason& out) { return read_tagged_enum(r, out.value); }
};
template <>
struct FieldReader<pellix::l3::TerminationReason> {
  static bool read(Reader& r, pellix::l3::TerminationReason& out) {
    return read_tagged_enum(r, out.value);
  }
};
template <>
struct FieldReader<pellix::l3::AgentState> {
  static bool read(Reader& r, pellix::l3::AgentState& out) { return read_tagged_enum(r, out.value); }
};

}  // namespace verided::core::json
