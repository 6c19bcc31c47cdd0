/*
 * Turns Python calls on the tool-policy bridge into calls on the `zarn` engine types, and refusals
 * into Python errors. The functions in `mcp_bridge_ops` do the work, and the `define()`
 * specialisations at the end bind them to Python names, argument names and defaults. A caller
 * registers policies on a bridge, builds an agent context, then hands tool name, argument JSON and
 * context to `evaluate_tool_call`, which returns a verdict. Registered policies live in the
 * bridge; contexts, policy objects and verdicts are values with no link back to it.
 */
#include "bindings/python/orchestration/mcp_bridge.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "bindings/python/frame/amount_arg.hpp"
#include "core/json/reader.hpp"
#include "core/text_forms.hpp"

namespace verided::py::orchestration {

namespace zarn = ::verided::zarn;
namespace governance = ::verided::governance;

namespace mcp_bridge_ops {
namespace {

constexpr const char kBridgeDoc[] =
    "Bridges MCP tool invocations to ZARN governance enforcement.\n"
    "\n"
    "Default-deny: all tool calls are blocked until explicitly registered.";
constexpr const char kPolicyDoc[] = "A governance policy for a registered MCP tool.";
constexpr const char kContextDoc[] =
    "Agent governance context for MCP bridge evaluation.\n"
    "\n"
    "Args:\n"
    "    effective_clearance: Clearance level name.\n"
    "    daily_spending_usd: Cumulative daily spending in USD.";
constexpr const char kVerdictDoc[] =
    "Governance verdict for an MCP tool invocation.\n"
    "\n"
    "Variants: \"auto_approved\", \"flagged\", \"held\", \"blocked\".";

// Shared by tool registration, policy values and agent contexts, so a bad level name reads the
// same from all three: "foo" gives `unknown classification level: 'foo'`.
std::expected<zarn::ClassificationLevel, ErrorValue> classification_arg(std::string_view text) {
  if (auto level = governance::parse_classification_level(text)) return *level;
  return std::unexpected(value_error(fmt::format("unknown classification level: '{}'", text)));
}

// A new bridge has no policy registered by this code; policies arrive through
// `register_tool_policy`.
PyOrchZarnMcpBridge make_bridge() { return {}; }

std::expected<void, ErrorValue> register_tool_policy(PyOrchZarnMcpBridge& self, std::string tool_name,
                                                     std::string required_clearance,
                                                     std::optional<AmountArg> financial_limit_usd) {
  // The level is parsed before the bridge is touched, so an unknown name leaves the registered
  // policies as they were.
  auto level = classification_arg(required_clearance);
  if (!level) return std::unexpected(std::move(level.error()));
  // Python's None stays an empty limit rather than becoming 0.0, which would be a real limit of
  // zero dollars.
  const std::optional<double> limit = financial_limit_usd ? std::optional<double>(*financial_limit_usd) : std::nullopt;
  // The bridge can refuse a policy itself; its message is passed on unchanged as the error text.
  auto registered = self.bridge.register_tool_policy(std::move(tool_name), *level, limit);
  if (!registered) return std::unexpected(value_error(registered.error().message()));
  return {};
}

// An unknown tool name is reported through the return value, not as an error.
bool unregister_tool_policy(PyOrchZarnMcpBridge& self, std::string tool_name) {
  return self.bridge.unregister_tool_policy(tool_name);
}

std::expected<PyOrchMcpVerdict, ErrorValue> evaluate_tool_call(const PyOrchZarnMcpBridge& self, std::string tool_name,
                                                               std::string args_json,
                                                               const PyOrchAgentContext& context) {
  // Malformed JSON raises an error before the bridge is asked, so such a call yields no verdict,
  // not even a blocked one, whether or not the tool is registered.
  auto arguments = core::json::parse(args_json);
  if (!arguments) return std::unexpected(value_error("invalid JSON args: " + arguments.error().to_string()));
  // The context is read through a const reference and its spending total is not advanced here. A
  // caller that tracks spending builds a new context with the new total before the next
  // evaluation.
  return PyOrchMcpVerdict{self.bridge.evaluate_tool_call(tool_name, *arguments, context.context)};
}

std::uint64_t registered_tool_count(const PyOrchZarnMcpBridge& self) { return self.bridge.registered_tool_count(); }
std::string bridge_repr(const PyOrchZarnMcpBridge& self) {
  return fmt::format("OrchZarnMcpBridge(tools={})", self.bridge.registered_tool_count());
}

// Builds a standalone value: nothing is registered by creating it, and `register_tool_policy`
// takes the clearance and limit as separate arguments, not this object.
std::expected<PyOrchToolPolicy, ErrorValue> make_policy(std::string required_clearance,
                                                        std::optional<AmountArg> financial_limit_usd) {
  auto level = classification_arg(required_clearance);
  if (!level) return std::unexpected(std::move(level.error()));
  return PyOrchToolPolicy{zarn::McpBridgeToolPolicy{*level, financial_limit_usd}};
}
// None means that no limit was given, which differs from a limit of 0.0.
std::optional<double> policy_limit(const PyOrchToolPolicy& self) { return self.policy.financial_limit_usd; }
std::string policy_repr(const PyOrchToolPolicy& self) {
  return fmt::format("OrchToolPolicy(clearance={}, limit={})",
                     zarn::classification_debug_name(self.policy.required_clearance),
                     zarn::limit_debug(self.policy.financial_limit_usd));
}

// The day total is measured against the limit with each call: a bool is refused, not taken for 1.0.
std::expected<PyOrchAgentContext, ErrorValue> make_context(std::string effective_clearance,
                                                           AmountArg daily_spending_usd) {
  // A NaN total compares false with any limit, so a spending check could not work on it. This test
  // comes first: with both a NaN total and an unknown clearance, the caller sees the spending
  // message.
  if (!std::isfinite(daily_spending_usd)) {
    return std::unexpected(value_error("daily_spending_usd must be finite (not NaN or Inf)"));
  }
  auto level = classification_arg(effective_clearance);
  if (!level) return std::unexpected(std::move(level.error()));
  return PyOrchAgentContext{zarn::McpAgentContext{*level, daily_spending_usd}};
}
double context_spending(const PyOrchAgentContext& self) { return self.context.daily_spending_usd; }
std::string context_repr(const PyOrchAgentContext& self) {
  return fmt::format("OrchAgentContext(clearance={}, daily_spending={})",
                     zarn::classification_debug_name(self.context.effective_clearance),
                     core::text_forms::float_display(self.context.daily_spending_usd));
}

bool verdict_allowed(const PyOrchMcpVerdict& self) { return self.verdict.is_allowed(); }
std::string verdict_tool(const PyOrchMcpVerdict& self) { return self.verdict.tool_name; }
// The enumerator's numeric value goes straight to Python, so the 0 to 3 scale promised in the
// getter's text depends on the order of the verdict levels; reordering that enum would change what
// scripts see.
std::uint64_t verdict_severity(const PyOrchMcpVerdict& self) { return static_cast<std::uint64_t>(self.verdict.level); }
std::optional<std::string> verdict_reason(const PyOrchMcpVerdict& self) { return self.verdict.reason; }
std::string verdict_str(const PyOrchMcpVerdict& self) { return self.verdict.text(); }
// Wraps the same text that `str()` gives, so the two forms cannot drift apart.
std::string verdict_repr(const PyOrchMcpVerdict& self) { return "OrchMcpVerdict(" + self.verdict.text() + ")"; }

}  // namespace
}  // namespace mcp_bridge_ops

}  // namespace verided::py::orchestration

namespace verided::py {

ClassDef<orchestration::PyOrchZarnMcpBridge> PyClass<orchestration::PyOrchZarnMcpBridge>::define() {
  using namespace orchestration;
  using namespace orchestration::mcp_bridge_ops;
  // The names in braces match the C++ parameters after `self`, in order: `tool_name`, `args_json`,
  // `context` for `evaluate_tool_call`. A changed signature needs its list changed too. `arg(...,
  // none)` lets Python leave the limit out.
  return ClassDef<PyOrchZarnMcpBridge>("OrchZarnMcpBridge", kBridgeDoc)
      .constructor<&make_bridge>()
      .text_signature("OrchZarnMcpBridge()")
      .method<&register_tool_policy>("register_tool_policy", "Register a tool policy.",
                                     {"tool_name", "required_clearance", arg("financial_limit_usd", none)})
      .method<&unregister_tool_policy>("unregister_tool_policy", "Remove a tool policy. Returns True if removed.",
                                       {"tool_name"})
      .method<&evaluate_tool_call>("evaluate_tool_call", "Evaluate a tool call against governance policies.",
                                   {"tool_name", "args_json", "context"})
      .method<&registered_tool_count>("registered_tool_count", "Number of registered tool policies.")
      .repr<&bridge_repr>();
}

ClassDef<orchestration::PyOrchToolPolicy> PyClass<orchestration::PyOrchToolPolicy>::define() {
  using namespace orchestration;
  using namespace orchestration::mcp_bridge_ops;
  // The limit has a getter, but the clearance is visible from Python through the repr alone.
  return ClassDef<PyOrchToolPolicy>("OrchToolPolicy", kPolicyDoc)
      .constructor<&make_policy>({"required_clearance", arg("financial_limit_usd", none)})
      .text_signature("OrchToolPolicy(required_clearance, financial_limit_usd=None)")
      .getter<&policy_limit>("financial_limit_usd")
      .repr<&policy_repr>();
}

ClassDef<orchestration::PyOrchAgentContext> PyClass<orchestration::PyOrchAgentContext>::define() {
  using namespace orchestration;
  using namespace orchestration::mcp_bridge_ops;
  // The default of 0.0 stands both in the binding and in the signature text, so a change must be
  // made in both. As with policies, the clearance shows up in the repr and has no getter.
  return ClassDef<PyOrchAgentContext>("OrchAgentContext", kContextDoc)
      .constructor<&make_context>({"effective_clearance", arg("daily_spending_usd", 0.0)})
      .text_signature("OrchAgentContext(effective_clearance, daily_spending_usd=0.0)")
      .getter<&context_spending>("daily_spending_usd")
      .repr<&context_repr>();
}

ClassDef<orchestration::PyOrchMcpVerdict> PyClass<orchestration::PyOrchMcpVerdict>::define() {
  using namespace orchestration;
  using namespace orchestration::mcp_bridge_ops;
  // No constructor is bound: verdicts come from `evaluate_tool_call`.
  return ClassDef<PyOrchMcpVerdict>("OrchMcpVerdict", kVerdictDoc)
      .getter<&verdict_allowed>("is_allowed", "Whether the verdict allows the tool call to proceed.")
      .getter<&verdict_tool>("tool_name", "The tool name.")
      .getter<&verdict_severity>("severity", "Severity level (0=auto_approved, 1=flagged, 2=held, 3=blocked).")
      .getter<&verdict_reason>("reason", "Reason string, or None for auto_approved.")
      .str<&verdict_str>()
      .repr<&verdict_repr>();
}

}  // namespace verided::py
