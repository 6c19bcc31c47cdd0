// MCPServiceDiscoveryNode: registers MCP services in the process-wide registry, removes
// them, finds them by capability and health, lists them and records health verdicts that
// the caller supplies. It contacts nothing.
#include <string>
#include <vector>

#include "core/result_try.hpp"
#include "core/uuid.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/function_node.hpp"
#include "nodes/mcp/mcp_nodes.hpp"
#include "nodes/mcp/mcp_service_registry.hpp"
#include "nodes/node_util.hpp"

namespace verided::nodes::mcp {

namespace discovery {

using core::Value;
using core::ValueMap;
using core::json::Json;
using workflow::NodeError;
using workflow::NodeResult;
using workflow::ParamType;
using K = ParamType::Kind;

constexpr std::string_view kType = "MCPServiceDiscoveryNode";

enum class Operation { Register, Deregister, Discover, List, HealthCheck };

const workflow::NodeSettings& discovery_settings() {
  using settings::SettingKind;
  static const workflow::NodeSettings declared{{
      {.key = "operation",
       .kind = SettingKind::Word,
       .description = "Operation: register, deregister, discover, list, health_check",
       .required = true,
       .words = {"register", "deregister", "discover", "list", "health_check"}},
      {.key = "service_name", .kind = SettingKind::Text, .description = "Human-readable service name"},
      {.key = "service_endpoint", .kind = SettingKind::Text, .description = "Endpoint URL or address"},
      {.key = "capabilities", .kind = SettingKind::Texts, .description = "Service capabilities"},
      {.key = "metadata", .kind = SettingKind::Object, .description = "Additional metadata"},
      {.key = "filter", .kind = SettingKind::Object, .description = "Discovery filter criteria"},
      {.key = "service_id", .kind = SettingKind::Text, .description = "Service ID for targeted operations"},
  }};
  return declared;
}

std::vector<workflow::ParamDef> outputs(builtin::Describe d) {
  return builtin::make_params(
      {{"registered", K::Boolean, false, std::nullopt, "Whether registration succeeded"},
       {"service_id", K::String, false, std::nullopt, "Service identifier"},
       {"services", ParamType::array_of(K::Object), false, std::nullopt, "List of matching services"},
       {"best_match", K::Object, false, std::nullopt, "Best matching service"}},
      d);
}

// The inputs as the operations read them: texts only when non-empty Strings.
struct Request {
  std::optional<std::string> service_name;
  std::optional<std::string> service_endpoint;
  std::optional<std::string> service_id;
  std::vector<std::string> capabilities;
  Json metadata;
  Json filter;
};

std::optional<std::string> non_empty(const settings::Values& now, std::string_view key) {
  if (!now.has(key) || now.text(key).empty()) return std::nullopt;
  return now.text(key).str();
}

Json json_or_empty(const ValueMap& in, std::string_view key) {
  const Value* v = in.find(key);
  return v == nullptr ? Json(core::json::JsonObject{}) : v->to_json();
}

Request read_request(const settings::Values& now, const ValueMap& in) {
  return Request{non_empty(now, "service_name"),
                 non_empty(now, "service_endpoint"),
                 non_empty(now, "service_id"),
                 now.has("capabilities") ? now.texts("capabilities") : std::vector<std::string>{},
                 json_or_empty(in, "metadata"),
                 json_or_empty(in, "filter")};
}

// A filter key of the given JSON kind; anything else counts as absent.
const std::string* filter_text(const Json& filter, std::string_view key) {
  const Json* v = filter.find(key);
  return v != nullptr ? v->if_string() : nullptr;
}
bool filter_flag(const Json& filter, std::string_view key) {
  const Json* v = filter.find(key);
  return v != nullptr && v->is_bool() ? v->as_bool() : true;
}

ValueMap outputs_of(bool registered, std::string service_id, core::Array services, Value best_match) {
  return ValueMap{{"registered", Value(registered)},
                  {"service_id", Value::from_string(std::move(service_id))},
                  {"services", Value(std::move(services))},
                  {"best_match", std::move(best_match)}};
}

Value summary_of(const McpServiceRecord& r) {
  core::Array capabilities;
  for (const std::string& c : r.capabilities) capabilities.emplace_back(Value::from_str(c));
  return ValueMap{{"service_id", Value::from_str(r.service_id)},
                  {"service_name", Value::from_str(r.service_name)},
                  {"service_endpoint", Value::from_str(r.service_endpoint)},
                  {"capabilities", Value(std::move(capabilities))},
                  {"healthy", Value(r.healthy)}};
}

NodeResult register_service(Request r) {
  if (!r.service_name) return std::unexpected(NodeError::missing_input("service_name"));
  if (!r.service_endpoint) return std::unexpected(NodeError::missing_input("service_endpoint"));
  std::string id = core::Uuid::new_v4().to_string();
  const std::uint64_t now = node_util::unix_now();
  mcp_service_registry().insert(id, McpServiceRecord{id, std::move(*r.service_name), std::move(*r.service_endpoint),
                                                     std::move(r.capabilities), std::move(r.metadata), now, now,
                                                     true});
  return outputs_of(true, std::move(id), {}, Value());
}

NodeResult deregister_service(Request r) {
  if (!r.service_id) return std::unexpected(NodeError::missing_input("service_id"));
  const bool removed = mcp_service_registry().erase(*r.service_id);
  // Reads "registered" after the call: false once the record is gone, true when none was.
  return outputs_of(!removed, std::move(*r.service_id), {}, Value());
}

NodeResult discover(const Request& r) {
  const std::string* capability = filter_text(r.filter, "capability");
  const bool healthy_only = filter_flag(r.filter, "healthy_only");
  core::Array services;
  for (const McpServiceRecord& record : matching_mcp_services(capability ? *capability : std::string(), healthy_only))
    services.push_back(summary_of(record));
  Value best = services.empty() ? Value() : services.front();
  return outputs_of(false, std::string(), std::move(services), std::move(best));
}

NodeResult list() {
  core::Array services;
  for (Value& v : mcp_service_to_value()) services.push_back(std::move(v));
  return outputs_of(false, std::string(), std::move(services), Value());
}

NodeResult health_check(Request r) {
  if (!r.service_id) return std::unexpected(NodeError::missing_input("service_id"));
  const bool verdict = filter_flag(r.filter, "healthy");
  const std::uint64_t now = node_util::unix_now();
  const bool found = mcp_service_registry().update(*r.service_id, [&](McpServiceRecord* record) {
    if (record == nullptr) return false;
    record->healthy = verdict;
    record->last_health_check = now;
    return true;
  });
  if (!found) return std::unexpected(NodeError::execution_failed("service not found: " + *r.service_id));
  return outputs_of(true, std::move(*r.service_id), {}, Value());
}

NodeResult run(Operation operation, Request request) {
  switch (operation) {
    case Operation::Register: return register_service(std::move(request));
    case Operation::Deregister: return deregister_service(std::move(request));
    case Operation::Discover: return discover(request);
    case Operation::List: return list();
    case Operation::HealthCheck: break;
  }
  return health_check(std::move(request));
}

async::Task<NodeResult> execute_discovery(const settings::Values&, settings::Values now, ValueMap in) {
  co_return run(static_cast<Operation>(now.word("operation")), read_request(now, in));
}

}  // namespace discovery

std::unique_ptr<workflow::NodeFactory> mcp_service_discovery_factory() {
  return builtin::declared_function_factory(catalogue::row(discovery::kType, "enterprise"),
                                                 discovery::discovery_settings(), &discovery::outputs,
                                                 &discovery::execute_discovery);
}

void register_mcp_service_discovery_node(workflow::NodeRegistry& registry) {
  (void)registry.register_factory(mcp_service_discovery_factory());
}

}  // namespace verided::nodes::mcp
