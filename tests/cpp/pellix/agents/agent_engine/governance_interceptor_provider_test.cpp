// The governed builder's per-specification interceptors: the role address comes from the
// spec's own metadata (trimmed), a spec without a usable one is refused with a message
// naming it, a built agent's LLM call is decided by the engine under that address before
// it is sent, and a builder without a provider hands its client's interceptor on.
#include "pellix/agents/agent_engine/governance_interceptor_provider.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "pellix/agents/agent_engine/factory_run.hpp"
#include "pellix/agents/agent_engine/governance_interceptor.hpp"
#include "support/run_task.hpp"
#include "engine_fixtures.hpp"

namespace verided::pellix::agents {
namespace {

using async::testing::run_task;
using core::json::Json;

// The id and the name are fixed because the refusal texts below quote both 'spec-7' and
// 'reviewer'.
l3::AgentSpec provider_spec(std::unordered_map<std::string, Json> metadata) {
  l3::AgentSpec spec;
  spec.spec_id = "spec-7";
  spec.name = "reviewer";
  spec.description = "reviews";
  spec.metadata = std::move(metadata);
  // emplace adds the model only if the caller's metadata has none, so a test could pass its own.
  // The default is what later shows up in the action text "llm_call:m1".
  spec.metadata.emplace("model", Json("m1"));
  return spec;
}

TEST(GovernanceInterceptorProvider, TheRoleAddressComesTrimmedFromTheSpec) {
  GovernanceInterceptorProvider provider(std::make_shared<testing::FakeGovernanceEngine>());
  auto derived = provider.interceptor_for(provider_spec({{"role_address", Json("  D1-R1-T1 \t")}}));
  ASSERT_TRUE(derived) << derived.error().to_string();
  // role_address() belongs to the concrete class, so the interface pointer is cast first; the
  // assertion after it stops the test before a null pointer is read.
  auto* governed = dynamic_cast<const GovernanceInterceptor*>(derived->get());
  ASSERT_NE(governed, nullptr);
  EXPECT_EQ(governed->role_address(), "D1-R1-T1");

  const std::string refusal =
      "configuration error: AgentSpec 'spec-7' carries no 'role_address' metadata, so no governed interceptor can "
      "be derived for it. Governance is scoped PER SPEC: construct the spec with `AgentSpec(..., "
      "metadata={\"role_address\": \"<D/T/R address>\"})`, or build an ungoverned agent by omitting the "
      "`governance` argument to LlmAgentBuilder(...).";
  // Three ways to have no usable address: the key is absent, its text is blank once trimmed, or
  // its value is a number. All three must give the same message. The loop copies each map because
  // the elements of a braced list are const and could not be moved from.
  for (auto metadata : {std::unordered_map<std::string, Json>{}, {{"role_address", Json("   ")}},
                        {{"role_address", Json(5)}}}) {
    auto refused = provider.interceptor_for(provider_spec(std::move(metadata)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), refusal);
  }
}

TEST(GovernanceInterceptorProvider, ABuiltAgentsLlmCallIsDecidedUnderItsSpecsAddress) {
  auto engine = std::make_shared<testing::FakeGovernanceEngine>();
  // With the engine blocking everything, a call count of zero on the mock shows that the decision
  // comes before the request is sent.
  engine->verdict = governance::Verdict{governance::GradientZone::Blocked, "forbidden"};
  auto mock = std::make_shared<llm::MockLlmProvider>();
  LlmAgentBuilder builder{std::make_shared<const llm::LlmClient>(llm::LlmClient::with_mock(mock)), nullptr,
                          std::make_shared<GovernanceInterceptorProvider>(engine)};
  auto built = builder.build(provider_spec({{"role_address", Json("D2-R3")}}));
  ASSERT_TRUE(built) << built.error().to_string();
  auto ran = run_task(run_shared_factory_agent(*built, "hello"));
  ASSERT_FALSE(ran);
  EXPECT_NE(ran.error().to_string().find("blocked by governance"), std::string::npos) << ran.error().to_string();
  // Exactly one entry: the address taken from the spec at build time, a space, then the action
  // with the spec's model. A second check of the same call would fail this comparison.
  EXPECT_EQ(engine->verified(), std::vector<std::string>{"D2-R3 llm_call:m1"});
  EXPECT_EQ(mock->call_count(), 0u);

  auto refused = builder.build(provider_spec({}));
  ASSERT_FALSE(refused);
  // rfind with position 0 can match only at the start, so this is a prefix test. The builder puts
  // its own sentence before the provider's error, and the tail of that error is left to the test
  // above.
  EXPECT_EQ(refused.error().to_string().rfind(
                "configuration error: outbound-governance interceptor could not be derived for spec 'spec-7' (agent "
                "'reviewer'); refusing to build an UNGOVERNED agent under a governed builder: configuration error: "
                "AgentSpec 'spec-7' carries no 'role_address'",
                0),
            0u);
}

TEST(AgentBuilder, WithoutAProviderEveryAgentAdoptsTheClientsInterceptor) {
  auto client_interceptor = std::make_shared<testing::FixedInterceptor>(executor::Verdict::refuse("client says no"));
  auto mock = std::make_shared<llm::MockLlmProvider>();
  auto client = std::make_shared<const llm::LlmClient>(llm::LlmClient::with_mock(mock));

  // The third argument is the provider and the fourth the client's interceptor. is_governed()
  // answers false here even though an interceptor is given, as it reflects the provider alone.
  LlmAgentBuilder plain{client, nullptr, nullptr, client_interceptor};
  EXPECT_FALSE(plain.is_governed());
  // This spec has no role address, yet it builds: only a provider asks for one.
  auto built = plain.build(provider_spec({}));
  ASSERT_TRUE(built) << built.error().to_string();
  // Comparing shared pointers compares identity, so the agent must hold the very same interceptor
  // and not an equal one.
  EXPECT_EQ((*built)->agent().interceptor(), client_interceptor);
  auto ran = run_task(run_shared_factory_agent(*built, "hello"));
  ASSERT_FALSE(ran);
  EXPECT_NE(ran.error().to_string().find("client says no"), std::string::npos) << ran.error().to_string();
  EXPECT_EQ(mock->call_count(), 0u);

  // A builder with a provider of its own governs by the spec, not by the client.
  auto engine = std::make_shared<testing::FakeGovernanceEngine>();
  // The client and its interceptor are the same as before, so the provider is the only difference
  // between the two builders.
  LlmAgentBuilder governed{client, nullptr, std::make_shared<GovernanceInterceptorProvider>(engine),
                           client_interceptor};
  auto own = governed.build(provider_spec({{"role_address", Json("D1-R1")}}));
  ASSERT_TRUE(own);
  EXPECT_NE((*own)->agent().interceptor(), client_interceptor);
  EXPECT_NE(dynamic_cast<const GovernanceInterceptor*>((*own)->agent().interceptor().get()), nullptr);
}

}  // namespace
}  // namespace verided::pellix::agents
