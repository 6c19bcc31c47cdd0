// CloudNode: compute instances of a cloud control plane at a configured base address
// (list, get, start, stop, create, delete). The reply's status is reported, not judged; the
// provider label is only echoed. The API key goes only into the Authorization header.
#include <fmt/format.h>

#include <optional>
#include <string>

#include "core/result_try.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/edge/control_plane.hpp"
#include "nodes/edge/edge_nodes.hpp"
#include "nodes/edge/internal/edge_readings.hpp"
#include "nodes/edge/internal/settled_node.hpp"
#include "nodes/node_config.hpp"

namespace verided::nodes::edge {
namespace cloud_node {

using builtin::Describe;
using builtin::make_params;
using core::Value;
using core::ValueMap;
using core::json::Json;
using workflow::NodeError;
using workflow::NodeResult;
using Kind = workflow::ParamType::Kind;

constexpr std::string_view kOperations =
    "list_instances, get_instance, start_instance, stop_instance, create_instance, delete_instance";

struct Settings {
  std::string base_url;
  std::string provider;
  std::optional<std::string> api_key;
  std::optional<Value> timeout_ms;
};

Result<Settings, NodeError> read_settings(const ValueMap& config) {
  VERIDED_TRY(base_url, node_config::text_or(config, "base_url", "http://localhost:8080"));
  VERIDED_TRY(provider, node_config::text_or(config, "provider", "generic"));
  VERIDED_TRY(api_key, node_config::optional_text(config, "api_key"));
  return Settings{std::move(*base_url), std::move(*provider), std::move(*api_key), control_plane::timeout_setting(config)};
}

std::vector<workflow::ParamDef> registered_inputs() {
  return make_params({{"operation", Kind::String, true}, {"instance_id", Kind::String, false}, {"region", Kind::String, false}},
                     Describe::No);
}

std::vector<workflow::ParamDef> registered_outputs() {
  return make_params({{"result", Kind::Object, false}, {"status", Kind::String, false}, {"message", Kind::String, false}},
                     Describe::No);
}

std::vector<workflow::ParamDef> node_inputs() {
  return make_params({{"operation", Kind::String, true, std::nullopt, "Operation to perform"},
                      {"instance_id", Kind::String, false, std::nullopt, "Instance identifier"},
                      {"region", Kind::String, false, std::nullopt, "Cloud region"},
                      {"instance_type", Kind::String, false, std::nullopt, "Instance type/size"},
                      {"config", Kind::Object, false, std::nullopt, "Instance configuration"}},
                     Describe::Yes);
}

std::vector<workflow::ParamDef> node_outputs() {
  return make_params({{"result", Kind::Object, false, std::nullopt, "API response data"},
                      {"status", Kind::String, false, std::nullopt, "Operation status"},
                      {"message", Kind::String, false, std::nullopt, "Human-readable result message"},
                      {"provider", Kind::String, false, std::nullopt, "Cloud provider name"}},
                     Describe::Yes);
}

struct Plan {
  std::string_view method;
  std::string path;
  std::optional<Json> body;
  std::string message;
};

Result<Json, NodeError> create_body(const std::string& region, const ValueMap& inputs) {
  const Value* config = inputs.find("config");
  VERIDED_TRY(instance_type, node_config::text_or(inputs, "instance_type", "standard"));
  return Json(Json::Object{{"region", region},
                           {"instance_type", std::move(*instance_type)},
                           {"config", config ? config->to_json() : Json(Json::Object{})}});
}

Result<Plan, NodeError> plan_instance(const std::string& op, const ValueMap& inputs) {
  VERIDED_TRY(id, node_config::get_str(inputs, "instance_id"));
  VERIDED_TRY(seg, control_plane::path_segment(*id, "instance_id"));
  const std::string path = "/instances/" + *seg;
  if (op == "get_instance") return Plan{"GET", path, std::nullopt, fmt::format("retrieved instance {}", *id)};
  if (op == "start_instance") return Plan{"POST", path + "/start", std::nullopt, fmt::format("started instance {}", *id)};
  if (op == "stop_instance") return Plan{"POST", path + "/stop", std::nullopt, fmt::format("stopped instance {}", *id)};
  return Plan{"DELETE", path, std::nullopt, fmt::format("deleted instance {}", *id)};
}

Result<Plan, NodeError> plan(const ValueMap& inputs) {
  VERIDED_TRY(op, readings::operation_name(inputs, {"list_instances", "get_instance", "start_instance", "stop_instance", "create_instance", "delete_instance"}));
  VERIDED_TRY(given_region, node_config::text_or(inputs, "region", "us-east-1"));
  const std::string& region = *given_region;
  if (*op == "list_instances")
    return Plan{"GET", "/instances?region=" + control_plane::query_value(region), std::nullopt,
                fmt::format("listed instances in region {}", region)};
  if (*op == "create_instance") {
    VERIDED_TRY(body, create_body(region, inputs));
    return Plan{"POST", "/instances", std::move(*body), fmt::format("created instance in region {}", region)};
  }
  if (*op == "get_instance" || *op == "start_instance" || *op == "stop_instance" || *op == "delete_instance")
    return plan_instance(*op, inputs);
  return std::unexpected(NodeError::invalid_input("operation", std::string(kOperations), *op));
}

async::Task<NodeResult> execute_with(Settings settings, ValueMap inputs, async::CancellationToken cancellation) {
  VERIDED_CO_TRY(ready, plan(inputs));
  VERIDED_CO_TRY(client, control_plane::fresh_client(settings.timeout_ms));
  control_plane::Call call{ready->method, settings.base_url + ready->path, std::move(ready->body), settings.api_key};
  auto sending = control_plane::send(*client, std::move(call), "cloud API request failed", std::move(cancellation));
  VERIDED_CO_TRY(reply, co_await std::move(sending));
  VERIDED_CO_TRY(result, control_plane::json_reply(*reply, "failed to parse cloud API response"));
  ValueMap out;
  out.insert("result", std::move(*result));
  out.insert("status", control_plane::status_text(*reply));
  out.insert("message", Value::from_string(std::move(ready->message)));
  out.insert("provider", Value::from_string(std::move(settings.provider)));
  co_return out;
}

}  // namespace cloud_node

std::unique_ptr<workflow::NodeFactory> cloud_factory() {
  using namespace cloud_node;
  return settled_call_factory<Settings>("CloudNode", {registered_inputs(), registered_outputs()},
                                        {node_inputs(), node_outputs()}, &read_settings, &execute_with);
}

}  // namespace verided::nodes::edge
