// What a chat body depends on beside the request: the request form of the OpenAI reasoning
// families and where an Anthropic model is hosted. A codec reads the options it has a use
// for and ignores the rest. Plain values; any thread.
#pragma once

#include <cstdint>

namespace verided::llm {

// Whether the model takes the o-series request form: yes, no, or decided from its name.
enum class OSeries : std::uint8_t { No, Yes, Undecided };

// Where the model is hosted: the cloud hosts take the model from the URL and their own
// version in the body.
enum class Hosting : std::uint8_t { Direct, Bedrock, Vertex };

struct BodyOptions {
  OSeries o_series = OSeries::Undecided;
  // Read only when o_series is No: selects "max_completion_tokens" over "max_tokens".
  bool reasoning = false;
  Hosting hosting = Hosting::Direct;
};

}  // namespace verided::llm
