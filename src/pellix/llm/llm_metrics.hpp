// The LLM metric family and its recorders. Everything goes to the process-wide metrics
// recorder and nothing is recorded until one is installed. The five help texts are given
// to the recorder once per process, by the first request recorded with a recorder present.
//
// The `model` label of every LLM metric passes through one process-wide cap of 64 model
// names (a caller-chosen model text must not grow the registry without bound); every label
// value then passes through the recorder's own label-value guard. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace verided::pellix::llm {

namespace llm_metrics {

inline constexpr std::string_view kRequestsTotal = "verided_llm_requests_total";
inline constexpr std::string_view kErrorsTotal = "verided_llm_errors_total";
inline constexpr std::string_view kRequestDurationSeconds = "verided_llm_request_duration_seconds";
inline constexpr std::string_view kTokensTotal = "verided_llm_tokens_total";
inline constexpr std::string_view kCostMicrodollarsTotal = "verided_llm_cost_microdollars_total";

// One chat-completion request: +1 on the request counter {provider, model}, +1 on the
// error counter when `failed`, and its duration in seconds on the latency histogram
// {provider, model, finish_reason} (failed requests included). Never fails.
void record_request(std::string_view provider, std::string_view model, std::string_view finish_reason,
                    std::chrono::nanoseconds duration, bool failed);

// A priced request, as the cost tracker counts it: prompt tokens under direction "input",
// completion tokens under "output", and the cost in microdollars, all by model.
void record_usage(std::string_view model, std::uint64_t prompt_tokens, std::uint64_t completion_tokens,
                  std::uint64_t cost_microdollars);

}  // namespace llm_metrics

class MetricsFacade {
 public:
  // The model name as a label value: the name itself when it is one of the first 64
  // distinct names seen by the process (it is remembered then), else
  // "__over_cardinality__". The returned text lives as long as the process.
  static std::string_view bounded_label(std::string_view model);

  static constexpr std::size_t kMaxModelLabels = 64;
};

}  // namespace verided::pellix::llm
