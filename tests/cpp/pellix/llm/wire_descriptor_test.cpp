// The wire-protocol descriptors of deployments: their names, in order, and which one is
// bound to an endpoint's model.
#include "pellix/llm/wire_descriptor.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <string_view>

namespace verided::pellix::llm {
namespace {

using W = WireProtocol;

TEST(WireDescriptor, SeventeenNamesOneEndpointBound) {
  const std::string_view names[] = {
      "openai_chat",     "anthropic_messages", "google_generate_content", "cohere_generate",
      "mistral_chat",    "ollama_native",      "huggingface_inference",   "azure_openai",
      "bedrock_claude",  "bedrock_llama",      "bedrock_titan",           "bedrock_mistral",
      "bedrock_cohere",  "vertex_claude",      "vertex_gemini",           "vertex_maas",
      "vertex_endpoint",
  };
  // Checked first and fatally, because names[i] is read below up to the enum's count.
  ASSERT_EQ(kWireDescriptorCount, std::size(names));
  // The table follows the numeric order of the enumerators; index 16, the last, is the only
  // endpoint-bound one.
  for (std::size_t i = 0; i < kWireDescriptorCount; ++i) {
    const auto d = static_cast<WireDescriptor>(i);
    EXPECT_EQ(name(d), names[i]);
    EXPECT_EQ(is_endpoint_bound(d), names[i] == "vertex_endpoint") << names[i];
  }
  // Values 0 to 6 are cast to wire protocols, and the descriptor for each has to carry the
  // protocol's own name.
  for (std::uint8_t w = 0; w < 7; ++w)
    EXPECT_EQ(name(descriptor_of(static_cast<W>(w))), to_string(static_cast<W>(w)));
}

}  // namespace
}  // namespace verided::pellix::llm
