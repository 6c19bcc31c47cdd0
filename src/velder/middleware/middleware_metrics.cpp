/*
 * Measures requests and turns the numbers into Prometheus metrics. The layer's step times the
 * inner call, then feeds the result to two separate places: a RouteMetricsStore keyed by the raw
 * request path, and the process-wide recorder, if one is installed, keyed by route template,
 * method and status class. The store bounds its paths itself and renders its own text from a
 * sorted snapshot. The recorder is set up separately by install_server_metrics, and requests that
 * finish before any recorder is installed leave nothing in it.
 */
#include "velder/middleware/middleware_metrics.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <span>
#include <fmt/format.h>

#include "observability/diag.hpp"
#include "observability/metrics.hpp"
#include "observability/prometheus_text.hpp"
#include "observability/runtime_metrics.hpp"

namespace verided::velder {
namespace {

namespace obs = observability;

constexpr std::array<std::string_view, 9> kMethods = {"OPTIONS", "GET",     "POST",  "PUT",  "DELETE",
                                                      "HEAD",    "TRACE",   "CONNECT", "PATCH"};

struct Family {
  std::string_view name;
  std::string_view help;
};
// prometheus_text picks the families by index, so this order is tied to the sample lines it
// writes; swapping two entries would put values under the wrong name.
constexpr std::array<Family, 5> kFamilies = {{
    {"velder_http_requests_total", "Total HTTP requests per endpoint."},
    {"velder_http_success_total", "Total HTTP 2xx responses per endpoint."},
    {"velder_http_client_errors_total", "Total HTTP 4xx responses per endpoint."},
    {"velder_http_server_errors_total", "Total HTTP 5xx responses per endpoint."},
    {"velder_http_request_duration_seconds", "Total request duration per endpoint in seconds."},
}};

// A status outside 200 to 299 and 400 to 599 raises only the request count and the duration: a 302
// adds to no class, so the classes need not sum to the requests. Relaxed order is enough because
// nothing else is published through these counters.
void count_into(PathMetrics& m, std::uint16_t status, std::uint64_t duration_us) {
  m.requests.fetch_add(1, std::memory_order_relaxed);
  m.total_duration_us.fetch_add(duration_us, std::memory_order_relaxed);
  if (status >= 200 && status <= 299) m.count_2xx.fetch_add(1, std::memory_order_relaxed);
  if (status >= 400 && status <= 499) m.count_4xx.fetch_add(1, std::memory_order_relaxed);
  if (status >= 500 && status <= 599) m.count_5xx.fetch_add(1, std::memory_order_relaxed);
}

void append_line(std::string& out, std::string_view name, std::string_view path, std::string_view value) {
  out += name;
  out += "{path=\"";
  // A client chooses its request path: quote, backslash and line feed must not break
  // out of the label value.
  obs::prom::append_label_value(out, path);
  out += "\"} ";
  out += value;
  out += '\n';
}

std::uint64_t elapsed_us(std::chrono::steady_clock::time_point start) {
  const auto now = std::chrono::steady_clock::now();
  if (now <= start) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now - start).count());
}

void record_global(std::string_view route, std::string_view method, std::uint16_t status, std::uint64_t duration_us) {
  obs::MetricsRecorder* recorder = obs::global_recorder();
  if (recorder == nullptr) return;
  const std::string_view guarded = recorder->check_cardinality(route);
  // Labels borrows its pairs: they must outlive every call below.
  const std::array<obs::Label, 3> pairs = {
      {{"route", guarded}, {"method", method}, {"status_class", status_class(status)}}};
  const obs::Labels labels{std::span<const obs::Label>(pairs)};
  // Microseconds become seconds for the histogram: 2500 gives 0.0025.
  recorder->record_histogram("verided_http_request_duration_seconds", labels,
                             static_cast<double>(duration_us) / 1000000.0);
  recorder->increment_counter("verided_http_requests_total", labels, 1);
  if (status >= 400) recorder->increment_counter("verided_http_request_errors_total", labels, 1);
}

// Without a store (metrics switched off) the request only passes through.
async::Task<Response> metrics_step(std::shared_ptr<RouteMetricsStore> store, Request request, Next next) {
  if (!store) {
    auto call = next(std::move(request));
    co_return co_await std::move(call);
  }
  // Path and route are copied because the request is gone once it has moved inward. Unmatched
  // requests share one route label, while the store still sees their raw path.
  std::string path = request.path.empty() ? std::string("/") : request.path;
  std::string route = request.matched_route.empty() ? std::string("unmatched") : request.matched_route;
  const std::string_view method = method_label(request.method);
  const auto start = std::chrono::steady_clock::now();
  auto call = next(std::move(request));
  Response response = co_await std::move(call);
  const std::uint64_t duration = elapsed_us(start);
  store->record(path, response.status, duration);
  record_global(route, method, response.status, duration);
  co_return response;
}

// The size is fixed at 12: an entry too many does not compile, but one too few would leave an
// empty name and help text to be registered.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kHelpTexts = {{
    {"verided_http_request_duration_seconds",
     "HTTP request duration in seconds, labelled by route template, method, and status class."},
    {"verided_http_requests_total", "Total HTTP requests, labelled by route template, method, and status class."},
    {"verided_http_request_errors_total", "Total HTTP requests that returned a 4xx/5xx status."},
    {"verided_workflow_execution_duration_seconds", "Workflow execution duration in seconds."},
    {"verided_workflow_started_total", "Total workflow executions started."},
    {"verided_workflow_completed_total", "Total workflow executions completed successfully."},
    {"verided_workflow_failed_total", "Total workflow executions that failed."},
    {"verided_nodes_executed_total", "Total individual node executions that succeeded."},
    {"verided_nodes_failed_total", "Total individual node executions that failed."},
    {"verided_workflow_abandoned_total",
     "Workflow runs that ended without a terminal record \xE2\x80\x94 a dropped run future or a node panic. Each "
     "one is a durable row stuck at Running."},
    {"verided_checkpoint_purge_failed_total",
     "Cancelled runs whose checkpoint payload could NOT be purged. Non-zero means a killed run's raw inputs and "
     "node outputs are still on disk, and resumable."},
    {"verided_dlq_push_failed_total",
     "Dead-letter pushes that failed. Each one is an unrecoverable run that never reached the retry surface."},
}};

}  // namespace

// Looks the path up first and goes to upsert only for a path not yet held. Once 1024 paths are
// held, a new one is not counted here, though held ones go on counting and metrics_step still
// passes the request to the process-wide recorder.
void RouteMetricsStore::record(std::string_view path, std::uint16_t status, std::uint64_t duration_us) {
  auto existing = paths_.read(path, [](const std::shared_ptr<PathMetrics>* m) {
    return m == nullptr ? std::shared_ptr<PathMetrics>() : *m;
  });
  if (!existing) {
    // Paths are the client's choice: the cap bounds what they can make us hold.
    if (size_.load() >= kMaxPaths) return;
    existing = paths_.upsert(path, [&](std::shared_ptr<PathMetrics>& slot) {
      // Another request may have added the same path since the read above; only the one that finds
      // the slot empty creates the counters and raises the size.
      if (!slot) {
        slot = std::make_shared<PathMetrics>();
        size_.fetch_add(1);
      }
      return slot;
    });
  }
  count_into(*existing, status, duration_us);
}

// The counters of a path are loaded one after another, so a row taken while a request is being
// recorded may show it in the request count but not yet in its class.
std::vector<PathCounts> RouteMetricsStore::snapshot() const {
  std::vector<PathCounts> out;
  auto scan = paths_.scan([](const std::string& path, const std::shared_ptr<PathMetrics>& m) {
    return std::optional<PathCounts>(PathCounts{path, m->requests.load(), m->count_2xx.load(), m->count_4xx.load(),
                                                m->count_5xx.load(), m->total_duration_us.load()});
  });
  while (auto item = scan.next()) out.push_back(std::move(*item));
  std::sort(out.begin(), out.end(), [](const PathCounts& a, const PathCounts& b) { return a.path < b.path; });
  return out;
}

std::uint64_t RouteMetricsStore::total_requests() const {
  std::uint64_t total = 0;
  for (const auto& p : snapshot()) total += p.requests;
  return total;
}

std::string RouteMetricsStore::prometheus_text() const {
  std::string out;
  out.reserve(2048);
  for (const auto& f : kFamilies) {
    out += fmt::format("# HELP {} {}\n# TYPE {} counter\n", f.name, f.help, f.name);
  }
  for (const auto& p : snapshot()) {
    append_line(out, kFamilies[0].name, p.path, std::to_string(p.requests));
    append_line(out, kFamilies[1].name, p.path, std::to_string(p.success));
    append_line(out, kFamilies[2].name, p.path, std::to_string(p.client_errors));
    append_line(out, kFamilies[3].name, p.path, std::to_string(p.server_errors));
    // The padding to six digits matters: 1000050 microseconds give "1.000050", which without it
    // would read as 1.50.
    append_line(out, kFamilies[4].name, p.path,
                fmt::format("{}.{:06}", p.latency_us / 1000000, p.latency_us % 1000000));
  }
  return out;
}

// A 302 lands in "2xx" here, unlike in count_into, which gives it no class.
std::string_view status_class(std::uint16_t status) {
  if (status < 400) return "2xx";
  if (status < 500) return "4xx";
  return "5xx";
}

// Returns the table's own view rather than the argument's, so metrics_step can keep the label
// after the request has moved away. Matching is exact: "get" gives "other", which also keeps
// made-up methods from creating new labels.
std::string_view method_label(std::string_view method) {
  for (auto m : kMethods) {
    if (m == method) return m;
  }
  return "other";
}

// A disabled layer stays in the chain and hands the step a null store, which makes it pass
// requests straight through.
LayerRef request_metrics_layer(bool enabled, std::shared_ptr<RouteMetricsStore> store) {
  return make_layer("metrics", [enabled, store = std::move(store)](Request request, Next next) {
    return metrics_step(enabled ? store : nullptr, std::move(request), std::move(next));
  });
}

LayerRef request_metrics_layer(const MetricsConfig& config) {
  return request_metrics_layer(config.enabled, std::make_shared<RouteMetricsStore>());
}

void install_server_metrics() {
  obs::MetricsConfig config;
  config.bucket_overrides = {{"verided_llm_request_duration_seconds", obs::BucketSet::Duration},
                             {"verided_inference_duration_seconds", obs::BucketSet::Duration}};
  for (const auto& [name, help] : kHelpTexts) config.descriptions.emplace_back(name, help);
  config.cardinality_limit = 512;
  config.default_buckets = obs::BucketSet::Latency;
  auto recorder = obs::MetricsRecorder::create(std::move(config));
  // Kept only for the comparison below and never dereferenced, since ownership has moved and a
  // recorder that was not installed may already be gone.
  const obs::MetricsRecorder* mine = recorder.get();
  obs::install_global(std::move(recorder));
  if (obs::global_recorder() != mine) {
    obs::emit(obs::Level::Debug, "verided_velder::server",
              "velder: process-global metrics registry already installed by an earlier composition root; reusing "
              "it (first-wins, no overwrite)");
  }
  // Runs whether this call's recorder or an earlier one is the global one.
  obs::RuntimeMetrics::register_counters();
}

}  // namespace verided::velder
