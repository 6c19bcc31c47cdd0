// The agent's stateless run over the real wire: the outbound-effect gate before every
// request (a refusal sends nothing), the request it builds, structured output with its
// corrections, memory recall before the first request, and the result it fills.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "pellix/agents/agent_engine/agent.hpp"
#include "pellix/agents/agent_engine/governance_interceptor.hpp"
#include "pellix/agents/agent_engine/llm_call.hpp"
#include "support/event_capture.hpp"
#include "support/run_task.hpp"
#include "engine_fixtures.hpp"

namespace verided::pellix::agents {
namespace {

using async::testing::run_task;
using core::json::Json;
using testing::chat_reply;
using testing::body_of;
using verided::testing::LlmProviderFake;

// The messages of a request in the OpenAI chat form, as "role: content" lines.
std::vector<std::string> messages_of(const verided::testing::ServerRequest& request) {
  std::vector<std::string> out;
  const Json body = body_of(request);
  for (const auto& m : body.find("messages")->as_array()) {
    out.push_back(m.find("role")->as_string() + ": " + m.find("content")->as_string());
  }
  return out;
}

// "answer" must be present and must be a string. Other properties are allowed, which the test with
// an "extra" field relies on.
Json object_schema() {
  return *core::json::parse(R"({"type":"object","required":["answer"],"properties":{"answer":{"type":"string"}}})");
}

// max_retries counts the corrections after the first reply, so a run sends at most max_retries + 1
// requests.
Agent structured_agent(const LlmProviderFake& fake, std::uint32_t max_retries,
                       std::optional<std::string> system_prompt = "Answer in JSON.") {
  output::RetryConfig retry;
  retry.max_retries = max_retries;
  // The whole structured-output setting is passed in, because with_output_schema would put the
  // default of 3 retries in place of the number asked for.
  return testing::wire_agent(fake, testing::config_for("llama3.2", std::move(system_prompt)))
      .with_structured_output(output::StructuredOutput(llm::OutputSchema(object_schema()), retry));
}

TEST(LlmCallStep, ARefusedOrUndecidedModelCallSendsNothing) {
  struct Case {
    executor::Verdict verdict;
    std::string error;
  };
  const std::vector<Case> cases = {
      {executor::Verdict::refuse("over budget"),
       "hook blocked execution: outbound llm_call to 'llama3.2' blocked by governance: over budget"},
      {executor::Verdict::failed(llm::AgentError::other("engine unreachable")), "engine unreachable"},
  };
  for (const auto& c : cases) {
    // A new fake for each case, so the empty request list below speaks for this case alone.
    LlmProviderFake fake{std::string(testing::kFakeKey)};
    Agent agent = testing::wire_agent(fake);
    auto interceptor = std::make_shared<testing::FixedInterceptor>(c.verdict);
    agent.set_interceptor(interceptor);
    auto result = run_task(agent.run("hello"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), c.error);
    // One question is asked, naming the effect and the model. The run ends on the verdict and does
    // not ask again.
    EXPECT_EQ(interceptor->asked(), std::vector<std::string>{"llm_call:llama3.2"});
    EXPECT_TRUE(fake.requests().empty());
  }
}

TEST(LlmCallStep, AGovernanceRefusalReachesTheCallerAndTheServerSeesNoRequest) {
  LlmProviderFake fake{std::string(testing::kFakeKey)};
  auto engine = std::make_shared<testing::FakeGovernanceEngine>();
  // The engine is a fake but the interceptor is the real one. This checks that a Held verdict is
  // turned into a refusal that keeps the engine's reason.
  engine->verdict = governance::Verdict{governance::GradientZone::Held, "awaiting approval"};
  Agent agent = testing::wire_agent(fake);
  agent.set_interceptor(std::make_shared<GovernanceInterceptor>(engine, "D1-R1"));
  auto result = run_task(agent.run("hello"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), llm::AgentError::Kind::HookBlocked);
  EXPECT_EQ(result.error().to_string(),
            "hook blocked execution: outbound llm_call to 'llama3.2' blocked by governance: awaiting approval");
  EXPECT_TRUE(fake.requests().empty());
  // The role given to the interceptor reaches the engine together with the effect, so the engine
  // can judge the call by role.
  EXPECT_EQ(engine->verified(), std::vector<std::string>{"D1-R1 llm_call:llama3.2"});
}

TEST(LlmCallStep, AnAllowedCallIsSentOnceAndAClientFailureIsConverted) {
  LlmProviderFake fake{std::string(testing::kFakeKey)};
  // Only the first reply is scripted. The second call gets the fake's standard reply, which is
  // where "hello from the fake" comes from.
  fake.script({LlmProviderFake::status_reply(400, R"({"error":{"message":"bad model"}})")});
  auto client = testing::wire_agent(fake).client();
  llm::LlmRequest request;
  request.model = "llama3.2";
  request.messages.push_back({llm::MessageRole::User, "hi"});
  // A null interceptor is valid and means that nothing is asked before sending. The request is
  // reused below, so it is passed as a copy.
  auto failed = run_task(call_llm(nullptr, client, request));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), llm::AgentError::Kind::LlmApi);
  EXPECT_EQ(fake.requests().size(), 1u);
  auto sent = run_task(call_llm(std::make_shared<testing::FixedInterceptor>(executor::Verdict::allow()), client, request));
  ASSERT_TRUE(sent) << sent.error().to_string();
  EXPECT_EQ(sent->content, "hello from the fake");
  // One request for the failed call and one for the allowed call: neither was sent twice.
  EXPECT_EQ(fake.requests().size(), 2u);
}

TEST(AgentRun, APlainRunReturnsTheReplyAndItsTokenCounts) {
  LlmProviderFake fake{std::string(testing::kFakeKey)};
  fake.script({chat_reply("the answer", 11, 4)});
  // Created before the run, so that the event emitted while the request is being sent is captured.
  verided::testing::DiagCapture capture;
  Agent agent = testing::wire_agent(fake, testing::config_for("llama3.2", "Be brief."));
  auto result = run_task(agent.run("what is it?"));
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->response, "the answer");
  EXPECT_EQ(result->prompt_tokens, 11u);
  EXPECT_EQ(result->completion_tokens, 4u);
  // 11 prompt tokens and 4 completion tokens make 15.
  EXPECT_EQ(result->total_tokens, 15u);
  EXPECT_EQ(result->iterations, 1u);
  EXPECT_EQ(result->tool_calls_made, 0u);
  EXPECT_EQ(result->session_id.version(), 4);

  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(messages_of(sent[0]), (std::vector<std::string>{"system: Be brief.", "user: what is it?"}));
  // An agent without tools or a set temperature must leave these keys out of the body, not send
  // them empty.
  EXPECT_EQ(body_of(sent[0]).find("tools"), nullptr);
  EXPECT_EQ(body_of(sent[0]).find("temperature"), nullptr);

  const auto events = capture.events_for("pellix_agents::agent_engine::concrete");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, observability::Level::Debug);
  EXPECT_EQ(events[0].message, "sending BaseAgent::run request (stateless)");
  EXPECT_EQ(*events[0].field("model"), "llama3.2");

  // The agent keeps no session between runs. A second run on the same object gets a new session
  // id.
  auto second = run_task(agent.run("again"));
  ASSERT_TRUE(second);
  EXPECT_NE(second->session_id, result->session_id);
}

TEST(AgentRun, ToolCallsTheModelAsksForAreDroppedAndTheConfiguredSamplingIsSent) {
  auto mock = std::make_shared<llm::MockLlmProvider>();
  // The scripted turn has a tool call and no text. A stateless run does not execute tools, so the
  // response is empty, nothing counts as a tool call made, and no second model call follows.
  ASSERT_TRUE(mock->add_scripted_turns({std::vector<llm::ToolCallRequest>{{"c1", "search", Json()}}}));
  AgentConfig config = testing::config_for("mock-model");
  Agent agent = testing::mock_agent(mock, config);
  auto result = run_task(agent.run("look it up"));
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->response, "");
  EXPECT_EQ(result->tool_calls_made, 0u);
  EXPECT_EQ(mock->call_count(), 1u);

  LlmProviderFake fake{std::string(testing::kFakeKey)};
  config = testing::config_for("llama3.2");
  config.temperature = 0.25;
  config.max_tokens = 64;
  ASSERT_TRUE(run_task(testing::wire_agent(fake, config).run("x")));
  const Json body = body_of(fake.requests().at(0));
  // 0.25 has an exact binary form, so the value survives the trip through JSON and can be compared
  // for equality.
  EXPECT_EQ(*body.find("temperature"), Json(0.25));
  EXPECT_EQ(*body.find("max_tokens"), Json(64));
}

// With no retries the first failure is final. The error carries a preview of the reply, which is
// the caller's only view of what the model said.
TEST(AgentStructuredOutput, NoRetriesFailsAfterOneRequestWithTheExtractionPreview) {
  LlmProviderFake fake{std::string(testing::kFakeKey)};
  fake.script({chat_reply("I cannot answer that")});
  auto result = run_task(structured_agent(fake, 0).run("q"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(),
            "serialization error: structured output extraction failed: no JSON found in LLM response. Preview: I "
            "cannot answer that");
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST(AgentStructuredOutput, ABadFirstReplyIsCorrectedWithinTheConversation) {
  LlmProviderFake fake{std::string(testing::kFakeKey)};
  // The first reply is valid JSON with the wrong type, 7 where a string is required. The second is
  // correct but wrapped in a code fence, which has to be stripped before parsing.
  fake.script({chat_reply(R"({"answer": 7})", 20, 3), chat_reply("```json\n{\"answer\": \"seven\"}\n```", 90, 9)});
  verided::testing::DiagCapture capture;
  Agent agent = structured_agent(fake, 2);
  agent.set_recall_hook(std::make_shared<testing::ScriptedRecallHook>(
      RecallOutcome(Recall{{{"fact", "sky is blue"}}, 1, {}})));
  auto interceptor = std::make_shared<testing::FixedInterceptor>(executor::Verdict::allow());
  agent.set_interceptor(interceptor);
  auto result = run_task(agent.run("q"));
  ASSERT_TRUE(result) << result.error().to_string();
  // The response is the parsed value written out again, so the fence and the spacing of the
  // model's reply are gone.
  EXPECT_EQ(result->response, R"({"answer":"seven"})");
  // The correction is checked again, under the same model.
  EXPECT_EQ(interceptor->asked(), (std::vector<std::string>{"llm_call:llama3.2", "llm_call:llama3.2"}));
  // The run's usage: the first reply's and the correction's.
  EXPECT_EQ(result->prompt_tokens, 20u + 90u);
  EXPECT_EQ(result->completion_tokens, 3u + 9u);
  EXPECT_EQ(result->total_tokens, 23u + 99u);

  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  // Recalled memory goes in front of the configured prompt, separated by a blank line, within one
  // system message.
  EXPECT_EQ(messages_of(sent[0]),
            (std::vector<std::string>{"system: [Recalled memory: fact/sky is blue]\n\nAnswer in JSON.", "user: q"}));
  // The correction names the path and both types, then repeats the schema. It is compared in full,
  // so any change to the template shows up here.
  const std::string correction =
      "Your response did not match the required JSON schema.\n\nErrors:\n- .answer: expected type \"string\", got \"integer\"\n\nExpected schema:\n" +
      output::schema_text(object_schema()) +
      "\n\nPlease respond with ONLY valid JSON matching the schema above. Do not include any other text.";
  // The schema goes with every request; the correction keeps the question and the reply.
  const Json format = *core::json::parse(
      R"({"json_schema":{"name":"response","schema":)" + object_schema().dump() + R"(,"strict":false},"type":"json_schema"})");
  for (const auto& request : sent) EXPECT_EQ(*body_of(request).find("response_format"), format);
  // The second request repeats the system message with its recalled text, then the question, the
  // model's own bad reply word for word, and the correction as a new user message.
  EXPECT_EQ(messages_of(sent[1]),
            (std::vector<std::string>{"system: [Recalled memory: fact/sky is blue]\n\nAnswer in JSON.", "user: q",
                                      "assistant: {\"answer\": 7}", "user: " + correction}));

  // Each event becomes one line with its fields added as name=value, so the comparison below also
  // fixes the order of events and of fields.
  std::vector<std::string> trail;
  for (const auto& e : capture.events_for("verided_pellix::output::structured")) {
    EXPECT_EQ(e.level, observability::Level::Debug);
    std::string line = e.message;
    for (const auto& f : e.fields) line += " " + f.name + "=" + f.value;
    trail.push_back(line);
  }
  EXPECT_EQ(trail, (std::vector<std::string>{
                       "structured output parse failed on first attempt: extracted JSON failed schema validation: "
                       ".answer: expected type \"string\", got \"integer\"",
                       "retrying structured output with correction prompt attempt=1 max_retries=2",
                       "structured output parsed successfully on retry attempt=1",
                   }));
}

// Only the last failure is reported. A reply with the wrong type gives the validation text with
// the retry count, while a reply without JSON gives the extraction text, which has no count.
TEST(AgentStructuredOutput, EveryBadReplySpendsTheRetriesAndNamesTheLastError) {
  struct Case {
    std::string last_reply;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"answer": false})",
       "serialization error: structured output validation failed after 2 retries: .answer: expected type \"string\", got \"boolean\""},
      {"still no json", "serialization error: structured output extraction failed: no JSON found in LLM response. "
                        "Preview: still no json"},
  };
  for (const auto& c : cases) {
    LlmProviderFake fake{std::string(testing::kFakeKey)};
    // Three replies for two retries: the first has no JSON, the second lacks the required
    // "answer", and the third differs by case. Both kinds of failure use up a retry in the same
    // way.
    fake.script({chat_reply("nope"), chat_reply("{}"), chat_reply(c.last_reply)});
    auto result = run_task(structured_agent(fake, 2).run("q"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), c.error);
    EXPECT_EQ(fake.requests().size(), 3u);
  }
}

TEST(AgentStructuredOutput, ACorrectionRefusedByGovernanceEndsTheRunAtOnce) {
  LlmProviderFake fake{std::string(testing::kFakeKey)};
  fake.script({chat_reply("not json")});
  Agent agent = structured_agent(fake, 3);
  // Allows one model call and refuses after that. The first request passes and its correction is
  // the call that is stopped.
  agent.set_interceptor(std::make_shared<testing::CountingInterceptor>(1));
  auto result = run_task(agent.run("q"));
  ASSERT_FALSE(result);
  // The error is the refusal, not the parse failure that led to the correction. The remaining
  // retries are not used, since a refusal is not a bad reply.
  EXPECT_EQ(result.error().to_string(),
            "hook blocked execution: outbound llm_call to 'llama3.2' blocked by governance: quota spent");
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST(AgentStructuredOutput, AValidFirstReplyIsWrittenCompactly) {
  auto mock = std::make_shared<llm::MockLlmProvider>();
  // The text before the JSON is skipped, and the property the schema does not mention is kept in
  // the response.
  ASSERT_TRUE(mock->add_response("Sure:\n{ \"answer\" : \"yes\", \"extra\": [1, 2] }"));
  Agent agent = testing::mock_agent(mock).with_output_schema(object_schema());
  ASSERT_EQ(agent.structured_output()->retry().max_retries, 3u);
  auto result = run_task(agent.run("q"));
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->response, R"({"answer":"yes","extra":[1,2]})");
  EXPECT_EQ(mock->call_count(), 1u);
}

TEST(AgentRun, RunsOfOneAgentProceedTogetherUnderOneGovernedRole) {
  auto mock = std::make_shared<llm::MockLlmProvider>();
  auto engine = std::make_shared<testing::FakeGovernanceEngine>();
  Agent agent = testing::mock_agent(mock);
  agent.set_interceptor(std::make_shared<GovernanceInterceptor>(engine, "D1-R1"));
  constexpr int kRuns = 8;
  // Sized before the threads start, so each thread writes its own element, the vector never moves
  // its storage, and no lock is needed.
  std::vector<std::optional<Result<AgentResult, llm::AgentError>>> results(kRuns);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRuns; ++i) {
    // The index is captured by value because the loop changes it. The agent is shared by reference
    // and its run() is called from all threads at once.
    threads.emplace_back([&, i] { results[i] = run_task(agent.run("q" + std::to_string(i))); });
  }
  // The results may be read only after every thread has been joined, and the locals captured by
  // reference must live until then.
  for (auto& t : threads) t.join();
  std::set<std::string> sessions;
  for (const auto& r : results) {
    ASSERT_TRUE(r && *r);
    sessions.insert((*r)->session_id.to_string());
  }
  // The set drops duplicates, so a size of 8 proves that no two runs shared a session id.
  EXPECT_EQ(sessions.size(), static_cast<std::size_t>(kRuns));
  // One record per run: the shared interceptor neither loses nor doubles a record when calls
  // overlap.
  EXPECT_EQ(engine->recorded().size(), static_cast<std::size_t>(kRuns));
  EXPECT_EQ(mock->call_count(), static_cast<std::uint64_t>(kRuns));
}

}  // namespace
}  // namespace verided::pellix::agents
