// EnterpriseMCPExecutorNode: calls one tool on a registered MCP service and, when failover
// is on and that call fails, on each healthy service sharing a capability with it, in turn,
// until one answers. Every attempt opens a fresh connection (a child process is killed and
// reaped when its attempt ends); nothing is kept between attempts or executions. The tool's
// arguments are sent, never logged.
//
// Any workflow may register a service and so have a registered stdio endpoint started: an
// allow-listed launcher with arguments of the workflow's choosing. That is command execution
// by design; the command allow-list is the check.
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "mcp/tool_executor.hpp"
#include "netguard/first_hop_policy.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/function_node.hpp"
#include "nodes/mcp/mcp_nodes.hpp"
#include "nodes/mcp/mcp_service_registry.hpp"
#include "nodes/node_config.hpp"
#include "nodes/node_egress.hpp"

namespace verided::nodes::mcp {

namespace executor {

using core::Value;
using core::ValueMap;
using core::json::Json;
using workflow::NodeError;
using workflow::NodeResult;
using workflow::ParamType;
using K = ParamType::Kind;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kType = "EnterpriseMCPExecutorNode";
constexpr std::int64_t kDefaultTimeoutSeconds = 30;

std::vector<workflow::ParamDef> inputs(builtin::Describe d) {
  return builtin::make_params({{"service_id", K::String, true, std::nullopt, "Target service ID"},
                               {"tool_name", K::String, true, std::nullopt, "Name of the tool to execute"},
                               {"tool_args", K::Object, false, std::nullopt, "Arguments for the tool"},
                               {"timeout_seconds", K::Integer, false, std::nullopt, "Timeout in seconds (default: 30)"},
                               {"retry_on_failure", K::Boolean, false, std::nullopt, "Whether to retry with failover"}},
                              d);
}

std::vector<workflow::ParamDef> outputs(builtin::Describe d) {
  return builtin::make_params({{"result", K::Object, false, std::nullopt, "Result from tool execution"},
                               {"execution_time_ms", K::Integer, false, std::nullopt, "Execution time in milliseconds"},
                               {"service_used", K::String, false, std::nullopt, "ID of the service that executed"},
                               {"retried", K::Boolean, false, std::nullopt, "Whether failover was triggered"}},
                              d);
}

struct Call {
  std::string service_id;
  std::string tool_name;
  Json arguments;
  std::int64_t timeout_seconds;
  bool failover;
};

struct Answer {
  Json result;
  std::string service_id;
};

// The endpoint and health of a service, copied under its shard's read lock.
struct Target {
  std::string endpoint;
  bool healthy;
};

// Internal first hops are admitted unless the process refuses private egress.
netguard::FirstHopPolicy http_policy() {
  return node_config::egress_posture() ? netguard::FirstHopPolicy::RefusePrivate
                                       : netguard::FirstHopPolicy::AllowInternalUnicastAndLoopback;
}

// One attempt on one service; the error is the attempt's text.
async::Task<Result<Answer, std::string>> call_tool_on(std::string service_id, std::string tool_name, Json arguments,
                                                      std::int64_t timeout_seconds) {
  auto target = mcp_service_registry().read(service_id, [](const McpServiceRecord* r) -> std::optional<Target> {
    if (r == nullptr) return std::nullopt;
    return Target{r->service_endpoint, r->healthy};
  });
  if (!target) co_return std::unexpected(fmt::format("service not found: {}", service_id));
  if (!target->healthy) co_return std::unexpected(fmt::format("service unhealthy: {}", service_id));
  auto calling = ::verided::mcp::call_tool_at_endpoint(target->endpoint, std::move(tool_name), std::move(arguments),
                                                       std::max<std::int64_t>(timeout_seconds, 0), http_policy());
  auto outcome = co_await std::move(calling);
  if (!outcome)
    // An endpoint may carry credentials in its URL: they are masked before the text goes anywhere.
    co_return std::unexpected(fmt::format("tool call on {}@{}: {}", service_id,
                                          node_egress::masked_url(target->endpoint), outcome.error().to_string()));
  co_return Answer{std::move(*outcome), std::move(service_id)};
}

// The healthy services sharing a capability with the requested one, taken once.
std::vector<std::string> failover_services(const std::string& service_id) {
  auto capabilities = mcp_service_registry().read(service_id, [](const McpServiceRecord* r) {
    return r == nullptr ? std::vector<std::string>() : r->capabilities;
  });
  return fallback_mcp_service(service_id, capabilities);
}

std::int64_t elapsed_ms(Clock::time_point start) {
  const auto elapsed = Clock::now() - start;
  if (elapsed.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

ValueMap outputs_of(Answer answer, Clock::time_point start, bool retried) {
  const std::int64_t took = elapsed_ms(start);
  return ValueMap{{"result", Value::from_json(answer.result)},
                  {"execution_time_ms", Value(took)},
                  {"service_used", Value::from_string(std::move(answer.service_id))},
                  {"retried", Value(retried)}};
}

async::Task<NodeResult> execute_call(Call call) {
  const auto start = Clock::now();
  auto first_try = call_tool_on(call.service_id, call.tool_name, call.arguments, call.timeout_seconds);
  auto first = co_await std::move(first_try);
  if (first) co_return outputs_of(std::move(*first), start, false);
  if (!call.failover)
    co_return std::unexpected(
        NodeError::execution_failed(fmt::format("tool execution failed on {}: {}", call.service_id, first.error())));
  const std::vector<std::string> alternates = failover_services(call.service_id);
  for (const std::string& alternate : alternates) {
    auto trying = call_tool_on(alternate, call.tool_name, call.arguments, call.timeout_seconds);
    auto answer = co_await std::move(trying);
    if (answer) co_return outputs_of(std::move(*answer), start, true);
  }
  co_return std::unexpected(NodeError::execution_failed(fmt::format(
      "tool execution failed on {} and all {} failover services: {}", call.service_id, alternates.size(),
      first.error())));
}

class EnterpriseMcpExecutorNode final : public builtin::BuiltinNode {
 public:
  EnterpriseMcpExecutorNode(bool failover, std::chrono::seconds timeout)
      : BuiltinNode(kType, inputs(builtin::Describe::Yes), outputs(builtin::Describe::Yes)),
        timeout_seconds_(timeout.count()),
        failover_(failover) {}

  async::Task<NodeResult> execute(ValueMap in, workflow::ExecutionContext) const override {
    auto call = read_call(in);
    if (!call) return fail_at_once(std::move(call.error()));
    return execute_call(std::move(*call));
  }

 private:
  static async::Task<NodeResult> fail_at_once(NodeError error) { co_return std::unexpected(std::move(error)); }

  Result<Call, NodeError> read_call(const ValueMap& in) const {
    const core::SharedText* service_id = node_config::find_string(in, "service_id");
    if (service_id == nullptr) return std::unexpected(NodeError::missing_input("service_id"));
    const core::SharedText* tool_name = node_config::find_string(in, "tool_name");
    if (tool_name == nullptr) return std::unexpected(NodeError::missing_input("tool_name"));
    const Value* args = in.find("tool_args");
    VERIDED_TRY(timeout,
                node_egress::timeout_seconds_setting(in, "timeout_seconds", std::chrono::seconds(timeout_seconds_)));
    VERIDED_TRY(failover, node_config::flag_or(in, "retry_on_failure", failover_));
    return Call{service_id->str(), tool_name->str(), args != nullptr ? args->to_json() : Json(core::json::JsonObject{}),
                timeout->count(), *failover};
  }

  std::int64_t timeout_seconds_ = kDefaultTimeoutSeconds;
  bool failover_;
};

}  // namespace executor

std::unique_ptr<workflow::NodeFactory> enterprise_mcp_executor_factory() {
  return std::make_unique<catalogue::Factory>(
      catalogue::metadata(catalogue::row(executor::kType, "enterprise"), executor::inputs(builtin::Describe::No),
                          executor::outputs(builtin::Describe::No)),
      [](core::ValueMap config) -> Result<std::unique_ptr<workflow::Node>, workflow::NodeError> {
        constexpr std::chrono::seconds kDefault(executor::kDefaultTimeoutSeconds);
        VERIDED_TRY(timeout, node_egress::timeout_seconds_setting(config, "timeout_seconds", kDefault));
        // A flag of another kind ("true", 1) is refused, never read as "no failover".
        VERIDED_TRY(failover, node_config::flag_or(config, "retry_on_failure", false));
        return std::make_unique<executor::EnterpriseMcpExecutorNode>(*failover, *timeout);
      });
}

void register_enterprise_mcp_executor_node(workflow::NodeRegistry& registry) {
  (void)registry.register_factory(enterprise_mcp_executor_factory());
}

}  // namespace verided::nodes::mcp
