/*
 * Checks sampling settings and converts the engine's records to and from text and milliseconds.
 * Finish reasons go through one table that serves both printing and parsing. f32_text supplies the
 * float spelling for the validation messages and the sampling summary, so both show the same
 * digits. The functions keep no state; apart from make, which draws a new id and reads the clock,
 * their results depend only on their arguments.
 */
#include "align_serving/inference_records.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/text_forms.hpp"
#include "core/utf8.hpp"

namespace verided::align_serving {

namespace {

// text is the form that parse_finish_reason accepts; name is the form shown inside a final stream
// token.
struct FinishReasonRow {
  InferenceFinishReason reason;
  std::string_view text;
  std::string_view name;
};

// Rows must stay in the order of the enum's numeric values, because finish_reason_row uses the
// value as an index.
constexpr std::array<FinishReasonRow, 4> kFinishReasons{{
    {InferenceFinishReason::MaxTokens, "max_tokens", "MaxTokens"},
    {InferenceFinishReason::StopSequence, "stop_sequence", "StopSequence"},
    {InferenceFinishReason::EndOfSequence, "end_of_sequence", "EndOfSequence"},
    {InferenceFinishReason::Cancelled, "cancelled", "Cancelled"},
}};

// A value outside the table, such as 9 cast to the enum, falls back to the first row instead of
// reading past the end.
const FinishReasonRow& finish_reason_row(InferenceFinishReason reason) {
  auto i = static_cast<std::size_t>(reason);
  return kFinishReasons[i < kFinishReasons.size() ? i : 0];
}

EngineError sampling_fault(std::string message) { return EngineError::invalid_sampling(std::move(message)); }

// Both limits are inclusive: the value itself passes and one more is refused.
constexpr std::uint32_t kTopKLimit = 2147483647u;
constexpr std::uint32_t kMaxTokensLimit = 1048576u;
constexpr std::size_t kPromptPreview = 50;

}  // namespace

std::string f32_text(float x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  // Fixed notation without a precision gives the shortest digits that read back as the same
  // 32-bit value, never an exponent, and no fraction for an integral value.
  std::array<char, 64> buf{};
  // The buffer is large enough for any finite float: the largest has 39 digits before the point,
  // and the smallest need fewer than 50 characters.
  auto done = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed);
  return std::string(buf.data(), done.ptr);
}

// Finiteness comes first because comparisons with NaN are false, so a NaN would slip through the
// range tests below. The bounds differ in kind: temperature 0 is refused, while top_p 0, top_k 0
// and repetition_penalty 0 pass. The frequency and presence penalties need only be finite and may
// be negative.
Result<void, EngineError> SamplingParams::validate() const {
  // The array order decides which field is named when several are not finite: NaN temperature with
  // infinite top_p reports temperature.
  const std::pair<const char*, float> finite_fields[]{{"temperature", temperature},
                                                      {"top_p", top_p},
                                                      {"repetition_penalty", repetition_penalty},
                                                      {"frequency_penalty", frequency_penalty},
                                                      {"presence_penalty", presence_penalty}};
  for (const auto& [name, value] : finite_fields) {
    if (!std::isfinite(value)) return unexpected(sampling_fault(fmt::format("{} must be finite, got {}", name, f32_text(value))));
  }
  if (temperature <= 0.0f)
    return unexpected(sampling_fault(fmt::format("temperature must be > 0, got {}", f32_text(temperature))));
  if (top_p < 0.0f || top_p > 1.0f)
    return unexpected(sampling_fault(fmt::format("top_p must be in [0.0, 1.0], got {}", f32_text(top_p))));
  if (top_k > kTopKLimit)
    return unexpected(sampling_fault(fmt::format("top_k must be <= {}, got {}", kTopKLimit, top_k)));
  if (max_tokens == 0) return unexpected(sampling_fault("max_tokens must be > 0"));
  if (max_tokens > kMaxTokensLimit)
    return unexpected(sampling_fault(fmt::format("max_tokens must be <= {}, got {}", kMaxTokensLimit, max_tokens)));
  if (repetition_penalty < 0.0f)
    return unexpected(
        sampling_fault(fmt::format("repetition_penalty must be >= 0.0, got {}", f32_text(repetition_penalty))));
  return {};
}

std::string_view finish_reason_text(InferenceFinishReason reason) { return finish_reason_row(reason).text; }
std::string_view finish_reason_name(InferenceFinishReason reason) { return finish_reason_row(reason).name; }

// Only the text column is compared, so "max_tokens" is found and "MaxTokens" gives nullopt.
std::optional<InferenceFinishReason> parse_finish_reason(std::string_view text) {
  for (const auto& row : kFinishReasons) {
    if (row.text == text) return row.reason;
  }
  return std::nullopt;
}

// For 1,500,000 ns the whole part is 0 s and the rest is 0.0015 s, which gives 1.5 ms.
double duration_ms(std::chrono::nanoseconds d) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto nanos = d - whole;
  return (static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
}

std::optional<std::chrono::nanoseconds> duration_from_ms(double ms) {
  const double seconds = ms / 1000.0;
  // NaN is tested by name because neither range comparison would catch it.
  if (std::isnan(seconds) || std::isinf(seconds) || seconds < 0.0 || seconds >= 18446744073709551616.0)
    return std::nullopt;
  const double nanos = std::round(seconds * 1e9);
  // A whole count of seconds beyond what the nanosecond clock holds cannot be kept.
  if (nanos >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  // The cast is in range: nanos is not negative here, and the limit above, converted to double,
  // rounds up to 2^63, so anything that passed lies below it. For example, 1.5 ms arrives as
  // 1,500,000.
  return std::chrono::nanoseconds(static_cast<std::int64_t>(nanos));
}

// adapter_ids stays empty, so a request made here runs on the base model until the caller adds
// adapters.
InferenceRequest InferenceRequest::make(std::string prompt, std::optional<SamplingParams> sampling) {
  InferenceRequest r;
  r.prompt = std::move(prompt);
  r.sampling = sampling ? std::move(*sampling) : SamplingParams{};
  r.id = core::Uuid::new_v4();
  r.created_at = utc_now();
  return r;
}

std::string sampling_repr(const SamplingParams& s) {
  return fmt::format("SamplingParams(temp={}, top_p={}, max_tokens={})", f32_text(s.temperature), f32_text(s.top_p),
                     s.max_tokens);
}

std::string model_params_repr(const ModelParams& m) {
  return fmt::format("ModelParams(ctx={}, gpu_layers={}, threads={}, batch={})", m.context_length, m.gpu_layers,
                     m.threads, m.batch_size);
}

std::string engine_config_repr(const EngineConfig& c) {
  return fmt::format("EngineConfig(drain_timeout={}s, max_concurrent={})", c.drain_timeout.count(),
                     c.max_concurrent_requests);
}

std::string request_repr(const InferenceRequest& r) {
  std::size_t at = 0;
  std::size_t points = 0;
  // Steps by whole code points so the cut cannot split a character: 60 two-byte letters stop at
  // byte 100 after 50 steps. The loop relies on next() reporting a length above zero.
  while (at < r.prompt.size() && points < kPromptPreview) {
    at += core::utf8::next(r.prompt, at).length;
    ++points;
  }
  std::string preview = r.prompt.substr(0, at);
  // Bytes left over mean the prompt was cut; one of exactly 50 code points gets no dots.
  if (at < r.prompt.size()) preview += "...";
  return "InferenceRequest(prompt=\"" + preview + "\")";
}

// The slash separates prompt tokens from completion tokens and is not a share of a total: 12 and
// 34 print as "12/34".
std::string response_repr(const InferenceResponse& r) {
  return fmt::format("InferenceResponse(tokens={}/{}, reason={})", r.prompt_tokens, r.completion_tokens,
                     finish_reason_text(r.finish_reason));
}

std::string model_info_repr(const ModelInfo& m) {
  return fmt::format("ModelInfo(name={}, format={}, params={})", m.name, m.format, m.parameter_count);
}

// A final token shows its finish reason in place of text and id, with "None" when it has no
// reason. Other tokens show their text in debug form.
std::string stream_token_repr(const StreamToken& t) {
  if (t.is_final) {
    std::string reason = t.finish_reason ? fmt::format("Some({})", finish_reason_name(*t.finish_reason)) : "None";
    return fmt::format("StreamToken(idx={}, final, reason={})", t.index, reason);
  }
  return fmt::format("StreamToken(idx={}, text={}, id={})", t.index, core::text_forms::string_debug(t.text),
                     t.token_id);
}

// Both numbers are rounded to one decimal, so a total of 1.5 s prints as "1500.0ms".
std::string timing_repr(const InferenceTiming& t) {
  return fmt::format("InferenceTiming(total={:.1f}ms, {:.1f} tok/s)", duration_ms(t.total), t.tokens_per_second);
}

}  // namespace verided::align_serving
