/*
 * Issues, verifies and revokes signed delegation records held in one map. Issuing checks the
 * request against its parent, signs the new record and only then stores it. Verifying first rules
 * out parent loops, then takes the records one by one, each compared with its direct parent only.
 * Revoking walks the other way, from a record down to its children. A record can also be checked
 * by itself, against the key it carries, without the map or the owner key.
 */
#include "vrix/delegation_chain.hpp"

#include <chrono>
#include <set>

#include "core/result_try.hpp"
#include "crypto/ed25519.hpp"
#include "vrix/canonical.hpp"
#include "vrix/random_id.hpp"
#include "vrix/tightening.hpp"

namespace verided::vrix {

namespace {

using delegation::DelegationRecord;

VrixError dchain_integrity(std::string text) { return errors::ChainIntegrity{std::move(text)}; }

core::UtcNanos dchain_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::string dchain_id(const core::Uuid& id) { return id.to_string(); }

// Refuses a key that is no point of the main subgroup (no point, small order, a torsion
// component), not only what strict verification refuses outright: under a key with a
// torsion component the cofactorless equation accepts forged-looking signatures whose
// challenge is a multiple of 8, so such a key is never handed to the signature check.
bool dchain_valid_key(const PublicKey& key) { return crypto::is_valid_ed25519_public_key(key); }

// Digest limits over the record's JSON form, then its pre-image by its own version.
Result<std::string, VrixError> dchain_checked_preimage(const DelegationRecord& r) {
  if (auto limits = canonical::check_digest_limits(r.to_value()); !limits) return unexpected(limits.error());
  return r.signing_preimage();
}

}  // namespace

namespace delegation {

// Counts how many of the three reasoning fields are set: none passes, one or two are refused, all
// three go on to the checks below. Both callers pass the key that verified the record itself,
// which ties the reasoning to the same signer.
Result<void, std::string> DelegationRecord::verify_reasoning_binding(const PublicKey& key) const {
  const int present = int(reasoning_trace.has_value()) + int(reasoning_trace_hash.has_value()) +
                      int(reasoning_signature.has_value());
  if (signing_payload_version == SigningPayloadVersion::V1Legacy) {
    if (present == 0) return {};
    return unexpected(std::string(
        "legacy (V1Legacy) record carries a reasoning triple, which the legacy pre-image cannot bind to the delegation "
        "identity; reject"));
  }
  if (present == 0) return {};
  if (present != 3) {
    return unexpected(std::string("incomplete reasoning binding (trace/hash/signature must be all-present or all-absent)"));
  }
  // The digest is recomputed from the trace, so a trace altered after signing fails here even if
  // its stored hash and signature were left intact.
  auto digest = reasoning_trace->digest();
  if (!digest) return unexpected(digest.error().message());
  if (*digest != *reasoning_trace_hash) return unexpected(std::string("reasoning trace content does not match its signed hash"));
  if (!keys::verify_signature(*reasoning_signature, key, reasoning_message(*digest))) {
    return unexpected(std::string("reasoning signature invalid"));
  }
  return {};
}

// Success means that the embedded key signed the record and its reasoning, if present. Parent,
// expiry, revocation, multi-sig policy and whether the key belongs to a given chain are left to
// DelegationChain::verify.
Result<void, VrixError> DelegationRecord::verify_standalone() const {
  auto refuse = [](std::string text) { return unexpected(VrixError(errors::SignatureVerification{std::move(text)})); };
  if (signing_payload_version == SigningPayloadVersion::V1Legacy) {
    return refuse(
        "legacy signing-payload version (V1Legacy) rejected \u2014 constraints/resource_limits/scope are not "
        "signature-covered; re-sign as V2Complete required");
  }
  if (!delegator_public_key) return refuse("record carries no delegator_public_key; cannot re-verify standalone");
  if (!dchain_valid_key(*delegator_public_key)) {
    return refuse("invalid delegator public key: not a usable Ed25519 point");
  }
  VERIDED_TRY(pre, dchain_checked_preimage(*this));
  if (auto sig = keys::verify_signature(signature, *delegator_public_key, *pre); !sig) return sig;
  if (auto bound = verify_reasoning_binding(*delegator_public_key); !bound) return refuse(bound.error());
  return {};
}

// Expiry is inclusive: with expires_at equal to now the record is still active, in step with
// check_parent and verify_record. Ancestors are not consulted; their revocation arrives here
// through revoke_cascade.
bool DelegationRecord::is_active(core::UtcNanos now) const {
  if (is_revoked()) return false;
  return !expires_at || *expires_at >= now;
}

bool DelegationRecord::is_active() const { return is_active(dchain_now()); }

}  // namespace delegation

// The key must not be null: root_key(), signing and revocation dereference it without a test.
DelegationChain::DelegationChain(std::shared_ptr<const KeyPair> owner_key) : owner_key_(std::move(owner_key)) {}

// The parent must exist, have been granted to the requesting delegator, and be neither revoked nor
// expired before the grants are compared. After a grant from A to B only B can issue beneath it; a
// request from C naming that parent is refused.
Result<void, VrixError> DelegationChain::check_parent(const DelegationRequest& req) const {
  if (!req.parent_delegation_id) {
    // Names listed in the hierarchy may not start a chain of their own. With an entry mapping "b"
    // to "a", a request from "b" without a parent id is refused.
    if (auto entry = org_hierarchy_.find(req.delegator); entry != org_hierarchy_.end()) {
      return unexpected(errors::DelegationNotFound{
          "org hierarchy requires parent delegation from '" + entry->second + "' for delegator '" + req.delegator +
          "', but no parent_delegation_id was provided (fetch failure = DENY)"});
    }
    return {};
  }
  const core::Uuid& parent_id = *req.parent_delegation_id;
  const auto found = records_.find(parent_id);
  if (found == records_.end()) return unexpected(errors::DelegationNotFound{dchain_id(parent_id)});
  const DelegationRecord& parent = found->second;
  if (parent.delegate != req.delegator) {
    return unexpected(errors::DelegationConstraintViolation{"delegator " + req.delegator +
                                                            " is not the delegate of parent delegation " +
                                                            dchain_id(parent_id) + " (expected " + parent.delegate + ")"});
  }
  if (parent.is_revoked()) return unexpected(errors::DelegationRevoked{dchain_id(parent_id)});
  // A parent expiring exactly now is still usable.
  if (parent.expires_at && *parent.expires_at < dchain_now()) {
    return unexpected(errors::DelegationExpired{dchain_id(parent_id)});
  }
  return delegation::check_tightening(req.capabilities, req.constraints, req.resource_limits, req.scope, parent);
}

Result<DelegationRecord, VrixError> DelegationChain::delegate_sub(const DelegationRequest& req) {
  // A delegation to oneself grants nothing new; as a link in a chain it would let an agent
  // stand as its own parent's delegate and re-issue what it holds, so none is recorded.
  if (req.delegator == req.delegate) {
    return unexpected(errors::DelegationConstraintViolation{"agent " + req.delegator +
                                                            " cannot delegate to itself (delegator and delegate are "
                                                            "the same)"});
  }
  if (auto parent = check_parent(req); !parent) return unexpected(parent.error());
  VERIDED_TRY(id, random_uuid());
  DelegationRecord r;
  r.delegation_id = *id;
  r.delegator = req.delegator;
  r.delegate = req.delegate;
  r.capabilities = req.capabilities;
  r.constraints = req.constraints;
  r.resource_limits = req.resource_limits;
  r.scope = req.scope;
  r.created_at = dchain_now();
  r.expires_at = req.expires_at;
  r.parent_delegation_id = req.parent_delegation_id;
  r.signing_payload_version = SigningPayloadVersion::V2Complete;
  // Verification must find the same signer again: a delegator key has its public half embedded
  // below, otherwise the field stays empty and verify_record falls back to the root key. Without
  // the field, verify_standalone refuses the record.
  const KeyPair& signer = req.delegator_key ? *req.delegator_key : *owner_key_;
  // Comes after the grants, times, parent and payload version are filled in, because the pre-image
  // is taken from the record, and before the emplace, so that a signing failure stores nothing.
  if (auto signed_ok = r.sign(signer); !signed_ok) return unexpected(signed_ok.error());
  if (req.delegator_key) r.delegator_public_key = req.delegator_key->public_key();
  records_.emplace(r.delegation_id, r);
  return r;
}

// Follows the parent ids upwards from each record and fails when an id comes up twice. The later
// pass cannot notice a loop, as it looks one link up: with A under B and B under A, both links may
// look correct. Starting from A, this walk inserts A and B, then meets A again.
Result<void, VrixError> DelegationChain::check_cycles() const {
  for (const auto& [start, unused] : records_) {
    // Fresh for each start, since siblings share ancestors; one set for all walks would report
    // those as a cycle.
    std::set<core::Uuid> seen;
    std::optional<core::Uuid> current = start;
    while (current) {
      const auto found = records_.find(*current);
      if (found == records_.end()) break;  // a missing parent is the record pass's to report
      if (!seen.insert(*current).second) {
        return unexpected(dchain_integrity("cycle detected at delegation " + dchain_id(*current)));
      }
      current = found->second.parent_delegation_id;
    }
  }
  return {};
}

// Checks who issued the record, then under which key, then whether the grant stays within the
// parent's. parent_delegation_id must be set, as it is dereferenced at once.
Result<void, VrixError> DelegationChain::verify_parent_link(const DelegationRecord& r) const {
  const std::string id = dchain_id(r.delegation_id);
  const std::string parent_id = dchain_id(*r.parent_delegation_id);
  const auto found = records_.find(*r.parent_delegation_id);
  if (found == records_.end()) return unexpected(dchain_integrity("delegation " + id + " references missing parent " + parent_id));
  const DelegationRecord& parent = found->second;
  if (r.delegator != parent.delegate) {
    return unexpected(dchain_integrity("delegation " + id + " delegator does not match parent " + parent_id +
                                       " delegatee (chain link broken)"));
  }
  if (r.delegator_public_key) {
    // The key that verifies the parent. As a root record may embed only the root key, applying
    // this rule link by link leaves the root key as the one embedded key that passes anywhere in
    // the chain. Without it, a record could be re-signed with a foreign key that is then simply
    // embedded.
    const PublicKey& anchor = parent.delegator_public_key ? *parent.delegator_public_key : root_key();
    if (*r.delegator_public_key != anchor) {
      return unexpected(dchain_integrity("delegation " + id + " carries a non-root embedded delegator key not anchored to its parent " +
                                         parent_id + "'s verifying key (re-homing refused)"));
    }
  }
  // Once either side is revoked the scope comparisons no longer matter; the name and key tests
  // above apply regardless.
  if (r.is_revoked() || parent.is_revoked()) return {};
  if (auto tight = delegation::check_tightening(r.capabilities, r.constraints, r.resource_limits, r.scope, parent); !tight) {
    return tight;
  }
  if (auto dims = delegation::check_dimension_scope(r.dimension_scope, parent.dimension_scope); !dims) return dims;
  if (r.multi_sig_policy && parent.multi_sig_policy &&
      !delegation::is_tightened_by(*parent.multi_sig_policy, *r.multi_sig_policy)) {
    return unexpected(errors::DelegationConstraintViolation{"delegation " + id +
                                                            " multi-sig policy is not a tightening of parent's policy"});
  }
  return {};
}

// Settles the payload version and the key, then the signature, and judges policy, expiry and the
// parent link only on a record whose signature held. Expiry is thus reported only for a correctly
// signed record.
Result<void, VrixError> DelegationChain::verify_record(const DelegationRecord& r, core::UtcNanos now) const {
  const std::string id = dchain_id(r.delegation_id);
  if (r.signing_payload_version == SigningPayloadVersion::V1Legacy) {
    return unexpected(dchain_integrity("delegation " + id +
                                       " carries legacy signing-payload version (V1Legacy) whose "
                                       "constraints/resource_limits/scope are not signature-covered; re-sign as "
                                       "V2Complete required"));
  }
  VERIDED_TRY(pre, dchain_checked_preimage(r));
  PublicKey key = root_key();
  if (r.delegator_public_key) {
    // Only records without a parent are compared with the root key here; for the others
    // verify_parent_link compares the embedded key with the parent's.
    if (!r.parent_delegation_id && *r.delegator_public_key != root_key()) {
      return unexpected(dchain_integrity("delegation " + id +
                                         " is a ROOT record carrying an embedded delegator public key that is not the "
                                         "chain root key; an un-anchored root key permits re-homed verification \u2014 reject"));
    }
    if (!dchain_valid_key(*r.delegator_public_key)) {
      return unexpected(dchain_integrity("delegation " + id + " has invalid delegator public key"));
    }
    key = *r.delegator_public_key;
  }
  if (!keys::verify_signature(r.signature, key, *pre)) {
    return unexpected(dchain_integrity("delegation " + id + " has invalid signature" +
                                       (r.delegator_public_key ? " (delegator key)" : "")));
  }
  if (auto bound = r.verify_reasoning_binding(key); !bound) {
    return unexpected(dchain_integrity("delegation " + id + " " + bound.error()));
  }
  if (r.multi_sig_policy) {
    // The policy must itself be under the signature; otherwise its threshold could be lowered, say
    // from 3 to 1, without the signature failing.
    if (r.signing_payload_version != SigningPayloadVersion::V3Complete) {
      return unexpected(dchain_integrity(
          "delegation " + id +
          " carries a multi-sig policy but is not signed V3Complete; its threshold/authorized_signers are not "
          "signature-covered \u2014 re-sign as V3Complete required"));
    }
    if (!r.multi_sig_bundle) return unexpected(dchain_integrity("delegation " + id + " has multi-sig policy but no bundle"));
    VERIDED_TRY(counted, r.multi_sig_policy->validate(*r.multi_sig_bundle, *pre));
    if (!counted->threshold_met) {
      return unexpected(dchain_integrity("delegation " + id + " multi-sig threshold not met: " +
                                         std::to_string(counted->valid_signatures) + " of " +
                                         std::to_string(r.multi_sig_policy->threshold()) + " required"));
    }
  }
  // Checked against the root key even when the record embeds its own, because revoke_visit signs
  // with the owner key. It precedes the expiry test, which is skipped for a revoked record.
  if (auto revocation = r.verify_revocation(root_key()); !revocation) {
    return unexpected(dchain_integrity("delegation " + id + " " + revocation.error()));
  }
  if (!r.is_revoked() && r.expires_at && *r.expires_at < now) return unexpected(errors::DelegationExpired{id});
  if (r.parent_delegation_id) return verify_parent_link(r);
  return {};
}

Result<void, VrixError> DelegationChain::verify(core::UtcNanos now) const {
  if (records_.empty()) return {};
  if (auto cycles = check_cycles(); !cycles) return cycles;
  for (const auto& [id, record] : records_) {
    if (auto checked = verify_record(record, now); !checked) return checked;
  }
  return {};
}

Result<void, VrixError> DelegationChain::verify() const { return verify(dchain_now()); }

// Marks one record, then recurses into its unrevoked children. The id must be in the map, as at()
// throws otherwise; revoke_cascade tests the first id and the others come from the map itself.
// With B and C under A and D under B, ids in that order, out becomes A, B, D, C.
void DelegationChain::revoke_visit(const core::Uuid& id, core::UtcNanos now, std::vector<core::Uuid>& out) {
  DelegationRecord& record = records_.at(id);
  if (!record.is_revoked()) {
    // Signed, so that editing the stored flag back cannot restore the grant.
    if (auto signed_revocation = record.sign_revocation(*owner_key_, now); !signed_revocation) {
      record.revoked = true;
    }
    out.push_back(id);
  }
  std::vector<core::Uuid> children;
  for (const auto& [child_id, child] : records_) {
    if (child.parent_delegation_id == id && !child.is_revoked()) children.push_back(child_id);
  }
  for (const auto& child : children) revoke_visit(child, now, out);
}

// An unknown id fails before any change. One timestamp serves the whole cascade, and an already
// revoked start is left out of the list while its children are still visited.
Result<std::vector<core::Uuid>, VrixError> DelegationChain::revoke_cascade(const core::Uuid& delegation_id) {
  if (!records_.contains(delegation_id)) return unexpected(errors::DelegationNotFound{dchain_id(delegation_id)});
  std::vector<core::Uuid> out;
  revoke_visit(delegation_id, dchain_now(), out);
  return out;
}

std::vector<DelegationRecord> DelegationChain::active_delegations_for(std::string_view agent_id) const {
  const core::UtcNanos now = dchain_now();
  std::vector<DelegationRecord> out;
  for (const auto& [id, record] : records_) {
    if (record.delegate == agent_id && record.is_active(now)) out.push_back(record);
  }
  return out;
}

// An unknown id and a revoked or expired record both give nullopt, so the caller cannot tell them
// apart.
std::optional<ConstraintDimensions> DelegationChain::active_constraints(const core::Uuid& delegation_id) const {
  const auto found = records_.find(delegation_id);
  if (found == records_.end() || !found->second.is_active()) return std::nullopt;
  return found->second.constraints;
}

}  // namespace verided::vrix
