/*
 * Works through a mixed input item by item, collects one text result per item, and joins the
 * results into a context that is either returned directly or placed in the system prompt of a
 * final model call. process drives the run, and result_of handles one item, picking the processor
 * by the item's type. The processor setters and with_interceptor each lend the interceptor where
 * it is lacking, so they may be called in either order. An error at any item ends the run before
 * synthesis.
 */
#include "pellix/agents/multimodal/orchestrator.hpp"

#include "core/case_mapping.hpp"
#include "observability/diag.hpp"
#include "pellix/agents/multimodal/internal/media_call.hpp"

namespace verided::pellix::agents::multimodal {

namespace {

constexpr std::string_view kOrchestratorTarget = "pellix_agents::multimodal::orchestrator";

// Copies the text in one pass and never searches what it inserted, so a context that itself
// contains "{context}" is kept literally. With "a{context}b" and "X", the match at 1 moves from to
// 10, and the tail completes "aXb". The placeholder must not be empty, because from would then
// stop advancing.
std::string replace_all(std::string_view text, std::string_view placeholder, std::string_view with) {
  std::string out;
  std::size_t from = 0;
  for (auto at = text.find(placeholder); at != std::string_view::npos; at = text.find(placeholder, from)) {
    out.append(text.substr(from, at - from));
    out.append(with);
    from = at + placeholder.size();
  }
  out.append(text.substr(from));
  return out;
}

bool text_only(const std::vector<ModalityResult>& results) {
  for (const auto& r : results) {
    if (r.modality != "text") return false;
  }
  return true;
}

}  // namespace

// A text "hi" followed by an image described as "cat" gives "[TEXT #1]\nhi\n\n[IMAGE #2]\ncat"; an
// empty list gives an empty string.
std::string format_modality_context(const std::vector<ModalityResult>& results) {
  std::string context;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (i > 0) context += "\n\n";
    context += "[" + core::case_mapping::upper_case(results[i].modality) + " #" + std::to_string(i + 1) + "]\n";
    context += results[i].content;
  }
  return context;
}

MultimodalOrchestrator::MultimodalOrchestrator(std::shared_ptr<const llm::LlmClient> client,
                                               std::optional<std::string> synthesis_model,
                                               executor::InterceptorHandle interceptor)
    : synthesis_template_(kDefaultSynthesisTemplate),
      synthesis_model_(std::move(synthesis_model)),
      client_(std::move(client)) {
  if (interceptor) with_interceptor(std::move(interceptor));
}

void MultimodalOrchestrator::with_interceptor(executor::InterceptorHandle interceptor) {
  interceptor_ = std::move(interceptor);
  // A processor that already reports an interceptor keeps it, even when this call replaces the
  // orchestrator's. governed_by consumes the processor and returns it by value, so it is moved out
  // of the optional and assigned back.
  if (vision_ && !vision_->interceptor()) vision_ = std::move(*vision_).governed_by(interceptor_);
  if (audio_ && !audio_->interceptor()) audio_ = std::move(*audio_).governed_by(interceptor_);
}

void MultimodalOrchestrator::set_vision_processor(VisionProcessor processor) {
  if (!processor.interceptor() && interceptor_) processor = std::move(processor).governed_by(interceptor_);
  vision_ = std::move(processor);
}

void MultimodalOrchestrator::set_audio_processor(AudioProcessor processor) {
  if (!processor.interceptor() && interceptor_) processor = std::move(processor).governed_by(interceptor_);
  audio_ = std::move(processor);
}

// The item and the prompt are references into the input that process holds while it awaits this
// task.
async::Task<Result<ModalityResult, AgentError>> MultimodalOrchestrator::result_of(
    const MultimodalItem& item, const std::optional<std::string>& prompt) const {
  if (const auto* text = std::get_if<std::string>(&item)) co_return ModalityResult{"text", *text, {}};
  if (const auto* image = std::get_if<ImageInput>(&item)) {
    if (!vision_) {
      co_return unexpected(AgentError::configuration(
          "image input provided but no VisionProcessor is configured; call set_vision_processor() first"));
    }
    // value_or looks at presence, not length: a prompt set to an empty string is passed on as
    // empty. The audio branch below does not use the prompt.
    auto analysing = vision_->analyze_image(*image, prompt.value_or(std::string(kDefaultImagePrompt)));
    auto analysis = co_await std::move(analysing);
    if (!analysis) co_return unexpected(std::move(analysis.error()));
    co_return ModalityResult{"image", std::move(*analysis), {{"format", std::string(name(image->format))}}};
  }
  // Text and image items have returned above, so audio is the alternative left for std::get.
  const auto& audio = std::get<AudioInput>(item);
  if (!audio_) {
    co_return unexpected(AgentError::configuration(
        "audio input provided but no AudioProcessor is configured; call set_audio_processor() first"));
  }
  auto transcribing = audio_->transcribe(audio);
  auto transcript = co_await std::move(transcribing);
  if (!transcript) co_return unexpected(std::move(transcript.error()));
  co_return ModalityResult{"audio", std::move(*transcript), {{"format", std::string(name(audio.format))}}};
}

async::Task<Result<std::string, AgentError>> MultimodalOrchestrator::process(MultimodalInput input) const {
  if (input.items.empty()) {
    co_return unexpected(AgentError::configuration("multimodal input is empty: at least one item is required"));
  }
  observability::emit(observability::Level::Debug, kOrchestratorTarget, "processing multimodal input",
                      {{"item_count", std::to_string(input.items.size())}});
  std::vector<ModalityResult> results;
  results.reserve(input.items.size());
  for (const MultimodalItem& item : input.items) {
    // Each item is awaited before the next begins, which keeps the results in input order and the
    // header numbers equal to the item positions. On an error the results gathered so far are
    // dropped.
    auto turning = result_of(item, input.prompt);
    auto result = co_await std::move(turning);
    if (!result) co_return unexpected(std::move(result.error()));
    results.push_back(std::move(*result));
  }
  std::string context = format_modality_context(results);
  // A lone text "hi" without a prompt returns "[TEXT #1]\nhi", header included. A lone image
  // without a prompt still goes on to synthesis.
  if (text_only(results) && !input.prompt) co_return context;

  std::string model = synthesis_model_.value_or(std::string(kDefaultSynthesisModel));
  // The extracted content travels in the system prompt, while the user turn carries only the
  // caller's instruction or the default one.
  std::string system_prompt = replace_all(synthesis_template_, "{context}", context);
  llm::ConversationTurn turn;
  turn.role = llm::MessageRole::User;
  turn.content = input.prompt.value_or(std::string(kDefaultSynthesisTurn));
  turn.timestamp = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  observability::emit(observability::Level::Debug, kOrchestratorTarget, "synthesizing multimodal results",
                      {{"model", model}});
  llm::LlmRequest request = internal::media_request(std::move(model), std::move(system_prompt), std::move(turn));
  auto asking = internal::ask_model(interceptor_, client_, std::move(request), "MultimodalOrchestrator",
                                    "synthesis failed: ");
  co_return co_await std::move(asking);
}

}  // namespace verided::pellix::agents::multimodal
