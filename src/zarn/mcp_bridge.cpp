#include "zarn/mcp_bridge.hpp"

#include <array>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "core/text_forms.hpp"
#include "governance/verdict.hpp"
#include "vrix/dimensions.hpp"

namespace verided::zarn {

namespace {

using Level = McpBridgeVerdict::Level;

constexpr std::array<std::string_view, 8> kFinancialKeys{"amount", "cost",   "price",  "total",
                                                         "value",  "fee",    "charge", "transaction_amount"};


McpBridgeVerdict bridge_verdict(Level level, std::string_view tool_name, std::string reason) {
  return McpBridgeVerdict{level, std::string(tool_name), std::move(reason)};
}

// The amount of the first financial key present, none when no key is, or the refusal when
// a present key holds no number.
Result<std::optional<double>, McpBridgeVerdict> bridge_amount(std::string_view tool_name, const core::json::JsonObject& args) {
  std::optional<double> amount;
  for (const std::string_view key : kFinancialKeys) {
    const core::json::Json* value = args.find(key);
    if (value == nullptr) continue;
    if (!value->is_number()) {
      return unexpected(bridge_verdict(
          Level::Blocked, tool_name,
          "tool argument carries a financial field that is not a number, so the spending limit cannot be evaluated"));
    }
    if (!amount) amount = value->as_number();
  }
  return amount;
}

}  // namespace

std::string_view classification_debug_name(ClassificationLevel level) {
  return vrix::kDataClassificationVariantNames[static_cast<std::size_t>(level)];
}

std::string limit_debug(const std::optional<double>& limit) {
  return limit ? core::text_forms::some_debug(core::text_forms::float_debug(*limit)) : std::string("None");
}

std::string McpBridgeVerdict::text() const {
  switch (level) {
    case Level::AutoApproved:
      return fmt::format("AUTO_APPROVED: tool '{}' within all limits", tool_name);
    case Level::Flagged:
      return fmt::format("FLAGGED: tool '{}': {}", tool_name, reason.value_or(""));
    case Level::Held:
      return fmt::format("HELD: tool '{}': {}", tool_name, reason.value_or(""));
    case Level::Blocked:
      break;
  }
  return fmt::format("BLOCKED: tool '{}': {}", tool_name, reason.value_or(""));
}

bool is_never_delegated(std::string_view tool_name) {
  for (const std::string_view name : governance::kNeverDelegatedActions) {
    if (name == tool_name) return true;
  }
  return false;
}

Result<void, governance::ZarnError> McpBridge::register_tool_policy(std::string tool_name,
                                                                   ClassificationLevel required_clearance,
                                                                   std::optional<double> financial_limit_usd) {
  const McpBridgeToolPolicy policy{required_clearance, financial_limit_usd};
  const auto found = policies_.find(tool_name);
  if (found == policies_.end()) {
    policies_.emplace(std::move(tool_name), policy);
    return {};
  }
  const McpBridgeToolPolicy& stored = found->second;
  if (policy.required_clearance < stored.required_clearance) {
    return unexpected(governance::ZarnError::governance(fmt::format(
        "re-registration of tool '{}' would lower the clearance requirement from '{}' to '{}' (a widening — privilege "
        "escalation); unregister the tool first to loosen its policy",
        tool_name, governance::classification_name(stored.required_clearance),
        governance::classification_name(policy.required_clearance))));
  }
  // NaN compares false, so a NaN limit never counts as tighter.
  const bool loosens = stored.financial_limit_usd &&
                       (!policy.financial_limit_usd || !(*policy.financial_limit_usd <= *stored.financial_limit_usd));
  if (loosens) {
    return unexpected(governance::ZarnError::governance(fmt::format(
        "re-registration of tool '{}' would loosen the financial limit (from {} to {} USD — a widening); unregister "
        "the tool first to loosen its policy",
        tool_name, limit_debug(stored.financial_limit_usd), limit_debug(policy.financial_limit_usd))));
  }
  found->second = policy;
  return {};
}

bool McpBridge::unregister_tool_policy(std::string_view tool_name) {
  const auto found = policies_.find(std::string(tool_name));
  if (found == policies_.end()) return false;
  policies_.erase(found);
  return true;
}

McpBridgeVerdict McpBridge::evaluate_tool_call(std::string_view tool_name, const core::json::Json& arguments,
                                               const McpAgentContext& context) const {
  if (is_never_delegated(tool_name)) {
    return bridge_verdict(Level::Held, tool_name,
                          fmt::format("action '{}' is never-delegated and requires human review", tool_name));
  }
  const auto found = policies_.find(std::string(tool_name));
  if (found == policies_.end()) return bridge_verdict(Level::Blocked, tool_name, "tool is not registered (default-deny)");
  const McpBridgeToolPolicy& policy = found->second;
  if (context.effective_clearance < policy.required_clearance) {
    return bridge_verdict(Level::Blocked, tool_name,
                          fmt::format("tool requires {} clearance but agent has {}",
                                      governance::classification_name(policy.required_clearance),
                                      governance::classification_name(context.effective_clearance)));
  }
  if (!policy.financial_limit_usd) return McpBridgeVerdict{Level::AutoApproved, std::string(tool_name), std::nullopt};
  const double limit = *policy.financial_limit_usd;
  if (!std::isfinite(limit)) {
    return bridge_verdict(Level::Blocked, tool_name, "tool policy has non-finite financial limit (NaN or Infinity)");
  }
  if (!std::isfinite(context.daily_spending_usd)) {
    return bridge_verdict(Level::Blocked, tool_name, "agent daily spending is non-finite (NaN or Infinity)");
  }
  // A list or a bare number may still carry money the limit is meant to cap.
  const core::json::JsonObject* args = arguments.if_object();
  if (args == nullptr) {
    return bridge_verdict(Level::Held, tool_name,
                          "tool arguments are not an object, so the spending limit cannot be evaluated");
  }
  auto amount = bridge_amount(tool_name, *args);
  if (!amount) return std::move(amount.error());
  if (!*amount) return McpBridgeVerdict{Level::AutoApproved, std::string(tool_name), std::nullopt};
  return grade_spending(tool_name, **amount, limit, context.daily_spending_usd);
}

McpBridgeVerdict grade_spending(std::string_view tool_name, double amount, double limit, double daily_spending) {
  if (!std::isfinite(amount)) {
    return bridge_verdict(Level::Blocked, tool_name, "tool argument contains non-finite financial value (NaN or Infinity)");
  }
  // A negative amount would lower the projected spending and let a later call through.
  if (amount < 0.0) return bridge_verdict(Level::Blocked, tool_name, "tool argument contains negative financial value");
  if (amount > limit) {
    return bridge_verdict(Level::Held, tool_name,
                          fmt::format("transaction amount ${:.2f} exceeds financial limit ${:.2f}", amount, limit));
  }
  const double projected = daily_spending + amount;
  if (projected > limit) {
    return bridge_verdict(Level::Held, tool_name,
                          fmt::format("projected daily spending ${:.2f} (current ${:.2f} + ${:.2f}) exceeds limit ${:.2f}",
                                      projected, daily_spending, amount, limit));
  }
  const double threshold = 0.8 * limit;
  if (amount >= threshold) {
    return bridge_verdict(Level::Flagged, tool_name,
                          fmt::format("transaction amount ${:.2f} is at {:.0f}% of financial limit ${:.2f}", amount,
                                      amount / limit * 100.0, limit));
  }
  if (projected >= threshold) {
    return bridge_verdict(Level::Flagged, tool_name,
                          fmt::format("projected daily spending ${:.2f} is at {:.0f}% of limit ${:.2f}", projected,
                                      projected / limit * 100.0, limit));
  }
  return McpBridgeVerdict{Level::AutoApproved, std::string(tool_name), std::nullopt};
}

}  // namespace verided::zarn
