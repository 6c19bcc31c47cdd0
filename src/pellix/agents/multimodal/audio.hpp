// AudioProcessor: turns audio into text with a chat model that accepts audio parts. The
// clip travels Base64-encoded after a text part that tells the model what to return and
// which language to expect ("auto" without a hint); the order is the same for every
// provider. Requests have a fixed system prompt, seed 42 and at most 4096 output tokens,
// and pass the processor's outbound-effect interceptor first (a refusal sends nothing).
// With timestamps, the model is asked for JSON with the text and its timed segments; a
// reply that is not that JSON is kept whole as the text, with no segments.
//
// Immutable once built; any number of calls may run at once.
#pragma once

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

// "gpt-4o" for the Whisper provider, "gemini-1.5-pro" for Google.
std::string_view default_model(AudioProvider provider);

inline constexpr std::string_view kTranscribePrompt = "Transcribe this audio.";
inline constexpr std::string_view kTranscribeSystemPrompt =
    "You are an audio transcription assistant. Transcribe the provided audio content accurately.";
inline constexpr std::string_view kTimestampsPrompt =
    "Transcribe this audio with timestamps. Return JSON with 'text' and 'segments' fields.";
inline constexpr std::string_view kTimestampsSystemPrompt =
    "You are an audio transcription assistant. Transcribe the provided audio with timestamps. Return JSON with "
    "'text' and 'segments' fields.";

// A timed piece of a transcript, the numbers as the model wrote them.
struct TranscriptSegment {
  double start = 0;
  double end = 0;
  std::string text;
  friend bool operator==(const TranscriptSegment&, const TranscriptSegment&) = default;
};

struct TimestampedTranscript {
  std::string text;
  std::vector<TranscriptSegment> segments;  // in the model's order; may be empty
  friend bool operator==(const TimestampedTranscript&, const TimestampedTranscript&) = default;
};

// The reply as one JSON document (white space around it allowed): an object whose "text"
// is a string gives that text and the well-formed elements of "segments" (objects with
// numeric "start" and "end" and a string "text"; others skipped). Anything else gives the
// whole reply as the text and no segments. Never fails.
TimestampedTranscript parse_timestamped_transcript(std::string_view reply);

class AudioProcessor {
 public:
  AudioProcessor(AudioProvider provider, std::shared_ptr<const llm::LlmClient> client,
                 std::optional<std::string> model = std::nullopt, executor::InterceptorHandle interceptor = nullptr);

  AudioProcessor governed_by(executor::InterceptorHandle interceptor) &&;

  AudioProvider provider() const { return provider_; }
  std::string_view model() const;
  const executor::InterceptorHandle& interceptor() const { return interceptor_; }

  // "{prompt} Source language: {hint or auto}." and then the audio part (MIME type, format
  // name, Base64 of the bytes).
  static std::vector<llm::ContentPart> audio_parts(const AudioInput& audio, std::string_view prompt);

  // The transcript text. A client failure is the LLM-API error of the provider's name,
  // status 0, "audio transcription failed: {client error}".
  // REQUIRES: the processor and `audio` outlive the task.
  async::Task<Result<std::string, AgentError>> transcribe(const AudioInput& audio) const;

  // The parsed timestamped transcript. A client failure: as above with "audio
  // transcription with timestamps failed: ".
  // REQUIRES: the processor and `audio` outlive the task.
  async::Task<Result<TimestampedTranscript, AgentError>> transcribe_with_timestamps(const AudioInput& audio) const;

 private:
  std::optional<std::string> model_;
  std::shared_ptr<const llm::LlmClient> client_;
  executor::InterceptorHandle interceptor_;
  AudioProvider provider_;
};

}  // namespace verided::pellix::agents::multimodal
