/*
 * Turns one finished chat request or one priced usage into counter and histogram updates on the
 * process-wide recorder. Both entry points fetch that recorder, reduce the raw names to bounded
 * label values, and then update the metrics. A call made while no recorder is installed returns
 * before a model name is remembered, so it uses up none of the capped slots.
 */
#include "pellix/llm/llm_metrics.hpp"

#include <mutex>
#include <set>
#include <string>

#include "observability/metrics.hpp"

namespace verided::pellix::llm {

namespace {

namespace obs = observability;

struct Help {
  std::string_view name;
  std::string_view text;
};

constexpr Help kHelp[] = {
    {llm_metrics::kRequestsTotal, "Total LLM chat-completion requests, by provider/model."},
    {llm_metrics::kErrorsTotal, "Total failed LLM chat-completion requests, by provider/model."},
    {llm_metrics::kRequestDurationSeconds,
     "LLM chat-completion request latency in seconds, by provider/model/finish_reason."},
    {llm_metrics::kTokensTotal, "Total LLM tokens by direction (input/output), by model."},
    {llm_metrics::kCostMicrodollarsTotal, "Total LLM cost in microdollars (1e-6 USD), by model."},
};

// The flag belongs to the process and not to the recorder passed in. Threads that arrive together
// wait until the first has handed over the texts.
void describe_once(obs::MetricsRecorder& recorder) {
  static std::once_flag once;
  std::call_once(once, [&] {
    for (const Help& h : kHelp) recorder.describe(h.name, h.text);
  });
}

std::string_view model_label(obs::MetricsRecorder& recorder, std::string_view model) {
  return recorder.check_cardinality(MetricsFacade::bounded_label(model));
}

}  // namespace

std::string_view MetricsFacade::bounded_label(std::string_view model) {
  static std::mutex mu;
  // The transparent comparator lets a string_view be looked up without building a string. Entries
  // are never erased and set nodes do not move, so a returned view stays valid as the set grows.
  static std::set<std::string, std::less<>> known;
  // One lock covers lookup, size check and insertion, so two threads cannot both take the last
  // slot.
  std::lock_guard lock(mu);
  if (auto it = known.find(model); it != known.end()) return *it;
  // Checked after the lookup, so a full set still recognises its own names: with 64 stored, a 65th
  // gets the shared label and is not stored.
  if (known.size() >= kMaxModelLabels) return obs::kOverCardinality;
  return *known.emplace(model).first;
}

namespace llm_metrics {

void record_request(std::string_view provider, std::string_view model, std::string_view finish_reason,
                    std::chrono::nanoseconds duration, bool failed) {
  obs::MetricsRecorder* recorder = obs::global_recorder();
  if (recorder == nullptr) return;
  describe_once(*recorder);
  const std::string_view provider_value = recorder->check_cardinality(provider);
  const std::string_view model_value = model_label(*recorder, model);
  const std::string_view finish_value = recorder->check_cardinality(finish_reason);
  recorder->increment_counter(kRequestsTotal, {{"provider", provider_value}, {"model", model_value}}, 1);
  if (failed) recorder->increment_counter(kErrorsTotal, {{"provider", provider_value}, {"model", model_value}}, 1);
  // Whole seconds and the remainder are converted apart: 2,500,000,000 ns gives 2 + 500,000,000 /
  // 1e9 = 2.5.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(duration);
  const double seconds = static_cast<double>(secs.count()) + static_cast<double>((duration - secs).count()) / 1e9;
  recorder->record_histogram(kRequestDurationSeconds,
                             {{"provider", provider_value}, {"model", model_value}, {"finish_reason", finish_value}},
                             seconds);
}

void record_usage(std::string_view model, std::uint64_t prompt_tokens, std::uint64_t completion_tokens,
                  std::uint64_t cost_microdollars) {
  obs::MetricsRecorder* recorder = obs::global_recorder();
  if (recorder == nullptr) return;
  const std::string_view model_value = model_label(*recorder, model);
  recorder->increment_counter(kTokensTotal, {{"model", model_value}, {"direction", "input"}}, prompt_tokens);
  recorder->increment_counter(kTokensTotal, {{"model", model_value}, {"direction", "output"}}, completion_tokens);
  recorder->increment_counter(kCostMicrodollarsTotal, {{"model", model_value}}, cost_microdollars);
}

}  // namespace llm_metrics

}  // namespace verided::pellix::llm
