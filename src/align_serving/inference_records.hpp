// The plain records the inference engine takes and returns (sampling, model and engine
// settings, requests, responses, model facts, streamed tokens, timings, finish reasons), the
// sampling check the engine applies before every generation, and the text forms their
// Python classes show. Plain values without shared state; the check is pure.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "align_serving/adapter.hpp"
#include "align_serving/engine_error.hpp"
#include "align_serving/path_policy.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"

namespace verided::align_serving {

struct SamplingParams {
  float temperature = 0.7f;
  float top_p = 0.9f;
  std::uint32_t top_k = 40;
  std::uint32_t max_tokens = 256;
  float repetition_penalty = 1.1f;
  float frequency_penalty = 0.0f;
  float presence_penalty = 0.0f;
  std::uint32_t seed = 0;
  std::vector<std::string> stop_sequences;

  // The first failing rule, in the fixed order (finiteness, temperature, top_p, top_k,
  // max_tokens, repetition_penalty), as InvalidSamplingParams.
  Result<void, EngineError> validate() const;
};

struct ModelParams {
  std::uint32_t context_length = 0;
  std::uint32_t gpu_layers = 0;
  std::uint32_t threads = 0;
  bool use_mmap = true;
  bool use_mlock = false;
  std::uint32_t batch_size = 512;
  std::uint32_t seed = 0;
};

struct EngineConfig {
  std::chrono::seconds drain_timeout{30};
  std::uint64_t max_concurrent_requests = 8;
  // None: unrestricted loads. A policy without roots refuses every path.
  std::optional<PathPolicy> path_policy;
};

enum class InferenceFinishReason : std::uint8_t { MaxTokens = 0, StopSequence = 1, EndOfSequence = 2, Cancelled = 3 };

// "max_tokens", "stop_sequence", "end_of_sequence", "cancelled".
std::string_view finish_reason_text(InferenceFinishReason reason);
// "MaxTokens", ...
std::string_view finish_reason_name(InferenceFinishReason reason);
// Exact, case-sensitive match of a text form.
std::optional<InferenceFinishReason> parse_finish_reason(std::string_view text);

struct InferenceTiming {
  std::chrono::nanoseconds prompt_eval{0};
  std::chrono::nanoseconds generation{0};
  std::chrono::nanoseconds total{0};
  double tokens_per_second = 0.0;
};

// Milliseconds as (whole seconds + nanoseconds / 1e9) × 1000.
double duration_ms(std::chrono::nanoseconds d);
// `ms / 1000` seconds to the nearest nanosecond; nullopt when the seconds are negative,
// non-finite, reach 2^64 or exceed what a signed 64-bit count of nanoseconds holds.
std::optional<std::chrono::nanoseconds> duration_from_ms(double ms);

struct InferenceRequest {
  std::string prompt;
  SamplingParams sampling;
  std::vector<AdapterId> adapter_ids;
  core::Uuid id;
  UtcNanos created_at{};

  // A fresh id and created_at now; the default sampling record when none is given.
  static InferenceRequest make(std::string prompt, std::optional<SamplingParams> sampling = std::nullopt);
};

struct InferenceResponse {
  std::string text;
  InferenceTiming timing;
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
  InferenceFinishReason finish_reason = InferenceFinishReason::EndOfSequence;
};

struct ModelInfo {
  std::filesystem::path path;
  std::string name;
  std::string format;
  std::uint64_t parameter_count = 0;
  std::uint32_t context_length = 0;
};

struct StreamToken {
  std::uint32_t index = 0;
  std::string text;
  std::uint32_t token_id = 0;
  bool is_final = false;
  std::optional<double> logprob;
  std::optional<InferenceFinishReason> finish_reason;
};

// A 32-bit float in its shortest positional form ("0.7", "1", "NaN", "inf", "-inf").
std::string f32_text(float x);

std::string sampling_repr(const SamplingParams& s);
std::string model_params_repr(const ModelParams& m);
std::string engine_config_repr(const EngineConfig& c);
// The first 50 code points of the prompt, "..." after when it is longer; not escaped.
std::string request_repr(const InferenceRequest& r);
std::string response_repr(const InferenceResponse& r);
std::string model_info_repr(const ModelInfo& m);
std::string stream_token_repr(const StreamToken& t);
std::string timing_repr(const InferenceTiming& t);

}  // namespace verided::align_serving
