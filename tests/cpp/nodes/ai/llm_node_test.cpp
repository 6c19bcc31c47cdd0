// LLMNode against the fake provider on loopback: one row per provider family, the request
// forms, resolution failures before any request, retries and status handling, refused
// redirects, the governance gate, configuration checks and keys kept out of every text.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/json/reader.hpp"
#include "nodes/ai/ai_nodes.hpp"
#include "nodes/ai/ai_test_support.hpp"
#include "nodes/ai/provider_fixture.hpp"
#include "support/event_capture.hpp"
#include "support/llm_provider_fake.hpp"
#include "support/node_driver.hpp"

namespace verided::nodes::ai {
namespace {

using core::Value;
using core::ValueMap;
using test_support::ScopedEnv;
using test_support::ScopedPosture;
using testing::error_of;
using testing::make_node;
using testing::run;
using verided::testing::LlmProviderFake;
using verided::testing::ServerReply;

// Every provider variable holds this one value, so the bearer header and the plain key headers are
// all checked against it. The word SECRET inside it is what the last test searches for in errors
// and events, so a replacement must keep that word.
constexpr const char* kKey = "sk-test-SECRET-4242";

// A fake provider, every key variable set to its key, no default model, posture off.
class LlmNodeTest : public test_support::ProviderNodeTest {
 protected:
  // DEFAULT_LLM_MODEL is named here so that a model set in the developer's own environment cannot
  // reach these tests. A run without a `model` input therefore fails unless the test sets the
  // variable itself through ScopedEnv.
  LlmNodeTest() : ProviderNodeTest(kKey, {"DEFAULT_LLM_MODEL"}) {}
  // The base class supplies the URLs through `node_of`, so the node built here talks to `fake_`.
  // An empty `config` leaves retries, back-off and time-out at the node's defaults. Tests that
  // script failures usually shorten the back-off to keep the run fast.
  std::unique_ptr<workflow::Node> node(ValueMap config = {}) {
    return node_of([](ProviderBaseUrls urls) { return llm_factory(std::move(urls)); }, std::move(config));
  }
  // Needs at least one recorded request, since `back()` on an empty list is undefined. After a
  // refused run it would return the body of an earlier request, so refusals are checked by request
  // counts instead.
  std::string last_body() const { return fake_.requests().back().body; }
};

// A failed result gives an empty string, but a successful one must hold `key` as a string because
// the lookup is dereferenced unchecked. Callers assert success first, so an empty string is not
// mistaken for an output.
std::string text_of(const workflow::NodeResult& out, std::string_view key) {
  return out ? std::string(out->find(key)->as_string().view()) : std::string();
}

// The same inputs go out once per model name, and the name alone decides the URL, the key header
// and the body form. OpenAI, Mistral, Cohere and DeepSeek share one body form, while Anthropic and
// Google have their own.
TEST_F(LlmNodeTest, EachProviderGetsItsFamilysRequestAndReplyMapping) {
  struct Row {
    std::string model;
    std::string provider;
    std::string target;
    std::string auth_header;
    std::string auth_value;
    std::string body;
    std::string finish_reason;
  };
  const std::string bearer = fmt::format("Bearer {}", kKey);
  // The model's place is marked by `{}` inside the quotes. The text cannot go through
  // `fmt::format`, which would try to read the JSON braces as format fields.
  const std::string openai_body =
      R"({"max_tokens":50,"messages":[{"content":"S","role":"system"},{"content":"hi","role":"user"}],"model":"{}","temperature":0.5,"tools":[{"function":{"description":"","name":"f","parameters":{}},"type":"function"}]})";
  // Searching for `{}"` with the closing quote finds the model's place and skips the empty
  // `"parameters":{}`, which is followed by a brace. Only two characters are replaced, so the
  // quote stays: `"model":"{}"` becomes `"model":"command-r"`.
  auto openai_for = [&](std::string_view model) {
    std::string body = openai_body;
    body.replace(body.find("{}\""), 2, model);
    return body;
  };
  // The slash in `gemini-1.5/pro` must arrive as `%2F`, otherwise the model name would split into
  // two path segments. DeepSeek's path has no `/v1`. Mixtral's capital letter shows that the
  // provider is found whatever the case, while the name is sent as written.
  const std::vector<Row> rows{
      {"gpt-4o", "OpenAI", "/v1/chat/completions", "authorization", bearer, openai_for("gpt-4o"), "stop"},
      {"claude-3-haiku", "Anthropic", "/v1/messages", "x-api-key", kKey,
       R"({"max_tokens":50,"messages":[{"content":"hi","role":"user"}],"model":"claude-3-haiku","system":"S","temperature":0.5,"tools":[{"description":"","input_schema":{},"name":"f"}]})",
       "end_turn"},
      {"gemini-1.5/pro", "Google", "/v1beta/models/gemini-1.5%2Fpro:generateContent", "x-goog-api-key", kKey,
       R"({"contents":[{"parts":[{"text":"hi"}],"role":"user"}],"generationConfig":{"maxOutputTokens":50,"temperature":0.5},"systemInstruction":{"parts":[{"text":"S"}]},"tools":[{"functionDeclarations":[{"description":"","name":"f","parameters":{}}]}]})",
       "STOP"},
      {"Mixtral-8x7b", "Mistral", "/v1/chat/completions", "authorization", bearer, openai_for("Mixtral-8x7b"), "stop"},
      {"command-r", "Cohere", "/v1/chat/completions", "authorization", bearer, openai_for("command-r"), "stop"},
      {"deepseek-chat", "DeepSeek", "/chat/completions", "authorization", bearer, openai_for("deepseek-chat"), "stop"},
  };
  // One node serves all the rows, which shows that the provider is chosen at each run and that
  // nothing of the previous provider's request is kept.
  auto llm = node();
  for (const Row& row : rows) {
    // The tool gives a name and nothing else, so the expected bodies show what is filled in: an
    // empty description and an empty parameters object.
    auto out = run(*llm, ValueMap{{"model", row.model},
                                  {"system_prompt", "S"},
                                  {"prompt", "hi"},
                                  {"temperature", 0.5},
                                  {"max_tokens", 50},
                                  {"tools", core::Array{ValueMap{{"name", "f"}}}}});
    ASSERT_TRUE(out) << row.model << ": " << error_of(out);
    const auto request = fake_.requests().back();
    EXPECT_EQ(request.method, "POST") << row.model;
    EXPECT_EQ(request.target, row.target) << row.model;
    EXPECT_EQ(request.header(row.auth_header), row.auth_value) << row.model;
    EXPECT_EQ(request.header("content-type"), "application/json") << row.model;
    EXPECT_EQ(request.body, row.body) << row.model;
    // The whole output map is compared, so an extra or a missing output fails the row. `messages`
    // holds just the assistant's turn, `tool_calls` is present though empty, and `model` is the
    // name as given, with the slash unescaped. `finish_reason` stays in the provider's own word,
    // such as `end_turn` or `STOP`.
    EXPECT_EQ(*out, (ValueMap{
                        {"response", "hello from the fake"},
                        {"messages", core::Array{ValueMap{{"role", "assistant"}, {"content", "hello from the fake"}}}},
                        {"tool_calls", core::Array{}},
                        {"finish_reason", row.finish_reason},
                        {"usage", ValueMap{{"prompt_tokens", 7}, {"completion_tokens", 3}, {"total_tokens", 10}}},
                        {"model", row.model},
                        {"provider", row.provider},
                    }))
        << row.model;
  }
  // One request per row: a hidden retry would pass the checks above, because they look at the
  // latest request.
  EXPECT_EQ(fake_.requests().size(), rows.size());
}

// Covers how the three conversation inputs combine: the system prompt is a message of its own, and
// the prompt follows whatever `messages` holds. All rows use the OpenAI form, where the message
// order can be read directly from the body.
TEST_F(LlmNodeTest, ConversationAndOptionsFromTheInputs) {
  struct Row {
    std::string name;
    // Given without a model, which the loop adds to every row.
    ValueMap inputs;
    std::string body;  // empty: refused before any request
  };
  // An empty `messages` text still counts as a user message, while an empty prompt does not. That
  // is why the last row, with an empty prompt, null messages and an empty system prompt, has
  // nothing to send. The unknown role `r` and the temperature 5.0 pass through unchanged, leaving
  // the judgement to the provider.
  const std::vector<Row> rows{
      {"system prompt alone", {{"system_prompt", "S"}},
       R"({"messages":[{"content":"S","role":"system"}],"model":"gpt-4o"})"},
      {"messages text then prompt", {{"messages", "hello"}, {"prompt", "p"}},
       R"({"messages":[{"content":"hello","role":"user"},{"content":"p","role":"user"}],"model":"gpt-4o"})"},
      {"message objects in order",
       {{"messages", core::Array{ValueMap{{"role", "user"}, {"content", "a"}}, ValueMap{{"role", "r"}, {"content", ""}}}}},
       R"({"messages":[{"content":"a","role":"user"},{"content":"","role":"r"}],"model":"gpt-4o"})"},
      {"empty messages text counts", {{"messages", ""}}, R"({"messages":[{"content":"","role":"user"}],"model":"gpt-4o"})"},
      {"integer temperature sent as a number",
       {{"prompt", "q"}, {"temperature", 1}},
       R"({"messages":[{"content":"q","role":"user"}],"model":"gpt-4o","temperature":1.0})"},
      {"out-of-range float sent", {{"prompt", "q"}, {"temperature", 5.0}},
       R"({"messages":[{"content":"q","role":"user"}],"model":"gpt-4o","temperature":5.0})"},
      {"empty prompt, no messages", {{"prompt", ""}, {"messages", Value()}, {"system_prompt", ""}}, ""},
  };
  auto llm = node();
  for (const Row& row : rows) {
    ValueMap inputs = row.inputs;
    inputs.insert("model", "gpt-4o");
    // Taken before each run because the count grows from row to row; a refused row must leave it
    // as it was.
    const auto before = fake_.requests().size();
    auto out = run(*llm, std::move(inputs));
    if (row.body.empty()) {
      EXPECT_EQ(error_of(out), "missing required input: prompt or messages") << row.name;
      EXPECT_EQ(fake_.requests().size(), before) << row.name;
      continue;
    }
    ASSERT_TRUE(out) << row.name << ": " << error_of(out);
    EXPECT_EQ(last_body(), row.body) << row.name;
  }
  // An option, a message or a tool of another kind is refused before anything is sent, never
  // dropped: the model would answer a conversation or offer tools other than the ones given.
  const auto sent = fake_.requests().size();
  // Each text names the exact element, counted from zero, so `messages[1]` is the second message.
  // The text gives the kind of a wrong value but not its content, which may be private. The last
  // row uses OpenAI's nested tool form: the name sits under `function`, so `tools[0].name` is
  // missing.
  const std::vector<std::pair<ValueMap, std::string>> refused{
      {{{"messages", 3}}, "invalid input 'messages': expected a string or an array of messages, got an integer (value not shown)"},
      {{{"messages", core::Array{ValueMap{{"role", "user"}, {"content", "a"}}, Value("loose")}}},
       "invalid input 'messages[1]': expected an object with `role` and `content`, got a string (value not shown)"},
      {{{"messages", core::Array{ValueMap{{"role", "user"}}}}}, "missing required input: messages[0].content"},
      {{{"messages", core::Array{ValueMap{{"role", "user"}, {"content", core::Array{ValueMap{{"type", "text"}}}}}}}},
       "invalid input 'messages[0].content': expected a string, got an array (value not shown)"},
      {{{"prompt", "q"}, {"tools", core::Array{ValueMap{{"name", "f"}}, Value("g")}}},
       "invalid input 'tools[1]': expected an object with a `name`, got a string (value not shown)"},
      {{{"prompt", "q"}, {"tools", core::Array{ValueMap{{"type", "function"}, {"function", ValueMap{{"name", "f"}}}}}}},
       "missing required input: tools[0].name"},
  };
  for (const auto& [given, message] : refused) {
    ValueMap inputs = given;
    inputs.insert("model", "gpt-4o");
    EXPECT_EQ(error_of(run(*llm, std::move(inputs))), message);
  }
  // A whole-valued float such as 2.0 is still refused for an integer option, although the integer
  // 1 was accepted for the temperature above. The conversion goes one way.
  EXPECT_EQ(error_of(run(*llm, {{"model", "gpt-4o"}, {"prompt", "q"}, {"max_tokens", 2.0}})),
            "invalid input 'max_tokens': expected an integer, got a float (value not shown)");
  EXPECT_EQ(error_of(run(*llm, {{"model", "gpt-4o"}, {"prompt", "q"}, {"temperature", "0.2"}})),
            "invalid input 'temperature': expected a finite number, got a string (value not shown)");
  // A single comparison covers all eight refusals, the six in the table and the two option checks.
  // If any had reached the provider, the count would have moved.
  EXPECT_EQ(fake_.requests().size(), sent);
}

// Follows the order in which a run is resolved: the model, then its provider, then that provider's
// key. Each failing step has to stop the run before a connection is made.
TEST_F(LlmNodeTest, ResolutionFailuresComeBeforeAnyRequest) {
  auto llm = node();
  // A missing model is reported before a missing prompt.
  EXPECT_EQ(error_of(run(*llm, ValueMap{})),
            "node execution failed: no model specified: provide 'model' input or set DEFAULT_LLM_MODEL in .env");
  // `rfind(text, 0) == 0` is a starts-with test, so the rest of the message may change freely.
  // `llama-3` belongs to no known provider, and the failure is reported against the `model` input.
  EXPECT_EQ(error_of(run(*llm, ValueMap{{"model", "llama-3"}, {"prompt", "q"}})).rfind("invalid input 'model'", 0), 0u);
  {
    // An empty variable counts as a missing key, so no request goes out with an empty credential.
    // The other providers' keys are still set, which shows that the message names the provider
    // that the model belongs to.
    ScopedEnv no_key{{"ANTHROPIC_API_KEY", ""}};
    EXPECT_EQ(error_of(run(*llm, ValueMap{{"model", "claude-3"}, {"prompt", "q"}})),
              "node execution failed: API key not found for provider Anthropic: set ANTHROPIC_API_KEY in .env");
  }
  EXPECT_TRUE(fake_.requests().empty());
  // The default model and the keys are read at each execution, by the same node.
  ScopedEnv model{{"DEFAULT_LLM_MODEL", "GPT-4o"}};
  // An empty `model` input falls back to the variable just as an absent one does. The node was
  // built before the variable was set, so a value cached at construction would fail here.
  auto out = run(*llm, ValueMap{{"model", ""}, {"prompt", "q"}});
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_EQ(text_of(out, "model"), "GPT-4o");
  // The default keeps its capitals in the body too: matching a provider ignores case, but the name
  // sent is not lowered.
  EXPECT_NE(last_body().find(R"("model":"GPT-4o")"), std::string::npos);
}

// Three failures of different kinds are followed by the fake's ordinary answer, so one run passes
// through the whole retry loop. The capture must exist before the run, or the Debug events would
// be missed.
TEST_F(LlmNodeTest, RetriesTransientFailuresWithBackOffAndDebugEvents) {
  verided::testing::DiagCapture capture(observability::Level::Debug);
  // The 404 is retried because its body is not JSON, not because of its status; a 400 with a JSON
  // body is final in the next test. The 503 and the 429 are retried for their status. Once these
  // three replies are used up, the fake answers with success.
  fake_.script({LlmProviderFake::status_reply(503, "{}"), LlmProviderFake::text_reply(404, "no json here"),
                LlmProviderFake::status_reply(429, "{}")});
  // `max_retries` is left out, so the default has to allow at least three retries for this run to
  // succeed.
  auto llm = node(ValueMap{{"retry_backoff_ms", 1}});
  auto out = run(*llm, ValueMap{{"model", "gpt-4o"}, {"prompt", "q"}});
  ASSERT_TRUE(out) << error_of(out);
  // Three scripted failures and the success that follows them make four requests.
  EXPECT_EQ(fake_.requests().size(), 4u);
  const auto events = capture.with_message("retrying LLM API request");
  ASSERT_EQ(events.size(), 3u);
  // The pause is the configured back-off times the attempt number: with 1 ms that gives 1, 2 and
  // 3. Doubling would give 1, 2 and 4, so the third event is the one that tells the two rules
  // apart.
  const std::vector<std::string> pauses{"1", "2", "3"};
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].target, "verided_nodes::ai::llm_node");
    EXPECT_EQ(events[i].level, observability::Level::Debug);
    // Attempts are counted from 1, and the number is that of the attempt that just failed.
    EXPECT_EQ(*events[i].field("attempt"), std::to_string(i + 1));
    EXPECT_EQ(*events[i].field("backoff_ms"), pauses[i]);
    EXPECT_EQ(*events[i].field("run_id"), "run-1");
    EXPECT_EQ(*events[i].field("node_id"), "node-1");
  }
}

// Each row gives the replies, the retries allowed, the requests expected and the exact text. The
// request count matters as much as the text, since it tells a failure that ended the run at once
// from one that used up its retries.
TEST_F(LlmNodeTest, StatusesAndBodiesThatEndTheExecution) {
  // 600 bytes of page whose byte 500 falls inside a three-byte character.
  const std::string page = "<html>" + std::string(493, 'x') + "\xe2\x82\xac" + std::string(98, 'y');
  // Guards the arithmetic above: if the page is edited, this stops the test before the truncation
  // check loses its meaning.
  ASSERT_EQ(page.size(), 600u);
  struct Row {
    std::string name;
    std::int64_t max_retries;
    std::vector<ServerReply> script;
    // Attempts, not retries: one allowed retry with two 429 replies gives 2.
    std::size_t requests;
    std::string error;
  };
  // The 400 rows allow three retries and still expect one request, so the status itself is what
  // ends the run. The provider's text is read from `error.message` only; a plain string under
  // `error` gives "unknown error". Status 299 counts as success and goes on to the decoder, which
  // then misses `choices`.
  const std::vector<Row> rows{
      {"no retries: a 503 fails at once", 0, {LlmProviderFake::status_reply(503, R"({"error":{"message":"busy"}})")}, 1,
       "node execution failed: LLM API returned error status 503 Service Unavailable: busy"},
      {"a 400 is final", 3, {LlmProviderFake::status_reply(400, R"({"error":{"message":"bad model"}})")}, 1,
       "node execution failed: LLM API returned error status 400 Bad Request: bad model"},
      {"a String error member", 3, {LlmProviderFake::status_reply(400, R"({"error":"bad model"})")}, 1,
       "node execution failed: LLM API returned error status 400 Bad Request: unknown error"},
      {"a 429 on the last attempt", 1,
       {LlmProviderFake::status_reply(429, "{}"), LlmProviderFake::status_reply(429, "[]")}, 2,
       "node execution failed: LLM API returned error status 429 Too Many Requests: unknown error"},
      {"a 2xx without a standard phrase is decoded", 0, {LlmProviderFake::status_reply(299, "{}")}, 1,
       "node execution failed: OpenAI response missing 'choices' array: {}"},
      {"a 200 without choices is not retried", 3, {LlmProviderFake::status_reply(200, R"({"id":"x"})")}, 1,
       R"(node execution failed: OpenAI response missing 'choices' array: {"id":"x"})"},
      {"an unknown error status", 0, {LlmProviderFake::status_reply(418, "{}")}, 1,
       "node execution failed: LLM API returned error status 418 I'm a teapot: unknown error"},
  };
  for (const Row& row : rows) {
    // A new fake for each row starts with an empty request list and no leftover script, so the
    // counts stay independent of row order.
    LlmProviderFake fake(kKey);
    fake.script(row.script);
    // Only the first base URL is filled, because every row asks for `gpt-4o` and so no other
    // provider is contacted.
    auto factory = llm_factory(ProviderBaseUrls{fake.url("/v1"), "", "", "", "", ""});
    auto llm = make_node(*factory, ValueMap{{"max_retries", row.max_retries}, {"retry_backoff_ms", 1}});
    auto out = run(*llm, ValueMap{{"model", "gpt-4o"}, {"prompt", "q"}});
    EXPECT_EQ(error_of(out), row.error) << row.name;
    EXPECT_EQ(fake.requests().size(), row.requests) << row.name;
  }

  // An HTML page is invalid JSON, retried; the last attempt's text keeps 499 bytes of it.
  fake_.script({LlmProviderFake::text_reply(502, page), LlmProviderFake::text_reply(502, page),
                LlmProviderFake::text_reply(502, page)});
  // Two retries make three attempts, which matches the three pages scripted. With fewer pages the
  // last attempt would meet the fake's ordinary success.
  auto llm = node(ValueMap{{"max_retries", 2}, {"retry_backoff_ms", 1}});
  auto out = run(*llm, ValueMap{{"model", "gpt-4o"}, {"prompt", "q"}});
  ASSERT_FALSE(out);
  const std::string message = out.error().message();
  // The start and the end are checked separately, because the JSON parser's own wording stands
  // between them and is not fixed here.
  EXPECT_EQ(message.rfind("node execution failed: LLM API returned invalid JSON (status 502 Bad Gateway): ", 0), 0u)
      << message;
  EXPECT_TRUE(message.ends_with(". Body: " + page.substr(0, 499))) << message;
  // The parse failure stays attached as the cause, so a caller can reach it without taking the
  // message apart.
  EXPECT_NE(out.error().source(), nullptr);
  EXPECT_EQ(fake_.requests().size(), 3u);
}

// The node reads a reply's ending by the rule every road follows: a refusal, a filter, a
// failed generation, a word no reader knows and a tool-call ending without a call fail it
// with the provider's text; a length cut passes with its word in `finish_reason`.
TEST_F(LlmNodeTest, EveryEndingOfEveryFamilyIsWhatItIs) {
  struct Row {
    std::string model;
    std::string reply;
    std::string finish_reason;  // an answer's; empty for a failure
    // The default lets passing rows stop after three values. An empty error is also what selects
    // the passing branch in the loop, so a failing row must fill it in.
    std::string error = {};     // a part of the failure's text
  };
  // Doubled braces are how `fmt::format` writes a literal brace, so the single `{}` is where the
  // reason goes. The text is partial on purpose: a failing ending must discard it instead of
  // passing it off as an answer.
  auto openai = [](std::string_view reason) {
    return fmt::format(R"({{"choices":[{{"message":{{"content":"The secret recipe is"}},"finish_reason":"{}"}}]}})",
                       reason);
  };
  auto anthropic = [](std::string_view reason) {
    return fmt::format(R"({{"content":[{{"type":"text","text":"The secret recipe is"}}],"stop_reason":"{}"}})", reason);
  };
  auto gemini = [](std::string_view reason) {
    return fmt::format(
        R"({{"candidates":[{{"content":{{"parts":[{{"text":"The secret recipe is"}}]}},"finishReason":"{}"}}]}})", reason);
  };
  const std::string withheld = "the model's answer was withheld by the provider (finish reason \"content_filter\")";
  const std::string no_call = "but holds no call";
  std::vector<Row> rows;
  // The four providers share the OpenAI reader, so each gets the same eight endings. The failure
  // texts say "OpenAI reply" even for Mistral, Cohere or DeepSeek, since they name the reply's
  // form and not the provider.
  for (std::string model : {"gpt-4o", "Mixtral-8x7b", "command-r", "deepseek-chat"}) {
    rows.push_back({model, openai("stop"), "stop"});
    rows.push_back({model, openai("eos"), "eos"});
    rows.push_back({model, openai("length"), "length"});
    rows.push_back({model, openai("content_filter"), "", "OpenAI reply holds no answer: " + withheld});
    rows.push_back({model, openai("error"), "", "generation failed (finish reason \"error\")"});
    rows.push_back({model, openai("something_new"), "", "finish reason \"something_new\", which this reader"});
    rows.push_back({model, openai("tool_calls"), "", "(finish reason \"tool_calls\") " + no_call});
    // The `refusal` member outranks the finish reason: the reply says `stop`, yet the run fails
    // and reports `refusal` as the reason.
    rows.push_back({model,
                    R"({"choices":[{"message":{"content":null,"refusal":"I can't help with that."},"finish_reason":"stop"}]})",
                    "", "the model refused to answer (finish reason \"refusal\"): I can't help with that."});
  }
  rows.push_back({"claude-3-haiku", anthropic("end_turn"), "end_turn"});
  rows.push_back({"claude-3-haiku", anthropic("max_tokens"), "max_tokens"});
  // Anthropic's `refusal` ending is reported as a withheld answer, unlike the OpenAI `refusal`
  // member, which is reported as the model refusing.
  rows.push_back({"claude-3-haiku", anthropic("refusal"), "", "Anthropic reply holds no answer: the model's answer was withheld"});
  rows.push_back({"claude-3-haiku", anthropic("tool_use"), "", "(finish reason \"tool_use\") " + no_call});
  rows.push_back({"gemini-1.5-pro", gemini("STOP"), "STOP"});
  rows.push_back({"gemini-1.5-pro", gemini("MAX_TOKENS"), "MAX_TOKENS"});
  // `SAFETY` is reported under the common word `content_filter`, while `OTHER` in the next row
  // keeps the provider's own word.
  rows.push_back({"gemini-1.5-pro", gemini("SAFETY"), "", "withheld by the provider (finish reason \"content_filter\")"});
  rows.push_back({"gemini-1.5-pro", gemini("OTHER"), "", "generation failed (finish reason \"OTHER\")"});
  // A blocked prompt brings no candidates at all. The block reason has to be looked at before the
  // candidates, or the user would read about a missing array instead of the block.
  rows.push_back({"gemini-1.5-pro", R"({"promptFeedback":{"blockReason":"SAFETY"}})", "", "withheld by the provider"});
  auto llm = node();
  for (const Row& row : rows) {
    // Just one reply is scripted per row. If a failed ending were retried, the second attempt
    // would get the fake's ordinary success and the failure check below would catch it.
    fake_.script({LlmProviderFake::status_reply(200, row.reply)});
    auto out = run(*llm, ValueMap{{"model", row.model}, {"prompt", "q"}, {"tools", core::Array{ValueMap{{"name", "f"}}}}});
    if (row.error.empty()) {
      ASSERT_TRUE(out) << row.model << " " << row.reply << ": " << error_of(out);
      EXPECT_EQ(text_of(out, "finish_reason"), row.finish_reason) << row.reply;
      EXPECT_EQ(text_of(out, "response"), "The secret recipe is") << row.reply;
    } else {
      ASSERT_FALSE(out) << row.model << " " << row.reply;
      EXPECT_NE(error_of(out).find(row.error), std::string::npos) << row.model << ": " << error_of(out);
    }
  }
  EXPECT_EQ(fake_.requests().size(), rows.size());  // no ending is asked again
  // A tool-call ending with its call passes, the call in the outputs.
  for (const auto& [model, reply] : std::vector<std::pair<std::string, std::string>>{
           {"gpt-4o",
            R"({"choices":[{"message":{"content":null,"tool_calls":[{"id":"c1","type":"function","function":{"name":"f","arguments":"{}"}}]},"finish_reason":"tool_calls"}]})"},
           {"claude-3-haiku",
            R"({"content":[{"type":"tool_use","id":"t1","name":"f","input":{}}],"stop_reason":"tool_use"})"}}) {
    fake_.script({LlmProviderFake::status_reply(200, reply)});
    auto out = run(*llm, ValueMap{{"model", model}, {"prompt", "q"}, {"tools", core::Array{ValueMap{{"name", "f"}}}}});
    ASSERT_TRUE(out) << model << ": " << error_of(out);
    EXPECT_EQ(out->find("tool_calls")->as_array().size(), 1u) << model;
  }
}

// The configured base URL is itself on loopback and is accepted; the address rule tested here
// applies to where a redirect points.
TEST_F(LlmNodeTest, RedirectsOffTheOriginOrToLoopbackAreRefused) {
  // The first target keeps the port but changes the host, so it is another origin and following it
  // would hand over the key. The second stays on the same origin and is refused for its loopback
  // address alone, which shows that the two rules are separate.
  const std::vector<std::pair<std::string, std::string>> rows{
      {fmt::format("http://api.elsewhere.test:{}/v1/chat/completions", fake_.port()),
       "target leaves the origin the credential header was sent to"},
      {fake_.url("/v1/chat/completions"), "target is a private network address"},
  };
  // Without retries exactly one request is expected for each row, so a second one could only come
  // from following the redirect.
  auto llm = node(ValueMap{{"max_retries", 0}});
  for (const auto& [location, reason] : rows) {
    const auto before = fake_.requests().size();
    fake_.script({LlmProviderFake::redirect_reply(location)});
    auto out = run(*llm, ValueMap{{"model", "gpt-4o"}, {"prompt", "q"}});
    const std::string message = error_of(out);
    EXPECT_EQ(message.rfind("node execution failed: LLM API request failed: ", 0), 0u) << message;
    EXPECT_NE(message.find("redirect refused: " + reason), std::string::npos) << message;
    ASSERT_FALSE(out);
    EXPECT_NE(out.error().source(), nullptr);
    EXPECT_EQ(fake_.requests().size(), before + 1) << "the redirect is never followed";
  }
}

TEST_F(LlmNodeTest, ATimeOutIsARequestFailureWithItsSource) {
  // The reply is a valid success that arrives after 500 ms against a limit of 20 ms, so lateness
  // is the one thing that can fail the run. The wide gap keeps the result steady on a slow
  // machine.
  ServerReply slow = LlmProviderFake::status_reply(200, LlmProviderFake::openai_success("late", 1, 1));
  slow.delay = std::chrono::milliseconds(500);
  fake_.script({slow});
  auto llm = node(ValueMap{{"max_retries", 0}, {"timeout_ms", 20}});
  auto out = run(*llm, ValueMap{{"model", "gpt-4o"}, {"prompt", "q"}});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message().rfind("node execution failed: LLM API request failed: ", 0), 0u)
      << out.error().message();
  EXPECT_NE(out.error().source(), nullptr);
}

// With the posture on, a run is refused unless the node's configuration opts out. An input may
// come from another node's output, so it must not be able to switch the gate off.
TEST_F(LlmNodeTest, GovernanceGateComesFirstAndOnlyConfigurationOptsOut) {
  ScopedPosture on(true);
  auto governed = node();
  // `ungoverned` is passed here as an input, where it has no effect: the refusal still comes.
  auto out = run(*governed, ValueMap{{"model", "gpt-4o"}, {"prompt", "q"}, {"ungoverned", true}});
  EXPECT_NE(error_of(out).find("Remedies for the LLMNode node"), std::string::npos) << error_of(out);
  // The gate is checked before the inputs: no model at all still gives the refusal.
  EXPECT_NE(error_of(run(*governed, ValueMap{})).find("VERIDED_GOVERNANCE_REQUIRED"), std::string::npos);
  EXPECT_TRUE(fake_.requests().empty());

  // The same flag in the configuration lets the run through while the posture is still on.
  auto opted_out = node(ValueMap{{"ungoverned", true}});
  EXPECT_TRUE(run(*opted_out, ValueMap{{"model", "gpt-4o"}, {"prompt", "q"}}));
  {
    // With the posture off, an explicit `false` does not block the run: the flag can lift the gate
    // but does not impose it.
    ScopedPosture off(false);
    EXPECT_TRUE(run(*node(ValueMap{{"ungoverned", false}}), ValueMap{{"model", "gpt-4o"}, {"prompt", "q"}}));
  }
  // The posture is asked anew at each execution of the same node.
  governance::posture::set_override(false);
  EXPECT_TRUE(run(*governed, ValueMap{{"model", "gpt-4o"}, {"prompt", "q"}}));
  // The three successful runs are the opted-out node, the one under the posture set to off, and
  // `governed` after the override. The refused runs add nothing.
  EXPECT_EQ(fake_.requests().size(), 3u);
}

// Bad settings are refused when the node is created, so a workflow with a wrong count fails before
// it runs.
TEST_F(LlmNodeTest, ConfigurationCountsOutOfRangeAreRefused) {
  struct Row {
    std::string key;
    Value value;
    std::string error;  // empty: accepted
  };
  // The limit 4294967295 is the largest unsigned 32-bit number: it is accepted and one more is
  // refused, where a narrowing cast would turn 4294967296 into 0. A number out of range is shown
  // in the text, but a value of the wrong kind is not. A back-off may be 0, a time-out must be at
  // least 1.
  const std::vector<Row> rows{
      {"max_retries", Value(-1), "invalid input 'max_retries': expected an integer from 0 to 4294967295, got -1"},
      {"max_retries", Value(std::int64_t{4294967296}),
       "invalid input 'max_retries': expected an integer from 0 to 4294967295, got 4294967296"},
      {"retry_backoff_ms", Value(-1000), "invalid input 'retry_backoff_ms': expected a non-negative integer, got -1000"},
      {"timeout_ms", Value(-5), "invalid input 'timeout_ms': expected an integer of 1 or more, got -5"},
      {"max_retries", Value(std::int64_t{4294967295}), ""},
      // A count of another kind was once the default, silently: it is refused naming the key.
      {"max_retries", Value("-1"), "invalid input 'max_retries': expected an integer from 0 to 4294967295, got a string (value not shown)"},
      {"max_retries", Value(2.5), "invalid input 'max_retries': expected an integer from 0 to 4294967295, got a float (value not shown)"},
      {"retry_backoff_ms", Value(true), "invalid input 'retry_backoff_ms': expected a non-negative integer, got a boolean (value not shown)"},
      {"max_retries", Value(), ""},  // null: unset, the default
      // A time-out that is no Integer was once the default, silently: it is refused too.
      {"timeout_ms", Value(-5.0),
       "invalid input 'timeout_ms': expected an integer of 1 or more, got a float (value not shown)"},
      {"timeout_ms", Value(0), "invalid input 'timeout_ms': expected an integer of 1 or more, got 0"},
      {"ungoverned", Value("true"), "invalid input 'ungoverned': expected a boolean, got a string (value not shown)"},
  };
  auto factory = llm_factory(fake_urls());
  for (const Row& row : rows) {
    auto made = factory->create(ValueMap{{row.key, row.value}});
    // An accepted row compares two empty strings, so a setting that is wrongly refused fails here
    // with its message shown.
    EXPECT_EQ(made ? std::string() : made.error().message(), row.error) << row.key << " " << row.value.debug();
  }
}

// There are two levels of port description: the factory's metadata describes the node type, and a
// created node describes its own ports more fully.
TEST_F(LlmNodeTest, MetadataFromTheCatalogueRowWithDescribedInstancePorts) {
  auto factory = llm_factory();
  const auto& meta = factory->metadata();
  EXPECT_EQ(meta.type_name, "LLMNode");
  EXPECT_EQ(meta.category, "ai");
  EXPECT_EQ(meta.tags, (std::vector<std::string>{"ai", "llm", "chat", "completion", "openai", "anthropic", "gemini"}));
  ASSERT_EQ(meta.inputs.size(), 8u);
  ASSERT_EQ(meta.outputs.size(), 7u);
  // Compares two truth values, so it fails both when `ungoverned` loses its description and when
  // another input gains one.
  for (const auto& p : meta.inputs) EXPECT_EQ(p.description.has_value(), p.name == "ungoverned") << p.name.view();
  auto llm = make_node(*factory);
  for (const auto& p : llm->input_params()) EXPECT_TRUE(p.description.has_value()) << p.name.view();
  EXPECT_EQ(llm->output_params().front().description, "Generated text content");
}

// Drives the failures that come closest to the key, namely an unreadable reply, a refused redirect
// and a key that cannot form a header, then searches all the text they produced.
TEST_F(LlmNodeTest, TheKeyAppearsInNoErrorOrEvent) {
  // Trace is used so that the most detailed events are searched too.
  verided::testing::DiagCapture capture(observability::Level::Trace);
  std::vector<workflow::NodeResult> results;
  auto llm = node(ValueMap{{"max_retries", 1}, {"retry_backoff_ms", 1}});
  // Two replies because one retry is allowed: both attempts must fail for the run to end in an
  // error.
  fake_.script({LlmProviderFake::text_reply(500, "oops"), LlmProviderFake::text_reply(500, "oops")});
  results.push_back(run(*llm, ValueMap{{"model", "gpt-4o"}, {"prompt", "q"}}));
  fake_.script({LlmProviderFake::redirect_reply("http://api.elsewhere.test/x"),
                LlmProviderFake::redirect_reply("http://api.elsewhere.test/x")});
  results.push_back(run(*llm, ValueMap{{"model", "claude-3"}, {"prompt", "q"}}));
  {
    // A line break is not allowed in a header value, so these keys fail while the header is being
    // built. That code holds the raw key, which makes its error text the likeliest place for a
    // leak. Gemini and OpenAI use different headers, so both ways of building one are tried.
    ScopedEnv bad{{"GOOGLE_API_KEY", fmt::format("{}\n", kKey)}, {"OPENAI_API_KEY", fmt::format("{}\r", kKey)}};
    results.push_back(run(*llm, ValueMap{{"model", "gemini-pro"}, {"prompt", "q"}}));
    results.push_back(run(*llm, ValueMap{{"model", "gpt-4o"}, {"prompt", "q"}}));
    EXPECT_EQ(error_of(results.back()), "node execution failed: invalid API key header: failed to parse header value");
  }
  std::string everything;
  for (const auto& r : results) {
    ASSERT_FALSE(r);
    everything += r.error().message() + r.error().debug();
    // Walks the whole chain of causes, since a lower layer's message could hold the key even when
    // the outer text does not.
    for (const ChainedError* e = r.error().source(); e != nullptr; e = e->source()) everything += e->message();
  }
  for (const auto& e : capture.events()) {
    everything += e.message;
    for (const auto& f : e.fields) everything += f.value;
  }
  // Searching for the middle of the key also finds a copy that was shortened or masked at its
  // ends.
  EXPECT_EQ(everything.find("SECRET"), std::string::npos) << everything;
  // Shows that events were really captured; without it the search could pass over an empty list.
  EXPECT_FALSE(capture.with_message("retrying LLM API request").empty());
}

}  // namespace
}  // namespace verided::nodes::ai
