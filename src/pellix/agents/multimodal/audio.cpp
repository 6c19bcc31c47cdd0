/*
 * Sends an audio clip to a chat model and returns its words, as plain text or with timed segments.
 * Both calls build the same kind of request from audio_parts and the chosen model, and pass it
 * with the interceptor and client to ask_model. They differ in their prompts and in what happens
 * to the reply: one returns it unchanged, the other runs it through a lenient parser. A failed
 * model call is an error, but a badly formed timestamped reply is not.
 */
#include "pellix/agents/multimodal/audio.hpp"

#include "core/base64.hpp"
#include "core/json/reader.hpp"
#include "observability/diag.hpp"
#include "pellix/agents/multimodal/internal/media_call.hpp"

namespace verided::pellix::agents::multimodal {

namespace {

constexpr std::string_view kAudioTarget = "pellix_agents::multimodal::audio";

// The view points into the clip's own language string when there is one, so it must not outlive
// audio.
std::string_view language_of(const AudioInput& audio) {
  return audio.language ? std::string_view(*audio.language) : std::string_view("auto");
}

std::optional<TranscriptSegment> segment_of(const core::json::Json& element) {
  if (!element.is_object()) return std::nullopt;
  const auto* start = element.find("start");
  const auto* end = element.find("end");
  const auto* text = element.find("text");
  // The pointers are tested before they are used, so a missing field rejects the element without
  // being dereferenced. Numbers are not checked for order or sign.
  if (!start || !end || !text || !start->is_number() || !end->is_number() || !text->is_string()) return std::nullopt;
  return TranscriptSegment{start->as_number(), end->as_number(), text->as_string()};
}

}  // namespace

std::string_view default_model(AudioProvider provider) {
  return provider == AudioProvider::Google ? "gemini-1.5-pro" : "gpt-4o";
}

// Falls back in two stages. Without a JSON object holding a string "text", the raw reply is the
// transcript, so JSON wrapped in a Markdown code fence comes back whole, fence included. With a
// good "text" but no "segments" array, only the text is kept. One malformed segment is dropped
// without losing its neighbours: of {"start":0,"end":1.5,"text":"hi"} and {"start":2}, the first
// survives.
TimestampedTranscript parse_timestamped_transcript(std::string_view reply) {
  TimestampedTranscript whole{std::string(reply), {}};
  auto doc = core::json::parse(reply);
  if (!doc || !doc->is_object()) return whole;
  const auto* text = doc->find("text");
  if (!text || !text->is_string()) return whole;
  TimestampedTranscript transcript{text->as_string(), {}};
  const auto* segments = doc->find("segments");
  if (!segments || !segments->is_array()) return transcript;
  for (const auto& element : segments->as_array()) {
    if (auto segment = segment_of(element)) transcript.segments.push_back(std::move(*segment));
  }
  return transcript;
}

AudioProcessor::AudioProcessor(AudioProvider provider, std::shared_ptr<const llm::LlmClient> client,
                               std::optional<std::string> model, executor::InterceptorHandle interceptor)
    : model_(std::move(model)), client_(std::move(client)), interceptor_(std::move(interceptor)), provider_(provider) {}

// Callable only on an rvalue, because it moves the whole processor into the result; the source
// object is left moved-from.
AudioProcessor AudioProcessor::governed_by(executor::InterceptorHandle interceptor) && {
  interceptor_ = std::move(interceptor);
  return std::move(*this);
}

// The view refers to model_ when a model was given, so it is valid only while the processor lives
// and is unchanged. An empty model name still counts as given.
std::string_view AudioProcessor::model() const { return model_ ? std::string_view(*model_) : default_model(provider_); }

std::vector<llm::ContentPart> AudioProcessor::audio_parts(const AudioInput& audio, std::string_view prompt) {
  std::string instruction = std::string(prompt) + " Source language: " + std::string(language_of(audio)) + ".";
  // The bytes are only viewed as characters for the encoder. The parts own the encoded text, so
  // they do not refer back to the clip.
  std::string data = core::base64::encode(
      std::string_view(reinterpret_cast<const char*>(audio.data.data()), audio.data.size()));
  std::vector<llm::ContentPart> parts;
  parts.push_back(llm::ContentPart{llm::ContentPart::Text{std::move(instruction)}});
  parts.push_back(llm::ContentPart{
      llm::ContentPart::Audio{std::string(mime_type(audio.format)), std::string(name(audio.format)), std::move(data)}});
  return parts;
}

async::Task<Result<std::string, AgentError>> AudioProcessor::transcribe(const AudioInput& audio) const {
  auto parts = audio_parts(audio, kTranscribePrompt);
  // Logs the clip's size and format, not its content or the transcript.
  observability::emit(observability::Level::Debug, kAudioTarget, "transcribing audio",
                      {{"provider", std::string(to_string(provider_))},
                       {"model", std::string(model())},
                       {"audio_format", std::string(name(audio.format))},
                       {"audio_size", std::to_string(audio.data.size())},
                       {"language", std::string(language_of(audio))}});
  llm::LlmRequest request = internal::media_request(std::string(model()), std::string(kTranscribeSystemPrompt),
                                                    llm::ConversationTurn::user_with_parts(std::move(parts)));
  auto asking = internal::ask_model(interceptor_, client_, std::move(request), std::string(to_string(provider_)),
                                    "audio transcription failed: ");
  co_return co_await std::move(asking);
}

async::Task<Result<TimestampedTranscript, AgentError>> AudioProcessor::transcribe_with_timestamps(
    const AudioInput& audio) const {
  auto parts = audio_parts(audio, kTimestampsPrompt);
  observability::emit(observability::Level::Debug, kAudioTarget, "transcribing audio with timestamps",
                      {{"provider", std::string(to_string(provider_))}});
  llm::LlmRequest request = internal::media_request(std::string(model()), std::string(kTimestampsSystemPrompt),
                                                    llm::ConversationTurn::user_with_parts(std::move(parts)));
  auto asking = internal::ask_model(interceptor_, client_, std::move(request), std::string(to_string(provider_)),
                                    "audio transcription with timestamps failed: ");
  auto reply = co_await std::move(asking);
  if (!reply) co_return unexpected(std::move(reply.error()));
  // A success with no segments can mean that the reply did not parse, so callers should not take
  // an empty list as proof of silence.
  co_return parse_timestamped_transcript(*reply);
}

}  // namespace verided::pellix::agents::multimodal
