// CloudNode: compute instances of a cloud control plane at a configured base address
// (list, get, start, stop, create, delete). The reply's status is reported, not judged; the
// provider label is only echoed. The API key goes only into the Authorization header.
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

// Turns an instance operation into one HTTP request to a control plane and shapes the JSON reply
// into the node's outputs. Settings that belong to the node are settled into Settings, while the
// rest arrive with each run. For a run, execute_with first asks plan for the method, path, body
// and message, then opens a client, sends the call and parses the reply. A failure at any of these
// steps ends the run with a NodeError. The enumerators must keep the order of the operation words,
// because plan casts the word's position to this type.
enum class Operation { ListInstances, GetInstance, StartInstance, StopInstance, CreateInstance, DeleteInstance };

const workflow::NodeSettings& cloud_settings() {
  using settings::SettingKind;
  using settings::SettingRead;
  // The base address, provider and key are read at construction and stay fixed for the node. The
  // instance_id is not marked required because listing and creating work without it; plan_instance
  // demands it for the other operations.
  static const workflow::NodeSettings declared{{
      {.key = "operation",
       .kind = SettingKind::Word,
       .description = "Operation to perform",
       .required = true,
       .words = {"list_instances", "get_instance", "start_instance", "stop_instance", "create_instance",
                 "delete_instance"}},
      {.key = "instance_id", .kind = SettingKind::Text, .description = "Instance identifier"},
      {.key = "region", .kind = SettingKind::Text, .description = "Cloud region", .default_value = Value("us-east-1")},
      {.key = "instance_type",
       .kind = SettingKind::Text,
       .description = "Instance type/size",
       .default_value = Value("standard")},
      {.key = "config", .kind = SettingKind::Object, .description = "Instance configuration"},
      {.key = "base_url",
       .kind = SettingKind::Text,
       .read = SettingRead::Construction,
       .description = "Base address of the control plane's API",
       .default_value = Value("http://localhost:8080")},
      {.key = "provider",
       .kind = SettingKind::Text,
       .read = SettingRead::Construction,
       .description = "Provider label echoed in the output",
       .default_value = Value("generic")},
      {.key = "api_key",
       .kind = SettingKind::Text,
       .read = SettingRead::Construction,
       .description = "Key sent as the Authorization bearer credential"},
      control_plane::timeout_setting(),
  }};
  return declared;
}

struct Settings {
  std::string base_url;
  std::string provider;
  // Empty when no key is configured, as the setting has no default.
  std::optional<std::string> api_key;
  std::chrono::milliseconds timeout;
};

Result<Settings, NodeError> settle(const settings::Values& made, const ValueMap& config) {
  // The timeout is read from the raw configuration and can fail, so it comes first; the text
  // settings are then taken from the values already read.
  VERIDED_TRY(timeout, control_plane::call_timeout(config));
  return Settings{made.text("base_url").str(), made.text("provider").str(), made.optional_text("api_key"), *timeout};
}

std::vector<workflow::ParamDef> outputs(Describe describe) {
  if (describe == Describe::No)
    return make_params(
        {{"result", Kind::Object, false}, {"status", Kind::String, false}, {"message", Kind::String, false}}, describe);
  return make_params({{"result", Kind::Object, false, std::nullopt, "API response data"},
                      {"status", Kind::String, false, std::nullopt, "Operation status"},
                      {"message", Kind::String, false, std::nullopt, "Human-readable result message"},
                      {"provider", Kind::String, false, std::nullopt, "Cloud provider name"}},
                     describe);
}

// One request, worked out before anything is sent. The method is a view of a string literal, so it
// needs no owner. The message is worded as if the call had succeeded, and is output only once a
// reply has been received and parsed.
struct Plan {
  std::string_view method;
  std::string path;
  std::optional<Json> body;
  std::string message;
};

Json create_body(const std::string& region, const settings::Values& now, const ValueMap& inputs) {
  const Value* config = inputs.find("config");
  // With the default settings and no config input, the body is {"region": "us-east-1",
  // "instance_type": "standard", "config": {}}.
  return Json(Json::Object{{"region", region},
                           {"instance_type", now.text("instance_type").str()},
                           {"config", config ? config->to_json() : Json(Json::Object{})}});
}

Result<Plan, NodeError> plan_instance(Operation op, const settings::Values& now) {
  VERIDED_TRY(id, required_text(now, "instance_id"));
  // The path takes the id in the form path_segment returns, while the messages below show it as
  // the user gave it. An id that path_segment refuses ends the run here, before any request.
  VERIDED_TRY(seg, control_plane::path_segment(*id, "instance_id"));
  const std::string path = "/instances/" + *seg;
  switch (op) {
    case Operation::GetInstance:
      return Plan{"GET", path, std::nullopt, fmt::format("retrieved instance {}", *id)};
    case Operation::StartInstance:
      return Plan{"POST", path + "/start", std::nullopt, fmt::format("started instance {}", *id)};
    case Operation::StopInstance:
      return Plan{"POST", path + "/stop", std::nullopt, fmt::format("stopped instance {}", *id)};
    // Only DeleteInstance arrives here, since plan handles listing and creating itself. A new
    // operation needs its own case, either here or in plan, because anything unlisted is sent as a
    // DELETE.
    default:
      return Plan{"DELETE", path, std::nullopt, fmt::format("deleted instance {}", *id)};
  }
}

Result<Plan, NodeError> plan(const settings::Values& now, const ValueMap& inputs) {
  const std::string region = now.text("region").str();
  switch (const auto op = static_cast<Operation>(now.word("operation"))) {
    case Operation::ListInstances:
      // For the default region the path is "/instances?region=us-east-1".
      return Plan{"GET", "/instances?region=" + control_plane::query_value(region), std::nullopt,
                  fmt::format("listed instances in region {}", region)};
    case Operation::CreateInstance:
      return Plan{"POST", "/instances", create_body(region, now, inputs),
                  fmt::format("created instance in region {}", region)};
    default:
      return plan_instance(op, now);
  }
}

async::Task<NodeResult> execute_with(Settings settled, settings::Values now, ValueMap inputs,
                                     async::CancellationToken cancellation) {
  // Planning comes before the client is made, so a missing instance id fails without opening
  // anything.
  VERIDED_CO_TRY(ready, plan(now, inputs));
  VERIDED_CO_TRY(client, control_plane::fresh_client(settled.timeout));
  // Only the body is moved out of the plan, because its message is still needed after the reply.
  // Each planned path starts with "/", so it is appended directly to the base address.
  control_plane::Call call{ready->method, settled.base_url + ready->path, std::move(ready->body), settled.api_key};
  // The client is passed by reference and lives in this coroutine's frame, so it stays valid until
  // the reply has been awaited.
  auto sending = control_plane::send(*client, std::move(call), "cloud API request failed", std::move(cancellation));
  VERIDED_CO_TRY(reply, co_await std::move(sending));
  // A body that cannot be parsed as JSON fails the run, so in that case the status is not output
  // either.
  VERIDED_CO_TRY(result, control_plane::json_reply(*reply, "failed to parse cloud API response"));
  ValueMap out;
  out.insert("result", std::move(*result));
  out.insert("status", control_plane::status_text(*reply));
  out.insert("message", Value::from_string(std::move(ready->message)));
  out.insert("provider", Value::from_string(std::move(settled.provider)));
  co_return out;
}

}  // namespace cloud_node

std::unique_ptr<workflow::NodeFactory> cloud_factory() {
  using namespace cloud_node;
  // The settle function fills Settings, and execute_with takes them by value, so a run can move
  // the provider out of its copy without touching another run's.
  return settled_call_factory<Settings>({"CloudNode", &cloud_settings(), &outputs, &settle}, &execute_with);
}

}  // namespace verided::nodes::edge
