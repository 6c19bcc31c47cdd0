// DockerNode: container management through a Docker engine's HTTP API (list, run as create
// then start, stop, remove, inspect, logs). The reply's status is reported, not judged; no
// credentials and no extra headers are sent.
#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string>

#include "core/result_try.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/edge/control_plane.hpp"
#include "nodes/edge/edge_nodes.hpp"
#include "nodes/edge/internal/settled_node.hpp"
#include "nodes/node_config.hpp"

namespace verided::nodes::edge {
namespace docker_node {

using builtin::Describe;
using builtin::make_params;
using core::Value;
using core::ValueMap;
using core::json::Json;
using workflow::NodeError;
using workflow::NodeResult;
using Kind = workflow::ParamType::Kind;

enum class Operation { ListContainers, Run, Stop, Remove, Inspect, Logs };

const workflow::NodeSettings& docker_settings() {
  using settings::SettingKind;
  using settings::SettingRead;
  static const workflow::NodeSettings declared{{
      {.key = "operation",
       .kind = SettingKind::Word,
       .description = "Operation: list_containers, run, stop, remove, inspect, logs",
       .required = true,
       .words = {"list_containers", "run", "stop", "remove", "inspect", "logs"}},
      {.key = "container_id", .kind = SettingKind::Text, .description = "Container ID or name"},
      {.key = "image", .kind = SettingKind::Text, .description = "Image name for run operation"},
      {.key = "env", .description = "Environment variables for run, an object of strings"},
      {.key = "ports", .kind = SettingKind::Object, .description = "Port mappings for run"},
      {.key = "all",
       .kind = SettingKind::Bool,
       .description = "Include stopped containers in list",
       .default_value = Value(false)},
      {.key = "api_url",
       .kind = SettingKind::Text,
       .read = SettingRead::Construction,
       .description = "Base address of the engine's API",
       .default_value = Value("http://localhost:2375")},
      control_plane::timeout_setting(),
  }};
  return declared;
}

std::vector<workflow::ParamDef> output_ports(Describe describe) {
  return make_params({{"result", Kind::Object, false, std::nullopt, "API response data"},
                      {"status", Kind::String, false, std::nullopt, "Operation status"},
                      {"message", Kind::String, false, std::nullopt, "Human-readable result message"}},
                     describe);
}

enum class ReplyForm { Json, Text, Unread };

// One single-request operation made ready to send.
struct Plan {
  std::string_view method;
  std::string path;
  ReplyForm reply;
  std::string request_failure;
  std::string parse_failure;
  std::string message;
};

// The create object of run: the image, the environment as KEY=value texts, the ports as given.
// The container's environment: an object of texts. Another value, or a member that is no
// text, is refused naming it rather than dropped or written as an empty variable.
Result<Json, NodeError> create_body(const std::string& image, const ValueMap& inputs) {
  Json::Object body{{"Image", image}};
  if (const Value* env = inputs.find("env"); env != nullptr && !env->is_null()) {
    const ValueMap* members = env->if_object();
    if (members == nullptr) return std::unexpected(node_config::wrong_kind("env", "an object of strings", *env));
    Json::Array entries;
    for (const auto& [key, value] : *members) {
      const core::SharedText* text = value.if_string();
      if (text == nullptr)
        return std::unexpected(node_config::wrong_kind(fmt::format("env.{}", key.view()), "a string", value));
      entries.emplace_back(fmt::format("{}={}", key.view(), text->view()));
    }
    body.insert("Env", Json(std::move(entries)));
  }
  if (const Value* ports = inputs.find("ports")) body.insert("ExposedPorts", ports->to_json());
  return Json(std::move(body));
}

Result<Plan, NodeError> plan_container(Operation op, const settings::Values& now) {
  VERIDED_TRY(id, required_text(now, "container_id"));
  VERIDED_TRY(seg, control_plane::path_segment(*id, "container_id"));
  if (op == Operation::Stop)
    return Plan{"POST", fmt::format("/containers/{}/stop", *seg), ReplyForm::Unread, "stop container request failed", "",
                fmt::format("stopped container {}", *id)};
  if (op == Operation::Remove)
    return Plan{"DELETE", fmt::format("/containers/{}", *seg), ReplyForm::Unread, "remove container request failed", "",
                fmt::format("removed container {}", *id)};
  if (op == Operation::Inspect)
    return Plan{"GET", fmt::format("/containers/{}/json", *seg), ReplyForm::Json, "inspect container request failed",
                "failed to parse inspect response", fmt::format("inspected container {}", *id)};
  return Plan{"GET", fmt::format("/containers/{}/logs?stdout=true&stderr=true", *seg), ReplyForm::Text,
              "container logs request failed", "", fmt::format("retrieved logs for container {}", *id)};
}

Plan plan_list(const settings::Values& now) {
  return Plan{"GET", now.flag("all") ? "/containers/json?all=true" : "/containers/json", ReplyForm::Json,
              "list_containers request failed", "failed to parse list_containers response", "listed containers"};
}

ValueMap output_map(Value result, const http::Response& reply, std::string message) {
  ValueMap out;
  out.insert("result", std::move(result));
  out.insert("status", control_plane::status_text(reply));
  out.insert("message", Value::from_string(std::move(message)));
  return out;
}

// Where the engine's API is and how long one call to it may take.
struct Settings {
  std::string api_url;
  std::chrono::milliseconds timeout;
};

Result<Settings, NodeError> settle(const settings::Values& made, const ValueMap& config) {
  VERIDED_TRY(timeout, control_plane::call_timeout(config));
  return Settings{made.text("api_url").str(), *timeout};
}

async::Task<NodeResult> send_plan(Settings settings, Plan plan, async::CancellationToken cancellation) {
  VERIDED_CO_TRY(client, control_plane::fresh_client(settings.timeout));
  auto sending = control_plane::send(*client, {plan.method, settings.api_url + plan.path, std::nullopt, std::nullopt},
                                     std::move(plan.request_failure), std::move(cancellation));
  VERIDED_CO_TRY(reply, co_await std::move(sending));
  Value result;
  if (plan.reply == ReplyForm::Text) result = control_plane::text_reply(*reply);
  if (plan.reply == ReplyForm::Json) {
    VERIDED_CO_TRY(parsed, control_plane::json_reply(*reply, plan.parse_failure));
    result = std::move(*parsed);
  }
  co_return output_map(std::move(result), *reply, std::move(plan.message));
}

// The id the engine gave the new container, or "unknown" when its reply names none.
std::string created_id(const Value& reply) {
  if (const ValueMap* object = reply.if_object())
    if (const Value* id = object->find("Id"); id && id->is_string()) return std::string(id->as_string().view());
  return "unknown";
}

async::Task<NodeResult> run_container(Settings settings, std::string image, Json body,
                                      async::CancellationToken cancellation) {
  VERIDED_CO_TRY(client, control_plane::fresh_client(settings.timeout));
  const std::string& api_url = settings.api_url;
  auto creating = control_plane::send(*client, {"POST", api_url + "/containers/create", std::move(body), std::nullopt},
                                      "create container request failed", cancellation);
  VERIDED_CO_TRY(created, co_await std::move(creating));
  VERIDED_CO_TRY(create_reply, control_plane::json_reply(*created, "failed to parse create response"));
  VERIDED_CO_TRY(seg, control_plane::path_segment(created_id(*create_reply), "Id"));
  auto starting = control_plane::send(
      *client, {"POST", fmt::format("{}/containers/{}/start", api_url, *seg), std::nullopt, std::nullopt},
      "start container request failed", std::move(cancellation));
  VERIDED_CO_TRY(started, co_await std::move(starting));
  co_return output_map(std::move(*create_reply), *started,
                       fmt::format("created and started container from image {}", image));
}

async::Task<NodeResult> execute_with(Settings settled, settings::Values now, ValueMap inputs,
                                     async::CancellationToken cancellation) {
  switch (const auto op = static_cast<Operation>(now.word("operation"))) {
    case Operation::ListContainers:
      co_return co_await send_plan(std::move(settled), plan_list(now), std::move(cancellation));
    case Operation::Run: {
      VERIDED_CO_TRY(image, required_text(now, "image"));
      VERIDED_CO_TRY(body, create_body(*image, inputs));
      co_return co_await run_container(std::move(settled), std::move(*image), std::move(*body),
                                       std::move(cancellation));
    }
    default: {
      VERIDED_CO_TRY(ready, plan_container(op, now));
      co_return co_await send_plan(std::move(settled), std::move(*ready), std::move(cancellation));
    }
  }
}

}  // namespace docker_node

std::unique_ptr<workflow::NodeFactory> docker_factory() {
  using namespace docker_node;
  return settled_call_factory<Settings>({"DockerNode", &docker_settings(), &output_ports, &settle}, &execute_with);
}

}  // namespace verided::nodes::edge
