// GraphQLNode: one GraphQL operation per execution, sent as a JSON POST to the endpoint
// fixed at construction; returns the answer's data, errors and extensions, and fails when
// the answer carries errors without data.
#include <fmt/format.h>

#include "core/json/json.hpp"
#include "core/json/reader.hpp"
#include "core/result_try.hpp"
#include "core/utf8.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/http/http_common.hpp"
#include "nodes/http/http_nodes.hpp"
#include "nodes/status_text.hpp"
#include "nodes/node_egress.hpp"
#include "url/parse_error.hpp"

namespace verided::nodes::http_nodes {

namespace {

using builtin::Describe;
using core::Value;
using core::ValueMap;
using core::json::Json;
using workflow::NodeError;
using K = workflow::ParamType::Kind;

constexpr std::string_view kGraphqlTypeName = "GraphQLNode";

using settings::SettingKind;
using settings::SettingRead;

// Inputs of another kind are refused: dropped, the request would go out without the
// variables or the operation asked for.
workflow::NodeSettings graphql_settings() {
  // The query, variables and operation_name can differ from run to run, while endpoint is read at
  // construction. The entries go into a vector because the auth settings are appended from a list
  // made by a call.
  std::vector<workflow::SettingDef> entries{
      {.key = "query", .kind = SettingKind::Text, .description = "The GraphQL query or mutation string", .required = true},
      {.key = "variables", .kind = SettingKind::Object, .description = "Variables for the GraphQL query"},
      {.key = "operation_name", .kind = SettingKind::Text, .description = "Named operation to execute"},
      {.key = "endpoint",
       .kind = SettingKind::Text,
       .read = SettingRead::Construction,
       .description = "The GraphQL endpoint every operation is sent to",
       .required = true},
      node_egress::timeout_def("timeout_ms", "Time-out of the request in milliseconds", std::chrono::milliseconds{30'000}),
  };
  for (workflow::SettingDef& def : auth_setting_defs()) entries.push_back(std::move(def));
  entries.push_back(node_egress::allow_private_targets_setting());
  return {std::move(entries)};
}

// One declaration serves the node's inputs, both settings reads and the factory, so they cannot
// disagree; being static, the reference handed out stays valid.
const workflow::NodeSettings& graphql_declared() {
  static const workflow::NodeSettings declared = graphql_settings();
  return declared;
}

// The outputs of a made node. graphql_registered_outputs lists the same names and kinds with other
// descriptions for two of them, so a change of name or kind belongs in both.
std::vector<workflow::ParamDef> graphql_node_outputs() {
  return builtin::make_params(
      {{"data", K::Any, false, std::nullopt, "The data field from the GraphQL response"},
       {"errors", workflow::ParamType::array_of(K::Any), false, std::nullopt, "The errors array from the GraphQL response"},
       {"extensions", K::Any, false, std::nullopt, "The extensions field from the GraphQL response"}},
      Describe::Yes);
}

std::vector<workflow::ParamDef> graphql_registered_outputs() {
  return builtin::make_params(
      {{"data", K::Any, false, std::nullopt, "The data field from the GraphQL response"},
       {"errors", workflow::ParamType::array_of(K::Any), false, std::nullopt, "GraphQL errors array"},
       {"extensions", K::Any, false, std::nullopt, "GraphQL extensions field"}},
      Describe::Yes);
}

struct GraphqlSettings {
  std::string endpoint;
  AuthSettings auth;
  // Used once, to build the client; execute does not read it again.
  std::uint64_t timeout_ms = 30'000;
  bool private_first_hop = true;
};

Result<GraphqlSettings, NodeError> graphql_settings_of(const settings::Values& made) {
  GraphqlSettings s;
  s.endpoint = made.text("endpoint").str();
  const bool permission = node_egress::first_hop_permission(made);
  s.private_first_hop = permission;
  s.timeout_ms = made.count("timeout_ms");
  VERIDED_TRY(auth, auth_settings_of(made));
  s.auth = std::move(*auth);
  return s;
}

struct GraphqlInputs {
  std::string query;
  // Absent and empty are kept apart: absent is sent as null, an empty object as {}.
  std::optional<ValueMap> variables;
  std::optional<std::string> operation_name;
};

// Takes the inputs by mutable reference because it moves the variables out instead of copying
// them. It must run after read_when_run, which refuses variables of another kind before as_object
// is reached; a null counts as not given.
GraphqlInputs read_graphql_inputs(const settings::Values& now, ValueMap& inputs) {
  GraphqlInputs in;
  in.query = now.text("query").str();
  in.operation_name = now.optional_text("operation_name");
  if (Value* variables = inputs.find("variables"); variables != nullptr && !variables->is_null())
    in.variables = std::move(variables->as_object());
  return in;
}

// {"operationName": ..., "query": ..., "variables": ...}; variables are null when not
// given and operationName is left out when not given.
std::string graphql_request_body(const GraphqlInputs& in) {
  core::json::JsonObject body;
  body.insert("query", Json(in.query));
  body.insert("variables", in.variables ? Value(*in.variables).to_json() : Json());
  if (in.operation_name) body.insert("operationName", Json(*in.operation_name));
  return Json(std::move(body)).dump();
}

// data, errors and extensions from a parsed answer; fails on errors without data.
workflow::NodeResult graphql_outputs(const Json& answer) {
  ValueMap out;
  const Json* data = answer.find("data");
  // The data key is put out even when the answer lacks it, with an empty Value; errors and
  // extensions appear only when the answer has them.
  out.insert("data", data ? Value::from_json(*data) : Value());
  if (const Json* errors = answer.find("errors")) {
    // Errors beside usable data are a partial answer and are returned with it: data {"a": 1} plus
    // errors succeeds, data null plus errors fails with the errors quoted.
    if (data == nullptr || data->is_null())
      return std::unexpected(NodeError::execution_failed(fmt::format("GraphQL errors: {}", errors->dump())));
    out.insert("errors", Value::from_json(*errors));
  }
  if (const Json* extensions = answer.find("extensions")) out.insert("extensions", Value::from_json(*extensions));
  return out;
}

// Holds nothing that execute changes: a run keeps its inputs, request and response in its own
// coroutine frame, and the first failing step ends it with a NodeError.
class GraphqlNode final : public builtin::BuiltinNode {
 public:
  GraphqlNode(GraphqlSettings settings, http::HttpClient client)
      : BuiltinNode(kGraphqlTypeName, workflow::declared_inputs(graphql_declared(), true), graphql_node_outputs()),
        s_(std::move(settings)),
        client_(std::move(client)) {}

  async::Task<workflow::NodeResult> execute(ValueMap inputs, workflow::ExecutionContext /*ctx*/) const override {
    VERIDED_CO_TRY(now, settings::read_when_run(graphql_declared(), inputs));
    GraphqlInputs in = read_graphql_inputs(*now, inputs);
    // Frees what is left of the inputs before the first wait, so that it is not held for the
    // length of the request.
    inputs = ValueMap();
    // Runs on each execution and ahead of the request, so a refused endpoint is never contacted;
    // skipped where private targets are permitted.
    if (!s_.private_first_hop) {
      if (auto checked = node_egress::check_target_url(s_.endpoint, "endpoint", false); !checked)
        co_return std::unexpected(std::move(checked).error());
    }
    // Parsed anew each run because the request takes the URL over. A failure is wrapped as an
    // HttpError so that it gets the same message form as a failed send.
    auto target = url::Url::parse(s_.endpoint);
    if (!target)
      co_return std::unexpected(send_failure(http::HttpError(http::HttpError::Kind::InvalidRequest, "invalid request",
                                                             {fmt::format("invalid URL: {}", url::message(target.error()))})));
    http::Request request("POST", std::move(*target));
    request.headers.set("content-type", "application/json");
    request.body = graphql_request_body(in);
    s_.auth.apply(request.headers);

    http::HttpClient client = client_;
    auto opening = client.open(std::move(request));
    auto opened = co_await std::move(opening);
    // The body is read in a separate step, so failing to get a response and failing midway through
    // its body give different messages.
    if (!opened) co_return std::unexpected(send_failure(opened.error()));
    auto reading = opened->read_to_end();
    auto body = co_await std::move(reading);
    if (!body)
      co_return std::unexpected(NodeError::execution_failed(
          fmt::format("failed to read GraphQL response body: {}", client_error_text(body.error())),
          client_error_source(body.error())));
    // Invalid bytes are replaced first so that one bad byte in a text does not make the whole
    // answer unreadable. Only the chosen branch runs, so the body is still whole when
    // replace_invalid reads it.
    const std::string text = core::utf8::is_valid(*body) ? std::move(*body) : core::utf8::replace_invalid(*body);
    auto answer = core::json::parse(text);
    // The status is only quoted here; an answer that parses is judged by its data and errors.
    if (!answer)
      co_return std::unexpected(NodeError::execution_failed(fmt::format("GraphQL response is not valid JSON (status {}): {}",
                                                                        node_egress::status_text(opened->status()),
                                                                        answer.error().to_string())));
    co_return graphql_outputs(*answer);
  }

 private:
  NodeError send_failure(const http::HttpError& error) const {
    return NodeError::execution_failed(
        fmt::format("GraphQL request to {} failed: {}", masked_url(s_.endpoint), client_error_text(error)),
        client_error_source(error));
  }

  GraphqlSettings s_;
  http::HttpClient client_;
};

Result<std::unique_ptr<workflow::Node>, NodeError> make_graphql_node(ValueMap config) {
  VERIDED_TRY(made, settings::read_when_made(kGraphqlTypeName, graphql_declared(), config));
  VERIDED_TRY(settings, graphql_settings_of(*made));
  // Time-out, auth, redirects and the private-target permission go into the client here, once for
  // all runs of the node.
  VERIDED_TRY(client, build_http_request_client(node_egress::timeout_millis(settings->timeout_ms), settings->auth.auth,
                                                /*follow_redirects=*/true, settings->private_first_hop));
  // The settings are moved only now, after the client has been built from their time-out and auth.
  return std::make_unique<GraphqlNode>(std::move(*settings), std::move(*client));
}

}  // namespace

// Joins the catalogue entry, the declared settings and make_graphql_node, which turns a config
// into a node or an error.
std::unique_ptr<workflow::NodeFactory> graphql_factory() {
  return std::make_unique<catalogue::Factory>(
      settings::declared(catalogue::metadata(catalogue::row(kGraphqlTypeName, "http"), {}, graphql_registered_outputs()),
                         graphql_declared()),
      &make_graphql_node);
}

}  // namespace verided::nodes::http_nodes
