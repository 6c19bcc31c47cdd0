// KubernetesNode: one request to a cluster's REST API per execution (list, read and
// delete pods, deploy a manifest, scale a deployment, read a pod's logs). The reply's status
// is reported, not judged. The bearer token goes only into the Authorization header.
#include <fmt/format.h>

#include <chrono>
#include <limits>
#include <optional>
#include <string>

#include "core/result_try.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/edge/control_plane.hpp"
#include "nodes/edge/edge_nodes.hpp"
#include "nodes/edge/internal/settled_node.hpp"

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

enum class Operation { ListPods, GetPod, Deploy, Scale, Delete, GetLogs };

// A Deployment's replica count is a 32-bit integer.
const workflow::NodeSettings& kubernetes_settings() {
  using settings::SettingKind;
  using settings::SettingRead;
  static const workflow::NodeSettings declared{{
      {.key = "operation",
       .kind = SettingKind::Word,
       .description = "Operation: list_pods, get_pod, deploy, scale, delete, get_logs",
       .required = true,
       .words = {"list_pods", "get_pod", "deploy", "scale", "delete", "get_logs"}},
      {.key = "namespace", .kind = SettingKind::Text, .description = "Kubernetes namespace; none: default_namespace"},
      {.key = "name", .kind = SettingKind::Text, .description = "Resource name"},
      {.key = "replicas",
       .kind = SettingKind::Count,
       .description = "Replica count for scale operation",
       .default_value = Value(1),
       .max_integer = std::numeric_limits<std::int32_t>::max()},
      {.key = "manifest", .kind = SettingKind::Object, .description = "Resource manifest for deploy"},
      {.key = "container", .kind = SettingKind::Text, .description = "Container name for get_logs"},
      {.key = "api_server",
       .kind = SettingKind::Text,
       .read = SettingRead::Construction,
       .description = "Base address of the cluster's API",
       .default_value = Value("http://localhost:8001")},
      {.key = "default_namespace",
       .kind = SettingKind::Text,
       .read = SettingRead::Construction,
       .description = "Namespace of a run that names none",
       .default_value = Value("default")},
      {.key = "bearer_token",
       .kind = SettingKind::Text,
       .read = SettingRead::Construction,
       .description = "Token sent as the Authorization bearer credential"},
      control_plane::timeout_setting(),
  }};
  return declared;
}

struct Settings {
  std::string api_server;
  std::string default_namespace;
  std::optional<std::string> bearer_token;
  std::chrono::milliseconds timeout;
};

Result<Settings, NodeError> settle(const settings::Values& made, const ValueMap& config) {
  VERIDED_TRY(timeout, control_plane::call_timeout(config));
  return Settings{made.text("api_server").str(), made.text("default_namespace").str(),
                  made.optional_text("bearer_token"), *timeout};
}

std::vector<workflow::ParamDef> outputs(Describe describe) {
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

// Where a run's request goes: the namespace as given and as one path segment.
struct Place {
  std::string ns;
  std::string ns_seg;
};

Plan plan_namespace_only(Operation op, const Place& at, const ValueMap& inputs) {
  if (op == Operation::ListPods)
    return Plan{"list_pods", "GET", fmt::format("/api/v1/namespaces/{}/pods", at.ns_seg), std::nullopt, ReplyForm::Json,
                fmt::format("listed pods in namespace {}", at.ns)};
  const Value* manifest = inputs.find("manifest");
  return Plan{"deploy", "POST", fmt::format("/apis/apps/v1/namespaces/{}/deployments", at.ns_seg),
              manifest ? manifest->to_json() : Json(nullptr), ReplyForm::Json,
              fmt::format("deployed to namespace {}", at.ns)};
}

Json scale_body(const std::string& name, const std::string& ns, std::int64_t replicas) {
  return Json(Json::Object{{"apiVersion", "autoscaling/v1"},
                           {"kind", "Scale"},
                           {"metadata", Json(Json::Object{{"name", name}, {"namespace", ns}})},
                           {"spec", Json(Json::Object{{"replicas", replicas}})}});
}

Result<Plan, NodeError> plan_named(Operation op, const Place& at, const settings::Values& now) {
  VERIDED_TRY(name, required_text(now, "name"));
  VERIDED_TRY(name_seg, control_plane::path_segment(*name, "name"));
  const std::string pod = fmt::format("/api/v1/namespaces/{}/pods/{}", at.ns_seg, *name_seg);
  switch (op) {
    case Operation::GetPod:
      return Plan{"get_pod", "GET", pod, std::nullopt, ReplyForm::Json,
                  fmt::format("retrieved pod {} in namespace {}", *name, at.ns)};
    case Operation::Delete:
      return Plan{"delete", "DELETE", pod, std::nullopt, ReplyForm::Json,
                  fmt::format("deleted {} in namespace {}", *name, at.ns)};
    case Operation::Scale: {
      const auto replicas = static_cast<std::int64_t>(now.count("replicas"));
      return Plan{"scale", "PUT",
                  fmt::format("/apis/apps/v1/namespaces/{}/deployments/{}/scale", at.ns_seg, *name_seg),
                  scale_body(*name, at.ns, replicas), ReplyForm::Json,
                  fmt::format("scaled {} to {} replicas in namespace {}", *name, replicas, at.ns)};
    }
    default:
      break;
  }
  std::string path = pod + "/log";
  if (now.has("container")) path += "?container=" + control_plane::query_value(now.text("container").view());
  return Plan{"get_logs", "GET", std::move(path), std::nullopt, ReplyForm::Text,
              fmt::format("retrieved logs from pod {} in namespace {}", *name, at.ns)};
}

Result<Plan, NodeError> plan(const Settings& settled, const settings::Values& now, const ValueMap& inputs) {
  const auto op = static_cast<Operation>(now.word("operation"));
  std::string ns = now.has("namespace") ? now.text("namespace").str() : settled.default_namespace;
  VERIDED_TRY(ns_seg, control_plane::path_segment(ns, "namespace"));
  const Place at{std::move(ns), std::move(*ns_seg)};
  if (op == Operation::ListPods || op == Operation::Deploy) return plan_namespace_only(op, at, inputs);
  return plan_named(op, at, now);
}

async::Task<NodeResult> execute_with(Settings settled, settings::Values now, ValueMap inputs,
                                     async::CancellationToken cancellation) {
  VERIDED_CO_TRY(ready, plan(settled, now, inputs));
  Plan plan = std::move(*ready);
  VERIDED_CO_TRY(client, control_plane::fresh_client(settled.timeout));
  control_plane::Call call{plan.method, settled.api_server + plan.path, std::move(plan.body), settled.bearer_token};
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
  return settled_call_factory<Settings>({"KubernetesNode", &kubernetes_settings(), &outputs, &settle}, &execute_with);
}

}  // namespace verided::nodes::edge
