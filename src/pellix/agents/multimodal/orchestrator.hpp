// MultimodalOrchestrator: answers one mixed input of texts, images and audio clips. Each
// item becomes text in input order (images through the vision processor, audio through
// the audio processor, texts as they are), the pieces are joined into one context with a
// numbered header per item, and a synthesis model answers in the light of the caller's
// prompt. A text-only input without a prompt is answered with the context itself, without
// any model call.
//
// Governance: the orchestrator's interceptor is asked before the synthesis call and lent
// to every processor that has none of its own; a processor's own interceptor is never
// replaced.
//
// Only read during a call, so calls may share one orchestrator; the setters are for its
// owner, before it is shared.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "pellix/agents/multimodal/audio.hpp"
#include "pellix/agents/multimodal/media_input.hpp"
#include "pellix/agents/multimodal/vision.hpp"
#include "pellix/executor/outbound_effect.hpp"
#include "pellix/llm/llm_client.hpp"

namespace verided::pellix::agents::multimodal {

inline constexpr std::string_view kDefaultSynthesisTemplate =
    "You are a multimodal synthesis assistant. The following content was extracted from multiple modalities (text, "
    "images, audio). Synthesize them into a coherent response.\n\n{context}";
inline constexpr std::string_view kDefaultSynthesisModel = "gpt-4o";
inline constexpr std::string_view kDefaultImagePrompt = "Describe this image in detail.";
inline constexpr std::string_view kDefaultSynthesisTurn = "Synthesize the above multimodal content into a coherent response.";

// What one item became during a call.
struct ModalityResult {
  std::string modality;  // "text", "image" or "audio"
  std::string content;
  std::map<std::string, std::string> metadata;  // "format" for image and audio items
  friend bool operator==(const ModalityResult&, const ModalityResult&) = default;
};

// "[{MODALITY} #{n}]\n{content}" per result, n counting from 1 across all kinds, joined by
// an empty line.
std::string format_modality_context(const std::vector<ModalityResult>& results);

class MultimodalOrchestrator {
 public:
  // The default template, no processors. `interceptor` is the governance of the client
  // when it is a governed one; it is adopted as by with_interceptor.
  explicit MultimodalOrchestrator(std::shared_ptr<const llm::LlmClient> client,
                                  std::optional<std::string> synthesis_model = std::nullopt,
                                  executor::InterceptorHandle interceptor = nullptr);

  // Replaces the orchestrator's interceptor and lends it to every processor already set
  // that has none.
  void with_interceptor(executor::InterceptorHandle interceptor);
  // Each replaces any earlier processor; a processor without an interceptor receives the
  // orchestrator's.
  void set_vision_processor(VisionProcessor processor);
  void set_audio_processor(AudioProcessor processor);
  // Every "{context}" in it is replaced by the context; a template without the
  // placeholder sends no context.
  void set_synthesis_prompt(std::string template_text) { synthesis_template_ = std::move(template_text); }

  const std::optional<VisionProcessor>& vision() const { return vision_; }
  const std::optional<AudioProcessor>& audio() const { return audio_; }
  const executor::InterceptorHandle& interceptor() const { return interceptor_; }

  // The answer text. Configuration errors: an input without items ("multimodal input is
  // empty: at least one item is required"), and an image or audio item reached without its
  // processor (naming the setter to call). A processor's failure ends the call unchanged;
  // a synthesis failure is the LLM-API error from "MultimodalOrchestrator", status 0,
  // "synthesis failed: {client error}". No partial answer is ever returned.
  // REQUIRES: the orchestrator outlives the task.
  async::Task<Result<std::string, AgentError>> process(MultimodalInput input) const;

 private:
  async::Task<Result<ModalityResult, AgentError>> result_of(const MultimodalItem& item,
                                                            const std::optional<std::string>& prompt) const;

  std::string synthesis_template_;
  std::optional<std::string> synthesis_model_;
  std::optional<VisionProcessor> vision_;
  std::optional<AudioProcessor> audio_;
  std::shared_ptr<const llm::LlmClient> client_;
  executor::InterceptorHandle interceptor_;
};

}  // namespace verided::pellix::agents::multimodal
