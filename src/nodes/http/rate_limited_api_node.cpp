// RateLimitedAPINode: one outbound request per execution, admitted first by a GCRA
// limiter. A request the limiter does not admit within the longest wait is not sent; the
// execution answers with a synthetic 429 instead of failing. The answer's body is returned
// as text, never parsed.
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "core/limit_number.hpp"
#include "core/result_try.hpp"
#include "core/saturating.hpp"
#include "core/utf8.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/http/gcra_limiter.hpp"
#include "nodes/http/http_common.hpp"
#include "nodes/http/http_nodes.hpp"
#include "nodes/node_config.hpp"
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

std::vector<workflow::ParamDef> rate_limited_inputs(Describe describe) {
  return builtin::make_params(
      {{"url", K::String, true, std::nullopt, "Request URL"},
       {"method", K::String, false, std::nullopt, "HTTP method (GET, POST, PUT, DELETE)"},
       {"headers", K::Object, false, std::nullopt, "Request headers"},
       {"body", K::Any, false, std::nullopt, "Request body (string or object)"},
       {"requests_per_second", K::Float, false, std::nullopt, "Max requests per second (overrides config)"},
       {"burst_size", K::Integer, false, std::nullopt, "Max burst size (overrides config)"},
       {"max_wait_ms", K::Integer, false, std::nullopt, "Max wait time for rate limit in ms"}},
      describe);
}

std::vector<workflow::ParamDef> rate_limited_outputs(Describe describe) {
  return builtin::make_params({{"status_code", K::Integer, false, std::nullopt, "HTTP response status code"},
                               {"body", K::String, false, std::nullopt, "Response body"},
                               {"headers", K::Object, false, std::nullopt, "Response headers"},
                               {"rate_limited", K::Boolean, false, std::nullopt, "Whether the request was rate limited"},
                               {"wait_time_ms", K::Integer, false, std::nullopt, "Time spent waiting for rate limit (ms)"}},
                              describe);
}

std::vector<workflow::ParamDef> rate_limited_node_inputs() {
  auto params = rate_limited_inputs(Describe::Yes);
  params.push_back(node_config::allow_private_targets_param());
  return params;
}

// The rate, burst and longest wait, from the configuration or an execution's inputs.
struct LimitSettings {
  double requests_per_second = 10.0;
  std::uint32_t burst_size = 5;
  std::uint64_t max_wait_ms = 5'000;
};

// The rate under "requests_per_second": a finite number of zero or more (an Integer taken as
// a Float), `fallback` when absent or null. NaN, an infinity (no limit at all), a negative, a
// text or a Boolean is refused naming the key.
Result<double, NodeError> read_rate(const ValueMap& map, double fallback) {
  const Value* rate = map.find("requests_per_second");
  if (rate == nullptr || rate->is_null()) return fallback;
  constexpr std::string_view kExpected = "a finite number of requests per second, zero or more";
  double given = 0.0;
  if (const double* f = rate->if_float()) given = *f;
  else if (const std::int64_t* n = rate->if_integer()) given = static_cast<double>(*n);
  else
    return std::unexpected(NodeError::invalid_input(
        "requests_per_second", std::string(kExpected),
        fmt::format("{} (value not shown)", node_config::value_kind_text(*rate))));
  if (const auto fault = core::limit_number::measure_fault(given))
    return std::unexpected(NodeError::invalid_input("requests_per_second", std::string(kExpected),
                                                    fmt::format("a number that {}", core::limit_number::fault_text(*fault))));
  return given;
}

// Each of the three limits from `map`, else the one in `base`; a limit given at another
// kind or out of range is refused naming its key, never replaced by the one in `base`.
Result<LimitSettings, NodeError> read_limit_settings(const ValueMap& map, LimitSettings base) {
  VERIDED_TRY(rate, read_rate(map, base.requests_per_second));
  VERIDED_TRY(burst, node_config::bounded_count(map, "burst_size", base.burst_size,
                                                std::numeric_limits<std::uint32_t>::max()));
  VERIDED_TRY(wait, node_config::bounded_count(map, "max_wait_ms", base.max_wait_ms, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  base.requests_per_second = *rate;
  base.burst_size = static_cast<std::uint32_t>(*burst);
  base.max_wait_ms = *wait;
  return base;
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
  std::optional<std::string> url;
  std::string method = "GET";
  std::optional<ValueMap> headers;
  std::optional<Value> body;  // text or object only
  LimitSettings limits;
};

Result<RateLimitedInputs, NodeError> read_rate_limited_inputs(ValueMap& inputs, const LimitSettings& configured) {
  RateLimitedInputs in;
  in.url = node_config::opt_str(inputs, "url");
  // A method naming none is refused after admission (below), so it still spends its slot.
  VERIDED_TRY(method, node_config::optional_text(inputs, "method"));
  if (*method) in.method = method_named(**method, /*with_options=*/false).value_or(upper_case(**method));
  if (Value* headers = inputs.find("headers"); headers != nullptr && !headers->is_null()) {
    if (!headers->is_object()) return std::unexpected(node_config::wrong_kind("headers", "an object", *headers));
    in.headers = std::move(headers->as_object());
  }
  if (Value* body = inputs.find("body"); body && (body->is_string() || body->is_object())) in.body = std::move(*body);
  VERIDED_TRY(limits, read_limit_settings(inputs, configured));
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

// The request as it goes out: text-valued headers in key order, then the body. Names and
// values are not vetted here: the client refuses what it cannot send.
http::Request build_rate_limited_request(const std::string& method, url::Url target, const RateLimitedInputs& in) {
  http::Request request(method, std::move(target));
  if (in.headers) {
    for (const auto& [name, value] : *in.headers)
      if (const core::SharedText* text = value.if_string()) request.headers.add(name.str(), text->str());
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
  RateLimitedApiNode(LimitSettings configured, bool private_first_hop, std::chrono::milliseconds timeout)
      : BuiltinNode(kRateLimitedTypeName, rate_limited_node_inputs(), rate_limited_outputs(Describe::Yes)),
        configured_(configured),
        private_first_hop_(private_first_hop),
        timeout_(timeout),
        limiters_(std::make_shared<LimiterTable>()) {}

  async::Task<workflow::NodeResult> execute(ValueMap inputs, workflow::ExecutionContext ctx) const override {
    auto read = read_rate_limited_inputs(inputs, configured_);
    inputs = ValueMap();
    if (!read) co_return std::unexpected(std::move(read).error());
    RateLimitedInputs in = std::move(*read);
    if (!in.url) co_return std::unexpected(NodeError::missing_input("url"));
    if (!private_first_hop_) {
      if (auto checked = node_egress::check_target_url(*in.url, "url", false); !checked)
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
    auto target = url::Url::parse(*in.url);
    if (!target)
      co_return std::unexpected(rate_limited_send_failure(http::HttpError(
          http::HttpError::Kind::InvalidRequest, "invalid request", {fmt::format("invalid URL: {}", url::message(target.error()))})));
    http::Request request = build_rate_limited_request(in.method, std::move(*target), in);
    auto opening = client->open(std::move(request));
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

  LimitSettings configured_;
  bool private_first_hop_;
  std::chrono::milliseconds timeout_;
  std::shared_ptr<LimiterTable> limiters_;
};

Result<std::unique_ptr<workflow::Node>, NodeError> make_rate_limited_api_node(ValueMap config) {
  // A malformed `allow_private_targets`, `timeout_ms` or limit refuses construction (a
  // bound that bounds nothing is never taken); other keys of the wrong kind keep their
  // defaults.
  VERIDED_TRY(permission, node_config::first_hop_permission(config));
  VERIDED_TRY(timeout, node_egress::timeout_setting(config.find("timeout_ms"), kRateLimitedTimeout));
  VERIDED_TRY(limits, read_limit_settings(config, LimitSettings{}));
  return std::make_unique<RateLimitedApiNode>(*limits, *permission, *timeout);
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> rate_limited_api_factory() {
  return std::make_unique<catalogue::Factory>(
      catalogue::metadata(catalogue::row(kRateLimitedTypeName, "http"), rate_limited_inputs(Describe::No),
                          rate_limited_outputs(Describe::No)),
      &make_rate_limited_api_node);
}

}  // namespace verided::nodes::http_nodes
