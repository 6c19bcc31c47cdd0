// HealthCheckNode: probes the targets a workflow hands it, an HTTP target with one GET
// through the node library's guarded client and a TCP target by opening a connection,
// each under its own time limit, and reports a status word, a latency and a message per
// target with an overall status and two counts. Every target passes the first-hop egress
// check before any probe starts; one refusal fails the whole execution. A parallel run
// keeps at most 64 probes in flight; failure texts leave with their URLs masked.
//
// A TCP target names its address as "host:port" or "tcp://host:port". Its host gets the
// same first-hop check as an HTTP target's, and a name is looked up through the resolver
// the node's HTTP clients use, so that under the posture a name resolving to an internal
// address is refused for TCP as it is for HTTP.
//
// The node holds only its settings; executions share nothing and may run at once.
#include <array>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "async/cancellation_token.hpp"
#include "core/error.hpp"
#include "core/result_try.hpp"
#include "core/saturating.hpp"
#include "http/http_client.hpp"
#include "http/resolver.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/monitoring/monitoring_common.hpp"
#include "nodes/monitoring/monitoring_nodes.hpp"
#include "nodes/node_config.hpp"
#include "nodes/node_egress.hpp"
#include "nodes/node_util.hpp"
#include "redact/url_mask.hpp"
#include "url/url.hpp"

namespace verided::nodes::monitoring {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using builtin::Describe;
using core::Array;
using core::Value;
using core::ValueMap;
using workflow::NodeError;
using K = workflow::ParamType::Kind;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTypeName = "HealthCheckNode";
constexpr std::string_view kTargetsKey = "targets";
constexpr std::string_view kTargetField = "targets[].url";
constexpr std::uint64_t kDefaultTimeoutMs = 5'000;
// Probes in flight at once in parallel mode. Each probe holds a connection and a task; a
// long list must not open them all at the same moment.
constexpr std::size_t kMaxProbesInFlight = 64;

constexpr std::string_view kHealthy = "healthy";
constexpr std::string_view kDegraded = "degraded";
constexpr std::string_view kUnhealthy = "unhealthy";
constexpr std::string_view kUnknownProbeException = "the probe task ended with an unknown exception";

// --- declared parameters ------------------------------------------------------------

// A time-out is a positive Integer of milliseconds: zero would fail every probe at once.
// `allow_private_targets` is read when the node is made; the egress posture decides what
// its absence means.
const workflow::NodeSettings& health_settings() {
  static const workflow::NodeSettings declared{{
      {.key = std::string(kTargetsKey),
       .kind = settings::SettingKind::Array,
       .description = "List of {url, type: http|tcp, timeout_ms} targets",
       .required = true,
       .element = settings::SettingKind::Object,
       // A target without a String url is skipped, and the skip reported, as before its members were declared.
       .members = {{.key = "url", .description = "The target to probe (a string)"},
                   {.key = "type",
                    .kind = settings::SettingKind::Word,
                    .description = "http, https or tcp (default http)",
                    .words = {"http", "https", "tcp"}},
                   {.key = "timeout_ms",
                    .kind = settings::SettingKind::Count,
                    .description = "The probe's time-out (default: the node's default_timeout_ms)"}}},
      {.key = "parallel",
       .kind = settings::SettingKind::Bool,
       .description = "Run checks in parallel (default: true)",
       .default_value = Value(true)},
      {.key = "default_timeout_ms",
       .kind = settings::SettingKind::Count,
       .read = settings::SettingRead::Construction,
       .description = "Time limit of a target that sets none, in milliseconds",
       .default_value = Value(static_cast<std::int64_t>(kDefaultTimeoutMs)),
       .min_integer = 1},
      node_egress::allow_private_targets_setting("Permits the first hop of a probe to reach an internal address"),
  }};
  return declared;
}

std::vector<workflow::ParamDef> node_outputs(Describe describe) {
  return builtin::make_params(
      {{"results", workflow::ParamType::array_of(K::Object), false, std::nullopt, "Per-target health check results"},
       {"overall_status", K::String, false, std::nullopt, "Overall health: healthy, degraded, or unhealthy"},
       {"healthy_count", K::Integer, false, std::nullopt, "Number of healthy targets"},
       {"unhealthy_count", K::Integer, false, std::nullopt, "Number of unhealthy targets"}},
      describe);
}

// --- settings -----------------------------------------------------------------------

struct Settings {
  std::uint64_t default_timeout_ms = kDefaultTimeoutMs;
  bool private_targets_permitted = false;
  std::shared_ptr<http::Resolver> resolver;  // where TCP probes look their hosts up
};

// The resolver of the node's HTTP clients, the DNS guard unless internal first hops are
// permitted: TCP probes look names up through it too, so that a name resolving to an
// internal address is refused for TCP as it is for HTTP.
std::shared_ptr<http::Resolver> probe_resolver(bool private_targets_permitted) {
  auto resolver =
      node_egress::client_config(std::nullopt, node_egress::Redirects::Guarded, private_targets_permitted).resolver;
  return resolver ? resolver : http::system_resolver();
}

Settings settings_of(const settings::Values& made) {
  Settings s;
  s.default_timeout_ms = static_cast<std::uint64_t>(node_egress::timeout_millis(made.count("default_timeout_ms")).count());
  s.private_targets_permitted = node_egress::first_hop_permission(made);
  s.resolver = probe_resolver(s.private_targets_permitted);
  return s;
}

// --- targets ------------------------------------------------------------------------

struct HealthTarget {
  std::string url;
  std::string kind;
  std::uint64_t timeout_ms;
};

bool is_tcp(std::string_view kind) { return kind == "tcp"; }

// The probe kinds a target's `type` names; "https" is probed as "http" is.
constexpr std::array<std::string_view, 3> kHealthProbeWords{"http", "https", "tcp"};
constexpr std::array<std::string_view, 3> kHealthProbeOfWord{"http", "http", "tcp"};

// The targets to probe, in list order: one per Object element whose `url` is a String.
// `type` is one of the probe words ("http" when absent or null; any other text or kind is
// refused naming the target, as a misspelt "tcp" must not run an HTTP probe); `timeout_ms` an Integer of 0 or
// more, the node's default when absent. Any other `timeout_ms` (a negative, a Float, a
// text, a Boolean) is refused naming the target: a probe bound the user set must never
// quietly become another one.
Result<std::vector<HealthTarget>, NodeError> health_check_targets(const Array& targets,
                                                                 std::uint64_t default_timeout_ms) {
  std::vector<HealthTarget> out;
  out.reserve(targets.size());
  node_util::SkippedElements skipped("verided_nodes::monitoring", kTypeName, "targets");
  for (std::size_t position = 0; position < targets.size(); ++position) {
    const ValueMap* target = targets[position].if_object();
    const core::SharedText* url =
        target != nullptr ? node_config::find_string(*target, "url") : nullptr;
    if (url == nullptr) {
      skipped.note(position, target == nullptr ? "not an object" : "no String `url`");
      continue;
    }
    VERIDED_TRY(kind, node_config::word_or(*target, "type", kHealthProbeWords, 0, fmt::format("targets[{}].type", position)));
    VERIDED_TRY(timeout, node_config::bounded_count(target->find("timeout_ms"),
                                                    fmt::format("targets[{}].timeout_ms", position),
                                                    default_timeout_ms, std::numeric_limits<std::uint64_t>::max()));
    out.push_back({url->str(), std::string(kHealthProbeOfWord[*kind]), *timeout});
  }
  skipped.report();
  return out;
}

// "host:port" or "tcp://host:port" as the http URL naming the same host and port, so
// that the host is read and checked as an HTTP target's is. An IPv6 host is written in
// brackets. Nothing but a host and a port from 1 to 65535 is accepted.
std::optional<std::string> tcp_address_as_url(std::string_view address) {
  if (address.starts_with("tcp://")) address.remove_prefix(6);
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view host = address.substr(0, colon);
  const std::string_view port = address.substr(colon + 1);
  if (port.empty() || port.size() > 5 || !std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const int number = std::stoi(std::string(port));
  if (number < 1 || number > 65535) return std::nullopt;
  if (host.find_first_of("/?#@\\ \t\r\n") != std::string_view::npos) return std::nullopt;
  const bool bracketed = host.front() == '[';
  if (!bracketed && host.find(':') != std::string_view::npos) return std::nullopt;
  return fmt::format("http://{}:{}/", host, number);
}

// The address a TCP target connects to, checked as an HTTP target's host is: a malformed
// address is refused with its own texts, an internal host with the egress check's.
Result<url::Url, NodeError> checked_tcp_address(std::string_view address, bool private_targets_permitted) {
  const auto malformed = [] {
    return NodeError::invalid_input(std::string(kTargetField), "a TCP address host:port or tcp://host:port",
                                    "a malformed TCP address");
  };
  const std::optional<std::string> as_url = tcp_address_as_url(address);
  if (!as_url) return std::unexpected(malformed());
  // Checked first as if internal hosts were permitted: what fails then is the address's
  // form, not its destination.
  if (!node_egress::check_target_url(*as_url, kTargetField, /*private_first_hop=*/true))
    return std::unexpected(malformed());
  return node_egress::checked_target_url(*as_url, kTargetField, private_targets_permitted);
}

struct CheckedTarget {
  HealthTarget target;
  url::Url address;  // the URL an HTTP probe requests; the host and port a TCP probe opens
};

// Every target passes the first-hop check before any probe starts; the first refusal
// ends the execution.
Result<std::vector<CheckedTarget>, NodeError> check_targets(std::vector<HealthTarget> targets,
                                                            bool private_targets_permitted) {
  std::vector<CheckedTarget> checked;
  checked.reserve(targets.size());
  for (HealthTarget& target : targets) {
    VERIDED_TRY(address, is_tcp(target.kind)
                             ? checked_tcp_address(target.url, private_targets_permitted)
                             : node_egress::checked_target_url(target.url, kTargetField, private_targets_permitted));
    checked.push_back({std::move(target), std::move(*address)});
  }
  return checked;
}

// --- probes -------------------------------------------------------------------------

struct ProbeOutcome {
  std::optional<std::uint64_t> latency_ms;
  std::string_view status;
  std::string message;
};

// Whole milliseconds since `start`; never negative on the monotonic clock.
std::uint64_t elapsed_ms(Clock::time_point start) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  return elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
}

// Failure texts leave through the URL mask: an error may quote a target or a redirect
// location with its credentials.
ProbeOutcome unhealthy(std::optional<std::uint64_t> latency_ms, std::string message) {
  return {latency_ms, kUnhealthy, redact::url_mask::mask_urls_in_text(message)};
}

std::string_view status_of_code(int code) {
  if (code < 400) return kHealthy;
  if (code < 500) return kDegraded;
  return kUnhealthy;
}

using ProbeClient = Result<http::HttpClient, NodeError>;

// One client serves every HTTP probe of an execution: building one loads the system trust
// store, tens of milliseconds on a runtime thread, too dear to repeat for each target and
// no part of a target's latency. It keeps no idle connection, so each probe opens its
// own, under its own time limit, and follows redirects only under the egress guard.
ProbeClient probe_client(bool private_targets_permitted) {
  http::HttpClientConfig config =
      node_egress::client_config(std::nullopt, node_egress::Redirects::Guarded, private_targets_permitted);
  config.max_idle_per_host = 0;
  return node_egress::build_client(std::move(config), "failed to build guarded HTTP client");
}

async::Task<ProbeOutcome> http_probe(url::Url target, std::uint64_t timeout_ms, ProbeClient client) {
  const auto start = Clock::now();
  if (!client)
    co_return unhealthy(std::nullopt, fmt::format("failed to build HTTP client: {}", client.error().message()));
  http::Request request("GET", std::move(target));
  request.timeout = node_egress::timeout_millis(timeout_ms);
  auto opening = client->open(std::move(request));
  auto response = co_await std::move(opening);
  if (!response) {
    if (response.error().is_timeout()) co_return unhealthy(elapsed_ms(start), "HTTP request timed out");
    co_return unhealthy(elapsed_ms(start),
                        fmt::format("HTTP request failed: {}", node_egress::client_error_chain_text(response.error())));
  }
  // Only the head is wanted: the stream is dropped unread, which closes its connection.
  const int code = response->status();
  co_return ProbeOutcome{elapsed_ms(start), status_of_code(code), fmt::format("HTTP {}", code)};
}

using ResolveOutcome = Result<std::vector<http::IpAddr>, http::ResolveError>;

// Looks the host up, giving up at the deadline (nullopt). A look-up still running then is
// left to finish on its own and its answer dropped.
async::Task<std::optional<ResolveOutcome>> resolve_until(std::shared_ptr<http::Resolver> resolver, url::Host host,
                                                         Clock::time_point deadline) {
  using Channel =
      asio::experimental::concurrent_channel<void(boost::system::error_code, std::shared_ptr<ResolveOutcome>)>;
  auto executor = co_await asio::this_coro::executor;
  auto channel = std::make_shared<Channel>(executor, 1);
  asio::co_spawn(
      executor,
      [resolver, host, channel]() -> async::Task<void> {
        auto looking_up = resolver->resolve(host);
        auto outcome = std::make_shared<ResolveOutcome>(co_await std::move(looking_up));
        channel->try_send(boost::system::error_code{}, std::move(outcome));
      },
      asio::detached);
  asio::steady_timer timer(executor, deadline);
  using namespace asio::experimental::awaitable_operators;
  auto racing = channel->async_receive(asio::use_awaitable) || timer.async_wait(asio::use_awaitable);
  auto first = co_await std::move(racing);
  if (first.index() == 1) co_return std::nullopt;
  co_return std::move(*std::get<0>(first));
}

std::vector<tcp::endpoint> endpoints_of(const std::vector<http::IpAddr>& addresses, std::uint16_t port) {
  std::vector<tcp::endpoint> endpoints;
  endpoints.reserve(addresses.size());
  for (const http::IpAddr& address : addresses) {
    if (const auto* v4 = std::get_if<url::Ipv4Address>(&address))
      endpoints.emplace_back(asio::ip::address_v4(v4->value), port);
    else
      endpoints.emplace_back(asio::ip::address_v6(std::get<url::Ipv6Address>(address).octets()), port);
  }
  return endpoints;
}

// Tries the endpoints in turn until one accepts, giving up at the deadline (nullopt);
// otherwise the last attempt's error, or success. The connection is closed at once.
async::Task<std::optional<boost::system::error_code>> connect_until(std::vector<tcp::endpoint> endpoints,
                                                                    Clock::time_point deadline) {
  auto executor = co_await asio::this_coro::executor;
  tcp::socket socket(executor);
  asio::steady_timer timer(executor, deadline);
  using namespace asio::experimental::awaitable_operators;
  // Both sides complete with their error as a value, so a refused connection ends the
  // race at once instead of waiting for the timer.
  auto racing = asio::async_connect(socket, endpoints, asio::as_tuple(asio::use_awaitable)) ||
                timer.async_wait(asio::as_tuple(asio::use_awaitable));
  auto first = co_await std::move(racing);
  if (first.index() == 1) co_return std::nullopt;
  boost::system::error_code closing;
  socket.close(closing);
  co_return std::get<0>(std::get<0>(first));
}

async::Task<ProbeOutcome> tcp_probe(url::Url address, std::uint64_t timeout_ms,
                                    std::shared_ptr<http::Resolver> resolver) {
  const auto start = Clock::now();
  const auto deadline = start + node_egress::timeout_millis(timeout_ms);
  const ProbeOutcome timed_out{timeout_ms, kUnhealthy, "TCP connection timed out"};
  auto resolving = resolve_until(std::move(resolver), *address.host(), deadline);
  auto resolved = co_await std::move(resolving);
  if (!resolved) co_return timed_out;
  if (!*resolved)
    co_return unhealthy(elapsed_ms(start), fmt::format("TCP connection failed: {}", resolved->error().message));
  if ((*resolved)->empty())
    co_return unhealthy(elapsed_ms(start), "TCP connection failed: could not resolve to any address");
  auto connecting = connect_until(endpoints_of(**resolved, *address.port_or_default()), deadline);
  auto connected = co_await std::move(connecting);
  if (!connected) co_return timed_out;
  if (*connected)
    co_return unhealthy(elapsed_ms(start), fmt::format("TCP connection failed: {}", connected->message()));
  co_return ProbeOutcome{elapsed_ms(start), kHealthy, "TCP connection successful"};
}

// What a probe needs besides its target: copied into each parallel task. The client is
// there when some target is probed over HTTP.
struct ProbeSettings {
  std::optional<ProbeClient> client;
  std::shared_ptr<http::Resolver> resolver;
};

// Never fails: every failure is an unhealthy outcome.
async::Task<ProbeOutcome> probe_target(CheckedTarget target, ProbeSettings settings) {
  if (is_tcp(target.target.kind)) {
    auto probing = tcp_probe(std::move(target.address), target.target.timeout_ms, std::move(settings.resolver));
    co_return co_await std::move(probing);
  }
  auto probing = http_probe(std::move(target.address), target.target.timeout_ms, std::move(*settings.client));
  co_return co_await std::move(probing);
}

// --- results ------------------------------------------------------------------------

ValueMap result_entry(std::string url, ProbeOutcome outcome) {
  ValueMap entry;
  entry.insert("url", Value::from_string(std::move(url)));
  entry.insert("status", outcome.status);
  if (outcome.latency_ms) entry.insert("latency_ms", core::saturating_narrow<std::int64_t>(*outcome.latency_ms));
  entry.insert("message", Value::from_string(std::move(outcome.message)));
  return entry;
}

// The entry of a probe task that ended without an outcome.
ValueMap failed_task_entry(std::string_view description) {
  return result_entry("unknown", {std::nullopt, kUnhealthy, fmt::format("task failed: {}", description)});
}

ValueMap summarise(Array results) {
  std::int64_t healthy = 0;
  std::int64_t degraded = 0;
  std::int64_t failing = 0;
  for (const Value& entry : results) {
    const core::SharedText* status = node_config::find_string(entry.as_object(), "status");
    if (*status == kHealthy) {
      ++healthy;
    } else if (*status == kDegraded) {
      ++degraded;
    } else {
      ++failing;
    }
  }
  const std::string_view overall = failing > 0 ? kUnhealthy : degraded > 0 ? kDegraded : kHealthy;
  ValueMap out;
  out.insert("results", std::move(results));
  out.insert("overall_status", overall);
  out.insert("healthy_count", healthy);
  out.insert("unhealthy_count", failing);
  return out;
}

// --- running the probes -------------------------------------------------------------

// What one execution shares with its probe lanes. A lane claims the next unprobed target
// in list order as soon as its last probe has ended, so at most as many probes as lanes
// are in flight; each entry goes to its target's own slot. A parallel run has up to
// `kMaxProbesInFlight` lanes, a sequential one a single lane.
struct ProbeRun {
  std::vector<CheckedTarget> targets;
  std::vector<std::optional<ValueMap>> entries;
  std::atomic<std::size_t> next{0};
  ProbeSettings settings;
  // Cancelled when the execution is abandoned: targets not yet claimed are never probed.
  async::CancellationToken cancellation;
};

async::Task<void> run_probe_lane(std::shared_ptr<ProbeRun> run) {
  for (std::size_t i = run->next.fetch_add(1); i < run->targets.size(); i = run->next.fetch_add(1)) {
    if (run->cancellation.is_cancelled()) co_return;
    std::string url = run->targets[i].target.url;
    try {
      auto probing = probe_target(std::move(run->targets[i]), run->settings);
      run->entries[i] = result_entry(std::move(url), co_await std::move(probing));
    } catch (...) {
      run->entries[i] = failed_task_entry(exception_text(std::current_exception(), kUnknownProbeException));
    }
  }
}

// Runs the lanes as tasks of their own and waits for all of them. A slot left empty (a
// lane that died between probes, or an abandoned execution) gets the failed-task entry.
async::Task<void> run_lanes(std::shared_ptr<ProbeRun> run, std::size_t lanes) {
  auto executor = co_await asio::this_coro::executor;
  using LaneOp = decltype(asio::co_spawn(executor, run_probe_lane(run), asio::deferred));
  std::vector<LaneOp> lane_ops;
  lane_ops.reserve(lanes);
  for (std::size_t lane = 0; lane < lanes; ++lane)
    lane_ops.push_back(asio::co_spawn(executor, run_probe_lane(run), asio::deferred));
  auto waiting = asio::experimental::make_parallel_group(std::move(lane_ops))
                     .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  auto [order, lane_errors] = co_await std::move(waiting);
  (void)order;
  const auto died = std::ranges::find_if(lane_errors, [](const std::exception_ptr& e) { return e != nullptr; });
  const std::string description = died != lane_errors.end() ? exception_text(*died, kUnknownProbeException) : "cancelled";
  for (auto& entry : run->entries)
    if (!entry) entry = failed_task_entry(description);
}

// The result entries, in target order.
async::Task<Array> probe_targets(std::vector<CheckedTarget> targets, ProbeSettings settings, bool parallel,
                                 async::CancellationToken cancellation) {
  auto run = std::make_shared<ProbeRun>();
  run->entries.resize(targets.size());
  run->targets = std::move(targets);
  run->settings = std::move(settings);
  run->cancellation = std::move(cancellation);
  const std::size_t lanes = std::min(parallel ? kMaxProbesInFlight : 1, run->targets.size());
  if (lanes > 0) {
    // The run's tasks share a strand of their own: Asio's task groups and cancellation
    // slots are not safe across threads, and the caller's executor need not be a strand.
    auto executor = co_await asio::this_coro::executor;
    auto running = asio::co_spawn(asio::make_strand(executor), run_lanes(run, lanes), asio::use_awaitable);
    co_await std::move(running);
  }
  Array results;
  results.reserve(run->entries.size());
  for (auto& entry : run->entries) results.push_back(std::move(*entry));
  co_return results;
}

// --- the node -----------------------------------------------------------------------

class HealthCheckNode final : public builtin::BuiltinNode {
 public:
  explicit HealthCheckNode(Settings settings)
      : BuiltinNode(kTypeName, workflow::declared_inputs(health_settings(), true), node_outputs(Describe::Yes)),
        s_(std::move(settings)) {}

  async::Task<workflow::NodeResult> execute(ValueMap inputs, workflow::ExecutionContext ctx) const override {
    VERIDED_CO_TRY(now, settings::read_when_run(health_settings(), inputs));
    VERIDED_CO_TRY(list, data_list(inputs, kTargetsKey));
    const bool parallel = now->flag("parallel");
    VERIDED_CO_TRY(listed, health_check_targets(**list, s_.default_timeout_ms));
    auto targets = check_targets(std::move(*listed), s_.private_targets_permitted);
    inputs = ValueMap();  // the targets are copied out; nothing else is read
    if (!targets) co_return std::unexpected(std::move(targets).error());
    ProbeSettings settings{std::nullopt, s_.resolver};
    if (std::ranges::any_of(*targets, [](const CheckedTarget& t) { return !is_tcp(t.target.kind); }))
      settings.client = probe_client(s_.private_targets_permitted);
    auto probing = probe_targets(std::move(*targets), std::move(settings), parallel, std::move(ctx.cancellation));
    co_return summarise(co_await std::move(probing));
  }

 private:
  Settings s_;
};

Result<std::unique_ptr<workflow::Node>, NodeError> make_health_check_node(ValueMap config) {
  VERIDED_TRY(made, settings::read_when_made(kTypeName, health_settings(), config));
  return std::make_unique<HealthCheckNode>(settings_of(*made));
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> health_check_factory() {
  return std::make_unique<catalogue::Factory>(
      settings::declared(catalogue::metadata(catalogue::row(kTypeName, kCategory), {}, node_outputs(Describe::No)),
                         health_settings()),
      &make_health_check_node);
}

}  // namespace verided::nodes::monitoring
