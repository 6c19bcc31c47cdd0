/*
 * Sends an image with a prompt to a vision model and returns the text of the answer. analyze_image
 * builds the content parts in the order chosen for the provider, wraps them in a user turn and
 * passes the request to the shared ask_model. analyze_batch repeats that for a list of images.
 * Both only read the processor's fields; governed_by is the method here that changes one.
 */
#include "pellix/agents/multimodal/vision.hpp"

#include "core/base64.hpp"
#include "observability/diag.hpp"
#include "pellix/agents/multimodal/internal/media_call.hpp"

namespace verided::pellix::agents::multimodal {

namespace {

constexpr std::string_view kVisionTarget = "pellix_agents::multimodal::vision";

// An empty vector makes a view of length zero, so an image without bytes is encoded like any
// other.
std::string base64_of(const std::vector<std::uint8_t>& bytes) {
  return core::base64::encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

std::string_view name(VisionDetail detail) {
  switch (detail) {
    case VisionDetail::Low: return "low";
    case VisionDetail::High: return "high";
    case VisionDetail::Auto: return "auto";
  }
  // Reached only for a value outside the enumerators, such as one made by a cast.
  return "auto";
}

std::string_view default_model(VisionProvider provider) {
  switch (provider) {
    case VisionProvider::OpenAI: return "gpt-4o";
    case VisionProvider::Anthropic: return "claude-3-sonnet-20240229";
    case VisionProvider::Google: return "gemini-1.5-pro";
  }
  return "gpt-4o";
}

VisionProcessor::VisionProcessor(VisionProvider provider, std::shared_ptr<const llm::LlmClient> client,
                                 std::optional<VisionDetail> detail, std::optional<std::string> model,
                                 executor::InterceptorHandle interceptor)
    : model_(std::move(model)),
      client_(std::move(client)),
      interceptor_(std::move(interceptor)),
      provider_(provider),
      detail_(detail.value_or(VisionDetail::Auto)) {}

// Callable only on an rvalue: the caller gives up the processor and gets it back with its other
// settings kept. The old handle is replaced without asking whether one was set.
VisionProcessor VisionProcessor::governed_by(executor::InterceptorHandle interceptor) && {
  interceptor_ = std::move(interceptor);
  return std::move(*this);
}

// The view points into model_ or at a constant, so it must not be used after the processor is
// gone. A model given as an empty string counts as set and is not replaced by the default.
std::string_view VisionProcessor::model() const { return model_ ? std::string_view(*model_) : default_model(provider_); }

std::vector<llm::ContentPart> VisionProcessor::image_parts(const ImageInput& image, std::string_view prompt) const {
  llm::ContentPart::Image picture{std::string(mime_type(image.format)), base64_of(image.data), std::nullopt};
  // For the other providers detail stays unset, whatever the constructor was given.
  if (provider_ == VisionProvider::OpenAI) picture.detail = std::string(name(detail_));
  llm::ContentPart image_part{std::move(picture)};
  llm::ContentPart text_part{llm::ContentPart::Text{std::string(prompt)}};
  // Anthropic gets the image before the text; the other providers get the text first.
  if (provider_ == VisionProvider::Anthropic) return {std::move(image_part), std::move(text_part)};
  return {std::move(text_part), std::move(image_part)};
}

// The image is taken by reference and must live until the task has finished; analyze_batch meets
// this by holding the images in its own parameter.
async::Task<Result<std::string, AgentError>> VisionProcessor::analyze_image(const ImageInput& image,
                                                                            std::string prompt) const {
  auto parts = image_parts(image, prompt);
  // The event records the image's format and byte count, not its content or the prompt.
  observability::emit(observability::Level::Debug, kVisionTarget, "analyzing image",
                      {{"provider", std::string(to_string(provider_))},
                       {"model", std::string(model())},
                       {"image_format", std::string(name(image.format))},
                       {"image_size", std::to_string(image.data.size())}});
  llm::LlmRequest request = internal::media_request(std::string(model()), std::string(kVisionSystemPrompt),
                                                    llm::ConversationTurn::user_with_parts(std::move(parts)));
  auto asking = internal::ask_model(interceptor_, client_, std::move(request), std::string(to_string(provider_)),
                                    "vision analysis failed: ");
  co_return co_await std::move(asking);
}

async::Task<Result<std::vector<std::string>, AgentError>> VisionProcessor::analyze_batch(std::vector<ImageInput> images,
                                                                                        std::string prompt) const {
  if (images.empty()) co_return unexpected(AgentError::configuration("analyze_batch requires at least one image"));
  observability::emit(observability::Level::Debug, kVisionTarget, "analyzing batch of images",
                      {{"provider", std::string(to_string(provider_))}, {"image_count", std::to_string(images.size())}});
  std::vector<std::string> answers;
  answers.reserve(images.size());
  for (const ImageInput& image : images) {
    // The prompt is copied for each call, since later images need it again. Images are sent one
    // after another, so answers[i] belongs to images[i], and the first failure drops the answers
    // already gathered.
    auto analysing = analyze_image(image, prompt);
    auto answer = co_await std::move(analysing);
    if (!answer) co_return unexpected(std::move(answer.error()));
    answers.push_back(std::move(*answer));
  }
  co_return answers;
}

}  // namespace verided::pellix::agents::multimodal
