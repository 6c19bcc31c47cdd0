/*
 * Checks the two JSON forms of a bandit policy and the fingerprint built on one of them. The state
 * is written in member order and read back by a reader that accepts looser input than the writer
 * produces. The artifact reference has a canonical form with sorted keys, and its sha is the
 * SHA-256 of that form with the sha member set to 64 zeros. A reference changed after its sha was
 * computed fails verify until the fingerprint is taken again.
 */
#include "rl/policy_artifact.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "core/digest.hpp"

namespace verided::rl {
namespace {

namespace fs = std::filesystem;

// algorithm is not set here, so the expected texts below also pin its default value.
NativeBanditPolicyState two_arms(std::optional<std::uint64_t> seed) {
  NativeBanditPolicyState s;
  s.n_arms = 2;
  s.values = {0.5, 1.0};
  s.counts = {3, 4};
  s.epsilon = 0.1;
  s.seed = seed;
  return s;
}

TEST(PolicyStateTest, FileJsonKeepsItsMemberOrder) {
  EXPECT_EQ(policy_state_json(two_arms(42)),
            R"({"algorithm":"epsilon-greedy-bandit","n_arms":2,"values":[0.5,1.0],"counts":[3,4],"epsilon":0.1,"seed":42})");
  auto unseeded = two_arms(std::nullopt);
  // JSON has no NaN, so the writer puts null in its place. The reader refuses a null inside
  // values, so such a state does not read back.
  unseeded.values[0] = std::nan("");
  EXPECT_EQ(policy_state_json(unseeded),
            R"({"algorithm":"epsilon-greedy-bandit","n_arms":2,"values":[null,1.0],"counts":[3,4],"epsilon":0.1,"seed":null})");
}

TEST(PolicyArtifactRefTest, CanonicalFormAndFingerprint) {
  auto ref = build_policy_artifact_ref(std::nullopt, "policies/p.json", two_arms(std::nullopt));
  // The extra 999 nanoseconds must be cut off, not rounded up: the text ends in .123456, not
  // .123457.
  ref.created_at = std::chrono::system_clock::time_point(std::chrono::microseconds(1'700'000'000'123'456) +
                                                         std::chrono::nanoseconds(999));
  // build_policy_artifact_ref already filled in a sha, but created_at has changed since, so it is
  // computed again.
  ref.sha = policy_fingerprint(ref);
  // An unset seed is left out of metadata, while an unset tenant_id is written as null. Either
  // choice changes the hashed bytes, so changing it would invalidate stored fingerprints.
  const std::string expected_without_sha =
      R"({"algorithm":"epsilon-greedy-bandit","created_at":"2023-11-14T22:13:20.123456+00:00",)"
      R"("framework":"verided-rl-native","metadata":{"epsilon":0.1,"n_arms":2},"path":"policies/p.json",)"
      R"("policy_class":"verided_rl::EpsilonGreedyBandit","sha":")" +
      std::string(64, '0') + R"(","tenant_id":null,"version":"1"})";
  EXPECT_EQ(ref.sha, core::sha256_hex(expected_without_sha));
  EXPECT_NE(ref.to_canonical_json().find("\"sha\":\"" + ref.sha + "\""), std::string::npos);
  EXPECT_TRUE(ref.verify());

  auto seeded = build_policy_artifact_ref("tenant-a", "p.json", two_arms(7));
  EXPECT_NE(seeded.to_canonical_json().find(R"("metadata":{"epsilon":0.1,"n_arms":2,"seed":7})"), std::string::npos);
  EXPECT_TRUE(seeded.verify());

  // The tenant is part of the hashed text, so moving a reference to another tenant breaks its sha.
  auto tampered = seeded;
  tampered.tenant_id = "tenant-b";
  auto refused = tampered.verify();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "algorithm error: PolicyArtifactRef SHA mismatch: stored=" + seeded.sha +
                                             " recomputed=" + policy_fingerprint(tampered));
  // The comparison is case-sensitive: the same digest in upper case is refused.
  auto upper = seeded;
  for (char& c : upper.sha) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(upper.verify());

  auto early = ref;
  // Times before 1970 are clamped to the epoch, so -5 seconds prints as 1970-01-01T00:00:00.
  early.created_at = std::chrono::system_clock::time_point(std::chrono::seconds(-5));
  EXPECT_NE(early.to_canonical_json().find("1970-01-01T00:00:00.000000+00:00"), std::string::npos);
}

TEST(PolicyStateTest, WritesCreateTheDirectoryTree) {
  // The random suffix keeps runs that share the temporary directory apart.
  fs::path base = fs::temp_directory_path() / ("verided-policy-" + std::to_string(std::random_device{}()));
  fs::path target = base / "a" / "b" / "policy.json";
  ASSERT_TRUE(write_policy_state(target, two_arms(1)));
  std::ifstream in(target);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), policy_state_json(two_arms(1)));
  ASSERT_TRUE(write_policy_state(target, two_arms(2)));  // replaced whole
  // The temporary stream closes at the end of this statement, leaving a regular file where the
  // next write needs a directory.
  std::ofstream(base / "file") << "x";
  auto refused = write_policy_state(base / "file" / "p.json", two_arms(1));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("failed to create artifact dir "));
  fs::remove_all(base);
}

TEST(PolicyStateTest, ReadsBackWhatItWritesAndItsLooserForms) {
  for (auto seed : {std::optional<std::uint64_t>(42), std::optional<std::uint64_t>()}) {
    auto back = read_policy_state(policy_state_json(two_arms(seed)));
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(back->values, two_arms(seed).values);
    EXPECT_EQ(back->counts, two_arms(seed).counts);
    EXPECT_EQ(back->seed, seed);
  }
  // These show, in turn, members in another order with whole numbers for doubles and an unknown
  // member, a missing seed, and a bare array of the six members in order.
  const char* accepted[] = {
      R"({"seed":3,"epsilon":0.5,"counts":[1],"values":[2],"n_arms":1,"algorithm":"x","extra":[1,{}]})",
      R"({"algorithm":"epsilon-greedy-bandit","n_arms":1,"values":[2.0],"counts":[1],"epsilon":0.5})",
      R"(["epsilon-greedy-bandit",1,[2.0],[1],0.5,null])",
  };
  for (const char* text : accepted) {
    auto state = read_policy_state(text);
    ASSERT_TRUE(state) << text << ": " << state.error().to_string();
    EXPECT_EQ(state->n_arms, 1u);
    EXPECT_EQ(state->values, std::vector<double>{2.0});
    EXPECT_EQ(state->epsilon, 0.5);
  }
  EXPECT_EQ(read_policy_state(accepted[0])->seed, 3u);
  EXPECT_EQ(read_policy_state(accepted[0])->algorithm, "x");

  struct Refused {
    const char* text;
    const char* starts;
  };
  // The number of arms may not be negative, and only seed may be missing by name. The array form
  // has to hold six elements, even if the last is null.
  const Refused refused[] = {
      {R"({"algorithm":"a","algorithm":"b","n_arms":1,"values":[],"counts":[],"epsilon":0})", "duplicate field `algorithm`"},
      {R"({"algorithm":"a","n_arms":1,"values":[null],"counts":[1],"epsilon":0})", "invalid type: null"},
      {R"({"algorithm":"a","n_arms":1,"values":[],"counts":[]})", "missing field `epsilon`"},
      {R"(["a",1,[],[],0.1])", "invalid length 5, expected struct NativeBanditPolicyState with 6 elements"},
      {R"({"algorithm":"a","n_arms":-1,"values":[],"counts":[],"epsilon":0})", "invalid value: integer `-1`"},
      {R"({"algorithm":"a",)", "EOF while parsing"},
  };
  for (const auto& [text, starts] : refused) {
    auto state = read_policy_state(text);
    ASSERT_FALSE(state) << text;
    EXPECT_TRUE(state.error().message.starts_with(starts)) << state.error().message;
    EXPECT_TRUE(state.error().has_position());
  }
}

}  // namespace
}  // namespace verided::rl
