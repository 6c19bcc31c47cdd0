// What goes over the wire for each road: URLs, headers, bodies by wire protocol and route,
// the temperature floor and the request id.
#include "pellix/llm/composition.hpp"

#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "observability/diag.hpp"

namespace verided::pellix::llm {
namespace {

namespace diag = observability;

// Builds the one-message request that the tests here start from. Temperature stays unset unless
// the caller passes a value; tests that need another model or a token limit overwrite those
// members on the returned copy.
LlmRequest ask(std::optional<double> temperature = std::nullopt) {
  LlmRequest r;
  r.model = "claude-opus-4-8";
  r.messages.push_back(ConversationTurn{.content = "hi"});
  r.temperature = temperature;
  return r;
}

// A null result means the key is absent, which is what the nullptr expectations test; the checks
// that go through the pointer presuppose that the member is there.
const core::json::Json* member(const core::json::Json& body, std::string_view key) { return body.find(key); }

TEST(ChatBody, AnthropicVariantsByRouteAndTheTemperatureFloor) {
  using K = RouteFamily::Kind;
  // The floor is inclusive: a requested 0.0 equals it and is left out of the body, while 0.2 lies
  // above it and is sent. Both calls use this same model, so the requested value decides the
  // outcome.
  const ResolvedModel floored{.model_id = "m", .temperature_floor = 0.0};
  // Bedrock takes the model id in the URL path, so its body carries a version string but no model
  // member.
  const auto bedrock = chat_body(WireProtocol::AnthropicMessages, ask(0.0), {K::Bedrock, {}}, floored, false);
  EXPECT_EQ(member(bedrock, "anthropic_version")->as_string(), "bedrock-2023-05-31");
  EXPECT_EQ(member(bedrock, "model"), nullptr);
  EXPECT_EQ(member(bedrock, "temperature"), nullptr);  // 0.0 is at the floor

  // The wire protocol is the same as in the Bedrock call, yet the version string differs: it is
  // chosen by route, not by protocol.
  const auto vertex = chat_body(WireProtocol::AnthropicMessages, ask(0.2), {K::VertexPublisher, "anthropic"}, floored,
                                false);
  EXPECT_EQ(member(vertex, "anthropic_version")->as_string(), "vertex-2023-10-16");
  EXPECT_NE(member(vertex, "temperature"), nullptr);  // above the floor it stays

  // The last argument asks for streaming. A plain route writes it into the body, whereas the
  // Bedrock call below gets the same true and must have no stream member.
  const auto plain = chat_body(WireProtocol::OpenAiChat, ask(), {K::Plain, {}}, ResolvedModel{}, true);
  EXPECT_EQ(member(plain, "stream")->as_bool(), true);
  // Publisher and Bedrock routes stream by their URL verb, not by the body.
  EXPECT_EQ(member(chat_body(WireProtocol::AnthropicMessages, ask(), {K::Bedrock, {}}, ResolvedModel{}, true), "stream"),
            nullptr);
}

TEST(ChatBody, EmbeddingOnlyProtocolPostsAnEmptyObjectWithAWarning) {
  // The sink has to be in place before chat_body runs, and its events are read before it is
  // uninstalled.
  auto sink = diag::CaptureSink::install();
  const auto body = chat_body(WireProtocol::HuggingFaceInference, ask(), {}, ResolvedModel{}, false);
  const auto events = sink->events_for("verided_pellix::llm::deployment::wire");
  sink->uninstall();
  EXPECT_EQ(core::json::to_text(body), "{}");
  // Asserted, not merely expected, because the next line indexes the first event.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, diag::Level::Warn);
}

TEST(ComposeCall, ProviderRoadsKeepTheBaseAsGivenAndDrawOneRequestId) {
  // The base ends in a slash on purpose: the path is appended with its own slash and the base is
  // not normalised, hence the double slash in the expected URL.
  ProviderRoute openai{LlmProvider::OpenAI, ProviderFamily::OpenAiCompatible, core::SecretText("sk-1"),
                       "https://api.example.com/v1/"};
  LlmRequest r = ask();
  r.model = "gpt-4o";
  const ComposedCall first = compose_call(r, openai);
  EXPECT_EQ(first.request.url, "https://api.example.com/v1//chat/completions");
  EXPECT_EQ(first.request.headers.get("authorization"), "Bearer sk-1");
  const ComposedCall second = compose_call(r, openai);
  // Equal bodies with different ids show that the request id is drawn for each composition and is
  // not part of the JSON sent.
  EXPECT_EQ(first.request.body, second.request.body);
  EXPECT_NE(std::get<ProviderRoad>(first.road).request_id, std::get<ProviderRoad>(second.road).request_id);

  // A key byte that would add a query parameter is percent-encoded.
  ProviderRoute google{LlmProvider::Google, ProviderFamily::Google, core::SecretText("k&x=1"),
                       "https://generativelanguage.googleapis.com/v1beta"};
  r.model = "gemini-2.5-pro";
  const ComposedCall gemini = compose_call(r, google);
  // The key k&x=1 becomes k%26x%3D1, so it stays one query value. Since the key travels in the
  // URL, this road needs no credential header.
  EXPECT_EQ(gemini.request.url,
            "https://generativelanguage.googleapis.com/v1beta/models/gemini-2.5-pro:generateContent?key=k%26x%3D1");
  EXPECT_TRUE(gemini.request.headers.empty());

  ProviderRoute anthropic{LlmProvider::Anthropic, ProviderFamily::Anthropic, core::SecretText("ak"),
                          "https://api.anthropic.com/v1"};
  // Starts from a fresh request because r now names the Gemini model.
  const ComposedCall messages = compose_call(ask(), anthropic);
  EXPECT_EQ(messages.request.url, "https://api.anthropic.com/v1/messages");
  EXPECT_EQ(messages.request.headers.get("x-api-key"), "ak");
  EXPECT_EQ(messages.request.headers.get("anthropic-version"), "2023-06-01");

  // Ollama's native chat goes to the server root whichever address was configured, with the
  // native body, and without a credential header for a keyless local server.
  LlmRequest local = ask();
  local.model = "llama3.2";
  local.max_tokens = 16;
  // The three bases differ only in their suffix: none, /v1, and /api/ with a trailing slash. Each
  // must be cut back to the root before /api/chat is added, otherwise the path would be doubled.
  for (std::string base : {"http://127.0.0.1:11434", "http://127.0.0.1:11434/v1", "http://127.0.0.1:11434/api/"}) {
    ProviderRoute ollama{LlmProvider::Ollama, ProviderFamily::Ollama, core::SecretText(""), base};
    const ComposedCall native = compose_call(local, ollama);
    EXPECT_EQ(native.request.url, "http://127.0.0.1:11434/api/chat") << base;
    EXPECT_FALSE(native.request.headers.contains("authorization"));
    const auto body = core::json::parse(native.request.body);
    ASSERT_TRUE(body);
    // Ollama streams chat replies unless told otherwise, so a non-streaming call must send an
    // explicit false instead of leaving the member out.
    EXPECT_EQ(body->find("stream")->dump(), "false");
    // The limit of 16 moves from max_tokens to num_predict inside options. The exact text also
    // shows that an unset temperature adds nothing there.
    EXPECT_EQ(body->find("options")->dump(), R"({"num_predict":16})");
    EXPECT_EQ(stream_mark(ProviderFamily::Ollama), ProviderStreamMark::Stream);
  }
}

}  // namespace
}  // namespace verided::pellix::llm
