// VisionProcessor: asks a vision-capable model about images through the LLM client and
// answers the model's text. The image travels as a Base64 content part beside the prompt,
// in the order and with the fields the provider expects: Anthropic takes the image first,
// OpenAI and Google the text first, and only OpenAI is sent the detail hint. Every request
// has the fixed vision system prompt, seed 42 and at most 4096 output tokens, and passes
// the processor's outbound-effect interceptor first (a refusal sends nothing).
//
// Immutable once built; the client and interceptor are shared handles, so any number of
// calls may run at once on one processor or its copies.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "pellix/agents/multimodal/media_input.hpp"
#include "pellix/agents/multimodal/media_provider.hpp"
#include "pellix/executor/outbound_effect.hpp"
#include "pellix/llm/llm_client.hpp"

namespace verided::pellix::agents::multimodal {

using llm::AgentError;

enum class VisionDetail : std::uint8_t { Low, High, Auto };
using DetailLevel = VisionDetail;
// "low", "high", "auto".
std::string_view name(VisionDetail detail);

// "gpt-4o", "claude-3-sonnet-20240229", "gemini-1.5-pro".
std::string_view default_model(VisionProvider provider);

inline constexpr std::string_view kVisionSystemPrompt =
    "You are a vision analysis assistant. Analyze the provided image and respond to the user's prompt accurately.";

class VisionProcessor {
 public:
  // Without a detail level the processor uses auto; without a model, the provider's default.
  // `interceptor` is the governance of the client the processor is built over, if any.
  VisionProcessor(VisionProvider provider, std::shared_ptr<const llm::LlmClient> client,
                  std::optional<VisionDetail> detail = std::nullopt, std::optional<std::string> model = std::nullopt,
                  executor::InterceptorHandle interceptor = nullptr);

  // The same processor asking `interceptor` before each model call.
  VisionProcessor governed_by(executor::InterceptorHandle interceptor) &&;

  VisionProvider provider() const { return provider_; }
  VisionDetail detail() const { return detail_; }
  // The override, else the provider's default model.
  std::string_view model() const;
  const executor::InterceptorHandle& interceptor() const { return interceptor_; }

  // The image part (MIME type, Base64 of the bytes as they are, the detail name for OpenAI
  // only) and the prompt's text part, ordered for the provider.
  std::vector<llm::ContentPart> image_parts(const ImageInput& image, std::string_view prompt) const;

  // One request about one image: the model's answer text. A client failure is the LLM-API
  // error of the provider's name, status 0, "vision analysis failed: {client error}".
  // REQUIRES: the processor and `image` outlive the task.
  async::Task<Result<std::string, AgentError>> analyze_image(const ImageInput& image, std::string prompt) const;

  // One request per image, strictly one after another, answers in image order. An empty
  // list is the configuration error "analyze_batch requires at least one image"; the first
  // failure ends the batch with that error and later images are never sent.
  // REQUIRES: the processor outlives the task.
  async::Task<Result<std::vector<std::string>, AgentError>> analyze_batch(std::vector<ImageInput> images,
                                                                          std::string prompt) const;

 private:
  std::optional<std::string> model_;
  std::shared_ptr<const llm::LlmClient> client_;
  executor::InterceptorHandle interceptor_;
  VisionProvider provider_;
  VisionDetail detail_;
};

}  // namespace verided::pellix::agents::multimodal
