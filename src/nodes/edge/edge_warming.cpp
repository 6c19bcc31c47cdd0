// EdgeWarmingNode: warms services with bursts of concurrent GET requests and reports how
// many answered and how fast. Every warm-up builds its own guarded client and semaphore;
// targets pass the first-hop egress check, and redirects stay under the egress guard.
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/permit_semaphore.hpp"
#include "core/result_try.hpp"
#include "core/saturating.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/edge/edge_nodes.hpp"
#include "nodes/edge/internal/settled_node.hpp"
#include "nodes/node_config.hpp"
#include "nodes/node_egress.hpp"
#include "nodes/node_util.hpp"

namespace verided::nodes::edge {

namespace warming {

namespace asio = boost::asio;
using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using workflow::ParamType;
using K = ParamType::Kind;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kType = "EdgeWarmingNode";
constexpr std::int64_t kDefaultConcurrency = 5;
constexpr std::int64_t kMaxConcurrency = 2305843009213693951;  // the semaphore's permit limit
constexpr std::int64_t kDefaultTimeoutSeconds = 10;
constexpr std::int64_t kDefaultRequests = 3;
// Each request is a task of its own; more than this per URL is a flood, not a warm-up.
constexpr std::int64_t kMaxRequests = 10'000;

struct Settings {
  std::int64_t concurrency = kDefaultConcurrency;
  std::int64_t timeout_seconds = kDefaultTimeoutSeconds;
  bool allow_private = false;
};

enum class Operation { Warm, Check, Batch };

// A concurrency of 0 would leave every request waiting for a permit forever.
const workflow::NodeSettings& warming_settings() {
  using settings::SettingKind;
  using settings::SettingRead;
  static const workflow::NodeSettings declared{{
      {.key = "operation",
       .kind = SettingKind::Word,
       .description = "Operation: warm, check, batch",
       .required = true,
       .words = {"warm", "check", "batch"}},
      {.key = "url", .kind = SettingKind::Text, .description = "URL to warm up"},
      {.key = "urls", .kind = SettingKind::Array, .description = "URLs for batch warm-up", .element = SettingKind::Text},
      {.key = "requests",
       .kind = SettingKind::Count,
       .description = "Number of warm-up requests to send",
       .default_value = Value(kDefaultRequests),
       .max_integer = kMaxRequests},
      {.key = "concurrency",
       .kind = SettingKind::Count,
       .read = SettingRead::Construction,
       .description = "Requests in flight at once",
       .default_value = Value(kDefaultConcurrency),
       .min_integer = 1,
       .max_integer = kMaxConcurrency},
      // Read by the shared time-out reader, whose refusal names the unit.
      {.key = "timeout_seconds",
       .read = SettingRead::Construction,
       .description = "Time-out of one request, a positive Integer of seconds; 10 when absent"},
      node_egress::allow_private_targets_setting(),
  }};
  return declared;
}

std::vector<workflow::ParamDef> node_outputs(builtin::Describe d) {
  return builtin::make_params(
      {{"results", ParamType::array_of(K::Object), false, std::nullopt, "Warm-up results per endpoint"},
       {"total_time_ms", K::Float, false, std::nullopt, "Total warm-up time in milliseconds"},
       {"success_count", K::Integer, false, std::nullopt, "Number of successful requests"},
       {"failure_count", K::Integer, false, std::nullopt, "Number of failed requests"},
       {"message", K::String, false, std::nullopt, "Result message"}},
      d);
}

Result<Settings, NodeError> settle(const settings::Values& made, const ValueMap& config) {
  VERIDED_TRY(timeout, node_egress::timeout_seconds_setting(config, "timeout_seconds",
                                                            std::chrono::seconds(kDefaultTimeoutSeconds)));
  return Settings{static_cast<std::int64_t>(made.count("concurrency")), timeout->count(),
                  node_egress::first_hop_permission(made)};
}

double millis_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A finite number of milliseconds, or Null where the arithmetic gave none.
Value millis_value(double ms) { return std::isfinite(ms) ? Value(ms) : Value(); }

struct RequestOutcome {
  bool answered = false;
  double latency_ms = 0;
};

// The requests of one URL: each spawned task fills its own slot; a slot left empty is a
// task that never finished. The last task to end signals the waiting execution.
struct WarmRun {
  WarmRun(std::size_t n, asio::any_io_executor executor) : outcomes(n), running(n), done(std::move(executor), 1) {}
  std::vector<std::optional<RequestOutcome>> outcomes;
  std::atomic<std::size_t> running;
  asio::experimental::concurrent_channel<void(boost::system::error_code)> done;
  void task_ended() {
    if (running.fetch_sub(1, std::memory_order_acq_rel) == 1) done.try_send(boost::system::error_code());
  }
};

// Closes the semaphore when the warm-up ends however it ends: when the execution is dropped
// mid-way, requests still queued for a permit are never sent for a result nobody awaits.
struct CloseOnExit {
  std::shared_ptr<async::PermitSemaphore> sem;
  ~CloseOnExit() { sem->close(); }
};

async::Task<void> send_one(std::shared_ptr<WarmRun> run, std::size_t slot, std::shared_ptr<async::PermitSemaphore> sem,
                           http::HttpClient client, url::Url url) {
  if (co_await sem->acquire() != async::PermitSemaphore::Outcome::Acquired) co_return;
  async::Permit permit(sem);
  const auto start = Clock::now();
  // Only the head is awaited; the unread body is dropped with its connection.
  auto response = co_await client.open(http::Request("GET", std::move(url)));
  const double latency = millis_since(start);
  permit.reset();
  run->outcomes[slot] = RequestOutcome{response.has_value(), latency};
}

Value failed_client_summary(const std::string& url, const NodeError& error) {
  return ValueMap{{"url", Value(url)},
                  {"success", false},
                  {"error", Value("failed to build client: " + error.message())},
                  {"latency_ms", 0}};
}

Value summary(const std::string& url, std::int64_t requests, const WarmRun& run, double total_ms) {
  std::int64_t successes = 0;
  std::int64_t failures = 0;
  double latency_sum = 0;
  for (const auto& outcome : run.outcomes) {
    if (!outcome) {
      ++failures;
      continue;
    }
    ++(outcome->answered ? successes : failures);
    latency_sum += outcome->latency_ms;
  }
  const std::int64_t finished = successes + failures;
  return ValueMap{{"url", Value(url)},
                  {"requests", requests},
                  {"success_count", successes},
                  {"failure_count", failures},
                  {"avg_latency_ms", millis_value(finished == 0 ? 0.0 : latency_sum / static_cast<double>(finished))},
                  {"total_time_ms", millis_value(total_ms)},
                  {"success", failures == 0}};
}

async::Task<Value> warm_url(const Settings& s, std::string url_text, url::Url url, std::int64_t requests) {
  const auto timeout = node_egress::timeout_millis(static_cast<std::uint64_t>(s.timeout_seconds) >
                                                           std::numeric_limits<std::uint64_t>::max() / 1000
                                                       ? std::numeric_limits<std::uint64_t>::max()
                                                       : static_cast<std::uint64_t>(s.timeout_seconds) * 1000);
  auto client = node_egress::build_guarded_client(timeout, s.allow_private);
  if (!client) co_return failed_client_summary(url_text, client.error());
  const auto start = Clock::now();
  auto sem = async::PermitSemaphore::create(static_cast<std::uint64_t>(s.concurrency));
  CloseOnExit close_on_exit{sem};
  auto executor = co_await asio::this_coro::executor;
  const auto n = static_cast<std::size_t>(requests);
  auto run = std::make_shared<WarmRun>(n, executor);
  for (std::size_t i = 0; i < n; ++i)
    asio::co_spawn(executor, send_one(run, i, sem, *client, url), [run](std::exception_ptr) { run->task_ended(); });
  if (n > 0) co_await run->done.async_receive(asio::use_awaitable);
  co_return summary(url_text, requests, *run, millis_since(start));
}

std::int64_t count_of(const Value& summary, std::string_view key) {
  const std::int64_t* count = node_config::find_integer(summary.as_object(), key);
  return count == nullptr ? 0 : *count;
}

async::Task<NodeResult> warm(const Settings& s, const settings::Values& now, std::int64_t requests) {
  VERIDED_CO_TRY(url, required_text(now, "url"));
  VERIDED_CO_TRY(parsed, node_egress::checked_target_url(*url, "url", s.allow_private));
  Value result = co_await warm_url(s, *url, std::move(*parsed), requests);
  const Value* total = result.as_object().find("total_time_ms");
  ValueMap out{{"total_time_ms", total != nullptr && total->is_float() ? total->as_float() : 0.0},
               {"success_count", count_of(result, "success_count")},
               {"failure_count", count_of(result, "failure_count")},
               {"message", Value("Warmed " + *url + " with " + std::to_string(requests) + " requests")}};
  out.insert("results", core::Array{std::move(result)});
  co_return out;
}

async::Task<NodeResult> check(const Settings& s, const settings::Values& now) {
  VERIDED_CO_TRY(url, required_text(now, "url"));
  VERIDED_CO_TRY(parsed, node_egress::checked_target_url(*url, "url", s.allow_private));
  Value result = co_await warm_url(s, *url, std::move(*parsed), 1);
  const bool* ok = node_config::find_bool(result.as_object(), "success");
  const bool responsive = ok != nullptr && *ok;
  co_return ValueMap{{"results", core::Array{std::move(result)}},
                     {"success_count", responsive ? 1 : 0},
                     {"failure_count", responsive ? 0 : 1},
                     {"message", Value(*url + (responsive ? " is responsive" : " is not responsive"))}};
}

async::Task<NodeResult> batch(const Settings& s, const ValueMap& inputs, std::int64_t requests) {
  const Value* urls = inputs.find("urls");
  if (urls == nullptr || urls->is_null()) co_return std::unexpected(NodeError::missing_input("urls"));
  const auto start = Clock::now();
  core::Array results;
  std::int64_t successes = 0;
  std::int64_t failures = 0;
  const core::Array& listed = urls->as_array();
  node_util::SkippedElements skipped("verided_nodes::edge", kType, "urls");
  for (std::size_t position = 0; position < listed.size(); ++position) {
    if (!listed[position].is_string()) {
      skipped.note(position, "not a string");
      continue;
    }
    std::string url = listed[position].as_string().str();
    VERIDED_CO_TRY(parsed, node_egress::checked_target_url(url, "url", s.allow_private));
    Value result = co_await warm_url(s, url, std::move(*parsed), requests);
    successes = core::saturating_add(successes, count_of(result, "success_count"));
    failures = core::saturating_add(failures, count_of(result, "failure_count"));
    results.push_back(std::move(result));
  }
  skipped.report();
  const auto endpoints = static_cast<std::int64_t>(results.size());
  co_return ValueMap{{"results", std::move(results)},
                     {"total_time_ms", millis_value(millis_since(start))},
                     {"success_count", successes},
                     {"failure_count", failures},
                     {"message", Value("Warmed " + std::to_string(endpoints) + " endpoints")}};
}

async::Task<NodeResult> run_warming(Settings s, settings::Values now, ValueMap inputs, async::CancellationToken) {
  const auto requests = static_cast<std::int64_t>(now.count("requests"));
  switch (static_cast<Operation>(now.word("operation"))) {
    case Operation::Warm: co_return co_await warm(s, now, requests);
    case Operation::Check: co_return co_await check(s, now);
    case Operation::Batch: co_return co_await batch(s, inputs, requests);
  }
  co_return std::unexpected(NodeError::execution_failed("unknown warm-up operation"));
}

}  // namespace warming

std::unique_ptr<workflow::NodeFactory> edge_warming_factory() {
  return settled_call_factory<warming::Settings>(
      {warming::kType, &warming::warming_settings(), &warming::node_outputs, &warming::settle}, &warming::run_warming);
}

}  // namespace verided::nodes::edge
