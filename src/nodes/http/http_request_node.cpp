// HTTPRequestNode: one outbound request per execution, with retries on transport failures
// and 5xx answers, exponential back-off, authentication and JSON parsing of the answer.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "core/saturating.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/http/http_common.hpp"
#include "nodes/http/http_nodes.hpp"
#include "nodes/node_config.hpp"
#include "nodes/node_egress.hpp"
#include "nodes/text_helpers.hpp"
#include "observability/diag.hpp"

namespace verided::nodes::http_nodes {

namespace {

using builtin::Describe;
using core::Value;
using core::ValueMap;
using node_config::ConfigKey;
using node_config::ConfigKeyKind;
using workflow::NodeError;
using K = workflow::ParamType::Kind;

constexpr std::string_view kTypeName = "HTTPRequestNode";
constexpr std::string_view kEventTarget = "verided_nodes::http::http_request";

constexpr std::array<ConfigKey, 10> kDeclaredKeys{{
    {"method", ConfigKeyKind::String},
    {"timeout_ms", ConfigKeyKind::Integer},
    {"max_retries", ConfigKeyKind::Integer},
    {"retry_backoff_ms", ConfigKeyKind::Integer},
    {"follow_redirects", ConfigKeyKind::Bool},
    {"default_headers", ConfigKeyKind::Object},
    {"auth_type", ConfigKeyKind::String},
    {"auth_credentials", ConfigKeyKind::String},
    {"auth_header_name", ConfigKeyKind::String},
    {"allow_private_targets", ConfigKeyKind::Bool},
}};

std::vector<workflow::ParamDef> node_inputs() {
  auto params = builtin::make_params({{"url", K::String, true, std::nullopt, "The URL to request"},
                                      {"body", K::Any, false, std::nullopt, "Request body (JSON-serialized for POST/PUT/PATCH)"},
                                      {"headers", K::Object, false, std::nullopt, "Additional request headers"},
                                      {"query_params", K::Object, false, std::nullopt, "URL query parameters"},
                                      {"method", K::String, false, std::nullopt, "Override configured HTTP method"}},
                                     Describe::Yes);
  params.push_back(node_config::allow_private_targets_param());
  return params;
}

std::vector<workflow::ParamDef> node_outputs() {
  return builtin::make_params(
      {{"status_code", K::Integer, false, std::nullopt, "HTTP response status code"},
       {"headers", K::Object, false, std::nullopt, "Response headers as key-value pairs"},
       {"body", K::Any, false, std::nullopt, "Response body (JSON-parsed if content-type is application/json)"},
       {"elapsed_ms", K::Integer, false, std::nullopt, "Request duration in milliseconds"}},
      Describe::Yes);
}

workflow::NodeMetadata registered_metadata() {
  return catalogue::metadata(
      catalogue::row(kTypeName, "http"),
      builtin::make_params({{"url", K::String, true, std::nullopt, "The URL to request"},
                            {"body", K::Any, false, std::nullopt, "Request body"},
                            {"headers", K::Object, false, std::nullopt, "Additional request headers"},
                            {"query_params", K::Object, false, std::nullopt, "URL query parameters"},
                            {"method", K::String, false, std::nullopt, "Override configured HTTP method"}},
                           Describe::Yes),
      builtin::make_params({{"status_code", K::Integer, false, std::nullopt, "HTTP response status code"},
                            {"headers", K::Object, false, std::nullopt, "Response headers"},
                            {"body", K::Any, false, std::nullopt, "Response body"},
                            {"elapsed_ms", K::Integer, false, std::nullopt, "Request duration in ms"}},
                           Describe::Yes));
}

struct Settings {
  std::string method = "GET";
  std::uint64_t timeout_ms = 30'000;
  std::uint32_t max_retries = 3;
  std::uint64_t retry_backoff_ms = 1'000;
  bool follow_redirects = true;
  std::optional<ValueMap> default_headers;
  AuthSettings auth;
  bool private_first_hop = true;
};

Result<Settings, NodeError> read_settings(const ValueMap& config) {
  Settings s;
  VERIDED_TRY(permission, node_config::first_hop_permission(config));
  s.private_first_hop = *permission;
  VERIDED_TRY(method, read_method(config, "method"));
  if (*method) s.method = std::move(**method);
  VERIDED_TRY(timeout, node_egress::timeout_setting(config, "timeout_ms", std::chrono::milliseconds(s.timeout_ms)));
  s.timeout_ms = static_cast<std::uint64_t>(timeout->count());
  VERIDED_TRY(retries, node_config::bounded_count(config, "max_retries", s.max_retries,
                                                   std::numeric_limits<std::uint32_t>::max()));
  s.max_retries = static_cast<std::uint32_t>(*retries);
  VERIDED_TRY(backoff, node_config::bounded_count(config, "retry_backoff_ms", s.retry_backoff_ms,
                                                   std::numeric_limits<std::uint64_t>::max()));
  s.retry_backoff_ms = *backoff;
  VERIDED_TRY(follow, node_config::flag_or(config, "follow_redirects", s.follow_redirects));
  s.follow_redirects = *follow;
  if (const Value* headers = config.find("default_headers"); headers != nullptr && !headers->is_null()) {
    if (!headers->is_object()) return std::unexpected(node_config::wrong_kind("default_headers", "an object", *headers));
    s.default_headers = headers->as_object();
  }
  VERIDED_TRY(auth, read_auth_settings(config));
  s.auth = std::move(*auth);
  return s;
}

// Inputs the execution reads; everything else in the map is dropped at entry.
struct RequestInputs {
  std::optional<std::string> url;
  std::optional<Value> body;
  std::optional<ValueMap> headers;
  std::optional<ValueMap> query_params;
  std::optional<std::string> method;
};

// An object input (headers, query parameters): none when absent or null, refused naming the
// key when of another kind, so that a header the caller meant to send is never dropped.
Result<std::optional<ValueMap>, NodeError> object_input(ValueMap& inputs, std::string_view key) {
  Value* given = inputs.find(key);
  if (given == nullptr || given->is_null()) return std::optional<ValueMap>{};
  if (!given->is_object()) return std::unexpected(node_config::wrong_kind(key, "an object", *given));
  return std::optional<ValueMap>(std::move(given->as_object()));
}

Result<RequestInputs, NodeError> read_inputs(ValueMap& inputs) {
  RequestInputs in;
  in.url = node_config::opt_str(inputs, "url");
  if (Value* body = inputs.find("body")) in.body = std::move(*body);
  VERIDED_TRY(headers, object_input(inputs, "headers"));
  VERIDED_TRY(query, object_input(inputs, "query_params"));
  VERIDED_TRY(method, read_method(inputs, "method"));
  in.headers = std::move(*headers);
  in.query_params = std::move(*query);
  in.method = std::move(*method);
  return in;
}

class HttpRequestNode final : public builtin::BuiltinNode {
 public:
  HttpRequestNode(Settings settings, http::HttpClient client)
      : BuiltinNode(kTypeName, node_inputs(), node_outputs()), s_(std::move(settings)), client_(std::move(client)) {}

  async::Task<workflow::NodeResult> execute(ValueMap inputs, workflow::ExecutionContext ctx) const override {
    VERIDED_CO_TRY(given, read_inputs(inputs));
    RequestInputs in = std::move(*given);
    inputs = ValueMap();
    if (!in.url) co_return std::unexpected(NodeError::missing_input("url"));
    VERIDED_CO_TRY(target, target_memo_.check(*in.url, s_.private_first_hop));
    const std::string method = in.method ? *in.method : s_.method;
    const auto start = std::chrono::steady_clock::now();
    for (std::uint32_t attempt = 0;; ++attempt) {
      if (attempt > 0) {
        const std::uint64_t pause = retry_backoff_ms(s_.retry_backoff_ms, attempt);
        emit_retry(ctx, attempt, pause);
        auto wait = builtin::wait_millis(pause);
        co_await std::move(wait);
      }
      VERIDED_CO_TRY(request, build_request(method, *target, in));
      http::HttpClient client = client_;
      auto sending = client.send(std::move(*request));
      auto response = co_await std::move(sending);
      const bool last = attempt == s_.max_retries;
      if (!response) {
        // A refusal by the egress guard (a redirect, or a name resolving to an internal
        // address) would be refused again: it ends the execution at once.
        const std::string chain = client_error_chain_text(response.error());
        if (response.error().kind() == http::HttpError::Kind::Refused || chain.find("redirect refused") != std::string::npos)
          co_return std::unexpected(NodeError::execution_failed(
              fmt::format("HTTP {} {} refused: {}", method, masked_url(*in.url), chain),
              client_error_source(response.error())));
        if (last)
          co_return std::unexpected(NodeError::execution_failed(
              fmt::format("HTTP {} {} failed: {}", method, masked_url(*in.url), client_error_text(response.error())),
              client_error_source(response.error())));
        continue;
      }
      if (response->status >= 500 && response->status <= 599 && !last) continue;
      co_return outputs(read_response(*response), elapsed_ms(start));
    }
  }

 private:
  Result<http::Request, NodeError> build_request(const std::string& method, const url::Url& checked_target,
                                                 const RequestInputs& in) const {
    if (!is_supported_method(method))
      return std::unexpected(
          NodeError::invalid_input("method", "one of: GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS", method));
    url::Url target = checked_target;
    if (in.query_params) {
      auto with_query = append_query_pairs(checked_target, value_map_scalar_text_pairs(*in.query_params));
      if (!with_query)
        return std::unexpected(NodeError::invalid_input(
            "url", "an http or https URL", fmt::format("a malformed URL ({})", url::message(with_query.error()))));
      target = std::move(*with_query);
    }
    http::Request request(method, std::move(target));
    if (s_.default_headers && !s_.default_headers->empty()) {
      VERIDED_TRY(pairs, value_map_to_headers(*s_.default_headers));
      for (auto& [name, value] : *pairs) request.headers.set(std::move(name), std::move(value));
    }
    if (in.headers) {
      VERIDED_TRY(pairs, value_map_to_headers(*in.headers));
      for (auto& [name, value] : *pairs) request.headers.set(std::move(name), std::move(value));
    }
    s_.auth.apply(request.headers);
    if (in.body) {
      VERIDED_TRY(body_set, set_value_body(request, *in.body));
    }
    return request;
  }

  // The outputs; their keys are made once and shared, and the entries come in key order,
  // so building the map allocates once.
  static ValueMap outputs(ReadResponse read, std::int64_t elapsed) {
    static const core::SharedText kBody("body"), kElapsed("elapsed_ms"), kHeaders("headers"),
        kStatus("status_code");
    ValueMap::Entries entries;
    entries.reserve(4);
    entries.emplace_back(kBody, std::move(read.body));
    entries.emplace_back(kElapsed, elapsed);
    entries.emplace_back(kHeaders, std::move(read.headers));
    entries.emplace_back(kStatus, read.status);
    return ValueMap::from_entries(std::move(entries));
  }

  static void emit_retry(const workflow::ExecutionContext& ctx, std::uint32_t attempt, std::uint64_t pause) {
    if (!observability::enabled(observability::Level::Debug)) return;
    observability::emit(observability::Level::Debug, kEventTarget, "retrying HTTP request",
                        {{"run_id", ctx.run_id.str()},
                         {"node_id", ctx.node_id.str()},
                         {"attempt", fmt::format("{}", attempt)},
                         {"backoff_ms", fmt::format("{}", pause)}});
  }

  Settings s_;
  http::HttpClient client_;
  mutable CheckedTargetMemo target_memo_;
};

Result<std::unique_ptr<workflow::Node>, NodeError> make_http_request_node(ValueMap config) {
  if (auto checked = node_config::check_config_keys(kTypeName, config, kDeclaredKeys); !checked)
    return std::unexpected(std::move(checked).error());
  VERIDED_TRY(settings, read_settings(config));
  VERIDED_TRY(client, build_http_request_client(node_egress::timeout_millis(settings->timeout_ms), settings->auth.auth,
                                                settings->follow_redirects, settings->private_first_hop));
  return std::make_unique<HttpRequestNode>(std::move(*settings), std::move(*client));
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> http_request_factory() {
  return std::make_unique<catalogue::Factory>(registered_metadata(), &make_http_request_node);
}

}  // namespace verided::nodes::http_nodes
