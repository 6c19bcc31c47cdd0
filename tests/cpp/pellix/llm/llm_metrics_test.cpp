// The LLM metrics through the process-wide recorder. The recorder slot and the model-name
// cap are process-wide and cannot be reset, so each case runs in a fresh process of its own.
#include "pellix/llm/llm_metrics.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "observability/metrics.hpp"

namespace verided::pellix::llm {
namespace {

namespace obs = observability;
using std::chrono::milliseconds;

// Runs `body` in a new process (the test binary started again for this test alone); the
// body returns an empty text on success, else what went wrong.
void in_fresh_process(const std::function<std::string()>& body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string failure = body();
        if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
        std::_Exit(failure.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

std::shared_ptr<obs::MetricsRecorder> install() {
  auto recorder = obs::MetricsRecorder::create({});
  obs::install_global(recorder);
  return recorder;
}

bool has_line(const std::string& text, const std::string& line) {
  return text.starts_with(line + "\n") || text.find("\n" + line + "\n") != std::string::npos;
}

std::string require_lines(const std::string& text, std::initializer_list<std::string> lines) {
  for (const auto& line : lines) {
    if (!has_line(text, line)) return "missing line: " + line + "\nin:\n" + text;
  }
  return {};
}

TEST(LlmMetrics, NothingIsRecordedBeforeARecorderIsInstalled) {
  in_fresh_process([] {
    llm_metrics::record_request("openai", "gpt-4o", "stop", milliseconds(10), false);
    llm_metrics::record_usage("gpt-4o", 10, 5, 7);
    if (obs::global_recorder() != nullptr) return std::string("a recorder appeared");
    // The help texts were not spent on the absent recorder: the first request recorded
    // with one gives them.
    auto recorder = install();
    if (!recorder->render().empty()) return "records before any request: " + recorder->render();
    llm_metrics::record_request("openai", "gpt-4o", "stop", milliseconds(10), false);
    return require_lines(
        recorder->render(),
        {"# HELP verided_llm_requests_total Total LLM chat-completion requests, by provider/model.",
         "verided_llm_requests_total{provider=\"openai\",model=\"gpt-4o\"} 1",
         "# HELP verided_llm_request_duration_seconds LLM chat-completion request latency in seconds, by "
         "provider/model/finish_reason."});
  });
}

TEST(LlmMetrics, RequestsErrorsLatencyAndUsage) {
  in_fresh_process([] {
    auto recorder = install();
    llm_metrics::record_request("anthropic", "claude-x", "stop", std::chrono::seconds(2) + milliseconds(500), false);
    llm_metrics::record_request("anthropic", "claude-x", "error", milliseconds(250), true);
    llm_metrics::record_usage("claude-x", 1200, 300, 4500);
    llm_metrics::record_usage("claude-x", 800, 0, 500);
    const std::string text = recorder->render();
    std::string missing = require_lines(
        text, {"verided_llm_requests_total{provider=\"anthropic\",model=\"claude-x\"} 2",
               "verided_llm_errors_total{provider=\"anthropic\",model=\"claude-x\"} 1",
               "verided_llm_request_duration_seconds_count{provider=\"anthropic\",model=\"claude-x\",finish_reason=\"stop\"} 1",
               "verided_llm_request_duration_seconds_sum{provider=\"anthropic\",model=\"claude-x\",finish_reason=\"stop\"} 2.5",
               // A failed request still gives its latency sample.
               "verided_llm_request_duration_seconds_count{provider=\"anthropic\",model=\"claude-x\",finish_reason=\"error\"} 1",
               "verided_llm_tokens_total{model=\"claude-x\",direction=\"input\"} 2000",
               "verided_llm_tokens_total{model=\"claude-x\",direction=\"output\"} 300",
               "verided_llm_cost_microdollars_total{model=\"claude-x\"} 5000",
               "# HELP verided_llm_errors_total Total failed LLM chat-completion requests, by provider/model.",
               "# HELP verided_llm_tokens_total Total LLM tokens by direction (input/output), by model.",
               "# HELP verided_llm_cost_microdollars_total Total LLM cost in microdollars (1e-6 USD), by model."});
    if (!missing.empty()) return missing;
    // Help texts are given once: a second request does not repeat them.
    llm_metrics::record_request("anthropic", "claude-x", "stop", milliseconds(1), false);
    const std::string again = recorder->render();
    const std::string help = "# HELP verided_llm_requests_total ";
    if (again.find(help) != again.rfind(help)) return "help text repeated:\n" + again;
    return std::string();
  });
}

TEST(LlmMetrics, ModelNamesAreCappedAtSixtyFour) {
  in_fresh_process([] {
    auto recorder = install();
    for (int i = 0; i < 64; ++i) {
      const std::string model = "model-" + std::to_string(i);
      if (MetricsFacade::bounded_label(model) != model) return "name " + model + " was not kept";
    }
    if (MetricsFacade::bounded_label("model-65") != "__over_cardinality__") return std::string("65th name kept");
    // Known names keep their own value for ever.
    if (MetricsFacade::bounded_label("model-0") != "model-0") return std::string("known name lost");
    llm_metrics::record_request("openai", "another-new-model", "stop", milliseconds(1), false);
    llm_metrics::record_request("openai", "model-63", "stop", milliseconds(1), false);
    return require_lines(recorder->render(),
                         {"verided_llm_requests_total{provider=\"openai\",model=\"__over_cardinality__\"} 1",
                          "verided_llm_requests_total{provider=\"openai\",model=\"model-63\"} 1"});
  });
}

}  // namespace
}  // namespace verided::pellix::llm
