// Minting and checking the lineage records, the lineage's verification with cross-agent
// isolation, and the effective-constraint fold.
#include <algorithm>
#include <chrono>

#include "core/digest.hpp"
#include "core/json/reader.hpp"
#include "core/result_try.hpp"
#include "crypto/ed25519.hpp"
#include "vrix/canonical.hpp"
#include "vrix/evidence.hpp"
#include "vrix/intersection.hpp"
#include "vrix/legacy.hpp"
#include "vrix/lineage.hpp"

namespace verided::vrix {

namespace {

using core::json::Json;
using core::json::JsonObject;

// Isolation breaches, unusable keys and undetermined lineages all share this error kind, so only
// the text tells them apart.
VrixError l2_refusal(std::string text) { return errors::SignatureVerification{std::move(text)}; }

// Sends the token's own text through the parser again, because a record can be filled in member by
// member without its token ever having been checked.
Result<void, VrixError> l2_check_alg(const AlgorithmId& alg_id) {
  if (auto checked = AlgorithmId::from_text(alg_id.text()); !checked) return unexpected(errors::Algorithm{checked.error()});
  return {};
}

// The record's text form read back as a value, under the digest limits.
template <class R>
Result<void, VrixError> l2_check_limits(const R& record) {
  // The limits are judged on a Json value, so the record is written out and parsed back. That
  // covers the whole stored form, including members the signature leaves out, such as an anchor's
  // schema_version.
  std::string text;
  record.serialize(text);
  auto value = core::json::parse(text);
  if (!value) return unexpected(errors::Serialization{value.error().to_string()});
  return canonical::check_digest_limits(*value);
}

// A hex key that is also a usable Ed25519 point; `prefix` names it in the refusal.
Result<PublicKey, VrixError> l2_key(std::string_view hex, std::string_view prefix) {
  // Well-formed hex is not enough: the bytes must also decode to a point that signatures can be
  // checked against.
  VERIDED_TRY(key, keys::public_key_from_hex(hex));
  if (!crypto::is_valid_ed25519_public_key(*key)) {
    return unexpected(l2_refusal(std::string(prefix) + "not a usable Ed25519 point"));
  }
  return *key;
}

// Limits come first, so an oversized record is refused before its payload is built and its
// signature checked. The key is the one the record names itself, so success shows that the record
// is unchanged under that key. Which key it ought to be is for the caller to decide, as
// GenesisRecord::verify does.
template <class R>
Result<void, VrixError> l2_verify_signed(const R& record) {
  if (auto limits = l2_check_limits(record); !limits) return limits;
  VERIDED_TRY(key, l2_key(record.signer_public_key, "invalid signer key: "));
  VERIDED_TRY(payload, record.canonical_payload());
  return keys::verify_signature(record.signature, *key, *payload);
}

template <class R>
Result<R, VrixError> l2_sign(R record, const KeyPair& key) {
  // The signer key is part of the payload, so it must be set before the payload is built. In the
  // other order the signature would cover the old value and verification would fail.
  record.signer_public_key = keys::to_hex(key.public_key());
  VERIDED_TRY(payload, record.canonical_payload());
  record.signature = keys::sign_message(key, *payload);
  return record;
}

Json l2_map(const std::map<std::string, Json>& map) {
  JsonObject out;
  for (const auto& [k, v] : map) out.insert(k, v);
  return Json(std::move(out));
}

Json l2_texts(const std::vector<std::string>& texts) {
  Json::Array out(texts.begin(), texts.end());
  return Json(std::move(out));
}

std::string l2_isolation(std::string_view what, std::string_view theirs, std::string_view lineage_agent) {
  return "cross-agent isolation violation: " + std::string(what) + " '" + std::string(theirs) +
         "' does not belong to lineage agent '" + std::string(lineage_agent) + "'";
}

}  // namespace

// ---- genesis record ----

Result<GenesisRecord, VrixError> GenesisRecord::from_genesis_block(const chain::GenesisBlock& block, const KeyPair& owner,
                                                                   const AlgorithmId& alg_id) {
  // The owner key is not compared with the block's key here. If they differ, the record is still
  // minted, but verify() refuses it.
  GenesisRecord r;
  r.alg_id = alg_id;
  r.org_id = block.org_id;
  r.public_key_hex = block.public_key_hex;
  r.created_at = block.created_at;
  r.capabilities = block.capabilities;
  r.constraints = block.constraints;
  r.metadata = block.metadata;
  return l2_sign(std::move(r), owner);
}

// Holds every member but the signature, which cannot cover itself. Adding, renaming or
// reformatting a member changes the signed bytes and makes existing signatures fail. Instants use
// the pre-image form here, not the one serialize writes.
Result<std::string, VrixError> GenesisRecord::canonical_payload() const {
  JsonObject metadata_value;
  for (const auto& [k, v] : metadata) metadata_value.insert(k, v);
  return canonical::canonicalize(Json(JsonObject{
      {"alg_id", alg_id.text()},
      {"capabilities", capabilities_to_value(capabilities)},
      {"constraints", constraints.to_value()},
      {"created_at", preimage_instant(created_at)},
      {"metadata", Json(std::move(metadata_value))},
      {"org_id", org_id},
      {"public_key_hex", public_key_hex},
      {"signer_public_key", signer_public_key},
  }));
}

Result<void, VrixError> GenesisRecord::verify() const {
  if (auto alg = l2_check_alg(alg_id); !alg) return alg;
  // Compares the texts, not the decoded keys, so the same key written in another letter case is
  // refused.
  if (signer_public_key != public_key_hex) {
    return unexpected(l2_refusal(
        "genesis signer public key does not match chain-owner public key (genesis must be self-signed by the chain "
        "owner)"));
  }
  return l2_verify_signed(*this);
}

// ---- capability attestation ----

Result<CapabilityAttestation, VrixError> CapabilityAttestation::mint(const AlgorithmId& alg_id, std::string agent_id,
                                                                     std::vector<std::string> capabilities,
                                                                     std::map<std::string, Json> constraints,
                                                                     std::string issuer, core::UtcNanos valid_from,
                                                                     core::UtcNanos valid_until, const KeyPair& key) {
  CapabilityAttestation a;
  a.alg_id = alg_id;
  a.agent_id = std::move(agent_id);
  a.capabilities = std::move(capabilities);
  a.constraints = std::move(constraints);
  a.issuer = std::move(issuer);
  a.valid_from = valid_from;
  a.valid_until = valid_until;
  return l2_sign(std::move(a), key);
}

// Both ends of the validity window are signed, so neither can be moved without minting again.
Result<std::string, VrixError> CapabilityAttestation::canonical_payload() const {
  return canonical::canonicalize(Json(JsonObject{
      {"agent_id", agent_id},
      {"alg_id", alg_id.text()},
      {"capabilities", l2_texts(capabilities)},
      {"constraints", l2_map(constraints)},
      {"issuer", issuer},
      {"signer_public_key", signer_public_key},
      {"valid_from", preimage_instant(valid_from)},
      {"valid_until", preimage_instant(valid_until)},
  }));
}

Result<void, VrixError> CapabilityAttestation::verify() const {
  if (auto alg = l2_check_alg(alg_id); !alg) return alg;
  return l2_verify_signed(*this);
}

// ---- audit anchor ----

Result<AuditAnchor, VrixError> AuditAnchor::mint(audit::AuditEvent event, const KeyPair& key, const AlgorithmId& alg_id) {
  // The hashes and schema_version start out absent. Setting reasoning_trace_hash or subject_hash
  // on the minted anchor changes its payload, so the signature no longer matches; schema_version
  // can be set freely.
  AuditAnchor a;
  a.alg_id = alg_id;
  a.event = std::move(event);
  return l2_sign(std::move(a), key);
}

Result<std::string, VrixError> AuditAnchor::canonical_payload() const {
  JsonObject payload{
      {"alg_id", alg_id.text()},
      {"event", event.to_value()},
      {"reasoning_trace_hash", reasoning_trace_hash ? Json(*reasoning_trace_hash) : Json()},
      {"signer_public_key", signer_public_key},
  };
  // Left out when absent, not written as null, so an anchor without it has the same payload as if
  // the member did not exist.
  if (subject_hash) payload.insert("subject_hash", Json(*subject_hash));
  return canonical::canonicalize(Json(std::move(payload)));
}

Result<void, VrixError> AuditAnchor::verify() const {
  if (auto alg = l2_check_alg(alg_id); !alg) return alg;
  return l2_verify_signed(*this);
}

// ---- lineage ----

namespace {

inline constexpr std::uint64_t kMaxLineageEntries = 10000000;

// Shared by verify_all and effective_constraints. It stops at the first failure, and a validly
// signed attestation for another agent is refused too.
Result<void, VrixError> l2_verify_attestations(const TrustLineageChain& l) {
  for (const CapabilityAttestation& a : l.attestations) {
    if (auto ok = a.verify(); !ok) return ok;
    if (a.agent_id != l.agent_id) {
      return unexpected(l2_refusal(l2_isolation("capability attestation for agent", a.agent_id, l.agent_id)));
    }
  }
  return {};
}

// Keeps a lineage signature apart from a record signature: record payloads are canonical JSON
// objects and begin with a brace, whereas the binding message begins with this tag.
inline constexpr std::string_view kLineageTag = "VRIX-LINEAGE-v1:";

Json l2_digest(std::string_view bytes) { return Json("sha256:" + core::sha256_hex(bytes)); }

// The revocation state is an entry of its own, so revoking a delegation after the lineage was
// signed changes the message, and the lineage must be signed again.
Result<Json, VrixError> l2_delegation_entry(const delegation::DelegationRecord& d) {
  VERIDED_TRY(pre, d.signing_preimage());
  JsonObject entry{
      {"delegation_id", d.delegation_id.to_string()},
      {"preimage", l2_digest(*pre)},
      {"revoked", d.is_revoked()},
      {"signature", d.signature.to_hex()},
  };
  return Json(std::move(entry));
}

template <class R>
Result<Json, VrixError> l2_payload_digests(const std::vector<R>& records) {
  Json::Array out;
  // Digests keep the order of the records, so swapping two attestations changes the binding
  // message.
  for (const R& r : records) {
    VERIDED_TRY(payload, r.canonical_payload());
    out.push_back(l2_digest(*payload));
  }
  return Json(std::move(out));
}

// Whoever holds a lineage could otherwise drop a narrowing delegation, mark it revoked, or
// splice in children, and every child would still verify on its own.
Result<void, VrixError> l2_verify_binding(const TrustLineageChain& l) {
  if (!l.signature) {
    return unexpected(l2_refusal("lineage carries no signature binding its children; re-mint it from its chain"));
  }
  // The key comes from the genesis record itself, so it means something only once genesis.verify()
  // has tied it to the chain owner. Both callers do that first.
  VERIDED_TRY(authority, l2_key(l.genesis.signer_public_key, "invalid genesis authority key: "));
  VERIDED_TRY(message, l.binding_message());
  if (!keys::verify_signature(*l.signature, *authority, *message)) {
    return unexpected(l2_refusal("lineage signature does not cover the children it holds"));
  }
  return {};
}

}  // namespace

// Signing and checking both build the message here from the current members, so the two cannot
// drift apart. Nothing is cached, and any change to a covered member after sign() shows up as a
// mismatch.
Result<std::string, VrixError> TrustLineageChain::binding_message() const {
  Json::Array delegation_entries;
  for (const auto& d : delegations) {
    VERIDED_TRY(entry, l2_delegation_entry(d));
    delegation_entries.push_back(std::move(*entry));
  }
  VERIDED_TRY(attestation_digests, l2_payload_digests(attestations));
  VERIDED_TRY(anchor_digests, l2_payload_digests(audit_anchors));
  // The genesis record and the envelope enter through their signatures, not their contents. An
  // unsigned envelope is entered as null.
  JsonObject message{
      {"agent_id", agent_id},
      {"alg_id", alg_id.text()},
      {"attestations", std::move(*attestation_digests)},
      {"audit_anchors", std::move(*anchor_digests)},
      {"delegations", Json(std::move(delegation_entries))},
      {"envelope_signature", envelope.signature ? Json(keys::to_hex(*envelope.signature)) : Json()},
      {"genesis_signature", genesis.signature.to_hex()},
  };
  VERIDED_TRY(canonical_text, canonical::canonicalize(Json(std::move(message))));
  return std::string(kLineageTag) + *canonical_text;
}

// The key is not compared with the genesis signer here; a different key produces a signature that
// verification then refuses. The old signature is not part of the message, so a changed lineage
// can be signed again, and if building the message fails the old one stays in place.
Result<void, VrixError> TrustLineageChain::sign(const KeyPair& genesis_key) {
  VERIDED_TRY(message, binding_message());
  signature = keys::sign_message(genesis_key, *message);
  return {};
}

Result<TrustLineageChain::Verification, VrixError> TrustLineageChain::verify_all() const {
  if (auto alg = l2_check_alg(alg_id); !alg) return unexpected(alg.error());
  const std::uint64_t count = delegations.size() + attestations.size() + audit_anchors.size();
  // Counted before any signature is checked, so the size of the work is bounded up front.
  if (count > kMaxLineageEntries) {
    return unexpected(errors::ResourceLimitExceeded{"lineage_entry_count", kMaxLineageEntries, count});
  }
  // Comes before the children because the genesis key is the authority for the binding check at
  // the end.
  if (auto g = genesis.verify(); !g) return unexpected(g.error());
  if (auto a = l2_verify_attestations(*this); !a) return unexpected(a.error());
  for (const auto& d : delegations) {
    if (auto ok = d.verify_standalone(); !ok) return unexpected(ok.error());
    // The agent must be the one receiving the delegation; who granted it is not compared here.
    if (d.delegate != agent_id) return unexpected(l2_refusal(l2_isolation("delegation delegate", d.delegate, agent_id)));
  }
  for (const AuditAnchor& a : audit_anchors) {
    if (auto ok = a.verify(); !ok) return unexpected(ok.error());
    if (a.event.actor != agent_id) {
      return unexpected(l2_refusal(l2_isolation("audit anchor actor", a.event.actor, agent_id)));
    }
  }
  // Last, so that a child's own fault is the one reported. An empty lineage is not
  // determined whatever it was signed over, and nothing treats that as a pass.
  if (count > 0) {
    if (auto b = l2_verify_binding(*this); !b) return unexpected(b.error());
  }
  // One delegation, two attestations and one anchor give {4, false}. An empty lineage gives {0,
  // true} as a successful Result, so callers must read not_determined as well.
  return Verification{count, count == 0};
}

Result<constraints::ConstraintEnvelope, VrixError> TrustLineageChain::effective_constraints(core::UtcNanos now) const {
  if (auto g = genesis.verify(); !g) return unexpected(g.error());
  if (auto a = l2_verify_attestations(*this); !a) return unexpected(a.error());
  // The base envelope bounds everything the fold can give, and delegations only narrow it,
  // so it must be the genesis authority's own: an unsigned one could be widened by anyone
  // who holds the lineage.
  VERIDED_TRY(authority, l2_key(genesis.signer_public_key, "invalid genesis authority key: "));
  if (auto sig = envelope.verify_signature(*authority); !sig) return unexpected(sig.error());
  // Unlike verify_all, which reports an empty lineage through a flag, this is an error, because an
  // envelope is about to be handed out.
  if (delegations.empty() && attestations.empty() && audit_anchors.empty()) {
    return unexpected(l2_refusal(
        "lineage verification is NOT DETERMINED: the chain carries zero agent-scoped children (no capability "
        "attestation, no delegation, no audit anchor), so re-verification established nothing about this agent "
        "\u2014 an empty basis is not a pass"));
  }
  // The fold below reads the delegations and their revocation: only as the authority signed them.
  if (auto b = l2_verify_binding(*this); !b) return unexpected(b.error());
  // Starts from the signed base, so with no active delegation the base envelope comes back
  // unchanged.
  constraints::ConstraintEnvelope result = envelope;
  for (const auto& d : delegations) {
    // An expiry equal to `now` still counts as active: with expires_at 100 the delegation applies
    // at 100 and is skipped at 101. One without an expiry stays active until revoked. Inactive
    // ones are skipped before the version check, so an old legacy delegation does not block the
    // result.
    if (d.is_revoked() || (d.expires_at && *d.expires_at < now)) continue;
    // Refuses the whole computation. Skipping the delegation instead would lose its narrowing and
    // return a wider envelope.
    if (d.signing_payload_version == SigningPayloadVersion::V1Legacy) {
      return unexpected(l2_refusal(
          "effective_constraints: active delegation carries legacy signing-payload version (V1Legacy) whose "
          "constraints/resource_limits/scope are not signature-covered; re-sign as V2Complete required"));
    }
    // Brings the delegation's constraints and resource limits into envelope form, so that they can
    // be intersected.
    VERIDED_TRY(narrowing, migrate_legacy_constraints(d.constraints, d.resource_limits));
    // Intersects with the running result, not the base, so the limits of each active delegation
    // add up.
    VERIDED_TRY(next, constraints::intersect_envelopes(result, *narrowing));
    result = std::move(*next);
  }
  return result;
}

}  // namespace verided::vrix
