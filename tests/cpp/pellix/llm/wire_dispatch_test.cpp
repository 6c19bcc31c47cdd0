// Dispatch by wire protocol: each protocol reaches its codec for bodies, replies and
// streamed lines, and Hugging Face Inference is refused for chat.
#include "pellix/llm/wire_dispatch.hpp"

#include <gtest/gtest.h>

#include "codec_fixtures.hpp"
#include "observability/diag.hpp"
#include "pellix/llm/anthropic.hpp"
#include "pellix/llm/google.hpp"
#include "pellix/llm/wire_descriptor.hpp"

namespace verided::pellix::llm {
namespace {

using testing::golden;
using W = WireProtocol;

// Each body is compared as dumped text with a golden file, so any difference in the output counts.
// OpenAI, Cohere and Mistral share one expected body; Ollama, Anthropic and Gemini have golden
// files of their own.
TEST(WireDispatch, BodiesComeFromTheProtocolsCodec) {
  auto sink = observability::CaptureSink::install();
  const LlmRequest r = testing::sample_request("gpt-4o");
  for (W wire : {W::OpenAiChat, W::CohereGenerate, W::MistralChat}) {
    EXPECT_EQ(wire_protocol::serialize_chat_request(wire, r).dump(), golden("openai_chat.json"))
        << to_string(wire);
    // For these three protocols the caller's reasoning flag is passed on to the OpenAI builder,
    // unlike for Ollama below.
    EXPECT_EQ(wire_protocol::serialize_chat_request(wire, r, openai::OSeries::Yes).dump(),
              openai::build_request(r, openai::OSeries::Yes).dump());
  }
  EXPECT_EQ(
      wire_protocol::serialize_chat_request(W::OllamaNative, testing::sample_request("llama3.1"))
          .dump(),
      golden("ollama.json"));
  // Ollama ignores the caller's reasoning flags: its body is always decided from the name.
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

  // Drops events from the calls above, so the single event counted below comes from the refused
  // call alone.
  sink->clear();
  // Refusal here is an empty object plus a warning and not an error, so a caller has to look at
  // the log to learn why the body is empty.
  EXPECT_EQ(wire_protocol::serialize_chat_request(W::HuggingFaceInference, r).dump(), "{}");
  // Read before uninstall() and checked after it, so a failing ASSERT cannot leave the sink
  // installed.
  const auto events = sink->events_for(wire_protocol::kTarget);
  sink->uninstall();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, observability::Level::Warn);
  EXPECT_EQ(events[0].message,
            "wire_protocol.serialize_chat_request: HuggingFace Inference is embedding-only; use "
            "LlmClient::embed()");
  EXPECT_EQ(*events[0].field("wire"), "huggingface_inference");
}

// Three reply shapes yield the same content. Cohere, Mistral and Ollama replies are read in the
// OpenAI shape, with choices[0]; Anthropic and Gemini replies each have their own.
TEST(WireDispatch, RepliesAndErrorsByProtocol) {
  const std::string openai_reply =
      R"({"choices":[{"message":{"content":"hi"},"finish_reason":"stop"}]})";
  const std::string anthropic_reply =
      R"({"content":[{"type":"text","text":"hi"}],"stop_reason":"end_turn"})";
  const std::string google_reply = R"({"candidates":[{"content":{"parts":[{"text":"hi"}]}}]})";
  struct Case {
    W wire;
    std::string body;
  };
  for (const Case& c : {Case{W::OpenAiChat, openai_reply}, Case{W::CohereGenerate, openai_reply},
                        Case{W::MistralChat, openai_reply}, Case{W::OllamaNative, openai_reply},
                        Case{W::AnthropicMessages, anthropic_reply},
                        Case{W::GoogleGenerateContent, google_reply}}) {
    auto response = wire_protocol::parse_chat_response(c.wire, c.body);
    ASSERT_TRUE(response.has_value()) << to_string(c.wire);
    EXPECT_EQ(response->content, "hi");
  }
  // A codec's error is its display text; Anthropic and Gemini replies are not OpenAI ones.
  EXPECT_EQ(wire_protocol::parse_chat_response(W::MistralChat, anthropic_reply).error(),
            "serialization error: missing choices[0] in OpenAI response");
  // The body is a valid OpenAI reply, so the refusal depends on the protocol and not on the
  // content. Unlike serialize_chat_request, parsing reports it as an error.
  EXPECT_EQ(wire_protocol::parse_chat_response(W::HuggingFaceInference, openai_reply).error(),
            "wire_protocol.parse_chat_response: HuggingFace Inference is embedding-only");
}

// A line yields text or nullopt. Nullopt stands alike for a line of another kind, an empty
// payload, a foreign shape and the refused protocol, so the caller cannot tell them apart.
TEST(WireDispatch, StreamLinesByProtocol) {
  const std::string anthropic_event =
      R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"Hi"}})";
  struct Case {
    W wire;
    std::string line;
    std::optional<std::string> text;
  };
  // For Anthropic the prefix is "data: " with its space: "data:" directly followed by JSON gives
  // nothing, whereas extra spaces around the payload are dropped. Only spaces after the colon give
  // nothing either. The last two rows feed an OpenAI chunk to Gemini and Hugging Face, to show
  // that the OpenAI shape is not tried as a fallback.
  const Case cases[] = {
      {W::AnthropicMessages, "data: " + anthropic_event, "Hi"},
      {W::AnthropicMessages, "data:   " + anthropic_event + "  ", "Hi"},
      {W::AnthropicMessages, "data:" + anthropic_event, std::nullopt},
      {W::AnthropicMessages, "data:      ", std::nullopt},
      {W::AnthropicMessages, "event: content_block_delta", std::nullopt},
      {W::OpenAiChat, R"(data: {"choices":[{"delta":{"content":"a"}}]})", "a"},
      {W::OllamaNative, R"(data: {"choices":[{"delta":{"content":"b"}}]})", "b"},
      {W::CohereGenerate, R"(data: {"choices":[{"delta":{"content":"c"}}]})", "c"},
      {W::GoogleGenerateContent, R"(data: {"candidates":[{"content":{"parts":[{"text":"g"}]}}]})",
       "g"},
      {W::GoogleGenerateContent, R"(data: {"choices":[{"delta":{"content":"a"}}]})", std::nullopt},
      {W::HuggingFaceInference, R"(data: {"choices":[{"delta":{"content":"a"}}]})", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wire_protocol::parse_stream_chunk(c.wire, c.line), c.text) << c.line;
}

// Goes through the descriptors by number, so reordering the enumerators breaks it even when all
// names are kept.
TEST(WireDescriptor, SeventeenNamesOneEndpointBound) {
  const std::string_view names[] = {
      "openai_chat",     "anthropic_messages", "google_generate_content", "cohere_generate",
      "mistral_chat",    "ollama_native",      "huggingface_inference",   "azure_openai",
      "bedrock_claude",  "bedrock_llama",      "bedrock_titan",           "bedrock_mistral",
      "bedrock_cohere",  "vertex_claude",      "vertex_gemini",           "vertex_maas",
      "vertex_endpoint",
  };
  ASSERT_EQ(kWireDescriptorCount, std::size(names));
  for (std::size_t i = 0; i < kWireDescriptorCount; ++i) {
    const auto d = static_cast<WireDescriptor>(i);
    EXPECT_EQ(name(d), names[i]);
    EXPECT_EQ(is_endpoint_bound(d), names[i] == "vertex_endpoint") << names[i];
  }
  // descriptor_of() takes each wire protocol, values 0 to 6, to a descriptor of the same name. The
  // bound is written out, so a protocol added behind these is not covered until it is raised.
  for (std::uint8_t w = 0; w < 7; ++w)
    EXPECT_EQ(name(descriptor_of(static_cast<W>(w))), to_string(static_cast<W>(w)));
}

}  // namespace
}  // namespace verided::pellix::llm
