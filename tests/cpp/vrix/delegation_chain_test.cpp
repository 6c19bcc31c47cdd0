// The delegation chain: creation under a parent and the hierarchy, tightening, cascade
// revocation, chain verification (cycles, versions, key anchoring, multi-signature,
// expiry, links) and the standalone check of one record.
#include <gtest/gtest.h>

#include <functional>

#include "core/json/json.hpp"
#include "vrix/delegation_chain.hpp"

namespace v = verided::vrix;
using v::delegation::DelegationRecord;
using namespace std::chrono_literals;

namespace {

// Equal fills give equal keys, so a test can name a signer by number. The chain and a request's
// delegator_key both take the pair through this shared pointer to const.
std::shared_ptr<const v::KeyPair> dchain_key(std::uint8_t fill) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(fill);
  return std::make_shared<const v::KeyPair>(v::KeyPair::from_seed(seed));
}

// The clock's own tick differs between platforms, so the reading is converted to nanoseconds to
// fit the instants the records hold.
verided::core::UtcNanos dchain_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// Capabilities, constraints and limits come from one Supervised posture, so a child made this way
// asks for exactly what its parent holds, which the chain accepts. No delegator_key is set, so a
// root made from this carries no key and verifies under the chain's root key.
v::DelegationRequest dchain_request(std::string delegator, std::string delegate,
                             std::optional<verided::core::Uuid> parent = std::nullopt) {
  const v::TrustPosture p = v::TrustPosture::for_level(v::TrustLevel::Supervised);
  v::DelegationRequest r;
  r.delegator = std::move(delegator);
  r.delegate = std::move(delegate);
  r.capabilities = p.capabilities;
  r.constraints = p.constraints;
  r.resource_limits = p.resource_limits;
  r.scope = v::DelegationScope{"finance", {"read", "write"}, 10000};
  r.parent_delegation_id = parent;
  return r;
}

DelegationRecord dchain_create(v::DelegationChain& chain, const v::DelegationRequest& r) {
  auto made = chain.delegate_sub(r);
  // The helper returns a record, so it cannot use ASSERT, which needs a void function. A failure
  // is noted here and a default record goes back to the test, which runs on.
  EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().message());
  return made ? *made : DelegationRecord{};
}

std::string dchain_verdict(const verided::Result<void, v::VrixError>& r) { return r ? std::string("ok") : r.error().message(); }

// Re-signs a stored record after an edit, as a forger holding the key would.
void dchain_resign(v::DelegationChain& chain, const verided::core::Uuid& id, const v::KeyPair& key) {
  // The lookup throws if the id is not stored. A failed ASSERT leaves just this helper, so the
  // calling test still continues.
  ASSERT_TRUE(chain.stored_records().at(id).sign(key).has_value());
}

}  // namespace

TEST(DelegationChain, CreatesRootsAndNarrowingSubDelegations) {
  v::DelegationChain chain(dchain_key(1));
  const DelegationRecord root = dchain_create(chain, dchain_request("org", "alice"));
  EXPECT_EQ(root.signing_payload_version, v::SigningPayloadVersion::V2Complete);
  EXPECT_FALSE(root.delegator_public_key.has_value());
  EXPECT_EQ(root.delegation_id.version(), 4);
  EXPECT_TRUE(root.verify_signature(chain.root_key()).has_value());

  auto narrower = dchain_request("alice", "bob", root.delegation_id);
  narrower.scope.operations = {"read"};
  const DelegationRecord child = dchain_create(chain, narrower);
  EXPECT_EQ(child.parent_delegation_id, root.delegation_id);
  EXPECT_EQ(dchain_verdict(chain.verify()), "ok");
  EXPECT_EQ(chain.active_delegations_for("bob").size(), 1u);
  EXPECT_TRUE(chain.active_constraints(child.delegation_id).has_value());

  const std::string root_id = root.delegation_id.to_string();
  struct Case {
    v::DelegationRequest req;
    std::string error;
  };
  auto wider = dchain_request("alice", "carol", root.delegation_id);
  wider.capabilities.push_back(v::Capability::CodeExecution);
  auto unknown_parent = dchain_request("alice", "carol", verided::core::Uuid{});
  auto open_operations = dchain_request("alice", "carol", root.delegation_id);
  // As a plain set an empty list would fit inside the parent's read and write. The chain refuses
  // it as not a subset, so a child under such a parent has to name its operations.
  open_operations.scope.operations.clear();
  const std::vector<Case> refused{
      {open_operations, "delegation constraint violation: child scope is not a subset of parent scope"},
      {dchain_request("alice", "alice", root.delegation_id),
       "delegation constraint violation: agent alice cannot delegate to itself (delegator and delegate are the same)"},
      {dchain_request("org", "org"),
       "delegation constraint violation: agent org cannot delegate to itself (delegator and delegate are the same)"},
      {dchain_request("mallory", "carol", root.delegation_id),
       "delegation constraint violation: delegator mallory is not the delegate of parent delegation " + root_id +
           " (expected alice)"},
      {unknown_parent, "delegation not found: 00000000-0000-0000-0000-000000000000"},
  };
  for (const auto& c : refused) {
    auto r = chain.delegate_sub(c.req);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.error);
  }
  auto widened = chain.delegate_sub(wider);
  ASSERT_FALSE(widened.has_value());
  EXPECT_TRUE(widened.error().as<v::errors::DelegationConstraintViolation>() != nullptr);
  // The root and the one child: a refused request leaves no record behind.
  EXPECT_EQ(chain.records().size(), 2u);

  // dave now stands under alice, so he may not start a root of his own. org has no entry in the
  // hierarchy, and its request without a parent went through above.
  chain.org_hierarchy()["dave"] = "alice";
  auto rooted = chain.delegate_sub(dchain_request("dave", "erin"));
  ASSERT_FALSE(rooted.has_value());
  EXPECT_EQ(rooted.error().message(),
            "delegation not found: org hierarchy requires parent delegation from 'alice' for delegator 'dave', but no "
            "parent_delegation_id was provided (fetch failure = DENY)");
}

TEST(DelegationChain, RefusesARevokedOrExpiredParent) {
  v::DelegationChain chain(dchain_key(1));
  auto expiring = dchain_request("org", "alice");
  // Creation accepts an expiry that has already passed; the refusal comes when the record is used
  // as a parent.
  expiring.expires_at = dchain_now() - 1s;
  const DelegationRecord expired = dchain_create(chain, expiring);
  auto r = chain.delegate_sub(dchain_request("alice", "bob", expired.delegation_id));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "delegation expired: " + expired.delegation_id.to_string());

  const DelegationRecord root = dchain_create(chain, dchain_request("org", "alice"));
  ASSERT_TRUE(chain.revoke_cascade(root.delegation_id).has_value());
  r = chain.delegate_sub(dchain_request("alice", "bob", root.delegation_id));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "delegation revoked: " + root.delegation_id.to_string());
}

TEST(DelegationChain, RevocationCascadesDepthFirstAndSkipsRevokedBranches) {
  v::DelegationChain chain(dchain_key(1));
  // The tree is root over b and c, with b1 under b and c1 under c.
  const auto root = dchain_create(chain, dchain_request("org", "alice")).delegation_id;
  const auto b = dchain_create(chain, dchain_request("alice", "bob", root)).delegation_id;
  const auto c = dchain_create(chain, dchain_request("alice", "carol", root)).delegation_id;
  const auto b1 = dchain_create(chain, dchain_request("bob", "dan", b)).delegation_id;
  const auto c1 = dchain_create(chain, dchain_request("carol", "eve", c)).delegation_id;

  auto early = chain.revoke_cascade(c);
  ASSERT_TRUE(early.has_value());
  EXPECT_EQ(*early, (std::vector<verided::core::Uuid>{c, c1}));

  // c and c1 were revoked by the earlier call, so this one passes over that branch and returns
  // just the records it newly revoked, each parent ahead of its child.
  auto all = chain.revoke_cascade(root);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(*all, (std::vector<verided::core::Uuid>{root, b, b1}));
  // Revoking again succeeds with an empty list; an id that is not stored is an error instead.
  EXPECT_TRUE(chain.revoke_cascade(root)->empty());
  EXPECT_EQ(chain.revoke_cascade(verided::core::Uuid{}).error().message(),
            "delegation not found: 00000000-0000-0000-0000-000000000000");
  EXPECT_TRUE(chain.active_delegations_for("dan").empty());
  EXPECT_FALSE(chain.active_constraints(b1).has_value());
  // Revocation touches no signature.
  EXPECT_EQ(dchain_verdict(chain.verify()), "ok");
}

TEST(DelegationChain, VerificationRefusesBrokenRecords) {
  const auto owner = dchain_key(1);
  const auto other = dchain_key(9);
  v::DelegationChain base(owner);
  const auto root = dchain_create(base, dchain_request("org", "alice")).delegation_id;
  const auto child = dchain_create(base, dchain_request("alice", "bob", root)).delegation_id;
  const std::string root_id = root.to_string(), child_id = child.to_string();

  struct Case {
    std::string name;
    // After changing a record an edit signs it again, so that the rule under test refuses it and
    // not a stale signature. The exception is "edited after signing", where the stale signature is
    // the point; "missing parent" leaves the child as it was signed.
    std::function<void(v::DelegationChain&)> edit;
    std::string error;
  };
  const std::vector<Case> cases{
      {"self cycle",
       [&](v::DelegationChain& c) {
         // A record that is its own parent is the shortest cycle; following parent ids from it
         // would not come to an end.
         c.stored_records().at(root).parent_delegation_id = root;
         dchain_resign(c, root, *owner);
       },
       "chain integrity violation: cycle detected at delegation " + root_id},
      {"legacy version",
       [&](v::DelegationChain& c) {
         c.stored_records().at(child).signing_payload_version = v::SigningPayloadVersion::V1Legacy;
         dchain_resign(c, child, *owner);
       },
       "chain integrity violation: delegation " + child_id +
           " carries legacy signing-payload version (V1Legacy) whose constraints/resource_limits/scope are not "
           "signature-covered; re-sign as V2Complete required"},
      {"edited after signing",
       [&](v::DelegationChain& c) { c.stored_records().at(child).delegate = "mallory"; },
       "chain integrity violation: delegation " + child_id + " has invalid signature"},
      {"foreign root key",
       [&](v::DelegationChain& c) {
         // The record carries the other key and is signed by it, so it is consistent in itself. It
         // is refused because a key carried by a root must equal the chain's root key.
         c.stored_records().at(root).delegator_public_key = other->public_key();
         dchain_resign(c, root, *other);
       },
       "chain integrity violation: delegation " + root_id +
           " is a ROOT record carrying an embedded delegator public key that is not the chain root key; an "
           "un-anchored root key permits re-homed verification \u2014 reject"},
      {"re-homed child",
       [&](v::DelegationChain& c) {
         // One level down the carried key is measured against the parent's verifying key, so a
         // matching signature alone is not enough.
         c.stored_records().at(child).delegator_public_key = other->public_key();
         dchain_resign(c, child, *other);
       },
       "chain integrity violation: delegation " + child_id +
           " carries a non-root embedded delegator key not anchored to its parent " + root_id +
           "'s verifying key (re-homing refused)"},
      {"missing parent",
       [&](v::DelegationChain& c) { c.stored_records().erase(root); },
       "chain integrity violation: delegation " + child_id + " references missing parent " + root_id},
      {"broken link",
       [&](v::DelegationChain& c) {
         // The root was given to alice, so the child's delegator has to be alice.
         c.stored_records().at(child).delegator = "mallory";
         dchain_resign(c, child, *owner);
       },
       "chain integrity violation: delegation " + child_id + " delegator does not match parent " + root_id +
           " delegatee (chain link broken)"},
      {"expired",
       [&](v::DelegationChain& c) {
         c.stored_records().at(child).expires_at = dchain_now() - 1s;
         dchain_resign(c, child, *owner);
       },
       "delegation expired: " + child_id},
      {"widening child",
       [&](v::DelegationChain& c) {
         c.stored_records().at(child).capabilities.push_back(v::Capability::TrustManagement);
         dchain_resign(c, child, *owner);
       },
       "delegation constraint violation: child capability TrustManagement not in parent's capabilities"},
  };
  for (const Case& c : cases) {
    // The copy keeps one case's edit out of the next and leaves base intact for the checks after
    // the loop.
    v::DelegationChain chain = base;
    c.edit(chain);
    const std::string got = dchain_verdict(chain.verify());
    if (c.name == "widening child") {
      EXPECT_TRUE(got.starts_with("delegation constraint violation: ")) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.error) << c.name;
    }
  }

  // A root carrying the chain root key itself verifies; so does a widening child once revoked.
  v::DelegationChain anchored = base;
  // The record is not signed again after this edit and still verifies, so the carried key lies
  // outside the signed content. What holds it in place is the comparison with the chain root key,
  // tried in the "foreign root key" case.
  anchored.stored_records().at(root).delegator_public_key = owner->public_key();
  EXPECT_EQ(dchain_verdict(anchored.verify()), "ok");
  v::DelegationChain revoked = base;
  revoked.stored_records().at(child).capabilities.push_back(v::Capability::TrustManagement);
  dchain_resign(revoked, child, *owner);
  // Revoking the root reaches the child too. The width of a revoked child is no longer held
  // against its parent, so the edit that failed above passes here.
  ASSERT_TRUE(revoked.revoke_cascade(root).has_value());
  EXPECT_EQ(dchain_verdict(revoked.verify()), "ok");
}

TEST(DelegationChain, MultiSignaturePolicyNeedsV3AndTheThreshold) {
  const auto owner = dchain_key(1);
  const auto s1 = dchain_key(21), s2 = dchain_key(22);
  v::DelegationChain chain(owner);
  const auto id = dchain_create(chain, dchain_request("org", "alice")).delegation_id;
  const std::string id_text = id.to_string();
  // r refers to the stored record itself, so what is changed through it is what the next
  // chain.verify() reads.
  DelegationRecord& r = chain.stored_records().at(id);
  r.multi_sig_policy = *v::MultiSigPolicy::create(2, {s1->public_key(), s2->public_key()});

  auto sign_bundle = [&](std::initializer_list<const v::KeyPair*> signers) {
    // The pre-image is taken from the record as it stands at the call, so a bundle has to be built
    // after the version and policy are set. The bundle and its signers must work on the same
    // bytes.
    const std::string pre = *r.signing_preimage();
    auto bundle = v::MultiSigBundle::for_payload(pre);
    for (const auto* s : signers) ASSERT_TRUE(bundle.add_signature(*s, pre).has_value());
    r.multi_sig_bundle = bundle;
  };

  // V2Complete with a policy is refused even with a full bundle.
  ASSERT_TRUE(r.sign(*owner).has_value());
  sign_bundle({s1.get(), s2.get()});
  EXPECT_TRUE(dchain_verdict(chain.verify()).find("is not signed V3Complete") != std::string::npos);

  r.signing_payload_version = v::SigningPayloadVersion::V3Complete;
  // The first bundle was made while the record was still V2Complete. It is dropped, and the owner
  // signs again for the new version.
  r.multi_sig_bundle.reset();
  ASSERT_TRUE(r.sign(*owner).has_value());
  EXPECT_EQ(dchain_verdict(chain.verify()), "chain integrity violation: delegation " + id_text + " has multi-sig policy but no bundle");
  // The bundle can be swapped without a new owner signature: the record is signed once for
  // V3Complete and still verifies when the second signer is added.
  sign_bundle({s1.get()});
  EXPECT_EQ(dchain_verdict(chain.verify()),
            "chain integrity violation: delegation " + id_text + " multi-sig threshold not met: 1 of 2 required");
  sign_bundle({s1.get(), s2.get()});
  EXPECT_EQ(dchain_verdict(chain.verify()), "ok");
}

TEST(DelegationRecord, StandaloneChecksIntegrityAgainstTheCarriedKey) {
  const auto owner = dchain_key(1);
  const auto alice = dchain_key(2);
  v::DelegationChain chain(owner);
  const auto root = dchain_create(chain, dchain_request("org", "alice"));
  // A single record has no chain to supply the root key, so one without a carried key cannot be
  // checked alone.
  EXPECT_EQ(dchain_verdict(root.verify_standalone()),
            "signature verification failed: record carries no delegator_public_key; cannot re-verify standalone");

  auto by_alice = dchain_request("alice", "bob", root.delegation_id);
  // With a delegator_key alice signs the record herself and her public key is stored in it, which
  // is what makes the standalone check possible.
  by_alice.delegator_key = alice;
  DelegationRecord carried = dchain_create(chain, by_alice);
  EXPECT_EQ(carried.delegator_public_key, alice->public_key());
  EXPECT_EQ(dchain_verdict(carried.verify_standalone()), "ok");

  DelegationRecord edited = carried;
  edited.delegate = "mallory";
  EXPECT_TRUE(dchain_verdict(edited.verify_standalone()).starts_with("signature verification failed: signature error"));

  DelegationRecord legacy = carried;
  legacy.signing_payload_version = v::SigningPayloadVersion::V1Legacy;
  EXPECT_EQ(dchain_verdict(legacy.verify_standalone()),
            "signature verification failed: legacy signing-payload version (V1Legacy) rejected \u2014 "
            "constraints/resource_limits/scope are not signature-covered; re-sign as V2Complete required");

  DelegationRecord bad_key = carried;
  bad_key.delegator_public_key = v::PublicKey{};
  EXPECT_TRUE(dchain_verdict(bad_key.verify_standalone()).starts_with("signature verification failed: invalid delegator public key: "));

  // The reasoning binding: partial triples and a replaced trace.
  v::ReasoningTrace trace;
  trace.decision = "grant";
  trace.rationale = "audited";
  trace.timestamp = dchain_now();
  DelegationRecord reasoned = carried;
  // The trace alone is one part of three and is refused. The hash and signature set next are both
  // made from the trace, and the key to check with is passed in, not taken from the record.
  reasoned.reasoning_trace = trace;
  EXPECT_EQ(reasoned.verify_reasoning_binding(alice->public_key()).error(),
            "incomplete reasoning binding (trace/hash/signature must be all-present or all-absent)");
  reasoned.reasoning_trace_hash = *trace.digest();
  reasoned.reasoning_signature = *trace.sign(*alice);
  EXPECT_TRUE(reasoned.verify_reasoning_binding(alice->public_key()).has_value());
  EXPECT_EQ(reasoned.verify_reasoning_binding(owner->public_key()).error(), "reasoning signature invalid");
  // The stored hash was made from the old rationale, so it no longer fits the content.
  reasoned.reasoning_trace->rationale = "changed";
  EXPECT_EQ(reasoned.verify_reasoning_binding(alice->public_key()).error(),
            "reasoning trace content does not match its signed hash");
  // The trace is still the changed one, yet the version is what gets reported, so it is judged
  // before the content.
  reasoned.signing_payload_version = v::SigningPayloadVersion::V1Legacy;
  EXPECT_TRUE(reasoned.verify_reasoning_binding(alice->public_key()).error().starts_with("legacy (V1Legacy) record"));
}

TEST(DelegationRecord, ActivityJudgesExpiryInclusively) {
  DelegationRecord r;
  const auto t = dchain_now();
  EXPECT_TRUE(r.is_active(t));
  // An expiry of t is still good at t itself and is over one nanosecond later.
  r.expires_at = t;
  EXPECT_TRUE(r.is_active(t));
  EXPECT_FALSE(r.is_active(t + 1ns));
  r.expires_at.reset();
  r.revoked = true;
  EXPECT_FALSE(r.is_active(t));
}

// The stored `revoked` flag is outside every signature; the signed revocation beside it is
// what keeps a record revoked. Each edit of the stored form either leaves it revoked or
// fails chain verification.
TEST(DelegationChain, ARevocationSurvivesEditsOfItsStoredForm) {
  v::DelegationChain chain(dchain_key(1));
  const auto root = dchain_create(chain, dchain_request("org", "alice")).delegation_id;
  const auto child = dchain_create(chain, dchain_request("alice", "bob", root)).delegation_id;
  // The child is revoked through its parent, and the cascade gives it an instant and a signature
  // of its own, checkable with the chain's root key.
  ASSERT_TRUE(chain.revoke_cascade(root).has_value());
  const DelegationRecord revoked = chain.records().at(child);
  ASSERT_TRUE(revoked.revoked_at.has_value() && revoked.revocation_signature.has_value());
  EXPECT_TRUE(revoked.verify_revocation(chain.root_key()).has_value());

  // Written and read back with the flag edited to false: still revoked.
  std::string text;
  revoked.write_json(text);
  const auto at = text.find(R"("revoked":true)");
  ASSERT_NE(at, std::string::npos);
  // The 14 characters replaced are "revoked":true. The signed instant and signature stay in the
  // text, and the record read back has the flag set to true again.
  text.replace(at, 14, R"("revoked":false)");
  auto read = DelegationRecord::from_value(*verided::core::json::parse(text));
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->revoked);
  EXPECT_FALSE(read->is_active(dchain_now()));

  struct Case {
    const char* name;
    std::function<void(DelegationRecord&)> edit;
    std::string verdict;  // of the chain after the edit
  };
  const std::string child_id = child.to_string();
  // Moving the instant by a second breaks the signature over it, and either half of the pair alone
  // counts as incomplete. In the last case the instant is kept and just the signing key changes.
  const std::vector<Case> cases{
      {"flag flipped", [](auto& r) { r.revoked = false; }, "ok"},
      {"instant moved", [](auto& r) { *r.revoked_at += 1s; },
       "chain integrity violation: delegation " + child_id + " revocation signature invalid"},
      {"signature dropped", [](auto& r) { r.revocation_signature.reset(); },
       "chain integrity violation: delegation " + child_id +
           " incomplete revocation (revoked_at and revocation_signature must be both present)"},
      {"instant dropped", [](auto& r) { r.revoked_at.reset(); },
       "chain integrity violation: delegation " + child_id +
           " incomplete revocation (revoked_at and revocation_signature must be both present)"},
      {"signed by another key",
       [](auto& r) { ASSERT_TRUE(r.sign_revocation(*dchain_key(7), *r.revoked_at).has_value()); },
       "chain integrity violation: delegation " + child_id + " revocation signature invalid"},
  };
  for (const auto& cs : cases) {
    v::DelegationChain edited = chain;
    cs.edit(edited.stored_records().at(child));
    EXPECT_EQ(dchain_verdict(edited.verify()), cs.verdict) << cs.name;
    // is_revoked() is asked and not the flag, since the first case has cleared the flag. These
    // answers hold also where verify() refuses the chain, so a damaged revocation does not make
    // the delegation active again.
    EXPECT_TRUE(edited.records().at(child).is_revoked()) << cs.name;
    EXPECT_TRUE(edited.active_delegations_for("bob").empty()) << cs.name;
    EXPECT_FALSE(edited.active_constraints(child).has_value()) << cs.name;
  }
}
