// How an agent meets Gemini's endings over the real wire: a call the model could not form
// is told to the model, which calls again, and a filtered answer is an error on both the
// single-reply road and the tool loop. Gemini is reached on a public name that the test's
// connect override dials as the provider fake on loopback.
#include <gtest/gtest.h>

#include <string>

#include "core/json/reader.hpp"
#include "netguard/http_guard.hpp"
#include "pellix/agents/agent_engine/agent.hpp"
#include "support/llm_client_seam.hpp"
#include "support/llm_provider_fake.hpp"
#include "support/posture_guard.hpp"
#include "support/run_task.hpp"
#include "support/token_client_seam.hpp"
#include "engine_fixtures.hpp"

namespace verided::pellix::agents {
namespace {

using async::testing::run_task;
using verided::testing::LlmProviderFake;

Agent gemini_agent(const LlmProviderFake& fake, bool with_tools) {
  llm::LlmClient client = llm::LlmClient()
                              .with_api_key(llm::LlmProvider::Google, testing::kFakeKey)
                              .with_base_url(llm::LlmProvider::Google, "http://llm.example.com/v1beta")
                              .with_provider_override(llm::LlmProvider::Google)
                              .with_ungoverned(true);
  client = verided::testing::LlmClientSeam::with_http(
      std::move(client), verided::testing::seam_client(netguard::guarded_client_builder(), fake.port()));
  auto made = Agent::create(testing::config_for("gemini-2.5-flash"), std::move(client));
  EXPECT_TRUE(made) << made.error().to_string();
  if (!with_tools) return std::move(*made);
  agent::ToolRegistry tools;
  agent::ToolDef atlas;
  atlas.name = "atlas";
  atlas.description = "Looks a country up";
  atlas.handler = [](core::ValueMap) -> async::Task<agent::ToolOutcome> { co_return core::Value("Paris"); };
  tools.register_tool(std::move(atlas));
  return std::move(*made).with_tools(std::move(tools));
}

verided::testing::ServerReply gemini(std::string_view body) { return LlmProviderFake::status_reply(200, std::string(body)); }

constexpr std::string_view kMalformed =
    R"({"candidates":[{"content":{"parts":[]},"finishReason":"MALFORMED_FUNCTION_CALL","finishMessage":"Malformed function call: atlas(country="}]})";
constexpr std::string_view kAnswer = R"({"candidates":[{"content":{"parts":[{"text":"Paris."}]},"finishReason":"STOP"}]})";
constexpr std::string_view kFiltered =
    R"({"candidates":[{"content":{"parts":[{"text":"The secret recipe is"}]},"finishReason":"SAFETY"}]})";

TEST(GeminiEndings, AMalformedCallIsToldToTheModelWhichAnswersNext) {
  verided::testing::PostureGuard not_required{false};
  LlmProviderFake fake{std::string(testing::kFakeKey)};
  fake.script({gemini(kMalformed), gemini(kAnswer)});
  auto result = run_task(gemini_agent(fake, true).run("Capital of France?"));
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->response, "Paris.");
  EXPECT_EQ(result->iterations, 2u);
  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  // The second request tells the model, as the user's text, why its call could not run.
  const std::string retry = sent[1].body;
  EXPECT_NE(retry.find("could not be formed (finishReason MALFORMED_FUNCTION_CALL)"), std::string::npos) << retry;
  EXPECT_NE(retry.find("call the tool again"), std::string::npos);
  EXPECT_EQ(retry.find(R"("name":"")"), std::string::npos) << retry;  // no nameless functionCall goes back
}

TEST(GeminiEndings, AMalformedCallWithNoLoopIsAnErrorNotAnEmptyAnswer) {
  verided::testing::PostureGuard not_required{false};
  LlmProviderFake fake{std::string(testing::kFakeKey)};
  fake.script({gemini(kMalformed)});
  auto result = run_task(gemini_agent(fake, false).run("Capital of France?"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(),
            "serialization error: the model's reply holds no answer: the model's function call could not be formed "
            "(finishReason MALFORMED_FUNCTION_CALL): Malformed function call: atlas(country=");
}

TEST(GeminiEndings, AFilteredAnswerIsAnErrorOnBothRoads) {
  for (bool with_tools : {false, true}) {
    verided::testing::PostureGuard not_required{false};
    LlmProviderFake fake{std::string(testing::kFakeKey)};
    fake.script({gemini(kFiltered)});
    auto result = run_task(gemini_agent(fake, with_tools).run("The recipe?"));
    ASSERT_FALSE(result) << with_tools;
    EXPECT_EQ(result.error().to_string(),
              "the model's answer was withheld by the provider (finish reason \"content_filter\"): the reply is not a "
              "complete answer, so the run does not return it");
    EXPECT_EQ(fake.requests().size(), 1u);
  }
}

}  // namespace
}  // namespace verided::pellix::agents
