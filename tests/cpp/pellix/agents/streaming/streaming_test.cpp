// The streaming run's three paths and the order in which it calls its handler, the
// refusals that end a run before any chunk, and the two ready-made handlers. Native
// streams come from the provider fake over loopback, or, where a stream must fail part-way
// (no client stream does), from a scripted stream handed in through the seam.
#include "pellix/agents/streaming/agent.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pellix/agents/streaming/channel.hpp"
#include "pellix/agents/streaming/collector.hpp"
#include "support/event_capture.hpp"
#include "support/run_task.hpp"
#include "../agent_engine/engine_fixtures.hpp"

namespace verided::testing {

// Swaps the agent's open_stream_ for a function of the test's own, so that a run reads scripted
// chunks instead of opening a provider stream. The swap has to come before run, which is when the
// opener is called.
struct StreamingAgentSeam {
  static void open_with(pellix::agents::streaming::StreamingAgent& agent,
                        pellix::agents::streaming::StreamingAgent::StreamOpener opener) {
    agent.open_stream_ = std::move(opener);
  }
};

}  // namespace verided::testing

namespace verided::pellix::agents::streaming {
namespace {

using async::testing::run_task;
using verided::testing::LlmProviderFake;
using Kind = StreamEvent::Kind;

// Gives its items in order, then ends.
class ScriptedStream final : public llm::ChatStream {
 public:
  // An item is a piece of text, an error or a StreamEnd. A deque lets next take them from the
  // front in script order.
  explicit ScriptedStream(std::deque<llm::StreamItem> items) : items_(std::move(items)) {}
  async::Task<std::optional<llm::StreamItem>> next() override {
    // An empty script is the end of the stream and stays so however often next is called. A script
    // without a StreamEnd ends this way, with no finish reason given.
    if (items_.empty()) co_return std::nullopt;
    // The item is moved out before pop_front, which destroys the front element.
    llm::StreamItem item = std::move(items_.front());
    items_.pop_front();
    co_return item;
  }
  // Both bounds are the number of items left, so the hint is exact: a script of two gives {2, 2}
  // at first and {1, 1} after one call to next.
  std::pair<std::size_t, std::optional<std::size_t>> size_hint() const override {
    return {items_.size(), items_.size()};
  }

 private:
  std::deque<llm::StreamItem> items_;
};

// An agent of the agent contract that is not the concrete agent.
class ScriptedAgent final : public BaseAgent {
 public:
  // The answer may be a result or an error. Each run ignores its prompt and returns a copy of the
  // same answer, so the test can compare what comes out of the wrapper with what went in.
  explicit ScriptedAgent(Result<AgentResult, AgentError> answer) : answer_(std::move(answer)) {}
  std::string_view name() const override { return "scripted-agent"; }
  std::string_view description() const override { return "answers from its script"; }
  async::Task<Result<AgentResult, AgentError>> run(std::string) const override { co_return answer_; }

 private:
  Result<AgentResult, AgentError> answer_;
};

// Every number here differs from the defaults of expect_streamed_result (no usage, one iteration,
// no tool calls), so a wrapper that dropped or rebuilt them would fail the check. The total is the
// sum of its parts: 8 + 4 = 12.
AgentResult counted(std::string response) {
  AgentResult r;
  r.response = std::move(response);
  r.total_tokens = 12;
  r.prompt_tokens = 8;
  r.completion_tokens = 4;
  r.iterations = 5;
  r.tool_calls_made = 2;
  return r;
}

// The agent is const from here on, so a recall hook or an interceptor has to be set before this
// call.
std::shared_ptr<const Agent> shared(Agent agent) { return std::make_shared<const Agent>(std::move(agent)); }

// Reading the events can itself fail. That is recorded as a test failure and an empty list is
// returned, so the caller's comparison still runs. EXPECT is used because a fatal ASSERT cannot
// stand in a function that returns a value.
std::vector<StreamEvent> events_of(const ChannelStreamHandler& handler) {
  auto events = handler.events();
  EXPECT_TRUE(events);
  return events ? *events : std::vector<StreamEvent>{};
}

// A natively streamed reply carries no counts and is one iteration; a wrapped run keeps
// its agent's counts, iterations and tool calls.
void expect_streamed_result(const AgentResult& result, std::string_view response, llm::TokenUsage usage = {},
                            std::uint32_t iterations = 1, std::uint32_t tool_calls = 0) {
  EXPECT_EQ(result.response, response);
  // Callers write the usage as prompt, completion, total: {8, 4, 12} means 8 prompt tokens, 4
  // completion tokens and 12 in all.
  EXPECT_EQ(result.total_tokens, usage.total_tokens);
  EXPECT_EQ(result.prompt_tokens, usage.prompt_tokens);
  EXPECT_EQ(result.completion_tokens, usage.completion_tokens);
  EXPECT_EQ(result.iterations, iterations);
  EXPECT_EQ(result.tool_calls_made, tool_calls);
}

// These texts are compared whole, both with the error event and with the run's own error, so the
// handler and the caller must be told the same thing.
constexpr const char* kFiltered =
    "the model's answer was withheld by the provider (finish reason \"content_filter\"): the reply is not a "
    "complete answer, so the run does not return it";
constexpr const char* kRefused =
    "the model's answer was withheld by the provider (finish reason \"refusal\"): the reply is not a complete "
    "answer, so the run does not return it";
// When the StreamEnd brings the model's own words, they follow the finish reason in place of the
// general wording of kRefused.
constexpr const char* kRefusedInWords =
    "the model refused to answer (finish reason \"refusal\"): I'm sorry, I can't help with that.";
// The quoted word is the provider's own, taken from the last field of the StreamEnd, not the name
// of the FinishReason value.
constexpr const char* kAborted =
    "the provider reports that the generation failed (finish reason \"abort\"): the partial reply is not an answer, "
    "so the run does not return it";
constexpr const char* kUnknownWord =
    "the provider ended the reply with finish reason \"something_new\", which this reader does not know: the reply "
    "is not taken for a finished answer, so the run does not return it";
// The part after the last colon is the text carried by the ToolCallRequest in the script; the rest
// is put in front of it by the run.
constexpr const char* kUnformed =
    "serialization error: the model's reply holds no answer: the model's function call could not be formed";

// Each case plays one script through the native path and compares the full event list, then the
// run's result. The start event waits for the first chunk or a good end: an empty stream gives
// start and end, while a stream that fails at once gives an error event alone.
TEST(StreamingAgent, NativeStreamingCallsTheHandlerInOrder) {
  struct Case {
    std::string name;
    std::vector<llm::StreamItem> items;
    // The complete list in order, so an extra, missing or misplaced event fails the case. A run
    // that fails has an error event last and no end event.
    std::vector<StreamEvent> events;
    std::optional<std::string> error;  // the run's failure, else the response is the end text
  };
  // Built as a deserialization error, it is displayed with the prefix "serialization error: ",
  // which is why the expected texts below are longer than this message.
  const auto broken = llm::LlmClientError::deserialization("connection reset mid-stream");
  const std::vector<Case> cases = {
      {"two chunks",
       {std::string("Hel"), std::string("lo")},
       {StreamEvent::start(), StreamEvent::token("Hel"), StreamEvent::token("lo"), StreamEvent::end("Hello")},
       std::nullopt},
      {"no chunk", {}, {StreamEvent::start(), StreamEvent::end("")}, std::nullopt},
      {"failure after one chunk",
       {std::string("Hel"), broken},
       {StreamEvent::start(), StreamEvent::token("Hel"),
        StreamEvent::error("serialization error: connection reset mid-stream")},
       "serialization error: connection reset mid-stream"},
      {"failure before any chunk",
       {broken},
       {StreamEvent::error("serialization error: connection reset mid-stream")},
       "serialization error: connection reset mid-stream"},
      // A stream the provider filtered or the model refused ends as an error, not as its text.
      {"filtered after one chunk",
       {std::string("The secret recipe is"), llm::StreamEnd{{}, llm::FinishReason::ContentFilter}},
       {StreamEvent::start(), StreamEvent::token("The secret recipe is"), StreamEvent::error(kFiltered)},
       kFiltered},
      {"refused",
       {llm::StreamEnd{{}, llm::FinishReason::Refusal}},
       {StreamEvent::error(kRefused)},
       kRefused},
      // The model's own refusal text is kept; a failed generation and an unknown ending
      // word fail naming the word, even after text came.
      {"refused in words",
       {llm::StreamEnd{{}, llm::FinishReason::Refusal, "I'm sorry, I can't help with that."}},
       {StreamEvent::error(kRefusedInWords)},
       kRefusedInWords},
      {"failed after one chunk",
       {std::string("The secret"), llm::StreamEnd{{}, llm::FinishReason::Error, {}, "abort"}},
       {StreamEvent::start(), StreamEvent::token("The secret"), StreamEvent::error(kAborted)},
       kAborted},
      {"an ending word nobody knows",
       {std::string("The secret"), llm::StreamEnd{{}, llm::FinishReason::Unknown, {}, "something_new"}},
       {StreamEvent::start(), StreamEvent::token("The secret"), StreamEvent::error(kUnknownWord)},
       kUnknownWord},
      {"a call the model could not form",
       {llm::StreamEnd{{llm::ToolCallRequest{"call_malformed", "", core::json::Json(core::json::JsonObject{}),
                                             "the model's function call could not be formed"}},
                       llm::FinishReason::ToolCall}},
       {StreamEvent::error(kUnformed)},
       kUnformed},
      // A cut stream keeps its text; the result says why it ended.
      {"cut by the length limit",
       {std::string("The secret"), llm::StreamEnd{{}, llm::FinishReason::MaxIterations}},
       {StreamEvent::start(), StreamEvent::token("The secret"), StreamEvent::end("The secret")},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Provider, handler and agent are new for each case, so events and call counts start from
    // zero.
    auto mock = std::make_shared<llm::MockLlmProvider>();
    auto handler = std::make_shared<ChannelStreamHandler>();
    StreamingAgent streaming(shared(testing::mock_agent(mock)), handler);
    std::vector<llm::LlmRequest> opened;
    // The opener holds the request list and the case by reference; both last until the end of the
    // loop body, after the run has finished.
    verided::testing::StreamingAgentSeam::open_with(
        streaming, [&](std::shared_ptr<const llm::LlmClient>, llm::LlmRequest request) {
          // Requests are collected in a list rather than a flag, so the size check below catches a
          // second opening as well as a missing one.
          opened.push_back(std::move(request));
          // The table is const, so the items are copied into a new deque that the stream can
          // empty.
          return std::make_unique<ScriptedStream>(std::deque<llm::StreamItem>(c.items.begin(), c.items.end()));
        });
    auto result = run_task(streaming.run("hi"));
    EXPECT_EQ(events_of(*handler), c.events);
    // Fatal, because the next line reads opened[0].
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].model, "mock-model");
    EXPECT_EQ(mock->call_count(), 0u);  // the stream, never the plain chat call
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().to_string(), *c.error);
    } else {
      ASSERT_TRUE(result) << result.error().to_string();
      // In a successful case the last event is the end event, and its text is the whole reply:
      // "Hel" and "lo" give "Hello" in both the event and the response.
      expect_streamed_result(*result, c.events.back().text);
      // Only the StreamEnd with MaxIterations changes the reason. The other successful scripts
      // simply run out of items, and such a run reports Stop.
      EXPECT_EQ(result->finish_reason,
                c.name == "cut by the length limit" ? llm::FinishReason::MaxIterations : llm::FinishReason::Stop);
    }
  }
}

// Catches the request handed to the opener and checks that the native path fills it from the
// agent's configuration, its recall hook and the prompt.
TEST(StreamingAgent, TheNativeRequestIsTheAgentsFirstRequestWithItsRecalledMemory) {
  AgentConfig config = testing::config_for("mock-model", "Be brief.");
  config.temperature = 0.25;
  config.max_tokens = 64;
  Agent agent = testing::mock_agent(std::make_shared<llm::MockLlmProvider>(), std::move(config));
  Recall recall;
  recall.items = {{"topic", "tides"}, {"unused", "x"}};
  // Two items are recalled but only one is admitted, so just the first may be named in the system
  // prompt; "unused" must not show up there.
  recall.admitted = 1;
  auto hook = std::make_shared<testing::ScriptedRecallHook>(RecallOutcome(std::move(recall)));
  // The hook is set before the agent is moved into its const pointer. The test keeps its own
  // pointer to the hook to read the queries afterwards.
  agent.set_recall_hook(hook);
  StreamingAgent streaming(shared(std::move(agent)), std::make_shared<TokenCollector>());
  // Stays empty if the opener is never called, which the check after the run reports before any
  // field is read.
  std::optional<llm::LlmRequest> opened;
  verided::testing::StreamingAgentSeam::open_with(streaming,
                                                  [&](std::shared_ptr<const llm::LlmClient>, llm::LlmRequest request) {
                                                    opened = std::move(request);
                                                    return std::make_unique<ScriptedStream>(
                                                        std::deque<llm::StreamItem>{std::string("ok")});
                                                  });
  ASSERT_TRUE(run_task(streaming.run("what about the moon?")));
  ASSERT_TRUE(opened);
  // The admitted item is named by its two strings joined with a slash, followed by a blank line
  // and then the configured prompt.
  EXPECT_EQ(opened->system_prompt, "[Recalled memory: topic/tides]\n\nBe brief.");
  // Recalled memory goes into the system prompt alone, so the user's text is the only message.
  ASSERT_EQ(opened->messages.size(), 1u);
  EXPECT_EQ(opened->messages[0].content, "what about the moon?");
  // 0.25 has an exact binary form, so plain equality is enough here.
  EXPECT_EQ(opened->temperature, 0.25);
  EXPECT_EQ(opened->max_tokens, 64u);
  // The recall is asked once, with the user's prompt as the query.
  EXPECT_EQ(hook->queries(), std::vector<std::string>{"what about the moon?"});
}

TEST(StreamingAgent, ARefusedModelCallOrRecallEndsTheRunBeforeTheHandlerHearsAnything) {
  struct Case {
    std::string name;
    // Called on the agent while it can still be changed, before shared makes it const.
    std::function<void(Agent&)> arm;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"interceptor refuses",
       [](Agent& a) {
         // A refusal is wrapped: the message names the call and the model, and the verdict's
         // reason, "no budget", comes at its end.
         a.set_interceptor(std::make_shared<testing::FixedInterceptor>(executor::Verdict::refuse("no budget")));
       },
       "hook blocked execution: outbound llm_call to 'mock-model' blocked by governance: no budget"},
      {"interceptor fails",
       [](Agent& a) {
         // Unlike a refusal, a failed verdict passes its error on as it is, with no wording about
         // governance around it.
         a.set_interceptor(std::make_shared<testing::FixedInterceptor>(
             executor::Verdict::failed(AgentError::other("engine unreachable"))));
       },
       "engine unreachable"},
      {"recall refused",
       [](Agent& a) {
         a.set_recall_hook(std::make_shared<testing::ScriptedRecallHook>(
             unexpected(RecallHookError{RecallHookError::ScopeMismatch{}})));
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Agent agent = testing::mock_agent(std::make_shared<llm::MockLlmProvider>());
    c.arm(agent);
    auto handler = std::make_shared<ChannelStreamHandler>();
    StreamingAgent streaming(shared(std::move(agent)), handler);
    int opened = 0;
    verided::testing::StreamingAgentSeam::open_with(streaming, [&](auto, auto) {
      ++opened;
      return std::make_unique<ScriptedStream>(std::deque<llm::StreamItem>{});
    });
    auto result = run_task(streaming.run("hi"));
    ASSERT_FALSE(result);
    // A case with no text of its own is matched by the start of the message only; what follows the
    // last colon is left open but printed if the check fails.
    if (c.error.empty()) {
      EXPECT_TRUE(result.error().to_string().starts_with(
          "configuration error: memory recall refused; holding the run (§C02 required-by-default): "))
          << result.error().to_string();
    } else {
      EXPECT_EQ(result.error().to_string(), c.error);
    }
    EXPECT_EQ(opened, 0);
    // Not even an error event is sent: a run refused this early reports its failure through its
    // result alone.
    EXPECT_EQ(handler->event_count(), 0u);
  }
}

// Wraps an agent that is not the concrete one, so there is no native stream and the events are
// made from the finished answer. An empty response gives start and end without a token, and a
// failed run gives no events.
TEST(StreamingAgent, AnAgentThatCannotStreamGivesItsWholeResponseAsOneToken) {
  struct Case {
    std::string name;
    Result<AgentResult, AgentError> answer;
    std::vector<StreamEvent> events;
  };
  const std::vector<Case> cases = {
      {"a response", counted("the whole reply"),
       {StreamEvent::start(), StreamEvent::token("the whole reply"), StreamEvent::end("the whole reply")}},
      {"an empty response", counted(""), {StreamEvent::start(), StreamEvent::end("")}},
      {"a failure", unexpected(AgentError::configuration("no model")), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto handler = std::make_shared<ChannelStreamHandler>();
    StreamingAgent streaming(std::make_shared<ScriptedAgent>(c.answer), handler);
    auto result = run_task(streaming.run("hi"));
    EXPECT_EQ(events_of(*handler), c.events);
    if (!c.answer) {
      ASSERT_FALSE(result);
      // The wrapped agent's error comes back equal to the original, with nothing added. The checks
      // further down need a result, so the case stops here.
      EXPECT_EQ(result.error(), c.answer.error());
      continue;
    }
    ASSERT_TRUE(result);
    expect_streamed_result(*result, c.answer->response, {8, 4, 12}, 5, 2);
    // The counts are carried over but the session id is not: the result of the streaming run has
    // one that differs from the wrapped agent's.
    EXPECT_NE(result->session_id, c.answer->session_id);
  }
  // Without a handler the wrapped agent simply runs.
  StreamingAgent plain(std::make_shared<ScriptedAgent>(counted("quiet")));
  auto result = run_task(plain.run("hi"));
  ASSERT_TRUE(result);
  expect_streamed_result(*result, "quiet", {8, 4, 12}, 5, 2);
}

// The agent here could stream natively, but Delivery::AfterRun makes it use the plain chat call:
// one call on the mock provider, no stream opened, and the reply handed over as a single token
// once it is complete.
TEST(StreamingAgent, DeliveryAfterTheRunGivesTheConcreteAgentsWholeReplyAsOneToken) {
  auto mock = std::make_shared<llm::MockLlmProvider>();
  ASSERT_TRUE(mock->add_response("all at once"));
  auto handler = std::make_shared<ChannelStreamHandler>();
  StreamingAgent streaming(shared(testing::mock_agent(mock)), handler, StreamingAgent::Delivery::AfterRun);
  bool opened = false;
  // Set only to prove that it is not used; calling it would turn the flag on and fail the check
  // below.
  verided::testing::StreamingAgentSeam::open_with(streaming, [&](std::shared_ptr<const llm::LlmClient>, llm::LlmRequest) {
    opened = true;
    return std::make_unique<ScriptedStream>(std::deque<llm::StreamItem>{});
  });
  auto result = run_task(streaming.run("hi"));
  ASSERT_TRUE(result);
  expect_streamed_result(*result, "all at once");
  EXPECT_FALSE(opened);
  EXPECT_EQ(mock->call_count(), 1u);
  EXPECT_EQ(streaming.model(), "mock-model");
  EXPECT_EQ(events_of(*handler), (std::vector<StreamEvent>{StreamEvent::start(), StreamEvent::token("all at once"),
                                                            StreamEvent::end("all at once")}));
}

class StreamingOverTheWire : public ::testing::Test {
 protected:
  // The test framework builds a new fixture for each test, so scripted replies and recorded
  // requests are not shared between tests.
  LlmProviderFake fake_{std::string(testing::kFakeKey)};
  // Builds an event-stream body with one data line for each chunk and a closing [DONE] line.
  // Chunks are put between the JSON quotes without escaping, so they must not hold quotes,
  // backslashes or line breaks.
  static std::string sse(const std::vector<std::string>& chunks) {
    std::string body;
    for (const auto& c : chunks) body += "data: {\"choices\":[{\"delta\":{\"content\":\"" + c + "\"}}]}\n\n";
    return body + "data: [DONE]\n\n";
  }
};

TEST_F(StreamingOverTheWire, TheConcreteAgentWithoutAHandlerRunsItsOwnRequestAndKeepsTheCounts) {
  fake_.script({testing::chat_reply("plain reply", 9, 4)});
  // Created before the run so that its first event is caught too.
  verided::testing::DiagCapture capture(observability::Level::Debug);
  StreamingAgent streaming(shared(testing::wire_agent(fake_)));
  auto result = run_task(streaming.run("hi"));
  ASSERT_TRUE(result) << result.error().to_string();
  // The plain reply does carry usage: 9 prompt and 4 completion tokens make 13.
  expect_streamed_result(*result, "plain reply", {9, 4, 13});
  const auto sent = fake_.requests();
  ASSERT_EQ(sent.size(), 1u);
  // With no handler to feed, the request must not ask for a stream.
  EXPECT_EQ(sent[0].body.find("\"stream\":true"), std::string::npos);
  const auto events = capture.events_for("pellix_agents::streaming::agent");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message, "starting streaming agent run");
  EXPECT_EQ(*events[0].field("model"), "llama3.2");
  EXPECT_EQ(*events[0].field("has_handler"), "false");
  EXPECT_EQ(events[1].message, "streaming agent run completed");
  // Fields are compared as text; "plain reply" is 11 characters long.
  EXPECT_EQ(*events[1].field("response_len"), "11");
  // The duration changes from run to run, so only its presence is checked.
  EXPECT_NE(events[1].field("duration_ms"), nullptr);
}

TEST_F(StreamingOverTheWire, AStreamedReplyFeedsOneCollectorAcrossRuns) {
  // The fake holds one reply for each run: the first arrives in two chunks, the second in one.
  fake_.script({LlmProviderFake::status_reply(200, sse({"Hel", "lo"})),
                LlmProviderFake::status_reply(200, sse({" there"}))});
  auto collector = std::make_shared<TokenCollector>();
  StreamingAgent streaming(shared(testing::wire_agent(fake_)), collector);
  auto first = run_task(streaming.run("hi"));
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->response, "Hello");
  auto second = run_task(streaming.run("again"));
  ASSERT_TRUE(second) << second.error().to_string();
  // Each result holds the text of its own run, while the shared collector goes on adding: "Hello"
  // and " there" become "Hello there".
  EXPECT_EQ(second->response, " there");
  EXPECT_EQ(collector->full_text(), "Hello there");
  // Two chunks from the first run and one from the second.
  EXPECT_EQ(collector->token_count(), 3u);
  const auto sent = fake_.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0].body.find("\"stream\":true"), std::string::npos);
}

TEST(StreamHandlers, TheCollectorCountsEveryChunkUntilReset) {
  TokenCollector collector;
  // The empty chunk adds no text but still counts, so the text is "ab" and the count is 3.
  for (std::string_view chunk : {"a", "", "b"}) collector.on_token(chunk);
  // Start, end and error leave text and count alone. That start does not clear them is what lets
  // one collector serve several runs; only reset empties it.
  collector.on_start();
  collector.on_end("ignored");
  collector.on_error(AgentError::other("ignored"));
  EXPECT_EQ(collector.full_text(), "ab");
  EXPECT_EQ(collector.token_count(), 3u);
  ASSERT_TRUE(collector.reset());
  EXPECT_EQ(collector.full_text(), "");
  EXPECT_EQ(collector.token_count(), 0u);
}

TEST(StreamHandlers, TheChannelKeepsEveryEventAndHandsOutCopies) {
  ChannelStreamHandler handler;
  EXPECT_EQ(handler.event_count(), 0u);
  EXPECT_EQ(events_of(handler), std::vector<StreamEvent>{});
  handler.on_start();
  handler.on_token("a");
  handler.on_token("b");
  handler.on_end("ab");
  // An AgentError is stored as its display text, prefix included, while the string_view overload
  // below stores its text unchanged.
  handler.on_error(AgentError::hook_blocked("denied"));
  ASSERT_TRUE(handler.on_error(std::string_view("raw text, unwrapped")));
  // An empty error text is still recorded as an event of its own.
  ASSERT_TRUE(handler.on_error(std::string_view()));
  std::vector<StreamEvent> copy = events_of(handler);
  const std::vector<StreamEvent> expected = {
      StreamEvent::start(),           StreamEvent::token("a"),
      StreamEvent::token("b"),        StreamEvent::end("ab"),
      StreamEvent::error("hook blocked execution: denied"), StreamEvent::error("raw text, unwrapped"),
      StreamEvent::error("")};
  EXPECT_EQ(copy, expected);
  // One start, two tokens, one end and three errors make seven. The channel also takes events
  // after an end, so it does not enforce an order.
  EXPECT_EQ(handler.event_count(), 7u);
  // Emptying the copy must leave the handler's own list as it was.
  copy.clear();
  EXPECT_EQ(events_of(handler), expected);
}

}  // namespace
}  // namespace verided::pellix::agents::streaming
