// Lineage records minted and verified, the lineage's cross-agent isolation and its empty
// basis, the effective-constraint fold, and the envelope intersection it folds with.
#include <gtest/gtest.h>

#include "vrix/delegation_chain.hpp"
#include "vrix/intersection.hpp"
#include "vrix/lineage.hpp"

namespace v = verided::vrix;
namespace c = verided::vrix::constraints;
using namespace std::chrono_literals;

namespace {

// The seed is one byte repeated 32 times, so the same fill gives the same key pair on each run and
// call. Different fills stand for different signers: 1 is the lineage owner, 2 a delegator and 9 a
// stranger.
std::shared_ptr<const v::KeyPair> l2_key(std::uint8_t fill) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(fill);
  return std::make_shared<const v::KeyPair>(v::KeyPair::from_seed(seed));
}

// The tick of system_clock differs between platforms, so the value is cast to nanoseconds to fit
// the record timestamps.
verided::core::UtcNanos l2_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

const v::AlgorithmId kAlg = v::AlgorithmId::default_id();

std::string l2_verdict(const verided::Result<void, v::VrixError>& r) { return r ? std::string("ok") : r.error().message(); }

// Builds a lineage for agent-a whose genesis and base envelope are both signed by the owner. The
// lineage itself is left unsigned and without children, so a test adds its records first and then
// calls sign.
v::TrustLineageChain l2_lineage(const v::KeyPair& owner) {
  v::chain::GenesisBlock block;
  block.org_id = "org-acme";
  block.public_key_hex = v::keys::to_hex(owner.public_key());
  block.created_at = l2_now();
  block.capabilities = {v::Capability::LlmCall};
  v::TrustLineageChain l;
  l.alg_id = kAlg;
  l.agent_id = "agent-a";
  l.genesis = *v::GenesisRecord::from_genesis_block(block, owner, kAlg);
  l.envelope = *c::unconstrained_envelope(v::Subject{v::SubjectType::Agent, "agent-a", std::nullopt});
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does not
  // compile in a function that returns one.
  EXPECT_TRUE(l.envelope.sign(owner).has_value());
  return l;
}

// The actor is a parameter because the lineage compares it with its own agent id. The event sets
// no subject, so the anchor starts without a subject hash.
v::AuditAnchor l2_anchor(const v::KeyPair& key, std::string actor) {
  v::audit::AuditEvent event;
  event.event_id = "e-1";
  event.timestamp = l2_now();
  event.actor = std::move(actor);
  event.action = "read";
  event.resource = "db";
  event.outcome = v::audit::EventOutcome::Success;
  return *v::AuditAnchor::mint(event, key, kAlg);
}

// Mints through a fresh chain on each call, with the Supervised posture supplying capabilities,
// constraints and limits. The signing key is the delegator's and need not be the lineage owner's:
// the tests pass key 2 while the owner holds key 1.
v::delegation::DelegationRecord l2_delegation(const std::shared_ptr<const v::KeyPair>& key, std::string delegate) {
  v::DelegationChain chain(key);
  const v::TrustPosture p = v::TrustPosture::for_level(v::TrustLevel::Supervised);
  v::DelegationRequest r{"org", std::move(delegate), p.capabilities, p.constraints, p.resource_limits,
                         v::DelegationScope{"d", {"op"}, std::nullopt}, std::nullopt, std::nullopt, key};
  return *chain.delegate_sub(r);
}

}  // namespace

TEST(LineageRecords, MintedRecordsVerifyAndRefuseEdits) {
  const auto owner = l2_key(1);
  v::TrustLineageChain l = l2_lineage(*owner);
  EXPECT_EQ(l2_verdict(l.genesis.verify()), "ok");
  // The signer key is compared with the owner key as text, so the same bytes spelled in upper-case
  // hex are refused before the signature is looked at.
  v::GenesisRecord upper = l.genesis;
  std::transform(upper.signer_public_key.begin(), upper.signer_public_key.end(), upper.signer_public_key.begin(), ::toupper);
  EXPECT_EQ(l2_verdict(upper.verify()),
            "signature verification failed: genesis signer public key does not match chain-owner public key (genesis "
            "must be self-signed by the chain owner)");
  // Here both key fields still match, so the check gets as far as the signature, which covers
  // org_id and no longer fits.
  v::GenesisRecord edited = l.genesis;
  edited.org_id = "org-evil";
  EXPECT_TRUE(l2_verdict(edited.verify()).starts_with("signature verification failed: signature error"));

  auto att = v::CapabilityAttestation::mint(kAlg, "agent-a", {"llm_call"}, {{"allow_network", verided::core::json::Json(true)}},
                                            "org-acme", l2_now() - 48h, l2_now() - 24h, *owner);
  ASSERT_TRUE(att.has_value());
  EXPECT_EQ(l2_verdict(att->verify()), "ok");  // outside its window, still intact
  // A default-constructed algorithm id fails verification even though the rest of the attestation
  // is as minted.
  v::CapabilityAttestation unknown_alg = *att;
  unknown_alg.alg_id = v::AlgorithmId{};
  EXPECT_FALSE(unknown_alg.verify().has_value());

  v::AuditAnchor anchor = l2_anchor(*owner, "agent-a");
  // An unset subject hash is left out of the signed payload altogether, not written as null.
  // Setting one afterwards, as below, therefore changes the payload and breaks the signature.
  EXPECT_EQ(anchor.canonical_payload()->find("subject_hash"), std::string::npos);
  EXPECT_EQ(l2_verdict(anchor.verify()), "ok");
  anchor.schema_version = "2";  // not covered
  EXPECT_EQ(l2_verdict(anchor.verify()), "ok");
  anchor.subject_hash = "sha256:00";
  EXPECT_FALSE(anchor.verify().has_value());
}

TEST(LineageRecords, LineageIsolatesAgentsAndRefusesAnEmptyBasis) {
  const auto owner = l2_key(1);
  v::TrustLineageChain l = l2_lineage(*owner);
  // With no children the call still returns a value, not an error. A caller has to read
  // not_determined as well, since has_value alone would pass for a verified lineage.
  auto empty = l.verify_all();
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->not_determined);
  // What verify_all reports as a flag becomes an error here: no constraints are handed out on an
  // empty basis.
  EXPECT_TRUE(l.effective_constraints(l2_now()).error().message().find("NOT DETERMINED") != std::string::npos);

  l.audit_anchors.push_back(l2_anchor(*owner, "agent-a"));
  l.delegations.push_back(l2_delegation(l2_key(2), "agent-a"));
  // Signed after both records are in place. The anchor and the delegation are the two children
  // counted below.
  ASSERT_TRUE(l.sign(*owner).has_value());
  auto two = l.verify_all();
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->children, 2u);
  EXPECT_FALSE(two->not_determined);

  // One way to slip a foreign record into the lineage, with the full message it must produce.
  struct Case {
    std::function<void(v::TrustLineageChain&)> add;
    std::string error;
  };
  const std::vector<Case> cases{
      {[&](auto& x) {
         // This attestation is properly signed by the owner, so its agent id is what sets it
         // apart. The window from now to now does not matter to the check.
         x.attestations.push_back(*v::CapabilityAttestation::mint(kAlg, "agent-b", {}, {}, "org-acme", l2_now(), l2_now(), *owner));
       },
       "signature verification failed: cross-agent isolation violation: capability attestation for agent 'agent-b' "
       "does not belong to lineage agent 'agent-a'"},
      {[&](auto& x) { x.delegations.push_back(l2_delegation(l2_key(2), "agent-b")); },
       "signature verification failed: cross-agent isolation violation: delegation delegate 'agent-b' does not "
       "belong to lineage agent 'agent-a'"},
      {[&](auto& x) { x.audit_anchors.push_back(l2_anchor(*owner, "agent-b")); },
       "signature verification failed: cross-agent isolation violation: audit anchor actor 'agent-b' does not belong "
       "to lineage agent 'agent-a'"},
  };
  for (const auto& cs : cases) {
    // Each case works on its own copy, so foreign records don't pile up. The copy is not signed
    // again after the addition, and the isolation message is still the one reported.
    v::TrustLineageChain x = l;
    cs.add(x);
    auto r = x.verify_all();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), cs.error);
  }
}

TEST(LineageRecords, EffectiveConstraintsFoldOnlyActiveDelegations) {
  const auto owner = l2_key(1);
  v::TrustLineageChain l = l2_lineage(*owner);
  // The authority re-signs the lineage after each assembly step below.
  const auto resign = [&] { ASSERT_TRUE(l.sign(*owner).has_value()); };
  l.audit_anchors.push_back(l2_anchor(*owner, "agent-a"));
  resign();
  // The anchor gives the lineage a basis but adds nothing to fold, so the result equals the base
  // envelope in full, signature included.
  EXPECT_EQ(*l.effective_constraints(l2_now()), l.envelope);

  auto revoked = l2_delegation(l2_key(2), "agent-a");
  revoked.revoked = true;
  auto expired = l2_delegation(l2_key(2), "agent-a");
  // Expiry lies one second before the time passed in below, which is enough to make the delegation
  // inactive.
  expired.expires_at = l2_now() - 1s;
  expired.signing_payload_version = v::SigningPayloadVersion::V1Legacy;  // skipped before its version matters
  l.delegations = {revoked, expired};
  resign();
  // With one delegation revoked and the other expired, there is again nothing to fold.
  EXPECT_EQ(*l.effective_constraints(l2_now()), l.envelope);

  // The third delegation is live, so it alone is folded in, while the two inactive ones remain in
  // the list.
  l.delegations.push_back(l2_delegation(l2_key(2), "agent-a"));
  resign();
  auto folded = l.effective_constraints(l2_now());
  ASSERT_TRUE(folded.has_value()) << folded.error().message();
  // Folding yields a new envelope with its own id, an issuer joined by the intersection sign and
  // changed dimensions. It is computed rather than issued, so it carries no signature.
  EXPECT_NE(folded->envelope_id, l.envelope.envelope_id);
  EXPECT_TRUE(folded->issuer.starts_with("unconstrained\u2229"));
  EXPECT_NE(folded->dimensions, l.envelope.dimensions);
  EXPECT_FALSE(folded->signature.has_value());

  // The legacy version was harmless on the expired record. On an active one it makes the whole
  // call fail instead of dropping that delegation from the fold.
  l.delegations.back().signing_payload_version = v::SigningPayloadVersion::V1Legacy;
  resign();
  EXPECT_TRUE(l.effective_constraints(l2_now()).error().message().find("active delegation carries legacy") != std::string::npos);

  // The base envelope must carry the genesis authority's signature: another key's, none, or
  // the authority's over a widened envelope are refused.
  l.delegations.clear();
  // The audit anchor is still there, so the lineage keeps its basis and the refusals below are not
  // the NOT DETERMINED one.
  resign();
  // Key 9 makes a sound signature, but it is not the genesis authority's.
  ASSERT_TRUE(l.envelope.sign(*l2_key(9)).has_value());
  EXPECT_FALSE(l.effective_constraints(l2_now()).has_value());
  // Signing with the owner's key again restores a good state, from which the next two cases are
  // copied.
  ASSERT_TRUE(l.envelope.sign(*owner).has_value());
  resign();
  EXPECT_TRUE(l.effective_constraints(l2_now()).has_value());
  v::TrustLineageChain stripped = l;
  stripped.envelope.signature.reset();
  const auto unsigned_base = stripped.effective_constraints(l2_now());
  ASSERT_FALSE(unsigned_base.has_value());
  // A missing signature has its own message, distinct from one that fails to verify.
  EXPECT_EQ(unsigned_base.error().message(),
            "signature verification failed: constraint envelope carries no signature; enforcement fails closed");
  // The owner's signature is kept while the contents change to allow spending of up to 1,000,000
  // whole currency units (100,000,000 cents). The signature was made over the narrower envelope,
  // so it no longer holds.
  v::TrustLineageChain widened = l;
  widened.envelope.dimensions.financial = v::FinancialConstraints{};
  widened.envelope.dimensions.financial->spending_allowed = true;
  widened.envelope.dimensions.financial->max_transaction_cents = 100000000;
  EXPECT_FALSE(widened.effective_constraints(l2_now()).has_value());
}

TEST(EnvelopeIntersection, TakesTheTighterOfEachSetting) {
  const v::Subject subject{v::SubjectType::Agent, "agent-a", std::nullopt};
  c::ConstraintEnvelope a = *c::unconstrained_envelope(subject);
  // The subjects differ on purpose: the result keeps the first argument's subject, agent-a, and
  // joins the issuers in argument order.
  c::ConstraintEnvelope b = *c::unconstrained_envelope(v::Subject{v::SubjectType::Agent, "other", std::nullopt});
  EXPECT_EQ(a.version, "1.0");
  EXPECT_EQ(a.issuer, "unconstrained");
  EXPECT_NE(a.envelope_id, b.envelope_id);
  a.issuer = "role";
  b.issuer = "task";
  const auto t = l2_now();
  // The earlier expiry wins, so one hour beats two.
  a.expires_at = t + 1h;
  b.expires_at = t + 2h;
  // Supervised is the tighter ceiling and must win although it sits on the second envelope.
  a.posture_ceiling = v::Posture::Delegated;
  b.posture_ceiling = v::Posture::Supervised;
  // Tighter means lower for the first three thresholds and higher for the fourth: min(0.5, 0.4) =
  // 0.4, min(0.8, 0.85) = 0.8, min(0.9, 0.95) = 0.9 and max(0.6, 0.7) = 0.7. Each side supplies
  // two of the winners, so copying one side whole would fail.
  a.gradient_thresholds = *v::GradientThresholds::make(0.5, 0.8, 0.9, 0.6);
  b.gradient_thresholds = *v::GradientThresholds::make(0.4, 0.85, 0.95, 0.7);
  // One input is signed, after its last edit, so that the empty signature and signer on the result
  // show they are not carried over.
  ASSERT_TRUE(a.sign(*l2_key(1)).has_value());

  auto r = c::intersect_envelopes(a, b);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->issuer, "role\u2229task");
  EXPECT_EQ(r->subject.id, "agent-a");
  EXPECT_EQ(r->expires_at, a.expires_at);
  EXPECT_EQ(r->posture_ceiling, v::Posture::Supervised);
  EXPECT_EQ(r->gradient_thresholds, *v::GradientThresholds::make(0.4, 0.8, 0.9, 0.7));
  EXPECT_FALSE(r->signature.has_value());
  EXPECT_FALSE(r->signed_by.has_value());

  // An unset value sets no limit, so the other side's value stands. The arguments are also
  // swapped, which puts the unset side first and shows that the fallback does not depend on
  // position.
  b.expires_at.reset();
  b.posture_ceiling.reset();
  b.gradient_thresholds.reset();
  r = c::intersect_envelopes(b, a);
  EXPECT_EQ(r->expires_at, a.expires_at);
  EXPECT_EQ(r->posture_ceiling, v::Posture::Delegated);
  EXPECT_EQ(r->gradient_thresholds, a.gradient_thresholds);
}
