// The lineage records: signed records that each re-verify on their own — the genesis
// record, the capability attestation, the audit anchor around one audit event — and the
// trust lineage chain that gathers them for one agent with its delegations and envelope.
// Each has a text writer (declaration order) and a reader of documents; every record but
// the audit event skips members it does not know, and every `alg_id` must name the active
// algorithm. Plain values; any thread.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "vrix/algorithm_id.hpp"
#include "vrix/chain_records.hpp"
#include "vrix/delegation.hpp"
#include "vrix/envelope.hpp"
#include "vrix/keys.hpp"
#include "vrix/record_fields.hpp"
#include "vrix/trust_posture.hpp"

namespace verided::vrix {

namespace audit {

enum class EventOutcome : std::uint8_t { Success = 0, Failure, Held, Blocked, Unknown };
inline constexpr std::array<std::string_view, 5> kEventOutcomeNames{"success", "failure", "held", "blocked",
                                                                    "unknown"};
std::string_view json_name(EventOutcome outcome);

// One audited action. Refuses members it does not know.
struct AuditEvent {
  std::string event_id;
  core::UtcNanos timestamp{};
  std::string actor;
  std::string action;
  std::string resource;
  EventOutcome outcome = EventOutcome::Unknown;
  std::optional<std::string> prev_hash;         // left out when absent
  std::optional<std::string> parent_anchor_id;  // left out when absent
  std::optional<double> duration_ms;            // left out when absent; non-finite as null
  std::map<std::string, core::json::Json> metadata;

  void serialize(std::string& out) const;
  core::json::Json to_value() const;
  static Result<AuditEvent, core::json::Error> deserialize(const core::json::Json& value);

  static constexpr auto json_record() {
    using T = AuditEvent;
    namespace j = core::json;
    return j::strict_record<T>(
        "AuditEvent", j::required("event_id", &T::event_id),
        j::with_reader(j::required("timestamp", &T::timestamp), &fields::read_instant),
        j::required("actor", &T::actor), j::required("action", &T::action), j::required("resource", &T::resource),
        j::required("outcome", &T::outcome), j::optional_member("prev_hash", &T::prev_hash),
        j::optional_member("parent_anchor_id", &T::parent_anchor_id),
        j::optional_member("duration_ms", &T::duration_ms), j::optional("metadata", &T::metadata));
  }
  friend bool operator==(const AuditEvent&, const AuditEvent&) = default;
};

}  // namespace audit

struct GenesisRecord {
  AlgorithmId alg_id;
  std::string org_id;
  std::string public_key_hex;
  core::UtcNanos created_at{};
  std::vector<Capability> capabilities;
  ConstraintDimensions constraints;
  std::map<std::string, std::string> metadata;
  std::string signer_public_key;
  Signature signature;

  void serialize(std::string& out) const;
  static Result<GenesisRecord, core::json::Error> deserialize(const core::json::Json& value);

  // The minting and checks of the lineage records live in lineage_l2.cpp.
  // Copies of the block's members, signed by the chain owner: a self-signed record.
  static Result<GenesisRecord, VrixError> from_genesis_block(const chain::GenesisBlock& block, const KeyPair& owner,
                                                             const AlgorithmId& alg_id);
  Result<std::string, VrixError> canonical_payload() const;
  // Token, self-signature rule, digest limits, signer key, signature.
  Result<void, VrixError> verify() const;

  static constexpr auto json_record() {
    using T = GenesisRecord;
    namespace j = core::json;
    return j::record<T>("GenesisRecord", j::required("alg_id", &T::alg_id), j::required("org_id", &T::org_id),
                        j::required("public_key_hex", &T::public_key_hex),
                        j::with_reader(j::required("created_at", &T::created_at), &fields::read_instant),
                        j::required("capabilities", &T::capabilities), j::required("constraints", &T::constraints),
                        j::required("metadata", &T::metadata), j::required("signer_public_key", &T::signer_public_key),
                        j::required("signature", &T::signature));
  }
  friend bool operator==(const GenesisRecord&, const GenesisRecord&) = default;
};

struct CapabilityAttestation {
  AlgorithmId alg_id;
  std::string agent_id;
  std::vector<std::string> capabilities;  // free texts
  std::map<std::string, core::json::Json> constraints;
  std::string issuer;
  core::UtcNanos valid_from{};
  core::UtcNanos valid_until{};
  std::string signer_public_key;
  Signature signature;

  void serialize(std::string& out) const;
  static Result<CapabilityAttestation, core::json::Error> deserialize(const core::json::Json& value);

  static Result<CapabilityAttestation, VrixError> mint(const AlgorithmId& alg_id, std::string agent_id,
                                                       std::vector<std::string> capabilities,
                                                       std::map<std::string, core::json::Json> constraints,
                                                       std::string issuer, core::UtcNanos valid_from,
                                                       core::UtcNanos valid_until, const KeyPair& key);
  Result<std::string, VrixError> canonical_payload() const;
  // The validity window is not judged here.
  Result<void, VrixError> verify() const;

  static constexpr auto json_record() {
    using T = CapabilityAttestation;
    namespace j = core::json;
    return j::record<T>("CapabilityAttestation", j::required("alg_id", &T::alg_id),
                        j::required("agent_id", &T::agent_id), j::required("capabilities", &T::capabilities),
                        j::required("constraints", &T::constraints), j::required("issuer", &T::issuer),
                        j::with_reader(j::required("valid_from", &T::valid_from), &fields::read_instant),
                        j::with_reader(j::required("valid_until", &T::valid_until), &fields::read_instant),
                        j::required("signer_public_key", &T::signer_public_key),
                        j::required("signature", &T::signature));
  }
  friend bool operator==(const CapabilityAttestation&, const CapabilityAttestation&) = default;
};

struct AuditAnchor {
  AlgorithmId alg_id;
  audit::AuditEvent event;
  std::optional<std::string> reasoning_trace_hash;  // written as null when absent
  std::optional<std::string> subject_hash;          // left out when absent
  std::optional<std::string> schema_version;        // left out when absent
  std::string signer_public_key;
  Signature signature;

  void serialize(std::string& out) const;
  static Result<AuditAnchor, core::json::Error> deserialize(const core::json::Json& value);

  static Result<AuditAnchor, VrixError> mint(audit::AuditEvent event, const KeyPair& key, const AlgorithmId& alg_id);
  // schema_version is outside it; subject_hash only when present.
  Result<std::string, VrixError> canonical_payload() const;
  Result<void, VrixError> verify() const;

  static constexpr auto json_record() {
    using T = AuditAnchor;
    namespace j = core::json;
    return j::record<T>("AuditAnchor", j::required("alg_id", &T::alg_id), j::required("event", &T::event),
                        j::optional("reasoning_trace_hash", &T::reasoning_trace_hash),
                        j::optional("subject_hash", &T::subject_hash),
                        j::optional("schema_version", &T::schema_version),
                        j::required("signer_public_key", &T::signer_public_key),
                        j::required("signature", &T::signature));
  }
  friend bool operator==(const AuditAnchor&, const AuditAnchor&) = default;
};

// Each signed element carries its own signature; the genesis authority's `signature` over
// the whole binds which elements the lineage holds, in order, and which delegations were
// revoked when it was signed, so that dropping or reviving one changes no verdict.
struct TrustLineageChain {
  AlgorithmId alg_id;
  std::string agent_id;
  GenesisRecord genesis;
  std::vector<delegation::DelegationRecord> delegations;
  constraints::ConstraintEnvelope envelope;
  std::vector<CapabilityAttestation> attestations;
  std::vector<AuditAnchor> audit_anchors;
  std::optional<Signature> signature;  // left out when absent

  void serialize(std::string& out) const;
  static Result<TrustLineageChain, core::json::Error> deserialize(const core::json::Json& value);

  struct Verification {
    std::uint64_t children = 0;   // agent-scoped children verified
    bool not_determined = true;   // none: an empty basis proves nothing
  };
  // The tag, then the canonical JSON of the token, the agent, the genesis and envelope
  // signatures, and per child in order its digest (delegations: id, pre-image digest,
  // signature and revocation state; attestations and anchors: payload digest).
  Result<std::string, VrixError> binding_message() const;
  // Sets `signature` over binding_message(); the key must be the genesis signer's.
  Result<void, VrixError> sign(const KeyPair& genesis_key);
  // Every child verified standalone and bound to this lineage's agent, and the set of
  // children bound by the genesis authority's signature.
  Result<Verification, VrixError> verify_all() const;
  // The base envelope narrowed by every delegation active at `now`; never wider.
  Result<constraints::ConstraintEnvelope, VrixError> effective_constraints(core::UtcNanos now) const;

  static constexpr auto json_record() {
    using T = TrustLineageChain;
    namespace j = core::json;
    return j::record<T>("TrustLineageChain", j::required("alg_id", &T::alg_id),
                        j::required("agent_id", &T::agent_id), j::required("genesis", &T::genesis),
                        j::required("delegations", &T::delegations), j::required("envelope", &T::envelope),
                        j::required("attestations", &T::attestations),
                        j::required("audit_anchors", &T::audit_anchors),
                        j::optional("signature", &T::signature));
  }
  friend bool operator==(const TrustLineageChain&, const TrustLineageChain&) = default;
};

}  // namespace verided::vrix

namespace verided::core::json {

template <>
struct EnumNames<vrix::audit::EventOutcome> {
  static constexpr auto kNames = vrix::audit::kEventOutcomeNames;
};

}  // namespace verided::core::json
