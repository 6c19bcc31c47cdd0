// RateLimitedAPINode: one outbound request per execution, admitted first by a GCRA
// limiter. A request the limiter does not admit within the longest wait is not sent; the
// execution answers with a synthetic 429 instead of failing. The answer's body is returned
// as text, never parsed.
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "core/saturating.hpp"
#include "core/utf8.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/http/gcra_limiter.hpp"
#include "nodes/http/http_common.hpp"
#include "nodes/http/http_nodes.hpp"
#include "nodes/node_egress.hpp"
#include "nodes/text_helpers.hpp"

namespace verided::nodes::http_nodes {

namespace {

using builtin::Describe;
using core::Value;
using core::ValueMap;
using workflow::NodeError;
using K = workflow::ParamType::Kind;

constexpr std::string_view kRateLimitedTypeName = "RateLimitedAPINode";
constexpr std::uint64_t kRateLimitedPollMs = 10;
constexpr std::chrono::milliseconds kRateLimitedTimeout{30'000};
// Limiters kept per node before idle ones are dropped; an idle limiter decides exactly as
// a new one would, so dropping it loses no history.
constexpr std::size_t kRateLimitedTableSoftCap = 32;

using settings::SettingKind;
using settings::SettingRead;

// The rate, burst and longest wait are configured, then overridden by an input of the same
// key. A limit of another kind or out of range is refused naming its key, never replaced by
// the configured one: NaN, an infinity (no limit at all) or a negative rate bounds nothing.
const workflow::NodeSettings& rate_limited_declared() {
  static const workflow::NodeSettings declared{{
      {.key = "url", .kind = SettingKind::Text, .description = "Request URL", .required = true},
      // A method naming none is refused after admission, so it still spends its slot.
      {.key = "method", .kind = SettingKind::Text, .description = "HTTP method (GET, POST, PUT, DELETE)"},
      {.key = "headers", .kind = SettingKind::Object, .description = "Request headers"},
      {.key = "body", .description = "Request body (string or object)"},
      {.key = "requests_per_second",
       .kind = SettingKind::Number,
       .read = SettingRead::Both,
       .description = "Max requests per second (overrides config)",
       .default_value = Value(10.0),
       .min_number = 0.0},
      {.key = "burst_size",
       .kind = SettingKind::Count,
       .read = SettingRead::Both,
       .description = "Max burst size (overrides config)",
       .default_value = Value(5),
       .max_integer = std::numeric_limits<std::uint32_t>::max()},
      {.key = "max_wait_ms",
       .kind = SettingKind::Count,
       .read = SettingRead::Both,
       .description = "Max wait time for rate limit in ms",
       .default_value = Value(5'000)},
      node_egress::timeout_def("timeout_ms", "Time-out of the request in milliseconds", kRateLimitedTimeout),
      node_egress::allow_private_targets_setting(),
  }};
  return declared;
}

std::vector<workflow::ParamDef> rate_limited_outputs(Describe describe) {
  return builtin::make_params({{"status_code", K::Integer, false, std::nullopt, "HTTP response status code"},
                               {"body", K::String, false, std::nullopt, "Response body"},
                               {"headers", K::Object, false, std::nullopt, "Response headers"},
                               {"rate_limited", K::Boolean, false, std::nullopt, "Whether the request was rate limited"},
                               {"wait_time_ms", K::Integer, false, std::nullopt, "Time spent waiting for rate limit (ms)"}},
                              describe);
}

// The rate, burst and longest wait in force.
struct LimitSettings {
  double requests_per_second = 10.0;
  std::uint32_t burst_size = 5;
  std::uint64_t max_wait_ms = 5'000;
};

// A rate of -0.0 is refused as a negative one is: the declaration's minimum admits it.
Result<LimitSettings, NodeError> limits_of(const settings::Values& values) {
  const double rate = values.number("requests_per_second");
  if (std::signbit(rate))
    return std::unexpected(NodeError::invalid_input("requests_per_second", "a finite number of at least 0", "-0.0"));
  return LimitSettings{.requests_per_second = rate,
                       .burst_size = static_cast<std::uint32_t>(values.count("burst_size")),
                       .max_wait_ms = values.count("max_wait_ms")};
}

// The limiters of one node, one per effective (interval, burst) pair, so that the
// executions of a node share their history.
class LimiterTable {
 public:
  std::shared_ptr<GcraLimiter> limiter_for(const GcraParams& params) {
    std::lock_guard lock(mutex_);
    if (auto found = limiters_.find(params); found != limiters_.end()) return found->second;
    if (limiters_.size() >= kRateLimitedTableSoftCap) drop_idle();
    auto limiter = std::make_shared<GcraLimiter>(params);
    limiters_.emplace(params, limiter);
    return limiter;
  }

 private:
  void drop_idle() {
    std::erase_if(limiters_, [](const auto& entry) { return entry.second->is_idle(); });
  }

  std::mutex mutex_;
  std::map<GcraParams, std::shared_ptr<GcraLimiter>> limiters_;
};

// Inputs the execution reads.
struct RateLimitedInputs {
  std::string url;
  std::string method = "GET";
  std::optional<ValueMap> headers;
  std::optional<Value> body;  // text or object only
  LimitSettings limits;
};

Result<RateLimitedInputs, NodeError> read_rate_limited_inputs(const settings::Values& now, ValueMap& inputs) {
  RateLimitedInputs in;
  in.url = now.text("url").str();
  if (now.has("method")) {
    const std::string_view method = now.text("method").view();
    in.method = method_named(method, /*with_options=*/false).value_or(upper_case(method));
  }
  if (Value* headers = inputs.find("headers"); headers != nullptr && !headers->is_null())
    in.headers = std::move(headers->as_object());
  if (Value* body = inputs.find("body"); body && (body->is_string() || body->is_object())) in.body = std::move(*body);
  VERIDED_TRY(limits, limits_of(now));
  in.limits = *limits;
  return in;
}

ValueMap limit_exceeded_outputs(std::chrono::steady_clock::time_point start) {
  ValueMap out;
  out.insert("status_code", 429);
  out.insert("body", "Rate limit exceeded");
  out.insert("headers", ValueMap());
  out.insert("rate_limited", true);
  out.insert("wait_time_ms", elapsed_ms(start));
  return out;
}

// The request as it goes out: the headers in key order, then the body. A header of another
// kind, or one that cannot be sent, is refused naming it.
Result<http::Request, NodeError> build_rate_limited_request(const std::string& method, url::Url target,
                                                            const RateLimitedInputs& in) {
  http::Request request(method, std::move(target));
  if (in.headers) {
    VERIDED_TRY(pairs, value_map_to_headers(*in.headers));
    for (auto& [name, value] : *pairs) request.headers.add(std::move(name), std::move(value));
  }
  if (in.body) {
    if (const core::SharedText* text = in.body->if_string()) {
      request.body = text->str();
    } else {
      request.body = in.body->to_json_text();
      request.headers.add("content-type", "application/json");
    }
  }
  return request;
}

NodeError rate_limited_send_failure(const http::HttpError& error) {
  return NodeError::execution_failed(fmt::format("HTTP request failed: {}", client_error_text(error)),
                                     client_error_source(error));
}

class RateLimitedApiNode final : public builtin::BuiltinNode {
 public:
  RateLimitedApiNode(settings::Values made, bool private_first_hop, std::chrono::milliseconds timeout)
      : BuiltinNode(kRateLimitedTypeName, workflow::declared_inputs(rate_limited_declared(), true),
                    rate_limited_outputs(Describe::Yes)),
        made_(std::move(made)),
        private_first_hop_(private_first_hop),
        timeout_(timeout),
        limiters_(std::make_shared<LimiterTable>()) {}

  async::Task<workflow::NodeResult> execute(ValueMap inputs, workflow::ExecutionContext ctx) const override {
    VERIDED_CO_TRY(now, settings::read_when_run(rate_limited_declared(), inputs, &made_));
    auto read = read_rate_limited_inputs(*now, inputs);
    inputs = ValueMap();
    if (!read) co_return std::unexpected(std::move(read).error());
    RateLimitedInputs in = std::move(*read);
    if (!private_first_hop_) {
      if (auto checked = node_egress::check_target_url(in.url, "url", false); !checked)
        co_return std::unexpected(std::move(checked).error());
    }
    const GcraParams params = GcraParams::from_rate(in.limits.requests_per_second, in.limits.burst_size);
    const auto start = std::chrono::steady_clock::now();
    std::shared_ptr<GcraLimiter> limiter = limiters_->limiter_for(params);
    bool rate_limited = false;
    if (!limiter->try_admit()) {
      rate_limited = true;
      const std::chrono::nanoseconds longest = core::saturating_millis(in.limits.max_wait_ms);
      for (;;) {
        if (std::chrono::steady_clock::now() - start >= longest) co_return limit_exceeded_outputs(start);
        if (ctx.is_cancelled()) co_return std::unexpected(NodeError::cancelled());
        auto pause = builtin::wait_millis(kRateLimitedPollMs);
        co_await std::move(pause);
        if (limiter->try_admit()) break;
      }
    }
    const std::int64_t wait_time_ms = elapsed_ms(start);
    auto sending = send(std::move(in));
    VERIDED_CO_TRY(sent, co_await std::move(sending));
    sent->insert("rate_limited", rate_limited);
    sent->insert("wait_time_ms", wait_time_ms);
    co_return std::move(*sent);
  }

 private:
  // Builds the execution's client, sends, and reads status, headers and body.
  async::Task<workflow::NodeResult> send(RateLimitedInputs in) const {
    VERIDED_CO_TRY(client, node_egress::build_client(
        node_egress::client_config(timeout_, node_egress::Redirects::Guarded, private_first_hop_),
        "failed to build guarded HTTP client"));
    // The method is checked after admission: a refused method still spends its slot.
    if (!is_supported_method(in.method, /*with_options=*/false))
      co_return std::unexpected(
          NodeError::invalid_input("method", "GET, POST, PUT, DELETE, PATCH, or HEAD", in.method));
    auto target = url::Url::parse(in.url);
    if (!target)
      co_return std::unexpected(rate_limited_send_failure(http::HttpError(
          http::HttpError::Kind::InvalidRequest, "invalid request", {fmt::format("invalid URL: {}", url::message(target.error()))})));
    auto request = build_rate_limited_request(in.method, std::move(*target), in);
    if (!request) co_return std::unexpected(std::move(request).error());
    auto opening = client->open(std::move(*request));
    auto opened = co_await std::move(opening);
    if (!opened) co_return std::unexpected(rate_limited_send_failure(opened.error()));
    auto reading = opened->read_to_end();
    auto body = co_await std::move(reading);
    if (!body)
      co_return std::unexpected(NodeError::execution_failed(
          fmt::format("failed to read response body: {}", client_error_text(body.error())),
          client_error_source(body.error())));
    ValueMap out;
    out.insert("status_code", opened->status());
    out.insert("body", Value::from_string(core::utf8::is_valid(*body) ? std::move(*body) : core::utf8::replace_invalid(*body)));
    out.insert("headers", response_header_map(opened->headers()));
    co_return out;
  }

  settings::Values made_;
  bool private_first_hop_;
  std::chrono::milliseconds timeout_;
  std::shared_ptr<LimiterTable> limiters_;
};

Result<std::unique_ptr<workflow::Node>, NodeError> make_rate_limited_api_node(ValueMap config) {
  VERIDED_TRY(made, settings::read_when_made(kRateLimitedTypeName, rate_limited_declared(), config));
  if (auto limits = limits_of(*made); !limits) return std::unexpected(std::move(limits).error());
  const bool permission = node_egress::first_hop_permission(*made);
  const std::chrono::milliseconds timeout = node_egress::timeout_millis(made->count("timeout_ms"));
  return std::make_unique<RateLimitedApiNode>(std::move(*made), permission, timeout);
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> rate_limited_api_factory() {
  return std::make_unique<catalogue::Factory>(
      settings::declared(catalogue::metadata(catalogue::row(kRateLimitedTypeName, "http"), {},
                                             rate_limited_outputs(Describe::No)),
                         rate_limited_declared()),
      &make_rate_limited_api_node);
}

}  // namespace verided::nodes::http_nodes
