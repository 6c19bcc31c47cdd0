// Delegation records: a delegator hands a delegate capabilities under constraint flags,
// resource limits and a scope, optionally with a reasoning trace, a multi-signature policy
// and bundle, and a restriction to some envelope dimensions. Their JSON forms (a value
// writer with keys in byte order, a text writer in declaration order, a document reader)
// and the signing pre-image, whose members depend on the record's signing-payload version.
// Plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "vrix/error.hpp"
#include "vrix/gradient.hpp"
#include "vrix/keys.hpp"
#include "vrix/multisig.hpp"
#include "vrix/reasoning.hpp"
#include "vrix/record_fields.hpp"
#include "vrix/trust_posture.hpp"

namespace verided::vrix {

struct DelegationScope {
  std::string domain;
  std::vector<std::string> operations;               // empty: no limit on the operations
  std::optional<std::uint64_t> max_financial_cents;  // none: unbounded; written as null

  core::json::Json to_value() const;
  void write_json(std::string& out) const;
  static Result<DelegationScope, core::json::Error> from_value(const core::json::Json& value);
  // Same domain; under a parent that names operations, a child that names its own, each
  // among the parent's (an open parent holds any child); a financial limit no looser.
  bool is_subset_of(const DelegationScope& parent) const;

  static constexpr auto json_record() {
    using T = DelegationScope;
    namespace j = core::json;
    return j::record<T>("DelegationScope", j::required("domain", &T::domain),
                        j::required("operations", &T::operations),
                        j::optional_member("max_financial_cents", &T::max_financial_cents));
  }
  friend bool operator==(const DelegationScope&, const DelegationScope&) = default;
};

// Which signed bytes a delegation record was signed under; a record without the member is
// V1Legacy, so records written before it existed keep their meaning.
enum class SigningPayloadVersion : std::uint8_t { V1Legacy = 0, V2Complete, V3Complete };
inline constexpr std::array<std::string_view, 3> kSigningPayloadVersionNames{"v1-legacy", "v2-complete",
                                                                             "v3-complete"};
std::string_view json_name(SigningPayloadVersion version);
Result<SigningPayloadVersion, core::json::Error> signing_payload_version_from_value(const core::json::Json& value);

// A set of dimension names, kept and written in the enumeration's order.
using DimensionScope = std::set<DimensionName>;

namespace delegation {

struct DelegationRecord {
  core::Uuid delegation_id;
  std::string delegator;
  std::string delegate;
  std::vector<Capability> capabilities;
  ConstraintDimensions constraints;
  ResourceLimits resource_limits;
  DelegationScope scope;
  core::UtcNanos created_at{};
  std::optional<core::UtcNanos> expires_at;  // written as null when absent
  bool revoked = false;
  Signature signature;
  std::optional<core::Uuid> parent_delegation_id;  // written as null for a root delegation
  // The members from here to dimension_scope are left out when absent.
  std::optional<PublicKey> delegator_public_key;  // hex; read from hex or 32 numbers
  std::optional<ReasoningTrace> reasoning_trace;
  std::optional<Digest> reasoning_trace_hash;     // 32 numbers
  std::optional<Signature> reasoning_signature;
  std::optional<MultiSigPolicy> multi_sig_policy;
  std::optional<MultiSigBundle> multi_sig_bundle;
  std::optional<DimensionScope> dimension_scope;
  SigningPayloadVersion signing_payload_version = SigningPayloadVersion::V1Legacy;
  // The chain owner's signed word that this record is revoked, left out until then. The
  // `revoked` flag sits outside every signature, so a revocation must not rest on it alone:
  // a record carrying either of these stays revoked whatever the flag says.
  std::optional<core::UtcNanos> revoked_at;
  std::optional<Signature> revocation_signature;

  core::json::Json to_value() const;
  void write_json(std::string& out) const;
  // Skips members it does not know (a dictionary's alg_id among them).
  static Result<DelegationRecord, core::json::Error> from_value(const core::json::Json& value);

  // The canonical bytes the record's signature covers (no prefix, no digest in between).
  // v1-legacy: ids, parties, capabilities, instants, and multi_sig / dimension_scope when
  // present; v2-complete adds the version, flags, limits, scope and trace digest;
  // v3-complete also the policy's threshold and its signers sorted. Serialization when a
  // v3-complete record has no policy.
  Result<std::string, VrixError> signing_preimage() const;
  Result<void, VrixError> sign(const KeyPair& key);
  Result<void, VrixError> verify_signature(const PublicKey& key) const;

  // The checks below live in delegation_chain.cpp beside the chain that runs them.
  // Integrity against the key the record carries (not authority): version, embedded key,
  // signature, reasoning binding. SignatureVerification on failure.
  Result<void, VrixError> verify_standalone() const;
  // Trace, digest and signature all present and matching, or all absent; else the message.
  Result<void, std::string> verify_reasoning_binding(const PublicKey& key) const;
  // The bytes a revocation signature covers: a tag, then the canonical JSON of the id, the
  // revocation instant and the record's own signature. Serialization without `revoked_at`.
  Result<std::string, VrixError> revocation_message() const;
  // Marks the record revoked at `at`, signed with `key`.
  Result<void, VrixError> sign_revocation(const KeyPair& key, core::UtcNanos at);
  // A revocation that is present is whole (instant and signature) and signed by `key`.
  Result<void, std::string> verify_revocation(const PublicKey& key) const;
  // Revoked by the flag or by a revocation the record carries; the latter cannot be undone
  // by editing the flag.
  bool is_revoked() const { return revoked || revoked_at.has_value() || revocation_signature.has_value(); }
  // Not revoked, and no expiry or an expiry at or after `now`.
  bool is_active(core::UtcNanos now) const;
  bool is_active() const;

  static constexpr auto json_record() {
    using T = DelegationRecord;
    namespace j = core::json;
    return j::record<T>(
        "DelegationRecord", j::required("delegation_id", &T::delegation_id), j::required("delegator", &T::delegator),
        j::required("delegate", &T::delegate), j::required("capabilities", &T::capabilities),
        j::required("constraints", &T::constraints), j::required("resource_limits", &T::resource_limits),
        j::required("scope", &T::scope),
        j::with_reader(j::required("created_at", &T::created_at), &fields::read_instant),
        j::with_reader(j::optional_member("expires_at", &T::expires_at), &fields::read_optional_instant),
        j::required("revoked", &T::revoked), j::required("signature", &T::signature),
        j::optional_member("parent_delegation_id", &T::parent_delegation_id),
        j::with_reader(j::optional("delegator_public_key", &T::delegator_public_key), &fields::read_optional_key),
        j::optional("reasoning_trace", &T::reasoning_trace),
        j::optional("reasoning_trace_hash", &T::reasoning_trace_hash),
        j::optional("reasoning_signature", &T::reasoning_signature),
        j::optional("multi_sig_policy", &T::multi_sig_policy),
        j::optional("multi_sig_bundle", &T::multi_sig_bundle), j::optional("dimension_scope", &T::dimension_scope),
        j::optional("signing_payload_version", &T::signing_payload_version),
        j::with_reader(j::optional("revoked_at", &T::revoked_at), &fields::read_optional_instant),
        j::optional("revocation_signature", &T::revocation_signature));
  }
  friend bool operator==(const DelegationRecord&, const DelegationRecord&) = default;
};

}  // namespace delegation

}  // namespace verided::vrix

namespace verided::core::json {

template <>
struct EnumNames<vrix::SigningPayloadVersion> {
  static constexpr auto kNames = vrix::kSigningPayloadVersionNames;
};

// An array of dimension names; a repeated name collapses.
template <>
struct FieldReader<vrix::DimensionScope> {
  static bool read(Reader& r, vrix::DimensionScope& out);
};

}  // namespace verided::core::json
