// KubernetesNode: one request to a cluster's REST API per execution (list, read and
// delete pods, deploy a manifest, scale a deployment, read a pod's logs). The reply's status
// is reported, not judged. The bearer token goes only into the Authorization header.
#include <fmt/format.h>

#include <limits>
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
namespace kubernetes_node {

using builtin::Describe;
using builtin::make_params;
using core::Value;
using core::ValueMap;
using core::json::Json;
using workflow::NodeError;
using workflow::NodeResult;
using Kind = workflow::ParamType::Kind;

constexpr std::string_view kOperations = "list_pods, get_pod, deploy, scale, delete, get_logs";

struct Settings {
  std::string api_server;
  std::string default_namespace;
  std::optional<std::string> bearer_token;
  std::optional<Value> timeout_ms;
};

Result<Settings, NodeError> read_settings(const ValueMap& config) {
  VERIDED_TRY(api_server, node_config::text_or(config, "api_server", "http://localhost:8001"));
  VERIDED_TRY(default_namespace, node_config::text_or(config, "default_namespace", "default"));
  VERIDED_TRY(bearer_token, node_config::optional_text(config, "bearer_token"));
  return Settings{std::move(*api_server), std::move(*default_namespace), std::move(*bearer_token),
                  control_plane::timeout_setting(config)};
}

std::vector<workflow::ParamDef> input_ports(Describe describe) {
  return make_params({{"operation", Kind::String, true, std::nullopt, "Operation: list_pods, get_pod, deploy, scale, delete, get_logs"},
                      {"namespace", Kind::String, false, std::nullopt, "Kubernetes namespace"},
                      {"name", Kind::String, false, std::nullopt, "Resource name"},
                      {"replicas", Kind::Integer, false, std::nullopt, "Replica count for scale operation"},
                      {"manifest", Kind::Object, false, std::nullopt, "Resource manifest for deploy"},
                      {"container", Kind::String, false, std::nullopt, "Container name for get_logs"}},
                     describe);
}

std::vector<workflow::ParamDef> output_ports(Describe describe) {
  return make_params({{"result", Kind::Object, false, std::nullopt, "API response data"},
                      {"status", Kind::String, false, std::nullopt, "Operation status"},
                      {"message", Kind::String, false, std::nullopt, "Human-readable result message"}},
                     describe);
}

enum class ReplyForm { Json, Text };

// One operation made ready to send: everything read and checked, nothing sent yet.
struct Plan {
  std::string operation;
  std::string_view method;
  std::string path;
  std::optional<Json> body;
  ReplyForm reply = ReplyForm::Json;
  std::string message;
};

Result<Plan, NodeError> plan_namespace_only(const std::string& op, const std::string& ns, const std::string& ns_seg,
                                            const ValueMap& inputs) {
  if (op == "list_pods")
    return Plan{op, "GET", fmt::format("/api/v1/namespaces/{}/pods", ns_seg), std::nullopt, ReplyForm::Json,
                fmt::format("listed pods in namespace {}", ns)};
  const Value* manifest = inputs.find("manifest");
  return Plan{op, "POST", fmt::format("/apis/apps/v1/namespaces/{}/deployments", ns_seg),
              manifest ? manifest->to_json() : Json(nullptr), ReplyForm::Json, fmt::format("deployed to namespace {}", ns)};
}

Json scale_body(const std::string& name, const std::string& ns, std::int64_t replicas) {
  return Json(Json::Object{{"apiVersion", "autoscaling/v1"},
                           {"kind", "Scale"},
                           {"metadata", Json(Json::Object{{"name", name}, {"namespace", ns}})},
                           {"spec", Json(Json::Object{{"replicas", replicas}})}});
}

Result<Plan, NodeError> plan_named(const std::string& op, const std::string& ns, const std::string& ns_seg,
                                   const ValueMap& inputs) {
  VERIDED_TRY(name, node_config::get_str(inputs, "name"));
  VERIDED_TRY(name_seg, control_plane::path_segment(*name, "name"));
  const std::string pod = fmt::format("/api/v1/namespaces/{}/pods/{}", ns_seg, *name_seg);
  if (op == "get_pod")
    return Plan{op, "GET", pod, std::nullopt, ReplyForm::Json, fmt::format("retrieved pod {} in namespace {}", *name, ns)};
  if (op == "delete")
    return Plan{op, "DELETE", pod, std::nullopt, ReplyForm::Json, fmt::format("deleted {} in namespace {}", *name, ns)};
  if (op == "scale") {
    // A Deployment's replica count is a 32-bit integer.
    VERIDED_TRY(replicas, node_config::bounded_count(inputs, "replicas", 1, std::numeric_limits<std::int32_t>::max()));
    return Plan{op, "PUT", fmt::format("/apis/apps/v1/namespaces/{}/deployments/{}/scale", ns_seg, *name_seg),
                scale_body(*name, ns, static_cast<std::int64_t>(*replicas)), ReplyForm::Json,
                fmt::format("scaled {} to {} replicas in namespace {}", *name, *replicas, ns)};
  }
  std::string path = pod + "/log";
  VERIDED_TRY(container, node_config::optional_text(inputs, "container"));
  if (*container) path += "?container=" + control_plane::query_value(**container);
  return Plan{op, "GET", std::move(path), std::nullopt, ReplyForm::Text,
              fmt::format("retrieved logs from pod {} in namespace {}", *name, ns)};
}

Result<Plan, NodeError> plan(const Settings& settings, const ValueMap& inputs) {
  VERIDED_TRY(op, readings::operation_name(inputs, {"list_pods", "get_pod", "deploy", "scale", "delete", "get_logs"}));
  VERIDED_TRY(given_ns, node_config::text_or(inputs, "namespace", settings.default_namespace));
  const std::string& ns = *given_ns;
  const bool namespace_only = *op == "list_pods" || *op == "deploy";
  const bool named = *op == "get_pod" || *op == "scale" || *op == "delete" || *op == "get_logs";
  if (!namespace_only && !named) return std::unexpected(NodeError::invalid_input("operation", std::string(kOperations), *op));
  VERIDED_TRY(ns_seg, control_plane::path_segment(ns, "namespace"));
  return namespace_only ? plan_namespace_only(*op, ns, *ns_seg, inputs) : plan_named(*op, ns, *ns_seg, inputs);
}

async::Task<NodeResult> execute_with(Settings settings, ValueMap inputs, async::CancellationToken cancellation) {
  VERIDED_CO_TRY(ready, plan(settings, inputs));
  Plan plan = std::move(*ready);
  VERIDED_CO_TRY(client, control_plane::fresh_client(settings.timeout_ms));
  control_plane::Call call{plan.method, settings.api_server + plan.path, std::move(plan.body), settings.bearer_token};
  auto sending = control_plane::send(*client, std::move(call), fmt::format("{} request failed", plan.operation),
                                     std::move(cancellation));
  VERIDED_CO_TRY(reply, co_await std::move(sending));
  Value result;
  if (plan.reply == ReplyForm::Text) {
    result = control_plane::text_reply(*reply);
  } else {
    VERIDED_CO_TRY(parsed,
                control_plane::json_reply(*reply, fmt::format("failed to parse {} response", plan.operation)));
    result = std::move(*parsed);
  }
  ValueMap out;
  out.insert("result", std::move(result));
  out.insert("status", control_plane::status_text(*reply));
  out.insert("message", Value::from_string(std::move(plan.message)));
  co_return out;
}

}  // namespace kubernetes_node

std::unique_ptr<workflow::NodeFactory> kubernetes_factory() {
  using namespace kubernetes_node;
  return settled_call_factory<Settings>("KubernetesNode", {input_ports(Describe::No), output_ports(Describe::No)},
                                        {input_ports(Describe::Yes), output_ports(Describe::Yes)}, &read_settings,
                                        &execute_with);
}

}  // namespace verided::nodes::edge
