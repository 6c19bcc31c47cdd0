/*
 * Checks how a governed runtime is put together and how it treats its first model call. A spine is
 * composed from a verified genesis, then joined with a bare runner, or both are made in one step
 * by minting; mismatched versions, a foreign interceptor or a second ledger are refused. A mocked
 * model provider shows whether a call got through, and the spine's ledger shows what was recorded.
 * Two posture cells start at the floor, and both have to be raised before the loop can reach the
 * model.
 */
#include "governed_runtime/governed_agent_runtime.hpp"

#include <gtest/gtest.h>

#include "../delegate/delegate_fixtures.hpp"
#include "pellix/llm/mock_provider.hpp"
#include "pellix/memory/session.hpp"

namespace verided::governed_runtime {
namespace {

using delegate::testing::run;
using pellix::executor::TaodRunner;
using P = PostureLevel;

// Makes runners whose model calls end at one shared mock. Because the fixture keeps its own
// pointer, a test can still count calls after the runner has been moved into a runtime.
struct MockedRunner {
  std::shared_ptr<pellix::llm::MockLlmProvider> mock = std::make_shared<pellix::llm::MockLlmProvider>();

  // Each call builds a new runner with an empty tool registry and its own session memory. It
  // carries no interceptor, which composing a runtime requires.
  TaodRunner runner() const {
    pellix::executor::TaodConfig config;
    config.model = "gpt-x";
    auto client = std::make_shared<const pellix::llm::LlmClient>(pellix::llm::LlmClient::with_mock(mock));
    return TaodRunner(std::move(config), std::move(client), std::make_shared<const pellix::agent::ToolRegistry>(),
                      std::make_shared<pellix::memory::SessionMemory>());
  }
};

// A spine rooted in a genesis verified for a fresh owner, declaring `version`.
Spine spine_for(const std::string& minted, const std::string& declared) {
  const vrix::KeyPair owner = vrix::KeyPair::generate();
  delegate::runtime::GenesisRecord record;
  record.genesis.org_id = "org-test";
  // The record names the public half of the same key pair that is handed to the verification
  // below.
  record.genesis.public_key_hex = vrix::keys::to_hex(owner.public_key());
  record.spec_version = minted;
  auto proof = delegate::runtime::verify_genesis(record, owner);
  // Non-fatal, as the function returns a value. The dereference further down therefore relies on
  // the verification having succeeded.
  EXPECT_TRUE(proof) << proof.error().message();
  // Composition succeeds only when the minted and the declared version are the same text, so
  // callers pass equal strings.
  auto spine = compose_spine({"ACME", core::Uuid::new_v4(), declared}, core::Uuid::new_v4(),
                             AgentRecord::named("agent-test"), {vrix::KeyPair::generate()}, std::move(*proof), {});
  EXPECT_TRUE(spine) << spine.error().message();
  return std::move(*spine);
}

TEST(GovernedSpine, RefusesAProofOfAnotherSpecVersionAndStartsAtTheFloor) {
  const vrix::KeyPair owner = vrix::KeyPair::generate();
  delegate::runtime::GenesisRecord record;
  record.genesis.public_key_hex = vrix::keys::to_hex(owner.public_key());
  record.spec_version = "tessel-spec-1.0";
  auto proof = delegate::runtime::verify_genesis(record, owner);
  ASSERT_TRUE(proof);
  // The versions are compared exactly: a different case, a trailing blank and an empty declaration
  // are all refused.
  for (const std::string declared : {"Tessel-spec-1.0", "tessel-spec-1.0 ", ""}) {
    // The proof is passed as a copy so that one proof serves all three rounds.
    auto refused = compose_spine({"ACME", core::Uuid::new_v4(), declared}, core::Uuid::new_v4(),
                                 AgentRecord::named("a"), {vrix::KeyPair::generate()}, *proof, {});
    ASSERT_FALSE(refused);
    // The declared text is quoted unchanged, so a stray trailing blank stays visible in the
    // message.
    EXPECT_EQ(refused.error().message(),
              "genesis-proof spec-version mismatch: the RehydrationProof was minted under spec version "
              "tessel-spec-1.0 but the Delegate metadata declares spec version " +
                  declared +
                  " -- the verified genesis does not authorise this Delegate and instantiation is rejected "
                  "fail-closed");
  }
  Spine spine = spine_for("v", "v");
  EXPECT_EQ(spine.posture->read(), P::PseudoAgent);
  EXPECT_EQ(spine.declared_spec_version(), "v");
  // The spine exposes the very ledger its audit chain writes to; the connector checks in the next
  // test compare against it.
  EXPECT_EQ(spine.ledger(), spine.chain->ledger());
}

TEST(GovernedAgentRuntime, CompositionRefusalsInOrder) {
  MockedRunner mocked;
  // A runner that already has an interceptor. The interceptor is built from a separate probe
  // spine, so it belongs to none of the spines composed below.
  TaodRunner intercepted = mocked.runner();
  Spine probe = spine_for("v", "v");
  intercepted.with_interceptor(std::make_shared<const GovernedRuntimeInterceptor>(
      probe.envelope, probe.posture, probe.chain, probe.posture_state));

  // One composition attempt: the version passed in, whether the runner already has an interceptor,
  // and whether a connector with a ledger of its own is added.
  struct Case {
    std::string name;
    std::string given;
    bool intercepted;
    bool split;
    std::string expected;
  };
  // Each row drops the fault that the row before it reported and keeps the later ones. The first
  // has all three faults, the second two, the third only the split ledger, so the messages prove
  // the order of the checks.
  const std::vector<Case> cases{
      {"intercepted runner first", "other", true, true,
       "runner already carries an outbound interceptor: a governed runtime installs its OWN sole spine egress "
       "interceptor as the single verdict authority (inv 4 / F2) -- pass a BARE TaodRunner (no "
       "with_outbound_interceptor), refused fail-closed so a second verdict authority cannot govern the same "
       "runtime"},
      {"spec version before ledger", "other", false, true,
       "genesis-proof spec-version mismatch: the RehydrationProof was minted under spec version other but the "
       "Delegate declares spec version v -- the verified genesis does not authorise governing this Delegate, "
       "refused fail-closed"},
      {"split ledger", "v", false, true,
       "split-ledger connector refused: a connector's audit store is not the spine AuditChainEngine's backing "
       "ledger -- its attestations would land off the single spine chain, refused fail-closed (inv 4a)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Composition takes the spine by move, so each round needs a new one.
    Spine spine = spine_for("v", "v");
    spine.connectors.push_back({spine.ledger()});  // the one ledger: accepted
    // Added after a valid connector, so the check must look past the first entry.
    if (c.split) spine.connectors.push_back({std::make_shared<vrix::InMemoryLedger>()});
    auto composed = compose_governed_runtime(c.given, std::move(spine), c.intercepted ? intercepted : mocked.runner(),
                                             MemoryConfig{});
    ASSERT_FALSE(composed);
    EXPECT_EQ(composed.error().message(), c.expected);
  }
  // The counterpart without faults: the same kind of connector is accepted, so the refusals above
  // are not caused by having connectors at all.
  Spine shared = spine_for("v", "v");
  shared.connectors.push_back({shared.ledger()});
  EXPECT_TRUE(compose_governed_runtime("v", std::move(shared), mocked.runner(), MemoryConfig{}));
}

TEST(GovernedAgentRuntime, MemoryModeTexts) {
  // Modes 0 to 2 each name a reason why memory is not recorded. From 3 up to the largest byte
  // value the text is "observed".
  const std::vector<std::pair<std::uint8_t, std::string>> cases{
      {0, "unrecorded:no_port_wired"}, {1, "unrecorded:test_fixture"}, {2, "unrecorded:binding_has_no_port"},
      {3, "observed"},                 {4, "observed"},                {255, "observed"}};
  for (const auto& [mode, text] : cases) EXPECT_EQ(memory_mode_text(mode), text);
}

TEST(GovernedAgentRuntime, AMintedRuntimeHoldsItsFirstEgressAndRecordsTheDecision) {
  MockedRunner mocked;
  auto minted = mint_governed_runtime("tessel-spec-1.0", mocked.runner());
  ASSERT_TRUE(minted) << minted.error();
  GovernedRuntime& rt = *minted;
  // Both postures are at the floor straight after minting, which is why the run below is held.
  EXPECT_EQ(rt.posture(), P::PseudoAgent);
  EXPECT_EQ(rt.egress_posture(), P::PseudoAgent);
  EXPECT_EQ(memory_mode_text(rt.memory_mode()), "unrecorded:binding_has_no_port");
  EXPECT_EQ(rt.interceptor()->name(), "governed_egress_interceptor");
  EXPECT_EQ(rt.spine().agent.seed_note, "genesis-seed: spec_version=tessel-spec-1.0");
  EXPECT_EQ(rt.spine().metadata.organisation, "ACME");

  auto outcome = run(rt.run("hello"));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind(), pellix::llm::AgentError::Kind::HookBlocked);
  EXPECT_NE(outcome.error().message().find("EGRESS_HELD"), std::string::npos) << outcome.error().message();
  // The caller gets the code but not the detailed reason.
  EXPECT_EQ(outcome.error().message().find("posture floor"), std::string::npos);
  // The hold comes before the provider is reached, so the mock has seen no call.
  EXPECT_EQ(mocked.mock->call_count(), 0u);
  // The refusal still leaves a decision record on the spine's ledger.
  auto recorded = rt.spine().ledger()->export_json();
  ASSERT_TRUE(recorded);
  EXPECT_NE(recorded->find("delegate.egress.decision"), std::string::npos);
}

TEST(GovernedAgentRuntime, RaisedPosturesLetTheLoopRunAndEgressReportsTheTighter) {
  MockedRunner mocked;
  (void)mocked.mock->add_response("done");
  auto minted = mint_governed_runtime("tessel-spec-1.0", mocked.runner());
  ASSERT_TRUE(minted);
  GovernedRuntime& rt = *minted;
  // The spine and the egress side have separate cells. Raising only this one to Delegated leaves
  // egress at the floor; raising the other to Supervised then gives egress Supervised, the tighter
  // of the two, while the spine still reads Delegated.
  rt.spine().posture->write(P::Delegated);
  EXPECT_EQ(rt.egress_posture(), P::PseudoAgent);  // the egress cell still holds the floor
  rt.egress_posture_cell()->write(P::Supervised);
  EXPECT_EQ(rt.posture(), P::Delegated);
  EXPECT_EQ(rt.egress_posture(), P::Supervised);

  auto outcome = run(rt.run("hello"));
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_EQ(outcome->final_response, "done");
  // The single scripted reply asks for no tools, so the loop ends after one round and one model
  // call.
  EXPECT_EQ(outcome->iterations, 1u);
  EXPECT_TRUE(outcome->tool_calls.empty());
  EXPECT_EQ(mocked.mock->call_count(), 1u);
}

TEST(GovernedAgentRuntime, EveryMintHasItsOwnIdentity) {
  MockedRunner mocked;
  // Both runtimes get the same version and share the mock, so the differences checked below come
  // from minting itself.
  auto a = mint_governed_runtime("x", mocked.runner());
  auto b = mint_governed_runtime("x", mocked.runner());
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->spine().genesis.chain_owner_key(), b->spine().genesis.chain_owner_key());
  EXPECT_NE(a->spine().metadata.id, b->spine().metadata.id);
  EXPECT_NE(a->spine().ledger(), b->spine().ledger());
  // Raising one runtime's posture must not reach the other, which would happen if they shared a
  // cell.
  a->spine().posture->write(P::Delegated);
  EXPECT_EQ(b->posture(), P::PseudoAgent);
}

}  // namespace
}  // namespace verided::governed_runtime
