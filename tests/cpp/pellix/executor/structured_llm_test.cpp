// Structured LLM output: fence stripping, the attempts with their prompts and limits, the
// governance check before each attempt, the request's fixed options over the real wire;
// and the fixed messages of the orchestration errors.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "pellix/agent/run_records.hpp"
#include "pellix/executor/orchestration_error.hpp"
#include "pellix/executor/structured_llm.hpp"
#include "pellix/llm/deployment.hpp"
#include "support/llm_provider_fake.hpp"
#include "support/run_task.hpp"
#include "executor_fixtures.hpp"

namespace verided::pellix::executor {
namespace {

using async::testing::run_task;
using core::json::Json;
using llm::MockLlmProvider;
using structured_llm::GovernedClient;
using structured_llm::StructuredRequest;

// Fences are removed only when the trimmed reply starts with one and a closing fence follows.
// Whatever comes after the closing fence is dropped with it.
TEST(StripCodeFences, FencesAndTheirTagsComeOff) {
  struct Case {
    std::string reply;
    std::string stripped;
  };
  // A lower-case json tag goes with the fence, while "JSON" and "javascript" stay as the first
  // line of the text. Prose before the fence, or a fence that is not closed, leaves the reply as
  // it was. Six backticks are an opening and a closing fence with nothing between, so the result
  // is empty. The row with escaped bytes shows that trimming goes beyond ASCII blanks.
  const std::vector<Case> cases = {
      {"```json\n{\"a\":1}\n```", "{\"a\":1}"},
      {"```\n{\"a\":1}\n```", "{\"a\":1}"},
      {"\n\n  {\"a\":1}  \n\n", "{\"a\":1}"},
      {"```json\n{\"a\":1}\n```\nHope this helps!", "{\"a\":1}"},
      {"Here it is:\n```json\n{\"a\":1}\n```", "Here it is:\n```json\n{\"a\":1}\n```"},
      {"```json\n{\"a\":1}", "```json\n{\"a\":1}"},
      {"```JSON\n{\"a\":1}\n```", "JSON\n{\"a\":1}"},
      {"```javascript\n[1]\n```", "javascript\n[1]"},
      {"``````", ""},
      {"\xE3\x80\x80[1]\xC2\xA0", "[1]"},
      {"", ""},
  };
  // The reply is printed on failure because the rows have no names, and EXPECT lets the remaining
  // rows run.
  for (const auto& c : cases) EXPECT_EQ(structured_llm::strip_code_fences(c.reply), c.stripped) << c.reply;
}

// The caller keeps its own pointer to the mock and reads the call count and the prompts from it
// after the call. With the default null interceptor no outbound check is supplied.
GovernedClient mock_client(std::shared_ptr<MockLlmProvider> mock, InterceptorHandle interceptor = nullptr) {
  return {std::make_shared<const llm::LlmClient>(llm::LlmClient::with_mock(std::move(mock))), std::move(interceptor)};
}

// Builds the request the tests share. max_retries is the number of further attempts, so ask(0)
// still allows one call.
StructuredRequest ask(std::uint32_t max_retries) {
  StructuredRequest r;
  r.prompt = "List the steps";
  r.system_prompt = "You plan.";
  r.model = "gpt-4o";
  // This schema turns up in the prompts, printed with two-space indentation, and the tests compare
  // that text literally. Changing it here means changing the expected strings too.
  r.response_schema = Json(core::json::JsonObject{{"type", Json("object")}});
  r.max_retries = max_retries;
  return r;
}

TEST(ChatStructured, AFencedReplyParsesAtOnce) {
  auto mock = std::make_shared<MockLlmProvider>();
  // The whole reply is one fenced block, so stripping leaves plain JSON and the two retries
  // allowed below are not needed.
  ASSERT_TRUE(mock->add_response("```json\n{\"steps\":[1,2]}\n```"));
  auto parsed = run_task(structured_llm::chat_structured<Json>(mock_client(mock), ask(2)));
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  EXPECT_EQ(parsed->dump(), R"({"steps":[1,2]})");
  EXPECT_EQ(mock->call_count(), 1u);
  // The schema instruction is appended to the user prompt after a blank line. The system prompt
  // "You plan." is not part of this text.
  EXPECT_EQ(*mock->last_prompt().value(),
            "List the steps\n\nRespond with valid JSON conforming to this schema:\n{\n  \"type\": \"object\"\n}");
}

TEST(ChatStructured, AnUnparsableReplyIsAskedAgainWithTheParseError) {
  auto mock = std::make_shared<MockLlmProvider>();
  // The fence is not at the start, so it is not stripped and the parser meets "Sure!" first. That
  // makes this reply fail although it holds valid JSON.
  ASSERT_TRUE(mock->add_response("Sure! ```json\n{\"a\":1}\n```"));
  // The second reply is bare JSON with the fields of the record type named in the call, and ask(1)
  // allows just this one further attempt.
  ASSERT_TRUE(mock->add_response(R"({"final_response":"x","iterations":1,"tool_calls":[],"elapsed_ms":5})"));
  // Any JSON record type reads the reply.
  auto parsed = run_task(structured_llm::chat_structured<agent::TaodResultWire>(mock_client(mock), ask(1)));
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  EXPECT_EQ(parsed->elapsed_ms, 5u);
  const auto prompts = mock->prompt_history().value();
  ASSERT_EQ(prompts.size(), 2u);
  // rfind with position 0 tests for a prefix. The parser's own wording after "parse error: " is
  // left open, and the attempt number in the text counts from one.
  EXPECT_EQ(prompts[1].rfind("List the steps\n\nYour previous response failed to parse: attempt 1: parse error: ", 0),
            0u)
      << prompts[1];
  // The retry prompt is built anew from the original prompt, the error and the schema instruction,
  // so the model still sees the schema on the second attempt.
  EXPECT_NE(prompts[1].find("\n\nRespond with valid JSON conforming to this schema:\n{\n  \"type\": \"object\"\n}"),
            std::string::npos);
}

TEST(ChatStructured, TheRetryLimitCountsTheAttemptsAfterTheFirst) {
  // Zero retries must give one call and two retries must give three. The zero case guards against
  // an attempt loop that never starts.
  for (const std::uint32_t retries : {0u, 2u}) {
    auto mock = std::make_shared<MockLlmProvider>();
    // A default response answers whatever number of calls is made, so it is the retry limit that
    // ends the loop and not a script that has run out.
    ASSERT_TRUE(mock->set_default_response("not json"));
    auto parsed = run_task(structured_llm::chat_structured<Json>(mock_client(mock), ask(retries)));
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().kind(), OrchestrationError::Kind::StructuredOutputParseFailed);
    EXPECT_EQ(mock->call_count(), retries + 1);
    // The two numbers differ by one: with 2 retries the text reads "after 2 retries: attempt 3".
    // The error quoted is that of the last attempt.
    const std::string prefix = fmt::format("structured output parsing failed after {} retries: attempt {}: parse error: ",
                                           retries, retries + 1);
    EXPECT_EQ(parsed.error().to_string().rfind(prefix, 0), 0u) << parsed.error().to_string();
  }
}

// Two failures that must not use up the three retries allowed: a refusal by the interceptor, and
// an error from the client itself.
TEST(ChatStructured, ARefusedCheckSendsNothingAndAClientFailureIsNotRetried) {
  auto mock = std::make_shared<MockLlmProvider>();
  auto gate = std::make_shared<testing::TableInterceptor>();
  gate->refuse(EffectKind::Llm, "", "EGRESS_DENIED");
  StructuredRequest request = ask(3);
  // Without a model the effect has an empty target, which is what the refusal above is registered
  // for. The expected message shows it as ''.
  request.model.reset();
  auto refused = run_task(structured_llm::chat_structured<Json>(mock_client(mock, gate), request));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "governance violation: hook blocked execution: outbound llm_call to '' blocked by governance: EGRESS_DENIED");
  // The check comes before the call, so a refused request does not reach the provider.
  EXPECT_EQ(mock->call_count(), 0u);

  // This client has neither a mock nor a deployment, so it must pick a provider from the model
  // name and fails on "my-model". No interceptor is given, which keeps the refusal above out of
  // this half.
  GovernedClient failing{std::make_shared<const llm::LlmClient>(llm::LlmClient().with_ungoverned(true)), nullptr};
  request.model = "my-model";
  auto failed = run_task(structured_llm::chat_structured<Json>(failing, request));
  ASSERT_FALSE(failed);
  // The kind matters here: a failed call must not be reported as StructuredOutputParseFailed,
  // which is the error for used-up parse attempts.
  EXPECT_EQ(failed.error().kind(), OrchestrationError::Kind::LlmCallFailed);
  EXPECT_EQ(failed.error().to_string().rfind("LLM call failed: unsupported provider for model: my-model", 0), 0u)
      << failed.error().to_string();
}

// Goes through a real client to a local fake server, because the options checked here appear only
// in the request body.
TEST(ChatStructured, EveryRequestCarriesSeed42AndNoResponseFormat) {
  constexpr std::string_view kKey = "wire-key";
  verided::testing::LlmProviderFake fake{std::string(kKey)};
  fake.set_reply_text("{\"ok\":true}");
  auto deployment = llm::LlmDeployment::ollama(fake.url("/v1"));
  ASSERT_TRUE(deployment);
  // The deployment is moved into the client. The API key is set for the Ollama provider and is the
  // same one the fake was built with.
  GovernedClient client{std::make_shared<const llm::LlmClient>(llm::LlmClient::from_deployment(std::move(*deployment))
                                                                   .with_api_key(llm::LlmProvider::Ollama, kKey)
                                                                   .with_ungoverned(true)),
                        nullptr};
  StructuredRequest request = ask(0);
  request.model = "llama3.2";
  auto parsed = run_task(structured_llm::chat_structured<Json>(client, request));
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  const auto sent = fake.requests();
  // Must hold before sent[0] is read. One request is also the expected total, since ask(0) permits
  // no second attempt.
  ASSERT_EQ(sent.size(), 1u);
  auto body = core::json::parse(sent[0].body);
  ASSERT_TRUE(body);
  // The Ollama deployment speaks its native wire: the seed is one of the "options".
  const Json* options = body->find("options");
  // find() yields a null pointer for a missing key, so both levels are asserted before the seed is
  // dereferenced. The body is printed to show what was sent instead.
  ASSERT_NE(options, nullptr) << sent[0].body;
  ASSERT_NE(options->find("seed"), nullptr) << sent[0].body;
  EXPECT_EQ(*options->find("seed"), Json(42));
  // ask() sets no temperature, and none may appear on the wire.
  EXPECT_EQ(options->find("temperature"), nullptr);
  // JSON output is requested through the prompt alone, so the body carries neither a "format" nor
  // a "tools" key.
  EXPECT_EQ(body->find("format"), nullptr);
  EXPECT_EQ(body->find("tools"), nullptr);
}

// A reply that holds no answer (an ending word no reader knows) is a failed call, neither
// parsed for its JSON nor asked again.
TEST(ChatStructured, AReplyThatHoldsNoAnswerFailsTheCallAtOnce) {
  constexpr std::string_view kKey = "wire-key";
  verided::testing::LlmProviderFake fake{std::string(kKey)};
  // The content is valid JSON and would parse, which leaves the done_reason "halted" as the only
  // cause for the failure expected below.
  fake.script({verided::testing::LlmProviderFake::status_reply(
      200, R"({"message":{"role":"assistant","content":"{\"ok\":true}"},"done":true,"done_reason":"halted"})")});
  auto deployment = llm::LlmDeployment::ollama(fake.url("/v1"));
  ASSERT_TRUE(deployment);
  GovernedClient client{std::make_shared<const llm::LlmClient>(llm::LlmClient::from_deployment(std::move(*deployment))
                                                                   .with_api_key(llm::LlmProvider::Ollama, kKey)
                                                                   .with_ungoverned(true)),
                        nullptr};
  // Three retries are allowed on purpose: the single request counted at the end then proves that
  // the failure was not retried.
  StructuredRequest request = ask(3);
  request.model = "llama3.2";
  auto parsed = run_task(structured_llm::chat_structured<Json>(client, request));
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().kind(), OrchestrationError::Kind::LlmCallFailed);
  // Searched for anywhere in the text, because the client's message is wrapped in the "LLM call
  // failed" prefix.
  EXPECT_NE(parsed.error().to_string().find("finish reason \"halted\", which this reader does not know"),
            std::string::npos)
      << parsed.error().to_string();
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST(OrchestrationErrorText, EveryKindRendersItsFixedMessage) {
  using E = OrchestrationError;
  using K = E::Kind;
  // The parse result is dereferenced unchecked, so the literal has to remain a valid UUID. The
  // same text is repeated in the expected messages below.
  const core::Uuid id = *core::Uuid::parse("0190a3c4-5b6d-7e8f-9a0b-1c2d3e4f5a6b");
  struct Case {
    E error;
    std::string text;
  };
  // The rows also fix the argument order: max_agents_exceeded(4, 5) takes the limit and then the
  // active count, clearance_violation(0, 2) the agent's level and then the required one. An empty
  // key list leaves the message ending in a blank. For ContextWriteDenied the text given is the
  // key, and the message puts it in quotes.
  const std::vector<Case> cases = {
      {E::llm_call_failed("x"), "LLM call failed: x"},
      {E::structured_output_parse_failed(3, "attempt 4: parse error: expected value at line 1 column 1"),
       "structured output parsing failed after 3 retries: attempt 4: parse error: expected value at line 1 column 1"},
      {E::empty_llm_response(), "LLM returned empty response"},
      {E::with_text(K::PlanValidationFailed, "x"), "plan validation failed: x"},
      {E::with_text(K::PlanModificationRejected, "x"), "plan modification rejected: x"},
      {E::invalid_plan_state("Running", "Draft"), "plan in state Running, expected Draft"},
      {E::with_text(K::AgentSpawnFailed, "x"), "agent spawn failed: x"},
      {E::max_agents_exceeded(4, 5), "max agents exceeded: limit 4, currently active 5"},
      {E::agent_instance_not_found(id), "agent instance not found: 0190a3c4-5b6d-7e8f-9a0b-1c2d3e4f5a6b"},
      {E::with_text(K::InvalidStateTransition, "x"), "invalid state transition: x"},
      {E::required_context_keys_missing({"a", "b"}), "required context key(s) missing: a, b"},
      {E::required_context_keys_missing({"a"}), "required context key(s) missing: a"},
      {E::required_context_keys_missing({}), "required context key(s) missing: "},
      {E::with_text(K::ContextWriteDenied, "k"), "context write denied: key 'k' not in write projection"},
      {E::with_text(K::ProjectionNotSubset, "x"), "projection not subset of parent: x"},
      {E::with_text(K::MessageRoutingFailed, "x"), "message routing failed: x"},
      {E::with_text(K::ChannelError, "x"), "channel error: x"},
      {E::insufficient_budget("financial", "$2.00", "$1.00"),
       "insufficient budget: financial \u2014 requested $2.00, available $1.00"},
      {E::with_text(K::InvalidAllocation, "x"), "invalid allocation: x"},
      {E::configuration("x"), "configuration error: x"},
      {E::with_text(K::OperationTimedOut, "x"), "operation timed out: x"},
      {E::with_text(K::Internal, "x"), "internal error: x"},
      {E::clearance_violation(0, 2), "clearance violation: agent level 0 < required 2"},
      {E::clearance_not_established(id, 3),
       "clearance not established for agent 0190a3c4-5b6d-7e8f-9a0b-1c2d3e4f5a6b: no clearance record exists, so "
       "access is denied at every level (required 3)"},
      {E::with_text(K::EnvelopeAdapterError, "x"), "envelope adapter error: x"},
      {E::with_text(K::CascadeFailed, "x"), "cascade failed: x"},
      {E::bypass_required(id), "bypass required for held action 0190a3c4-5b6d-7e8f-9a0b-1c2d3e4f5a6b"},
      {E::dereliction_detected(id, "review"),
       "dereliction detected: agent 0190a3c4-5b6d-7e8f-9a0b-1c2d3e4f5a6b failed duty 'review'"},
      {E::vacancy_detected(id), "vacancy detected: agent 0190a3c4-5b6d-7e8f-9a0b-1c2d3e4f5a6b"},
      {E::governance_violation("x"), "governance violation: x"},
  };
  // Texts are compared whole, so a changed dash, quote or blank in a message fails its row.
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
}

}  // namespace
}  // namespace verided::pellix::executor
