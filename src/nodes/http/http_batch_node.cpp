// HTTPBatchNode: a list of independent requests sent in parallel under a concurrency
// bound, one result object per request in list order. A failed request becomes a result
// with an `error` entry; in fail-fast mode requests that have not yet begun when a
// failure is seen report "cancelled" and are never sent.
#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "async/runtime.hpp"
#include "core/error.hpp"
#include "core/result_try.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/http/http_common.hpp"
#include "nodes/http/http_nodes.hpp"
#include "nodes/node_config.hpp"
#include "nodes/node_egress.hpp"
#include "nodes/text_helpers.hpp"

namespace verided::nodes::http_nodes {

namespace {

namespace asio = boost::asio;
using builtin::Describe;
using core::Value;
using core::ValueMap;
using workflow::NodeError;
using K = workflow::ParamType::Kind;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kBatchTypeName = "HTTPBatchNode";
// The largest bound accepted: a count of permits in 61 bits.
constexpr std::int64_t kMaxConcurrent = (std::int64_t{1} << 61) - 1;

// In the order of the `error_mode` words.
enum class BatchErrorMode : std::size_t { CollectAll, FailFast };

using settings::SettingKind;
using settings::SettingRead;

// A bound of zero would never send anything; beyond 2^61 - 1 is refused too, and so is a
// bound of another kind rather than the default in its place. A mode nobody listed is refused
// rather than run as collect_all, which would send every request.
workflow::NodeSettings batch_settings() {
  return {{
      {.key = "requests",
       .kind = SettingKind::Array,
       .description = "Array of request objects with url, method, headers, body, id",
       .required = true,
       .element = SettingKind::Object,
       // Each member's kind is judged per request, its fault reported in that request's result.
       .members = {{.key = "id", .description = "The request's id in its result (a string)"},
                   {.key = "url", .description = "The URL to call (a string)"},
                   {.key = "method", .description = "The HTTP method (a string; default GET)"},
                   {.key = "headers", .description = "Request headers (an object)"},
                   {.key = "body", .description = "Request body"}}},
      {.key = "max_concurrent",
       .kind = SettingKind::Count,
       .read = SettingRead::Construction,
       .description = "Requests in flight at once",
       .default_value = Value(10),
       .min_integer = 1,
       .max_integer = kMaxConcurrent},
      {.key = "error_mode",
       .kind = SettingKind::Word,
       .read = SettingRead::Construction,
       .description = "collect_all sends every request; fail_fast stops sending after the first failure",
       .default_value = Value::from_str("collect_all"),
       .words = {"collect_all", "fail_fast"}},
      node_egress::timeout_def("timeout_ms", "Time-out of one request in milliseconds", std::chrono::milliseconds{30'000}),
      node_egress::allow_private_targets_setting(),
  }};
}

const workflow::NodeSettings& batch_declared() {
  static const workflow::NodeSettings declared = batch_settings();
  return declared;
}

std::vector<workflow::ParamDef> batch_outputs(bool registered) {
  return builtin::make_params(
      {{"results", workflow::ParamType::array_of(K::Object), false, std::nullopt,
        registered ? "Array of result objects" : "Array of result objects with id, status_code, body, elapsed_ms, error"},
       {"success_count", K::Integer, false, std::nullopt, "Number of successful requests"},
       {"error_count", K::Integer, false, std::nullopt, "Number of failed requests"},
       {"total_elapsed_ms", K::Integer, false, std::nullopt,
        registered ? "Total batch execution time in ms" : "Total batch execution time in milliseconds"}},
      Describe::Yes);
}

struct BatchSettings {
  std::int64_t max_concurrent = 10;
  BatchErrorMode mode = BatchErrorMode::CollectAll;
  bool private_first_hop = true;
};

BatchSettings batch_settings_of(const settings::Values& made) {
  const bool permission = node_egress::first_hop_permission(made);
  return BatchSettings{.max_concurrent = static_cast<std::int64_t>(made.count("max_concurrent")),
                       .mode = static_cast<BatchErrorMode>(made.word("error_mode")),
                       .private_first_hop = permission};
}

ValueMap failure_result(std::string id, std::string error, std::int64_t elapsed) {
  ValueMap result;
  result.insert("id", Value::from_string(std::move(id)));
  result.insert("error", Value::from_string(std::move(error)));
  result.insert("elapsed_ms", elapsed);
  return result;
}

using DoneChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// What one execution shares with its lanes. Requests start in list order: a lane claims
// the next unclaimed one as soon as it has finished its last, so at most `lanes`
// requests are in flight and no request waits for a hand-over between threads. Each
// result goes to its request's own slot, and each lane counts the failures among its
// results, so that once every lane has ended the slots are the output as they stand.
struct BatchRun {
  BatchRun(std::vector<ValueMap> list, std::size_t lane_count, http::HttpClient http_client,
           std::shared_ptr<CheckedTargetMemo> node_memo, bool permission, bool fail_fast_mode,
           asio::any_io_executor executor)
      : requests(std::move(list)),
        results(requests.size()),
        lanes_running(lane_count),
        client(std::move(http_client)),
        node_targets(std::move(node_memo)),
        private_first_hop(permission),
        fail_fast(fail_fast_mode),
        lanes_done(std::move(executor), 1) {}

  std::vector<ValueMap> requests;
  core::Array results;
  std::atomic<std::int64_t> failures{0};
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> lanes_running;
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  http::HttpClient client;
  std::shared_ptr<CheckedTargetMemo> node_targets;  // the node's, shared by its executions
  bool private_first_hop;
  bool fail_fast;
  DoneChannel lanes_done;  // receives one message when the last lane has ended

  // Called as each lane ends; true for the last one.
  bool lane_ended() { return lanes_running.fetch_sub(1, std::memory_order_acq_rel) == 1; }
};

// One request of the batch; every failure becomes a result object.
async::Task<ValueMap> run_batch_request(BatchRun& run, ValueMap request_object, CheckedTargetMemo& memo) {
  auto id_given = node_config::text_or(request_object, "id", "");
  if (!id_given) co_return failure_result("", "id must be a string", 0);
  std::string id = std::move(*id_given);
  if (run.cancelled->load(std::memory_order_acquire)) co_return failure_result(std::move(id), "cancelled", 0);
  const auto start = Clock::now();
  const auto url_text = node_config::opt_str(request_object, "url");
  if (!url_text) co_return failure_result(std::move(id), "missing url", elapsed_ms(start));
  auto target = memo.check(*url_text, run.private_first_hop, run.node_targets.get());
  if (!target) co_return failure_result(std::move(id), target.error().message(), elapsed_ms(start));
  const Value* method_value = request_object.find("method");
  if (method_value != nullptr && !method_value->is_null() && !method_value->is_string())
    co_return failure_result(std::move(id), "method must be a string", elapsed_ms(start));
  const std::optional<std::string> method =
      method_value != nullptr && method_value->is_string() ? method_named(method_value->as_string().view())
                                                           : std::optional<std::string>("GET");
  if (!method)
    co_return failure_result(std::move(id),
                             fmt::format("unsupported method: {}", upper_case(method_value->as_string())),
                             elapsed_ms(start));
  http::Request request(*method, std::move(*target));
  const Value* headers_value = request_object.find("headers");
  if (headers_value != nullptr && !headers_value->is_null() && !headers_value->is_object())
    co_return failure_result(std::move(id), "headers must be an object", elapsed_ms(start));
  if (const ValueMap* headers = node_config::find_object(request_object, "headers")) {
    auto pairs = value_map_to_headers(*headers);
    if (!pairs)
      co_return failure_result(std::move(id), fmt::format("invalid headers: {}", pairs.error().message()),
                               elapsed_ms(start));
    for (auto& [name, value] : *pairs) request.headers.add(std::move(name), std::move(value));
  }
  if (const Value* body = request_object.find("body")) {
    if (auto body_set = set_value_body(request, *body); !body_set)
      co_return failure_result(std::move(id), body_set.error().message(), elapsed_ms(start));
  }
  auto sending = run.client.send(std::move(request));
  auto response = co_await std::move(sending);
  if (!response)
    co_return failure_result(std::move(id), fmt::format("request failed: {}", client_error_text(response.error())),
                             elapsed_ms(start));
  // The result carries no headers, so only the body is read. Its keys are made once and
  // shared, and its entries come in key order, so building it allocates no more than once.
  static const core::SharedText kBody("body"), kElapsed("elapsed_ms"), kId("id"), kStatus("status_code");
  ValueMap::Entries entries;
  entries.reserve(4);
  entries.emplace_back(kBody, response_body_value(response->headers, response->body));
  entries.emplace_back(kElapsed, elapsed_ms(start));
  entries.emplace_back(kId, Value::from_string(std::move(id)));
  entries.emplace_back(kStatus, std::int64_t{response->status});
  co_return ValueMap::from_entries(std::move(entries));
}

// Runs requests one after another, each claimed in list order, until none is left. A
// request that ends abnormally gives the "task join error" result in its slot.
async::Task<void> run_batch_lane(std::shared_ptr<BatchRun> run) {
  CheckedTargetMemo memo;  // the lane's own, asked first: no other lane contends for it
  std::int64_t failures = 0;
  for (std::size_t i = run->next.fetch_add(1); i < run->requests.size(); i = run->next.fetch_add(1)) {
    ValueMap result;
    try {
      auto running = run_batch_request(*run, std::move(run->requests[i]), memo);
      result = co_await std::move(running);
    } catch (...) {
      const std::string error = exception_text(std::current_exception(), "task panicked");
      result = failure_result("", fmt::format("task join error: {}", error), 0);
    }
    if (result.contains("error")) {
      ++failures;
      // A failure seen in fail-fast mode stops every request that has not begun yet.
      if (run->fail_fast) run->cancelled->store(true, std::memory_order_release);
    }
    run->results[i] = std::move(result);
  }
  run->failures.fetch_add(failures, std::memory_order_relaxed);  // published by the lane's end
}

// Starts a lane as a task of its own. It is posted, not run at once: each lane runs until
// its first request waits for the network, which is mostly the send, and started here one
// after another the last lane would begin only once all the others had sent. Posted, each
// is taken by whichever worker is free, so that the lanes begin side by side.
void start_lane(const asio::any_io_executor& executor, const std::shared_ptr<BatchRun>& run) {
  asio::post(executor, [executor, run] {
    asio::co_spawn(executor, run_batch_lane(run), [run](std::exception_ptr) {
      if (run->lane_ended()) run->lanes_done.try_send(boost::system::error_code());
    });
  });
}

// The executor the lanes run on: the runtime's workers, carrying the clearance verdict of
// the execution. The execution's own executor may keep what is handed to it on one thread:
// a strand serialises its steps, and a caller blocking on the execution runs what is posted
// to it itself. The lanes share only what is guarded (atomics, the memo's mutex, their own
// result slots), so they need neither. Where the verdict could not be carried over (an
// executor of an unknown form while a verdict is in force), or outside a runtime, they stay
// on the execution's executor.
asio::any_io_executor lanes_executor(const asio::any_io_executor& execution) {
  async::Runtime* runtime = async::Runtime::current();
  if (runtime == nullptr) return execution;
  asio::any_io_executor workers = runtime->executor();
  if (&asio::query(workers, asio::execution::context) != &asio::query(execution, asio::execution::context))
    return execution;
  asio::any_io_executor carrying = async::with_verdict_of(execution, workers);
  const bool verdict_carried = carrying != workers;
  if (!verdict_carried && async::current_clearance_verdict() != async::ClearanceVerdict::absent()) return execution;
  return carrying;
}

// Sets the flag when the collecting execution ends, however it ends, so that requests
// not yet begun are never sent for an execution nobody awaits any more.
struct CancelOnExit {
  std::shared_ptr<std::atomic<bool>> flag;
  ~CancelOnExit() { flag->store(true, std::memory_order_release); }
};

class HttpBatchNode final : public builtin::BuiltinNode {
 public:
  HttpBatchNode(BatchSettings settings, http::HttpClient client)
      : BuiltinNode(kBatchTypeName, workflow::declared_inputs(batch_declared(), true), batch_outputs(false)),
        s_(settings),
        client_(std::move(client)) {}

  async::Task<workflow::NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    VERIDED_CO_TRY(now, settings::read_when_run(batch_declared(), inputs));
    core::Array list = std::move(inputs.find("requests")->as_array());
    inputs = ValueMap();

    const auto start = Clock::now();
    std::vector<ValueMap> objects;  // elements that are not objects get no task and no result
    objects.reserve(list.size());
    for (Value& element : list)
      if (element.is_object()) objects.push_back(std::move(element.as_object()));
    list = core::Array();

    auto executor = co_await asio::this_coro::executor;
    const std::size_t lanes = lane_count(objects.size());
    auto run = std::make_shared<BatchRun>(std::move(objects), lanes, client_, target_memo_, s_.private_first_hop,
                                          s_.mode == BatchErrorMode::FailFast, executor);
    CancelOnExit cancel_on_exit{run->cancelled};
    if (lanes > 0) {
      // Every lane but one runs as a task of its own; the execution runs the last itself.
      const asio::any_io_executor lane_executor = lanes_executor(executor);
      for (std::size_t lane = 1; lane < lanes; ++lane) start_lane(lane_executor, run);
      auto own_lane = run_batch_lane(run);
      co_await std::move(own_lane);
      if (!run->lane_ended()) {
        auto waiting = run->lanes_done.async_receive(asio::use_awaitable);
        co_await std::move(waiting);
      }
    }
    co_return collect(*run, start);
  }

 private:
  std::size_t lane_count(std::size_t requests) const {
    return static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(s_.max_concurrent), requests));
  }

  // The outputs, from the results in list order.
  ValueMap collect(BatchRun& run, Clock::time_point start) const {
    const std::int64_t failures = run.failures.load(std::memory_order_relaxed);
    const std::int64_t successes = static_cast<std::int64_t>(run.results.size()) - failures;
    ValueMap out;
    out.insert("results", std::move(run.results));
    out.insert("success_count", successes);
    out.insert("error_count", failures);
    out.insert("total_elapsed_ms", elapsed_ms(start));
    return out;
  }

  BatchSettings s_;
  http::HttpClient client_;
  // Lanes may outlive an execution that is dropped, so they share the memo, not borrow it.
  std::shared_ptr<CheckedTargetMemo> target_memo_ = std::make_shared<CheckedTargetMemo>();
};

Result<std::unique_ptr<workflow::Node>, NodeError> make_http_batch_node(ValueMap config) {
  VERIDED_TRY(made, settings::read_when_made(kBatchTypeName, batch_declared(), config));
  const BatchSettings settings = batch_settings_of(*made);
  VERIDED_TRY(client, node_egress::build_guarded_client(node_egress::timeout_millis(made->count("timeout_ms")),
                                                        settings.private_first_hop));
  return std::make_unique<HttpBatchNode>(settings, std::move(*client));
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> http_batch_factory() {
  return std::make_unique<catalogue::Factory>(
      settings::declared(catalogue::metadata(catalogue::row(kBatchTypeName, "http"), {}, batch_outputs(true)),
                         batch_declared()),
      &make_http_batch_node);
}

}  // namespace verided::nodes::http_nodes
