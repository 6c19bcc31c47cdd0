/*
 * Checks how posture names are parsed and how an agent's trust score follows from the posture and
 * the capabilities granted to it. A manager holds one posture for all agents and a set of
 * capabilities per agent. Evaluation combines the two at the time of the call, so later grants,
 * revocations or posture changes show in the next score.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pellix/agents/dx/trust_manager.hpp"
#include "pellix/agents/dx/trust_posture.hpp"

namespace verided::pellix::agents::dx {
namespace {

// Shared tail of the refusal text, which both the parser and the manager's set_posture produce.
constexpr std::string_view kExpected = "; expected \"cautious\", \"balanced\", or \"trusting\"";

TEST(DxTrustPosture, ReadsNamesInAnyCaseAndRefusesEverythingElse) {
  struct Case {
    std::string text;
    std::optional<DxTrustPosture> posture;
    std::string lowered;  // as the refusal repeats it
  };
  // Blanks are not trimmed, so " balanced" is refused. The last row is an accented capital that
  // comes back in lower case, so lowering covers more than ASCII.
  const Case cases[] = {
      {"CAUTIOUS", DxTrustPosture::Cautious, ""},
      {"Balanced", DxTrustPosture::Balanced, ""},
      {"trusting", DxTrustPosture::Trusting, ""},
      {" balanced", std::nullopt, " balanced"},
      {"trusting ", std::nullopt, "trusting "},
      {"", std::nullopt, ""},
      {"Trust", std::nullopt, "trust"},
      {"\xc3\x89TAT", std::nullopt, "\xc3\xa9tat"},
  };
  for (const Case& c : cases) {
    auto parsed = dx_posture_from_str(c.text);
    if (c.posture) {
      ASSERT_TRUE(parsed) << c.text;
      EXPECT_EQ(*parsed, *c.posture);
    } else {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error(), "unknown trust posture: " + c.lowered + std::string(kExpected));
    }
  }
  EXPECT_EQ(name(DxTrustPosture::Cautious), "cautious");
  EXPECT_EQ(name(DxTrustPosture::Balanced), "balanced");
  EXPECT_EQ(name(DxTrustPosture::Trusting), "trusting");
}

TEST(DxTrustManager, StartsCautiousAndKeepsThePostureOnARefusedName) {
  DxTrustManager manager;
  // An agent that was never granted anything still gets an evaluation: the base score of the
  // starting posture.
  EXPECT_EQ(manager.evaluate_trust("anyone"), (TrustEvaluation{DxTrustPosture::Cautious, 0.3}));
  ASSERT_TRUE(manager.set_posture("BALANCED"));
  EXPECT_EQ(manager.posture(), DxTrustPosture::Balanced);
  auto refused = manager.set_posture("reckless");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "unknown trust posture: reckless" + std::string(kExpected));
  EXPECT_EQ(manager.posture(), DxTrustPosture::Balanced);
}

TEST(DxTrustManager, ScoresTheBaseWithACappedBonusPerCapability) {
  struct Case {
    DxTrustPosture posture;
    std::vector<std::string> grants;
    double score;
  };
  // The bases are 0.3, 0.6 and 0.9. Each distinct capability adds 0.05, up to 0.1 in total:
  // Balanced with three grants gives 0.6 + 0.1 = 0.7, the same as with two.
  const Case cases[] = {
      {DxTrustPosture::Cautious, {}, 0.3},
      {DxTrustPosture::Cautious, {"read"}, 0.35},
      {DxTrustPosture::Cautious, {"read", "read"}, 0.35},  // a repeated grant counts once
      {DxTrustPosture::Cautious, {"read", "write"}, 0.4},
      {DxTrustPosture::Cautious, {"read", "write", "exec"}, 0.4},
      {DxTrustPosture::Balanced, {"read"}, 0.65},
      {DxTrustPosture::Balanced, {"a", "b", "c"}, 0.7},
      {DxTrustPosture::Trusting, {}, 0.9},
      {DxTrustPosture::Trusting, {"a", "b"}, 1.0},
  };
  for (const Case& c : cases) {
    DxTrustManager manager;
    manager.set_posture(c.posture);
    for (const std::string& grant : c.grants) manager.grant_capability("agent-1", grant);
    const TrustEvaluation evaluation = manager.evaluate_trust("agent-1");
    EXPECT_EQ(evaluation.posture, c.posture);
    // The score is a sum of decimal fractions, so the comparison allows a few units of rounding.
    EXPECT_DOUBLE_EQ(evaluation.score, c.score) << c.grants.size();
    // The grants went to agent-1, so agent-2 stays at the bare base score.
    EXPECT_DOUBLE_EQ(manager.evaluate_trust("agent-2").score, base_score(c.posture));
  }
  DxTrustManager trusting;
  trusting.set_posture(DxTrustPosture::Trusting);
  trusting.grant_capability("a", "x");
  trusting.grant_capability("a", "y");
  // Compared exactly on purpose: 0.9 plus the full bonus has to be 1.0 itself, not a neighbouring
  // double.
  EXPECT_EQ(trusting.evaluate_trust("a").score, 1.0);
}

TEST(DxTrustManager, GrantsRevokesAndListsInByteOrder) {
  DxTrustManager manager;
  EXPECT_FALSE(manager.check_capability("never", "read"));
  EXPECT_TRUE(manager.agent_capabilities("never").empty());
  manager.grant_capability("agent-1", "b");
  manager.grant_capability("agent-1", "a");
  manager.grant_capability("agent-1", "B");
  // Byte order puts upper case first, as 'B' is 0x42 and 'a' is 0x61. The order of granting does
  // not matter.
  EXPECT_EQ(manager.agent_capabilities("agent-1"), (std::vector<std::string>{"B", "a", "b"}));
  EXPECT_TRUE(manager.check_capability("agent-1", "a"));
  EXPECT_FALSE(manager.check_capability("agent-1", "A"));
  EXPECT_FALSE(manager.check_capability("agent-2", "a"));

  // Revoking a capability that was not granted, or from an unknown agent, changes nothing.
  manager.revoke_capability("agent-1", "missing");
  manager.revoke_capability("nobody", "a");
  for (const char* capability : {"a", "b", "B"}) manager.revoke_capability("agent-1", capability);
  EXPECT_TRUE(manager.agent_capabilities("agent-1").empty());
  // With the last capability gone the bonus is gone too, and the score is back at the cautious
  // base.
  EXPECT_DOUBLE_EQ(manager.evaluate_trust("agent-1").score, 0.3);
}

}  // namespace
}  // namespace verided::pellix::agents::dx
