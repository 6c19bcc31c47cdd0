// Clearances by identifier, the frozen governance context, the stored role envelope, the
// snapshot of an envelope's audit anchors, and the plain-error snapshot check the task
// runner relies on.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "governance/engine.hpp"
#include "observability/diag.hpp"

namespace verided::governance {
namespace engine_context_test {

RoleConfig person(std::string id) {
  RoleConfig r;
  r.id = id;
  r.name = "Name " + id;
  return r;
}

// D1-R1 cto, D1-R1-R2 dev, D2-R1 coo.
std::shared_ptr<GovernanceEngine> acme() {
  DepartmentConfig eng{"eng", "Engineering", "cto", {}, {person("cto"), person("dev")}, {}};
  DepartmentConfig ops{"ops", "Operations", "coo", {}, {person("coo")}, {}};
  return *GovernanceEngine::build(OrgDefinition{"acme", "Acme", {eng, ops}});
}

// Builds a role envelope that sets only the operational dimension, with the given actions as its
// allow-list. The version stays 1 unless given, so two calls with different actions yield
// different content under the same version number; the last snapshot test depends on this.
RoleEnvelope allowing(std::string_view address, std::vector<std::string> actions, std::uint64_t version = 1) {
  RoleEnvelope e;
  e.role_address = *Address::parse(address);
  e.version = version;
  e.envelope.dimensions.operational = vrix::OperationalConstraints{};
  e.envelope.dimensions.operational->allowed_operations = std::move(actions);
  return e;
}

TEST(Clearances, GrantedAndRevokedByAddressOrRoleId) {
  auto engine = acme();
  // Granted by address but looked up by role id on the next line: the store keeps clearances under
  // the role id, whichever form the caller used.
  ASSERT_TRUE(engine->grant_clearance_by_identifier("D1-R1-R2", ClassificationLevel::Secret, {"alpha"}));
  auto stored = engine->stores().clearances->get_clearance("dev");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(**stored, (RoleClearance{"dev", ClassificationLevel::Secret, {"alpha"}, std::nullopt, VettingStatus::Active,
                                     true}));
  ASSERT_TRUE(engine->grant_clearance_by_identifier("dev", ClassificationLevel::Restricted));
  EXPECT_EQ((*engine->stores().clearances->get_clearance("dev"))->max_clearance, ClassificationLevel::Restricted)
      << "a later grant replaces the earlier one";

  // Pairs the outcome of a call with the message expected from it.
  struct Refusal {
    Result<void, ZarnError> outcome;
    std::string error;
  };
  // The calls run while this table is built, before the revocation further down. At that point dev
  // still holds the Restricted clearance.
  const std::vector<Refusal> refusals{
      {engine->grant_clearance(RoleClearance{"D1-R1-R2", ClassificationLevel::Public, {}, {}, VettingStatus::Active, true}),
       "role not found: 'D1-R1-R2'"},  // the record names a config role id, not an address
      {engine->grant_clearance_by_identifier("ghost", ClassificationLevel::Public), "role not found: 'ghost'"},
      {engine->revoke_clearance("D9-R1"), "role not found: 'D9-R1'"},
  };
  for (const auto& r : refusals) {
    ASSERT_FALSE(r.outcome);
    EXPECT_EQ(r.outcome.error().message(), r.error);
  }
  // The address is resolved to dev first, so this removes the record last granted by role id.
  ASSERT_TRUE(engine->revoke_clearance("D1-R1-R2"));
  EXPECT_FALSE(*engine->stores().clearances->get_clearance("dev"));
  ASSERT_TRUE(engine->revoke_clearance("dev")) << "revoking what is not there succeeds";
}

TEST(GovernanceContext, ClearanceCappedByPostureAndActionsFromTheEnvelope) {
  auto engine = acme();
  // The ancestor allows deploy and the role's own envelope does not, so deploy must be missing
  // from the context.
  ASSERT_TRUE(engine->set_role_envelope(allowing("D1-R1", {"write", "read", "deploy"})));
  ASSERT_TRUE(engine->set_role_envelope(allowing("D1-R1-R2", {"write", "read", "read"})));
  ASSERT_TRUE(engine->grant_clearance_by_identifier("dev", ClassificationLevel::TopSecret, {"alpha"}));

  auto context = engine->get_context("D1-R1-R2", TrustPostureLevel::Supervised);
  ASSERT_TRUE(context) << context.error().message();
  EXPECT_EQ(context->role_address.text(), "D1-R1-R2");
  EXPECT_EQ(context->org_id, "acme");
  // The actions form a set, so the repeated read appears once and the order of the allow-list is
  // lost.
  EXPECT_EQ(context->allowed_actions, (std::set<std::string>{"read", "write"}));
  EXPECT_TRUE(context->effective_envelope);
  EXPECT_EQ(context->effective_clearance, ClassificationLevel::Restricted) << "supervised caps top secret";
  // The capped level counts here, not the granted one: Restricted is within reach, while
  // Confidential, the next level up, is not, despite the top secret grant.
  EXPECT_TRUE(context->has_clearance_for(ClassificationLevel::Restricted));
  EXPECT_FALSE(context->has_clearance_for(ClassificationLevel::Confidential));
  EXPECT_TRUE(context->has_compartment("alpha"));
  EXPECT_TRUE(context->is_action_allowed("read"));
  EXPECT_FALSE(context->is_action_allowed("deploy"));

  // A context is a value: a later revocation and envelope write leave it as it was.
  ASSERT_TRUE(engine->revoke_clearance("dev"));
  ASSERT_TRUE(engine->set_role_envelope(allowing("D1-R1-R2", {"read"}, 2)));
  EXPECT_TRUE(context->is_action_allowed("write"));
  // A new context is computed from the current stores and shows both changes, unlike the one taken
  // before them.
  auto fresh = engine->get_context("D1-R1-R2", TrustPostureLevel::Delegated);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->effective_clearance);
  EXPECT_TRUE(fresh->compartments.empty());
  EXPECT_FALSE(fresh->clearance);
  EXPECT_EQ(fresh->allowed_actions, std::set<std::string>{"read"}) << "no clearance, still the envelope's actions";

  // The parser's error is passed on with its text unchanged. An address that parses but has no
  // role gets the lookup error instead.
  EXPECT_EQ(engine->get_context("D1-X1", TrustPostureLevel::Supervised).error().message(),
            Address::parse("D1-X1").error().message());
  EXPECT_EQ(engine->get_context("D9-R1", TrustPostureLevel::Supervised).error().message(), "role not found: 'D9-R1'");
}

TEST(GovernanceContext, AnEnvelopeThatCannotBeComputedAllowsNothingAndWarns) {
  auto engine = acme();
  // Installed before the call so that the warning is caught.
  auto sink = observability::CaptureSink::install();
  // No envelope has been set for coo, and no role stands above it to supply one.
  auto bare = engine->get_context("D2-R1", TrustPostureLevel::Delegated);
  ASSERT_TRUE(bare) << "the failure is not returned";
  EXPECT_FALSE(bare->effective_envelope);
  EXPECT_TRUE(bare->allowed_actions.empty());
  const auto warnings = sink->events_for("verided_governance::engine");
  // Uninstalled before the count is asserted, because a failing ASSERT_EQ leaves the test at once
  // and would leave the sink in place.
  sink->uninstall();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, observability::Level::Warn);
  EXPECT_TRUE(warnings[0].message.starts_with("could not compute the effective envelope; this context reports NO "
                                              "allowed actions"));
  EXPECT_EQ(*warnings[0].field("role_address"), "D2-R1");
  EXPECT_NE(warnings[0].field("error"), nullptr);

  // An operational dimension without an allow-list permits nothing here.
  ASSERT_TRUE(engine->set_role_envelope(allowing("D2-R1", {})));
  auto open = engine->get_context("D2-R1", TrustPostureLevel::Delegated);
  // This time the envelope is computed, so the empty result comes from the empty allow-list and
  // not from a failure.
  ASSERT_TRUE(open && open->effective_envelope);
  EXPECT_FALSE(open->is_action_allowed("read"));
}

TEST(RoleEnvelopeLookup, TheRolesOwnStoredEnvelope) {
  auto engine = acme();
  ASSERT_TRUE(engine->set_role_envelope(allowing("D1-R1", {"read"})));
  auto own = engine->get_role_envelope("D1-R1");
  ASSERT_TRUE(own && *own);
  EXPECT_EQ((*own)->envelope.dimensions.operational->allowed_operations, std::vector<std::string>{"read"});
  // The lookup succeeds with an empty optional: a role without an envelope of its own is not an
  // error, whereas a text that is no address is one.
  EXPECT_EQ(*engine->get_role_envelope("D1-R1-R2"), std::nullopt) << "an ancestor's envelope is not the role's";
  EXPECT_FALSE(engine->get_role_envelope("nonsense"));
}

TEST(EnvelopeSnapshots, CopyTheAnchorsOfOneEnvelopeAtOneMoment) {
  auto engine = acme();
  // Before the first record there is no last hash, which is why the helper below falls back to the
  // genesis hash.
  EXPECT_FALSE(engine->last_audit_anchor_hash());
  // Appends one anchor to the engine's chain. Each anchor must name the hash of the one before it,
  // so the hash is read afresh on every call and the calls must stay in order.
  const auto record = [&](std::string id, std::string envelope) {
    infra::ConformanceVectorInput in;
    in.anchor_id = std::move(id);
    in.previous_hash = engine->last_audit_anchor_hash().value_or(std::string(infra::kGenesisAnchorHash));
    in.envelope_id = std::move(envelope);
    in.action = "read";
    ASSERT_TRUE(engine->record_audit_anchor(infra::CanonicalAnchorEntry{in, ""}));
  };
  record("a1", "env-1");
  record("a2", "env-2");
  record("a3", "env-1");
  // Takes a1 and a3 in the order they were recorded. a2 lies between them in the chain but belongs
  // to env-2.
  const EnvelopeSnapshot snapshot = engine->envelope_snapshot("env-1");
  EXPECT_EQ(snapshot.envelope_id, "env-1");
  ASSERT_EQ(snapshot.anchors.size(), 2u);
  EXPECT_EQ(snapshot.anchors[0].input.anchor_id, "a1");
  EXPECT_EQ(snapshot.anchors[1].input.anchor_id, "a3");
  // Recorded after the snapshot was taken. The snapshot owns its anchors, so it keeps its two.
  record("a4", "env-1");
  EXPECT_EQ(snapshot.anchors.size(), 2u);
  EXPECT_TRUE(engine->envelope_snapshot("env-").anchors.empty()) << "ids match byte for byte";
  // The last hash is that of the newest anchor in the whole chain, whichever envelope it belongs
  // to.
  EXPECT_EQ(engine->last_audit_anchor_hash(), engine->iter_audit_anchors().back().hash);
}

TEST(SnapshotCurrency, ChangedContentUnderTheSameVersionIsStale) {
  auto engine = acme();
  ASSERT_TRUE(engine->set_role_envelope(allowing("D1-R1", {"read", "write"})));
  // dev has no envelope of its own, so this snapshot rests on the one set for cto.
  auto snapshot = engine->compute_envelope("D1-R1-R2", std::nullopt);
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(*engine->is_snapshot_current("D1-R1-R2", *snapshot));
  ASSERT_TRUE(engine->set_role_envelope(allowing("D1-R1", {"read"})));  // version 1 again
  // The hash covers versions and not actions: the envelope with read alone hashes to the same
  // value as the earlier one with read and write. A currency check that compared only this hash
  // would call the snapshot current, so the content must be compared too.
  EXPECT_EQ(chain_version_hash(std::vector<RoleEnvelope>{allowing("D1-R1", {"read"})}), snapshot->version_hash)
      << "the version numbers alone cannot tell";
  EXPECT_FALSE(*engine->is_snapshot_current("D1-R1-R2", *snapshot));
  // Here message is a plain field and not a function, since this call returns a different error
  // type from the others.
  EXPECT_EQ(engine->is_snapshot_current("D1-", *snapshot).error().message, Address::parse("D1-").error().message());
}

}  // namespace engine_context_test
}  // namespace verided::governance

namespace verided::governance {

// Compares the listed targets and the yes-or-no check with one table, so the two cannot drift
// apart.
TEST(VettingTransitions, EachStateMovesOnlyToItsListedTargets) {
  using V = VettingStatus;
  // Revoked can be reached from each other state and leads nowhere. No state lists itself, so
  // staying in place is not a transition.
  const std::vector<std::pair<V, std::vector<V>>> table{
      {V::Pending, {V::Active, V::Revoked}},
      {V::Active, {V::Suspended, V::Expired, V::Revoked}},
      {V::Suspended, {V::Active, V::Revoked}},
      {V::Expired, {V::Pending, V::Revoked}},
      {V::Revoked, {}},
  };
  for (const auto& [from, targets] : table) {
    const auto listed = vetting_transitions(from);
    // The lists are compared as vectors, so the order of the targets counts as well.
    EXPECT_EQ(std::vector<V>(listed.begin(), listed.end()), targets) << vetting_name(from);
    // Tries all five targets for each of the five states, 25 pairs in all, so forbidden moves are
    // checked as well as permitted ones.
    for (V to : {V::Pending, V::Active, V::Suspended, V::Expired, V::Revoked}) {
      const bool expected = std::find(targets.begin(), targets.end(), to) != targets.end();
      EXPECT_EQ(vetting_can_transition(from, to), expected) << vetting_name(from) << " -> " << vetting_name(to);
    }
  }
}

}  // namespace verided::governance
