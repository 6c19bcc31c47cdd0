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
#include "nodes/node_settings.hpp"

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

// The tool's arguments are sent in whatever shape they are given. The time-out has the
// time-out reader of every outbound node (a positive Integer of seconds), so it is declared of
// any kind and read by it.
const workflow::NodeSettings& executor_settings() {
  using settings::SettingKind;
  using settings::SettingRead;
  static const workflow::NodeSettings declared{{
      {.key = "service_id", .kind = SettingKind::Text, .description = "Target service ID", .required = true},
      {.key = "tool_name", .kind = SettingKind::Text, .description = "Name of the tool to execute", .required = true},
      {.key = "tool_args", .description = "Arguments for the tool"},
      {.key = "timeout_seconds", .read = SettingRead::Both, .description = "Timeout in seconds (default: 30)"},
      {.key = "retry_on_failure",
       .kind = SettingKind::Bool,
       .read = SettingRead::Both,
       .description = "Whether to retry with failover",
       .default_value = Value(false)},
  }};
  return declared;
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
  EnterpriseMcpExecutorNode(settings::Values made, std::chrono::seconds timeout)
      : BuiltinNode(kType, workflow::declared_inputs(executor_settings(), true), outputs(builtin::Describe::Yes)),
        made_(std::move(made)),
        timeout_(timeout) {}

  async::Task<NodeResult> execute(ValueMap in, workflow::ExecutionContext) const override {
    auto call = read_call(in);
    if (!call) return fail_at_once(std::move(call.error()));
    return execute_call(std::move(*call));
  }

 private:
  static async::Task<NodeResult> fail_at_once(NodeError error) { co_return std::unexpected(std::move(error)); }

  Result<Call, NodeError> read_call(const ValueMap& in) const {
    VERIDED_TRY(now, settings::read_when_run(executor_settings(), in, &made_));
    VERIDED_TRY(timeout, node_egress::timeout_seconds_setting(in, "timeout_seconds", timeout_));
    const Value* args = in.find("tool_args");
    return Call{now->text("service_id").str(), now->text("tool_name").str(),
                args != nullptr ? args->to_json() : Json(core::json::JsonObject{}), timeout->count(),
                now->flag("retry_on_failure")};
  }

  settings::Values made_;
  std::chrono::seconds timeout_;
};

}  // namespace executor

std::unique_ptr<workflow::NodeFactory> enterprise_mcp_executor_factory() {
  auto metadata = settings::declared(catalogue::metadata(catalogue::row(executor::kType, "enterprise"), {},
                                                         executor::outputs(builtin::Describe::No)),
                                     executor::executor_settings());
  return std::make_unique<catalogue::Factory>(
      std::move(metadata), [](core::ValueMap config) -> Result<std::unique_ptr<workflow::Node>, workflow::NodeError> {
        // A flag of another kind ("true", 1) is refused, never read as "no failover".
        VERIDED_TRY(made, settings::read_when_made(executor::kType, executor::executor_settings(), config));
        constexpr std::chrono::seconds kDefault(executor::kDefaultTimeoutSeconds);
        VERIDED_TRY(timeout, node_egress::timeout_seconds_setting(config, "timeout_seconds", kDefault));
        return std::make_unique<executor::EnterpriseMcpExecutorNode>(std::move(*made), *timeout);
      });
}

void register_enterprise_mcp_executor_node(workflow::NodeRegistry& registry) {
  (void)registry.register_factory(enterprise_mcp_executor_factory());
}

}  // namespace verided::nodes::mcp
