// HTTPRequestNode: one outbound request per execution, with retries on transport failures
// and 5xx answers, exponential back-off, authentication and JSON parsing of the answer.
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "core/saturating.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/http/http_common.hpp"
#include "nodes/http/http_nodes.hpp"
#include "nodes/node_egress.hpp"
#include "nodes/text_helpers.hpp"
#include "observability/diag.hpp"

namespace verided::nodes::http_nodes {

namespace {

using builtin::Describe;
using core::Value;
using core::ValueMap;
using workflow::NodeError;
using K = workflow::ParamType::Kind;

constexpr std::string_view kTypeName = "HTTPRequestNode";
constexpr std::string_view kEventTarget = "verided_nodes::http::http_request";


using settings::SettingKind;
using settings::SettingRead;

// A retry count or back-off of another kind, or a negative one, is refused rather than read
// as the default; a body, headers and query parameters are the request's own.
workflow::NodeSettings request_settings() {
  std::vector<workflow::SettingDef> entries{
      {.key = "url", .kind = SettingKind::Text, .description = "The URL to request", .required = true},
      {.key = "body", .description = "Request body (JSON-serialized for POST/PUT/PATCH)"},
      {.key = "headers", .kind = SettingKind::Object, .description = "Additional request headers"},
      {.key = "query_params", .kind = SettingKind::Object, .description = "URL query parameters"},
      {.key = "method",
       .kind = SettingKind::Word,
       .read = SettingRead::Both,
       .description = "HTTP method; a fed one overrides the configured one",
       .default_value = Value::from_str("GET"),
       .words = method_words()},
      node_egress::timeout_def("timeout_ms", "Time-out of one attempt in milliseconds", std::chrono::milliseconds{30'000}),
      {.key = "max_retries",
       .kind = SettingKind::Count,
       .read = SettingRead::Construction,
       .description = "Retries after a transport failure or a 5xx answer",
       .default_value = Value(3),
       .max_integer = std::numeric_limits<std::uint32_t>::max()},
      {.key = "retry_backoff_ms",
       .kind = SettingKind::Count,
       .read = SettingRead::Construction,
       .description = "Pause before the first retry in milliseconds, doubled for each further one",
       .default_value = Value(1'000)},
      {.key = "follow_redirects",
       .kind = SettingKind::Bool,
       .read = SettingRead::Construction,
       .description = "Follow redirects (each hop guarded)",
       .default_value = Value(true)},
      {.key = "default_headers",
       .kind = SettingKind::Object,
       .read = SettingRead::Construction,
       .description = "Headers sent with every request; a fed header of the same name wins"},
  };
  for (workflow::SettingDef& def : auth_setting_defs()) entries.push_back(std::move(def));
  entries.push_back(node_egress::allow_private_targets_setting());
  return {std::move(entries)};
}

const workflow::NodeSettings& request_declared() {
  static const workflow::NodeSettings declared = request_settings();
  return declared;
}

std::vector<workflow::ParamDef> node_outputs() {
  return builtin::make_params(
      {{"status_code", K::Integer, false, std::nullopt, "HTTP response status code"},
       {"headers", K::Object, false, std::nullopt, "Response headers as key-value pairs"},
       {"body", K::Any, false, std::nullopt, "Response body (JSON-parsed if content-type is application/json)"},
       {"elapsed_ms", K::Integer, false, std::nullopt, "Request duration in milliseconds"}},
      Describe::Yes);
}

std::vector<workflow::ParamDef> registered_outputs() {
  return builtin::make_params({{"status_code", K::Integer, false, std::nullopt, "HTTP response status code"},
                               {"headers", K::Object, false, std::nullopt, "Response headers"},
                               {"body", K::Any, false, std::nullopt, "Response body"},
                               {"elapsed_ms", K::Integer, false, std::nullopt, "Request duration in ms"}},
                              Describe::Yes);
}

struct Settings {
  std::uint64_t timeout_ms = 30'000;
  std::uint32_t max_retries = 3;
  std::uint64_t retry_backoff_ms = 1'000;
  bool follow_redirects = true;
  // Checked when the node is made, so a header it cannot send is refused at build time.
  Pairs default_headers;
  AuthSettings auth;
  bool private_first_hop = true;
};

Result<Settings, NodeError> request_settings_of(const settings::Values& made) {
  Settings s;
  const bool permission = node_egress::first_hop_permission(made);
  s.private_first_hop = permission;
  s.timeout_ms = made.count("timeout_ms");
  s.max_retries = static_cast<std::uint32_t>(made.count("max_retries"));
  s.retry_backoff_ms = made.count("retry_backoff_ms");
  s.follow_redirects = made.flag("follow_redirects");
  if (made.has("default_headers")) {
    VERIDED_TRY(checked, value_map_to_headers(made.object("default_headers"), "default_headers"));
    s.default_headers = std::move(*checked);
  }
  VERIDED_TRY(auth, auth_settings_of(made));
  s.auth = std::move(*auth);
  return s;
}

// Inputs the execution reads; everything else in the map is dropped at entry.
struct RequestInputs {
  std::string url;
  std::optional<Value> body;
  std::optional<ValueMap> headers;
  std::optional<ValueMap> query_params;
  std::string method;
};

// An object input (headers, query parameters): none when absent or null. The declaration has
// refused one of another kind, so that a header the caller meant to send is never dropped.
std::optional<ValueMap> object_input(ValueMap& inputs, std::string_view key) {
  Value* given = inputs.find(key);
  if (given == nullptr || given->is_null()) return std::nullopt;
  return std::move(given->as_object());
}

RequestInputs read_inputs(const settings::Values& now, ValueMap& inputs) {
  RequestInputs in;
  in.url = now.text("url").str();
  if (Value* body = inputs.find("body")) in.body = std::move(*body);
  in.headers = object_input(inputs, "headers");
  in.query_params = object_input(inputs, "query_params");
  in.method = method_words()[now.word("method")];
  return in;
}

class HttpRequestNode final : public builtin::BuiltinNode {
 public:
  HttpRequestNode(Settings settings, settings::Values made, http::HttpClient client)
      : BuiltinNode(kTypeName, workflow::declared_inputs(request_declared(), true), node_outputs()),
        s_(std::move(settings)),
        made_(std::move(made)),
        client_(std::move(client)) {}

  async::Task<workflow::NodeResult> execute(ValueMap inputs, workflow::ExecutionContext ctx) const override {
    VERIDED_CO_TRY(now, settings::read_when_run(request_declared(), inputs, &made_));
    RequestInputs in = read_inputs(*now, inputs);
    inputs = ValueMap();
    VERIDED_CO_TRY(target, target_memo_.check(in.url, s_.private_first_hop));
    const std::string& method = in.method;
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
              fmt::format("HTTP {} {} refused: {}", method, masked_url(in.url), chain),
              client_error_source(response.error())));
        if (last)
          co_return std::unexpected(NodeError::execution_failed(
              fmt::format("HTTP {} {} failed: {}", method, masked_url(in.url), client_error_text(response.error())),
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
      VERIDED_TRY(pairs, query_pairs(*in.query_params));
      auto with_query = append_query_pairs(checked_target, *pairs);
      if (!with_query)
        return std::unexpected(NodeError::invalid_input(
            "url", "an http or https URL", fmt::format("a malformed URL ({})", url::message(with_query.error()))));
      target = std::move(*with_query);
    }
    http::Request request(method, std::move(target));
    for (const auto& [name, value] : s_.default_headers) request.headers.set(name, value);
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
  settings::Values made_;
  http::HttpClient client_;
  mutable CheckedTargetMemo target_memo_;
};

Result<std::unique_ptr<workflow::Node>, NodeError> make_http_request_node(ValueMap config) {
  VERIDED_TRY(made, settings::read_when_made(kTypeName, request_declared(), config));
  VERIDED_TRY(settings, request_settings_of(*made));
  VERIDED_TRY(client, build_http_request_client(node_egress::timeout_millis(settings->timeout_ms), settings->auth.auth,
                                                settings->follow_redirects, settings->private_first_hop));
  return std::make_unique<HttpRequestNode>(std::move(*settings), std::move(*made), std::move(*client));
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> http_request_factory() {
  return std::make_unique<catalogue::Factory>(
      settings::declared(catalogue::metadata(catalogue::row(kTypeName, "http"), {}, registered_outputs()),
                         request_declared()),
      &make_http_request_node);
}

}  // namespace verided::nodes::http_nodes
