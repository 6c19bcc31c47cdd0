// The codec table: each wire protocol reaches its codec for bodies, replies and streamed
// lines, its row holds its facts, and Hugging Face Inference is refused for chat.
#include "llm/codec_table.hpp"

#include <gtest/gtest.h>

#include "codec_fixtures.hpp"
#include "llm/huggingface.hpp"
#include "llm/openai.hpp"
#include "observability/diag.hpp"

namespace verided::llm {
namespace {

using testing::golden;
using W = WireProtocol;

// Each row is written out by hand and compared with both the codec table and to_string, so a
// protocol whose entry points at another one's codec fails on the wire, kind or path check.
TEST(CodecTable, EachRowHoldsItsProtocolsFacts) {
  struct Row {
    W wire;
    std::string_view kind;
    std::string_view chat_path;
    bool serves_chat;
  };
  // One row per protocol. Hugging Face Inference is the single row with serves_chat false, yet it
  // still has a path of its own.
  const Row rows[] = {
      {W::OpenAiChat, "openai_chat", "/chat/completions", true},
      {W::AnthropicMessages, "anthropic_messages", "/v1/messages", true},
      {W::GoogleGenerateContent, "google_generate_content", "/v1beta/models", true},
      {W::CohereGenerate, "cohere_generate", "/v1/chat", true},
      {W::MistralChat, "mistral_chat", "/v1/chat/completions", true},
      {W::OllamaNative, "ollama_native", "/api/chat", true},
      {W::HuggingFaceInference, "huggingface_inference", "/models", false},
  };
  // Ties the rows to the enum's count: a protocol added to the count without a row here stops the
  // test before the loop, rather than going unchecked.
  ASSERT_EQ(std::size(rows), kWireProtocolCount);
  for (const Row& row : rows) {
    const ChatCodec& c = codec(row.wire);
    EXPECT_EQ(c.wire, row.wire) << row.kind;
    EXPECT_EQ(c.kind, row.kind);
    // The name from to_string and the kind held in the codec row are compared with the same
    // literal, so the two cannot drift apart.
    EXPECT_EQ(to_string(row.wire), row.kind);
    EXPECT_EQ(c.chat_path, row.chat_path) << row.kind;
    EXPECT_EQ(c.serves_chat, row.serves_chat) << row.kind;
  }
  // The chat URL goes under the endpoint as given, except Ollama's, which goes under the
  // server root of whichever address of the server was pasted.
  EXPECT_EQ(chat_url(W::OpenAiChat, "http://h/v1/"), "http://h/v1/chat/completions");
  EXPECT_EQ(chat_url(W::MistralChat, "https://m"), "https://m/v1/chat/completions");
  for (std::string_view endpoint : {"http://h:11434", "http://h:11434/", "http://h:11434/v1",
                                    "http://h:11434/v1/", "http://h:11434/api", "http://h:11434/api/"})
    EXPECT_EQ(chat_url(W::OllamaNative, endpoint), "http://h:11434/api/chat") << endpoint;
  // An embedding-only protocol refuses a reply as not served, not as malformed.
  const auto refused = codec(W::HuggingFaceInference).parse_response(R"({"choices":[]})");
  // Leaves the test if a reply came back, so that error() below is read only when there is an
  // error.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), WireError::Kind::NotServed);
  // The counterpart from a protocol that does serve chat: a cut-off JSON text is Malformed, so
  // callers can tell a bad reply from a protocol that has no chat.
  EXPECT_EQ(codec(W::OpenAiChat).parse_response("{").error().kind(), WireError::Kind::Malformed);
}

// One sample conversation goes through every protocol, and the dumped body is compared with a
// golden file byte for byte, so a change in member order or number format fails here as well as a
// change in content.
TEST(WireDispatch, BodiesComeFromTheProtocolsCodec) {
  auto sink = observability::CaptureSink::install();
  const LlmRequest r = testing::sample_request("gpt-4o");
  // These three protocols share the OpenAI body, which is why one golden file serves them all. A
  // change to that body for one of them has to split this loop.
  for (W wire : {W::OpenAiChat, W::CohereGenerate, W::MistralChat}) {
    EXPECT_EQ(wire_protocol::serialize_chat_request(wire, r).dump(), golden("openai_chat.json"))
        << to_string(wire);
    // No golden file covers the reasoning form, so the dispatcher is compared with a direct
    // build_request call. This shows that the flag is handed on, not what the resulting body looks
    // like.
    EXPECT_EQ(wire_protocol::serialize_chat_request(wire, r, openai::OSeries::Yes).dump(),
              openai::build_request(r, openai::OSeries::Yes).dump());
  }
  EXPECT_EQ(
      wire_protocol::serialize_chat_request(W::OllamaNative, testing::sample_request("llama3.1"))
          .dump(),
      golden("ollama.json"));
  // Ollama ignores the caller's reasoning flags: its body has no reasoning form.
  EXPECT_EQ(wire_protocol::serialize_chat_request(
                W::OllamaNative, testing::sample_request("llama3.1"), openai::OSeries::Yes)
                .dump(),
            golden("ollama.json"));
  EXPECT_EQ(wire_protocol::serialize_chat_request(W::AnthropicMessages,
                                                  testing::sample_request("claude-sonnet-4-6"))
                .dump(),
            golden("anthropic_messages.json"));
  EXPECT_EQ(wire_protocol::serialize_chat_request(W::GoogleGenerateContent,
                                                  testing::sample_request("gemini-2.5-flash"))
                .dump(),
            golden("generate_content.json"));

  // Drops whatever the bodies above reported, so that the count below concerns the refused call
  // alone.
  sink->clear();
  // A refused protocol yields an empty object rather than an error, which leaves the warning as
  // the sign to the caller that nothing was built.
  EXPECT_EQ(wire_protocol::serialize_chat_request(W::HuggingFaceInference, r).dump(), "{}");
  // The events are fetched first and the sink is uninstalled before the ASSERT, because a failing
  // ASSERT returns at once and would skip the uninstall.
  const auto events = sink->events_for(huggingface::kTarget);
  sink->uninstall();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, observability::Level::Warn);
  EXPECT_EQ(events[0].message,
            "wire_protocol.serialize_chat_request: HuggingFace Inference is embedding-only; use "
            "LlmClient.embed()");
  // The field carries the protocol's to_string name, the same text the table test expects as its
  // kind.
  EXPECT_EQ(*events[0].field("wire"), "huggingface_inference");
}

// The same text "hi" sits at a different depth in each protocol's reply, so reading it back shows
// that the body reached the codec that knows that shape.
TEST(WireDispatch, RepliesAndErrorsByProtocol) {
  const std::string openai_reply =
      R"({"choices":[{"message":{"content":"hi"},"finish_reason":"stop"}]})";
  const std::string anthropic_reply =
      R"({"content":[{"type":"text","text":"hi"}],"stop_reason":"end_turn"})";
  // This reply has no finish reason, so the case also shows that the Gemini codec reads a
  // candidate without one.
  const std::string google_reply = R"({"candidates":[{"content":{"parts":[{"text":"hi"}]}}]})";
  const std::string ollama_reply = R"({"message":{"role":"assistant","content":"hi"},"done":true})";
  struct Case {
    W wire;
    std::string body;
  };
  // The OpenAI reply is used for three protocols, matching the body they share when sending.
  for (const Case& c : {Case{W::OpenAiChat, openai_reply}, Case{W::CohereGenerate, openai_reply},
                        Case{W::MistralChat, openai_reply}, Case{W::OllamaNative, ollama_reply},
                        Case{W::AnthropicMessages, anthropic_reply},
                        Case{W::GoogleGenerateContent, google_reply}}) {
    // Unlike the codec's own parse_response, whose error has a kind, this entry point returns the
    // error as plain text, as the comparisons below rely on.
    auto response = wire_protocol::parse_chat_response(c.wire, c.body);
    ASSERT_TRUE(response.has_value()) << to_string(c.wire);
    EXPECT_EQ(response->content, "hi");
  }
  // A codec's error is its display text; Anthropic and Gemini replies are not OpenAI ones.
  EXPECT_EQ(wire_protocol::parse_chat_response(W::MistralChat, anthropic_reply).error(),
            "serialization error: missing choices[0] in OpenAI response");
  // The OpenAI reply keeps its message inside choices, while the Ollama codec looks for it at the
  // top level and so reports it missing.
  EXPECT_EQ(wire_protocol::parse_chat_response(W::OllamaNative, openai_reply).error(),
            "serialization error: missing message in Ollama response");
  // The body is one the OpenAI codec accepts, so the refusal comes from the protocol and not from
  // the content.
  EXPECT_EQ(wire_protocol::parse_chat_response(W::HuggingFaceInference, openai_reply).error(),
            "wire_protocol.parse_chat_response: HuggingFace Inference is embedding-only");
}

// Covers the text side of a streamed line: nullopt means that the line adds no text, whether it is
// blank, an event name, a final marker or another protocol's shape.
TEST(WireDispatch, StreamLinesByProtocol) {
  const std::string anthropic_event =
      R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"Hi"}})";
  struct Case {
    W wire;
    std::string line;
    std::optional<std::string> text;
  };
  // Spaces on both sides of the payload are ignored. The Ollama row that starts with "data:" gives
  // nothing, since that protocol's lines are bare JSON, and an empty text counts as no text rather
  // than as an empty string.
  const Case cases[] = {
      {W::AnthropicMessages, "data: " + anthropic_event, "Hi"},
      {W::AnthropicMessages, "data:   " + anthropic_event + "  ", "Hi"},
      {W::AnthropicMessages, "data:" + anthropic_event, "Hi"},  // the space after the colon is optional
      {W::AnthropicMessages, "data:      ", std::nullopt},
      {W::AnthropicMessages, "event: content_block_delta", std::nullopt},
      {W::OpenAiChat, R"(data: {"choices":[{"delta":{"content":"a"}}]})", "a"},
      // Ollama streams one JSON object per line, the last with "done": true and no text.
      {W::OllamaNative, R"({"message":{"role":"assistant","content":"b"},"done":false})", "b"},
      {W::OllamaNative, R"({"message":{"role":"assistant","content":""},"done":true})", std::nullopt},
      {W::OllamaNative, R"(data: {"choices":[{"delta":{"content":"b"}}]})", std::nullopt},
      {W::OllamaNative, "not json", std::nullopt},
      {W::CohereGenerate, R"(data: {"choices":[{"delta":{"content":"c"}}]})", "c"},
      {W::GoogleGenerateContent, R"(data: {"candidates":[{"content":{"parts":[{"text":"g"}]}}]})",
       "g"},
      {W::GoogleGenerateContent, R"(data: {"choices":[{"delta":{"content":"a"}}]})", std::nullopt},
      {W::HuggingFaceInference, R"(data: {"choices":[{"delta":{"content":"a"}}]})", std::nullopt},
  };
  // A line that cannot be read looks the same here as one without text: "not json" for Ollama
  // gives nullopt. Only parse_stream_failure, tested next, tells the two apart, so a reader of the
  // stream needs both.
  for (const auto& c : cases)
    EXPECT_EQ(wire_protocol::parse_stream_chunk(c.wire, c.line), c.text) << c.line;
}

// An error in place of a chunk, or a chunk that does not read, is the stream's failure:
// skipped, it would let a reply cut off mid-way pass for a whole one.
TEST(WireDispatch, StreamFailuresByProtocol) {
  using K = stream_lines::Failure::Kind;
  // An empty kind means that the line is no failure; its message is then unused.
  struct Case {
    W wire;
    std::string line;
    std::optional<K> kind;
    std::string message;  // the start of it
  };
  // The near misses matter as much as the failures: "error":null is an ordinary chunk, and
  // "[DONE]", comment lines, event lines and blank lines are not broken JSON. Anthropic's "event:
  // error" line is passed over because the data line after it carries the message.
  const Case cases[] = {
      {W::OpenAiChat, R"(data: {"error":{"message":"model overloaded","type":"server_error"}})", K::Reported,
       "model overloaded"},
      {W::OpenAiChat, R"(data:{"error":"quota"})", K::Reported, "quota"},
      {W::OpenAiChat, R"(data: {"choices":[{"delta":{"content":"a"}}]})", std::nullopt, ""},
      {W::OpenAiChat, R"(data: {"choices":[],"error":null})", std::nullopt, ""},
      {W::OpenAiChat, R"(data: {"choices":[{"delta":{"content":"a")", K::Unreadable, "unreadable stream chunk: "},
      {W::OpenAiChat, "data: [DONE]", std::nullopt, ""},
      {W::OpenAiChat, "event: ping", std::nullopt, ""},
      {W::OpenAiChat, ": keep-alive", std::nullopt, ""},
      {W::AnthropicMessages, R"(data: {"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
       K::Reported, "Overloaded"},
      {W::AnthropicMessages, "event: error", std::nullopt, ""},
      {W::GoogleGenerateContent, R"(data: {"error":{"code":500,"message":"Internal error"}})", K::Reported,
       "Internal error"},
      {W::OllamaNative, R"({"error":"model 'x' not found"})", K::Reported, "model 'x' not found"},
      {W::OllamaNative, R"({"message":{"content":"b"},"done":false})", std::nullopt, ""},
      {W::OllamaNative, "not json", K::Unreadable, "unreadable stream chunk: "},
      {W::OllamaNative, "   ", std::nullopt, ""},
      {W::HuggingFaceInference, R"({"error":"x"})", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto failure = codec(c.wire).parse_stream_failure(c.line);
    // Both optionals are known to agree from here on, so after the continue below both can be
    // dereferenced.
    ASSERT_EQ(failure.has_value(), c.kind.has_value()) << c.line;
    if (!failure) continue;
    EXPECT_EQ(failure->kind, *c.kind) << c.line;
    // Only the start is compared, because the message for an unreadable chunk goes on after its
    // fixed prefix.
    EXPECT_TRUE(failure->message.starts_with(c.message)) << c.line << ": " << failure->message;
  }
}

}  // namespace
}  // namespace verided::llm
