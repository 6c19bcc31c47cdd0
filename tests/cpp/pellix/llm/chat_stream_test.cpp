// Streamed chat against servers on loopback: fragments per provider and per deployment
// wire form (Bedrock event-stream frames included), refusals as one-item streams, one
// request with no retry, and the mock's chunks.
#include "pellix/llm/chat_stream.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "pellix/llm/auth_strategy.hpp"
#include "pellix/llm/llm_client.hpp"
#include "pellix/llm/model_grammar.hpp"
#include "support/build_client.hpp"
#include "support/event_stream_frames.hpp"
#include "support/llm_client_seam.hpp"
#include "support/path_reply_server.hpp"
#include "support/posture_guard.hpp"
#include "support/run_task.hpp"

namespace verided::pellix::llm {
namespace {

using testing::LlmClientSeam;
using testing::PathReplyServer;
using testing::PostureGuard;
namespace frames = testing::event_stream;

// The end item as "end: <reason>" and " <id> <tool> <arguments>" per call (or "!" and the
// reason it does not read).
std::string end_text(const StreamEnd& end) {
  std::string text = "end: " + std::string(to_string(end.finish_reason));
  for (const auto& call : end.tool_calls) {
    // When a call has a read error its text stands in place of the arguments, so a test sees
    // either arguments that parsed or the reason they did not.
    text += " " + call.id + " " + call.tool_name + " " + (call.read_error ? "!" + *call.read_error : call.arguments.dump());
  }
  return text;
}

// Every item of the stream, errors as "error: <text>", the end as end_text gives it.
std::vector<std::string> drain(std::unique_ptr<ChatStream> stream) {
  // The stream is passed as an argument rather than captured, so the coroutine's own frame owns it
  // across every suspension.
  return async::testing::run_task([](std::unique_ptr<ChatStream> s) -> async::Task<std::vector<std::string>> {
    std::vector<std::string> items;
    // An empty optional is the end of the stream; errors and the closing StreamEnd arrive as
    // ordinary items before it.
    while (auto item = co_await s->next()) {
      if (auto* text = std::get_if<std::string>(&*item)) {
        items.push_back(*text);
      } else if (auto* end = std::get_if<StreamEnd>(&*item)) {
        items.push_back(end_text(*end));
      } else {
        // The error is the remaining alternative after text and end, so std::get holds here; a new
        // kind of item would make it throw until it gets its own branch.
        items.push_back("error: " + std::get<LlmClientError>(*item).to_string());
      }
    }
    // The end stays the end.
    if (co_await s->next()) items.push_back("item after the end");
    co_return items;
  }(std::move(stream)));
}

// The model name is what the tests vary: on a client with provider keys it decides which provider,
// and so which path on the server, gets the request.
LlmRequest stream_ask(std::string model) {
  LlmRequest r;
  r.model = std::move(model);
  r.messages.push_back(ConversationTurn{.content = "hi"});
  return r;
}

// The HTTP client must be swapped in before the client becomes shared and const. The test's own
// client replaces the one the client would otherwise use, and the shared pointer passes ownership
// on to the stream.
std::unique_ptr<ChatStream> stream_from(LlmClient client, LlmRequest request) {
  client = LlmClientSeam::with_http(std::move(client), testing::build_client());
  return complete_stream(std::make_shared<const LlmClient>(std::move(client)), std::move(request));
}

TEST(ChatStream, ProviderLinesGiveTextOnly) {
  PostureGuard not_required(false);
  // The OpenAI body mixes line forms on purpose: CRLF and LF endings, "data:" without a space, an
  // event line, a comment line, and a last line with no newline. The role-only delta and the usage
  // chunk carry no text and must give no item. In the Anthropic body the input_json_delta is
  // likewise no text.
  PathReplyServer server({
      {"/v1/chat/completions",
       PathReplyServer::json("data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\r\n\r\n"
                             "data: {\"choices\":[{\"delta\":{\"content\":\"Hel\"}}]}\n"
                             "event: ping\n: comment\ndata:{\"choices\":[{\"delta\":{\"content\":\"no space\"}}]}\n"
                             "data: {\"choices\":[{\"delta\":{\"content\":\"lo\"}}]}\n"
                             "data: {\"choices\":[],\"usage\":{\"total_tokens\":3}}\n"
                             "data: [DONE]")},
      {"/v1/messages",
       PathReplyServer::json("event: content_block_delta\n"
                             "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"A\"}}\n"
                             "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"input_json_delta\"}}\n"
                             "data: {\"type\":\"message_stop\"}\n")},
  });
  // Both providers share one server and one base; the path each wire adds, "/chat/completions" or
  // "/messages", picks the scripted reply.
  const LlmClient client = LlmClient()
                               .with_api_key(LlmProvider::OpenAI, "ok")
                               .with_base_url(LlmProvider::OpenAI, server.url("/v1"))
                               .with_api_key(LlmProvider::Anthropic, "ak")
                               .with_base_url(LlmProvider::Anthropic, server.url("/v1"));
  // No end item follows the text, because these bodies carry neither a finish reason nor a tool
  // call; "[DONE]" and "message_stop" alone do not produce one.
  EXPECT_EQ(drain(stream_from(client, stream_ask("gpt-4o"))), (std::vector<std::string>{"Hel", "no space", "lo"}));
  EXPECT_EQ(drain(stream_from(client, stream_ask("claude-3-5-haiku"))), (std::vector<std::string>{"A"}));
  // The streams were drained one after the other, so the first request seen is OpenAI's and the
  // second Anthropic's.
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  // The OpenAI body also asks for the usage chunk, which that wire sends in a stream only on
  // request.
  EXPECT_NE(seen[0].body.find(R"("stream":true,"stream_options":{"include_usage":true})"), std::string::npos);
  EXPECT_NE(seen[1].body.find(R"("stream":true)"), std::string::npos);
}

// A streamed reply that asks for tools ends with one item holding the calls, assembled as
// each wire sends them (OpenAI and Anthropic in pieces by index, Ollama and Gemini whole),
// and why it ended; a reply cut at the length limit says so.
TEST(ChatStream, ToolCallsAndTheFinishReasonEndTheStream) {
  PostureGuard not_required(false);
  // Call 0 arrives as "", then "{"ci", then "ty":"Oslo"}", with the start of call 1 in between, so
  // pieces must be joined by index and not by arrival. The id and name come in the first piece
  // alone. Call 1 never gets arguments and reads as an empty object.
  const std::string openai_calls =
      "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\",\"content\":\"Let me check\"}}]}\n"
      "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"call_a\",\"type\":\"function\","
      "\"function\":{\"name\":\"weather\",\"arguments\":\"\"}}]}}]}\n"
      "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\"{\\\"ci\"}}]}}]}\n"
      "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":1,\"id\":\"call_b\",\"function\":{\"name\":\"clock\"}}]}}]}\n"
      "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\"ty\\\":\\\"Oslo\\\"}\"}}]}}]}\n"
      "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"tool_calls\"}]}\n"
      "data: [DONE]\n";
  // The reply stops in the middle of the arguments, so the call's text is not JSON, and the body
  // has no "[DONE]" line.
  const std::string openai_cut =
      "data: {\"choices\":[{\"delta\":{\"content\":\"Hel\"}}]}\n"
      "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"call_c\",\"function\":{\"name\":\"weather\","
      "\"arguments\":\"{\\\"ci\"}}]}}]}\n"
      "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"length\"}]}\n";
  // Ollama sends bare JSON lines with no "data:" prefix and whole calls without an id, so the
  // expected id "call_0" is made up on this side. Its done_reason is "stop" even though it asks
  // for a tool; the end item must still say tool_call.
  const std::string ollama_calls =
      "{\"message\":{\"role\":\"assistant\",\"content\":\"Hi\"},\"done\":false}\n"
      "{\"message\":{\"role\":\"assistant\",\"content\":\"\",\"tool_calls\":[{\"function\":{\"name\":\"weather\","
      "\"arguments\":{\"city\":\"Oslo\"}}}]},\"done\":false}\n"
      "{\"message\":{\"role\":\"assistant\",\"content\":\"\"},\"done\":true,\"done_reason\":\"stop\",\"eval_count\":2}\n";
  // Index 0 is the text block, so the tool block is index 1. The empty "input" object at its start
  // is not part of the arguments: the two later fragments alone join to {"city": "Oslo"}, which
  // dumps without the space.
  const std::string anthropic_calls =
      "event: content_block_delta\n"
      "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"A\"}}\n"
      "data: {\"type\":\"content_block_start\",\"index\":1,\"content_block\":{\"type\":\"tool_use\",\"id\":\"toolu_1\","
      "\"name\":\"weather\",\"input\":{}}}\n"
      "data: {\"type\":\"content_block_delta\",\"index\":1,\"delta\":{\"type\":\"input_json_delta\",\"partial_json\":\"{\\\"city\\\":\"}}\n"
      "data: {\"type\":\"content_block_delta\",\"index\":1,\"delta\":{\"type\":\"input_json_delta\",\"partial_json\":\" \\\"Oslo\\\"}\"}}\n"
      "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"tool_use\"}}\n"
      "data: {\"type\":\"message_stop\"}\n";
  // Gemini gives the call whole and without an id, so the expected id is built from the tool's
  // name: "fc_weather". "STOP" beside a call reads as tool_call.
  const std::string gemini_calls =
      "data: {\"candidates\":[{\"content\":{\"parts\":[{\"functionCall\":{\"name\":\"weather\",\"args\":{\"city\":\"Oslo\"}}}]},"
      "\"finishReason\":\"STOP\"}]}\n";
  // Pieces of odd shapes: no index, a function that is not an object, a negative index, a
  // name that is not text, calls that are not a list, a null finish reason.
  const std::string openai_odd =
      "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"id\":\"x\",\"function\":\"weather\"}]}}]}\n"
      "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":-1,\"function\":{\"name\":7,\"arguments\":5}}]}}]}\n"
      "data: {\"choices\":[{\"delta\":{\"tool_calls\":\"nope\"},\"finish_reason\":null}]}\n";
  // The server matches the whole target, so Gemini's entry includes its query with the key. The
  // three OpenAI bodies need prefixes of their own because they share one model and one path
  // ending.
  PathReplyServer server({
      {"/odd/chat/completions", PathReplyServer::json(openai_odd)},
      {"/openai/chat/completions", PathReplyServer::json(openai_calls)},
      {"/cut/chat/completions", PathReplyServer::json(openai_cut)},
      {"/api/chat", PathReplyServer::json(ollama_calls)},
      {"/v1/messages", PathReplyServer::json(anthropic_calls)},
      {"/v1beta/models/gemini-2.0-flash:streamGenerateContent?alt=sse&key=gk", PathReplyServer::json(gemini_calls)},
  });
  // Builds an OpenAI client per prefix; the lambda refers to the server, which must therefore be
  // declared first.
  auto openai_at = [&](std::string base) {
    return LlmClient().with_api_key(LlmProvider::OpenAI, "ok").with_base_url(LlmProvider::OpenAI, server.url(base));
  };
  // The Ollama base ends in "/v1" like the others, but the reply is scripted at "/api/chat": the
  // native path sits at the server's root whatever base was given.
  const LlmClient others = LlmClient()
                               .with_api_key(LlmProvider::Anthropic, "ak")
                               .with_base_url(LlmProvider::Anthropic, server.url("/v1"))
                               .with_api_key(LlmProvider::Google, "gk")
                               .with_base_url(LlmProvider::Google, server.url("/v1beta"))
                               .with_api_key(LlmProvider::Ollama, "lk")
                               .with_base_url(LlmProvider::Ollama, server.url("/v1"));
  // The items are the complete expected stream in order, with the end item last, so an extra or
  // missing item fails the case too.
  struct Case {
    LlmClient client;
    std::string model;
    std::vector<std::string> items;
  };
  // In the odd case the pieces come out as a single call with id "x" and an empty name, hence the
  // two spaces before "!". In the cut case the length limit decides the reason although a call is
  // present, and the expected text takes the parser's own message so that its wording is not
  // repeated here.
  const Case cases[] = {
      {openai_at("/odd"), "gpt-4o", {"end: tool_call x  !it names no tool"}},
      {openai_at("/openai"), "gpt-4o",
       {"Let me check", R"(end: tool_call call_a weather {"city":"Oslo"} call_b clock {})"}},
      {openai_at("/cut"), "gpt-4o",
       {"Hel", "end: max_iterations call_c weather !its arguments are not valid JSON (" +
                   core::json::parse("{\"ci").error().to_string() + ")"}},
      {others, "llama3.2", {"Hi", R"(end: tool_call call_0 weather {"city":"Oslo"})"}},
      {others, "claude-3-5-haiku", {"A", R"(end: tool_call toolu_1 weather {"city":"Oslo"})"}},
      {others, "gemini-2.0-flash", {R"(end: tool_call fc_weather weather {"city":"Oslo"})"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(drain(stream_from(c.client, stream_ask(c.model))), c.items) << c.model;
  }
}

TEST(ChatStream, OneRequestAndOneErrorItemWithoutRetry) {
  PostureGuard not_required(false);
  // One scripted 503, a status the non-streaming entry may try again; its body holds a token so
  // that the masking shows as well.
  PathReplyServer server({{"/v1/chat/completions", PathReplyServer::json(R"({"error":"Bearer sk-leak"})", 503)}});
  const LlmClient client = LlmClient().with_api_key(LlmProvider::OpenAI, "ok").with_base_url(LlmProvider::OpenAI, server.url("/v1"));
  // The error keeps the status and the body, with the token after "Bearer" replaced by "***".
  EXPECT_EQ(drain(stream_from(client, stream_ask("gpt-4o"))),
            (std::vector<std::string>{R"(error: API error from OpenAI: 503 - {"error":"Bearer ***"})"}));
  // The client keeps its default retry settings, so the single request shows that the streaming
  // entry does not use them.
  EXPECT_EQ(server.seen().size(), 1u);
}

TEST(ChatStream, AnErrorOrAnUnreadableChunkInTheBodyEndsTheStreamWithAnError) {
  PostureGuard not_required(false);
  // The OpenAI body fails after a good fragment, with an error object inside a reply whose status
  // is 200. The Anthropic body is one chunk that breaks off in the middle of its JSON.
  PathReplyServer server({
      {"/v1/chat/completions",
       PathReplyServer::json("data: {\"choices\":[{\"delta\":{\"content\":\"Hel\"}}]}\n"
                             "data: {\"error\":{\"message\":\"upstream gone, Bearer sk-leak\"}}\n"
                             "data: [DONE]")},
      {"/v1/messages", PathReplyServer::json("data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\"")},
  });
  const LlmClient client = LlmClient()
                               .with_api_key(LlmProvider::OpenAI, "ok")
                               .with_base_url(LlmProvider::OpenAI, server.url("/v1"))
                               .with_api_key(LlmProvider::Anthropic, "ak")
                               .with_base_url(LlmProvider::Anthropic, server.url("/v1"));
  const auto reported = drain(stream_from(client, stream_ask("gpt-4o")));
  // The "Hel" ahead of the error is not handed out: the error is the one item, and nothing follows
  // it, not even for "[DONE]".
  ASSERT_EQ(reported.size(), 1u);
  // The status shown is 200 because the HTTP exchange succeeded; the failure was reported inside
  // the body, and its message becomes the error's text.
  EXPECT_TRUE(reported[0].starts_with("error: API error from OpenAI: 200 - upstream gone")) << reported[0];
  EXPECT_EQ(reported[0].find("sk-leak"), std::string::npos);
  // A chunk that does not parse is an error of its own kind, not a line to skip, since skipping it
  // would silently lose part of the reply.
  const auto unreadable = drain(stream_from(client, stream_ask("claude-3-5-haiku")));
  ASSERT_EQ(unreadable.size(), 1u);
  EXPECT_NE(unreadable[0].find("unreadable stream chunk: "), std::string::npos) << unreadable[0];
}

// A body that carried no text, no call and no ending holds no reply: one error item, never an
// empty answer (Gemini chunks without a candidate, an OpenAI stream of no choice).
TEST(ChatStream, AStreamWithoutAReplyIsAnError) {
  PostureGuard not_required(false);
  // Both bodies are well-formed, so nothing fails while they are read; the error has to come from
  // noticing at the end that nothing was gathered. "[DONE]" does not count as an ending with a
  // reason.
  PathReplyServer server({
      {"/v1/chat/completions", PathReplyServer::json("data: {\"choices\":[]}\ndata: [DONE]\n")},
      {"/v1beta/models/gemini-2.0-flash:streamGenerateContent?alt=sse&key=gk",
       PathReplyServer::json("data: {\"usageMetadata\":{\"promptTokenCount\":3}}\n")},
  });
  const LlmClient client = LlmClient()
                               .with_api_key(LlmProvider::OpenAI, "ok")
                               .with_base_url(LlmProvider::OpenAI, server.url("/v1"))
                               .with_api_key(LlmProvider::Google, "gk")
                               .with_base_url(LlmProvider::Google, server.url("/v1beta"));
  // Two wires run through the same check, since the rule belongs to the stream and not to one
  // provider's format.
  for (const char* model : {"gpt-4o", "gemini-2.0-flash"}) {
    const auto items = drain(stream_from(client, stream_ask(model)));
    ASSERT_EQ(items.size(), 1u) << model;
    EXPECT_NE(items[0].find("the stream ended without a reply: no text, no call and no finish reason came"),
              std::string::npos)
        << items[0];
  }
}

TEST(ChatStream, BedrockFramesOnADeploymentRoad) {
  PostureGuard not_required(false);
  // The "%s" is replaced by hand below and not by a format call, so the text put in must need no
  // JSON escaping; the single letters used here need none.
  const std::string delta = R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"%s"}})";
  // Wraps one Anthropic event twice: first as the payload Bedrock puts around it, then as a binary
  // event-stream frame.
  auto event = [&](std::string text) {
    std::string inner = delta;
    inner.replace(inner.find("%s"), 2, text);
    return frames::frame(frames::event_payload(inner));
  };
  // The last bytes of an event-stream frame are its checksum, so flipping one bit there leaves the
  // lengths and the payload intact and makes only the checksum fail.
  std::string broken = event("c");
  broken.back() ^= 0x01;
  // Frames follow each other with no separator, so the reader must find each boundary from the
  // lengths inside the frames. The model name is part of the path, not of the body alone.
  PathReplyServer server({
      {"/model/claude/invoke-with-response-stream", PathReplyServer::json(event("a") + event("b"))},
      {"/broken/model/claude/invoke-with-response-stream", PathReplyServer::json(event("a") + event("b") + broken)},
  });
  // Starts from the Anthropic deployment and replaces what the test needs: the preset name that
  // selects the Bedrock road, the loopback address, the Anthropic grammar for the events inside
  // the frames, and no credentials.
  auto bedrock_at = [&](std::string path) {
    LlmDeployment d = LlmDeployment::anthropic();
    d.preset_name = "bedrock_claude";
    d.endpoint.url = *url::Url::parse(server.url(path));
    d.grammar = wire_grammar(WireProtocol::AnthropicMessages);
    d.auth = static_none_auth();
    return LlmClient().with_deployment(std::move(d));
  };
  // Checked first because the cases below rest on it: if the name no longer led to the Bedrock
  // family, they would fail for a reason that has nothing to do with frames.
  ASSERT_EQ(route_family_of("bedrock_claude").kind, RouteFamily::Kind::Bedrock);
  EXPECT_EQ(drain(stream_from(bedrock_at(""), stream_ask("claude"))), (std::vector<std::string>{"a", "b"}));
  const auto broken_items = drain(stream_from(bedrock_at("/broken"), stream_ask("claude")));
  // The frames for "a" and "b" are intact, yet neither is handed out; a bad frame turns the whole
  // reply into one error item.
  ASSERT_EQ(broken_items.size(), 1u);
  EXPECT_TRUE(broken_items[0].starts_with("error: deserialization error: bedrock event-stream: ")) << broken_items[0];
}

TEST(ChatStream, RefusalsAreOneItemStreamsAndTheMockStreamsItsChunks) {
  PostureGuard not_required(false);
  LlmRequest bad = stream_ask("gpt-4o");
  // NaN has no JSON form, so it cannot be sent as a number and has to be refused before a body is
  // built.
  bad.temperature = std::numeric_limits<double>::quiet_NaN();
  // The client has no key and no deployment, so getting the sampling error shows that this check
  // comes before anything that needs a provider.
  auto refused = complete_stream(std::make_shared<const LlmClient>(), bad);
  // The refusal is known before the first next(), so the stream can state exactly one item as both
  // its lower and upper bound.
  EXPECT_EQ(refused->size_hint(), (std::pair<std::size_t, std::optional<std::size_t>>{1, 1}));
  EXPECT_EQ(drain(std::move(refused)), (std::vector<std::string>{"error: sampling field 'temperature' must be finite, got NaN"}));
  // The streaming form names the model alone.
  EXPECT_EQ(drain(complete_stream(std::make_shared<const LlmClient>(), stream_ask("mystery"))),
            (std::vector<std::string>{"error: unsupported provider for model: mystery"}));

  // The client takes shared ownership of the mock, so the test can still ask it for its call count
  // after the stream is gone.
  auto mock = std::make_shared<MockLlmProvider>();
  ASSERT_TRUE(mock->add_response("a  b"));
  // The reply is split into words and the runs of space between them, so joining the chunks gives
  // back "a  b" with both spaces. No end item follows.
  EXPECT_EQ(drain(complete_stream(std::make_shared<const LlmClient>(LlmClient::with_mock(mock)), stream_ask("gpt-4o"))),
            (std::vector<std::string>{"a", "  ", "b"}));
  // Three chunks came from one call: the mock is asked once and its reply is split afterwards.
  EXPECT_EQ(mock->call_count(), 1u);
}

}  // namespace
}  // namespace verided::pellix::llm
