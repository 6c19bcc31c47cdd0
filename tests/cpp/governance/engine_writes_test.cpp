/*
 * Pins down when GovernanceEngine accepts or refuses role and task envelope writes, which cached
 * envelopes a write drops, and when a computed snapshot stops being current. The helpers build a
 * small nested organisation and envelopes that constrain only the operational dimension, so
 * widening comes down to comparing allow-lists. Each test builds its own engine, but within a test
 * the order of writes matters, because a write is judged against what earlier ones stored.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "governance/engine.hpp"

namespace verided::governance {
namespace engine_writes_test {

RoleConfig member(std::string id) {
  RoleConfig r;
  r.id = id;
  r.name = "Name " + id;
  return r;
}

// D1-R1 cto, D1-R1-R2 dev, D1-R1-D1-R1 lead, D1-R1-D1-R1-R2 intern, D2-R1 coo.
OrgDefinition org() {
  DepartmentConfig eng{"eng", "Engineering", "cto", {}, {member("cto"), member("dev")}, {}};
  // The braces in the return copy eng, so plat has to be nested before that point or the
  // organisation would lack it.
  eng.departments.push_back(DepartmentConfig{"plat", "Platform", "lead", {}, {member("lead"), member("intern")}, {}});
  DepartmentConfig ops{"ops", "Operations", "coo", {}, {member("coo")}, {}};
  return OrgDefinition{"acme", "Acme", {eng, ops}};
}

// The default version lets two calls produce envelopes that differ in content but not in version.
// The address must parse, since the result is dereferenced unchecked.
RoleEnvelope allowing(std::string_view address, std::vector<std::string> operations, std::uint64_t version = 1) {
  RoleEnvelope e;
  e.role_address = *Address::parse(address);
  e.version = version;
  e.envelope.dimensions.operational = vrix::OperationalConstraints{};
  e.envelope.dimensions.operational->allowed_operations = std::move(operations);
  return e;
}

TaskEnvelope task_allowing(std::string id, std::string_view address, std::vector<std::string> operations) {
  TaskEnvelope t;
  t.task_id = std::move(id);
  t.role_address = *Address::parse(address);
  t.envelope = allowing(address, std::move(operations)).envelope;
  return t;
}

TEST(EnvelopeWrites, RoleEnvelopesTightenTheNearestStoredAncestor) {
  auto engine = *GovernanceEngine::build(org());
  // D9-R1 is a well-formed address, so the refusal comes from the role lookup and not from
  // parsing.
  EXPECT_EQ(engine->set_role_envelope(allowing("D9-R1", {"read"})).error().message(), "role not found: 'D9-R1'");
  ASSERT_TRUE(engine->set_role_envelope(allowing("D1-R1", {"read", "write"})));
  // Nothing is stored at D1-R1-D1-R1 yet, so the check climbs past it to D1-R1, whose read and
  // write cover read.
  auto narrower = engine->set_role_envelope(allowing("D1-R1-D1-R1-R2", {"read"}));
  ASSERT_TRUE(narrower) << "checked against D1-R1, the nearest stored ancestor: " << narrower.error().message();
  auto wider = engine->set_role_envelope(allowing("D1-R1-D1-R1-R2", {"read", "deploy"}));
  ASSERT_FALSE(wider);
  EXPECT_EQ(wider.error().message().rfind("monotonic tightening violation: role D1-R1-D1-R1-R2 widens ancestor D1-R1: ", 0),
            0u)
      << wider.error().message();
  // Storing lead's envelope changes the nearest ancestor. Read plus write would still fit D1-R1,
  // yet the next write is refused against D1-R1-D1-R1.
  ASSERT_TRUE(engine->set_role_envelope(allowing("D1-R1-D1-R1", {"read"})));
  EXPECT_EQ(engine->set_role_envelope(allowing("D1-R1-D1-R1-R2", {"read", "write"})).error().message().rfind(
                "monotonic tightening violation: role D1-R1-D1-R1-R2 widens ancestor D1-R1-D1-R1: ", 0),
            0u);
  const auto stored = engine->stores().envelopes->get_role_envelope(*Address::parse("D1-R1-D1-R1-R2"));
  EXPECT_EQ((*stored)->envelope.dimensions.operational->allowed_operations, std::vector<std::string>{"read"})
      << "a refused write leaves the stored envelope";
}

TEST(EnvelopeWrites, TaskEnvelopesTightenTheirRoleOnlyAndEachWriteInvalidatesItsShare) {
  auto engine = *GovernanceEngine::build(org());
  ASSERT_TRUE(engine->set_role_envelope(allowing("D1-R1", {"read"})));
  // D1-R1 allows only read, yet this task with write is accepted, because a task is compared with
  // its own role's envelope and not with ancestors further up.
  ASSERT_TRUE(engine->set_task_envelope(task_allowing("t1", "D1-R1-R2", {"read", "write"})))
      << "no envelope on the role itself: nothing to check against";
  ASSERT_TRUE(engine->set_role_envelope(allowing("D1-R1-R2", {"read"})));
  auto wider = engine->set_task_envelope(task_allowing("t2", "D1-R1-R2", {"read", "write"}));
  EXPECT_EQ(wider.error().message().rfind("monotonic tightening violation: task t2 widens role D1-R1-R2: ", 0), 0u)
      << wider.error().message();

  EnvelopeCache& cache = engine->envelope_cache();
  auto fill = [&] {
    cache.invalidate_all();
    // D1-R10 shares its leading text with D1-R1 without sitting beneath it, which shows how
    // broadly a write invalidates.
    for (const char* key : {"D1-R1", "D1-R10", "D1-R1-R2", "D2-R1"}) cache.put(key, EffectiveEnvelopeSnapshot{});
  };
  fill();
  ASSERT_TRUE(engine->set_role_envelope(allowing("D1-R1", {"read"}, 2)));
  // Writing D1-R1 drops D1-R10 as well as D1-R1-R2, as matching on the text prefix would. The
  // narrower D1-R1-R2 write below leaves D1-R10 in place.
  EXPECT_EQ(cache.keys(), std::vector<std::string>{"D2-R1"});
  fill();
  ASSERT_TRUE(engine->set_task_envelope(task_allowing("t3", "D1-R1-R2", {"read"})));
  EXPECT_EQ(cache.keys(), (std::vector<std::string>{"D1-R1", "D1-R10", "D2-R1"}));
  fill();
  // Deleting an unknown task succeeds and empties the whole cache; with no record under that id,
  // no role address is available to narrow the invalidation.
  ASSERT_TRUE(engine->delete_task_envelope("never-stored"));
  EXPECT_TRUE(cache.keys().empty());
}

TEST(EnvelopeWrites, ASnapshotGoesStaleWhenContentChangesUnderTheSameVersion) {
  auto engine = *GovernanceEngine::build(org());
  // The star unwraps a successful answer of false. The malformed address at the end of this test
  // has no star, because there the result itself must be an error.
  EXPECT_FALSE(*engine->is_envelope_current("D1-R1-R2", EffectiveEnvelopeSnapshot{})) << "nothing stored";
  ASSERT_TRUE(engine->set_role_envelope(allowing("D1-R1", {"read", "write"})));
  auto snapshot = engine->compute_chain_envelope("D1-R1-R2", std::nullopt);
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(*engine->is_envelope_current("D1-R1-R2", *snapshot));
  ASSERT_TRUE(engine->set_role_envelope(allowing("D1-R1", {"read"})));  // version 1 again
  EXPECT_FALSE(*engine->is_envelope_current("D1-R1-R2", *snapshot));
  EXPECT_FALSE(engine->is_envelope_current("D1-", *snapshot));
}

TEST(EnvelopeWrites, StoredRecordsAndTheirCopiesComposeOneDigest) {
  auto engine = *GovernanceEngine::build(org());
  ASSERT_TRUE(engine->set_role_envelope(allowing("D1-R1", {"read", "write"})));
  ASSERT_TRUE(engine->set_role_envelope(allowing("D1-R1-R2", {"read"})));
  auto stored = engine->compute_chain_envelope("D1-R1-R2", std::nullopt);
  ASSERT_TRUE(stored);
  // One star unwraps the result and the other the record. The vector holds copies, ancestor first,
  // so editing them cannot touch the engine's store.
  const std::vector<RoleEnvelope> copies{**engine->get_role_envelope("D1-R1"), **engine->get_role_envelope("D1-R1-R2")};
  auto copied = compute_effective_envelope(copies, nullptr);
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->content_digest, stored->content_digest);
  EXPECT_EQ(copied->version_hash, stored->version_hash);
  EXPECT_TRUE(*engine->is_envelope_current("D1-R1-R2", *copied));
  std::vector<RoleEnvelope> edited = copies;
  edited[1].envelope.dimensions.operational->allowed_operations = {"write"};
  // The edited records were copied from ones already digested, so a digest carried along with the
  // copy would make the two sides equal.
  EXPECT_NE(chain_content_digest(edited), chain_content_digest(copies)) << "a copy changed is digested afresh";
}

}  // namespace engine_writes_test
}  // namespace verided::governance
