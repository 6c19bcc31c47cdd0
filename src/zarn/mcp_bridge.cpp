#include "zarn/mcp_bridge.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/name_matching.hpp"
#include "core/text_forms.hpp"
#include "governance/verdict.hpp"
#include "vrix/dimensions.hpp"

namespace verided::zarn {

namespace {

using Level = McpBridgeVerdict::Level;
using core::json::Json;

constexpr std::array<std::string_view, 8> kFinancialKeys{"amount", "cost",   "price",  "total",
                                                         "value",  "fee",    "charge", "transaction_amount"};

// Containers nested deeper than this, counting the arguments object itself, are not read: the
// call is held, since money could sit below.
constexpr std::size_t kMaxArgumentDepth = 32;

McpBridgeVerdict bridge_verdict(Level level, std::string_view tool_name, std::string reason) {
  return McpBridgeVerdict{level, std::string(tool_name), std::move(reason)};
}

// A key names money when a reader takes it for one of the financial keys: "Amount",
// "TRANSACTION_AMOUNT" and "amount" in look-alike letters all do.
bool is_financial_key(std::string_view key) {
  static const std::vector<core::name_matching::ReadingForms> financial = [] {
    std::vector<core::name_matching::ReadingForms> forms;
    for (const std::string_view name : kFinancialKeys) forms.push_back(core::name_matching::reading_forms(name));
    return forms;
  }();
  const core::name_matching::ReadingForms forms = core::name_matching::reading_forms(key);
  return std::any_of(financial.begin(), financial.end(),
                     [&](const core::name_matching::ReadingForms& f) { return core::name_matching::read_alike(forms, f); });
}

// The refusal of one amount that cannot stand in a spending comparison, if any.
std::optional<McpBridgeVerdict> amount_refusal(std::string_view tool_name, double amount) {
  if (!std::isfinite(amount)) {
    return bridge_verdict(Level::Held, tool_name, "tool argument contains non-finite financial value (NaN or Infinity)");
  }
  // A negative amount would lower the projected spending and let a later call through.
  if (amount < 0.0) return bridge_verdict(Level::Blocked, tool_name, "tool argument contains negative financial value");
  return std::nullopt;
}

// Every financial field of the arguments, at any depth and under any spelling of its key: the
// largest amount, and the most severe refusal met on the way (a field that holds no number, an
// amount that is no finite non-negative number, nesting too deep to read).
struct SpendingReader {
  std::string_view tool_name;
  std::optional<double> largest;
  std::optional<McpBridgeVerdict> refusal;

  void refuse(McpBridgeVerdict verdict) {
    if (!refusal || verdict.level > refusal->level) refusal = std::move(verdict);
  }

  void read_amount(const Json& value) {
    if (!value.is_number()) {
      return refuse(bridge_verdict(
          Level::Held, tool_name,
          "tool argument carries a financial field that is not a number, so the spending limit cannot be evaluated"));
    }
    const double amount = value.as_number();
    if (auto refused = amount_refusal(tool_name, amount)) return refuse(std::move(*refused));
    largest = std::max(largest.value_or(amount), amount);
  }

  void read_container(const Json& value, std::size_t depth) {
    if (!value.is_object() && !value.is_array()) return;
    if (depth > kMaxArgumentDepth) {
      return refuse(bridge_verdict(Level::Held, tool_name,
                                   fmt::format("tool arguments nest deeper than {} levels, so the spending limit cannot "
                                               "be evaluated",
                                               kMaxArgumentDepth)));
    }
    if (const core::json::JsonObject* object = value.if_object()) {
      for (const auto& [key, member] : *object) {
        if (is_financial_key(key)) {
          read_amount(member);
        } else {
          read_container(member, depth + 1);
        }
      }
      return;
    }
    for (const Json& element : value.as_array()) read_container(element, depth + 1);
  }
};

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
  // The engine's own comparison: no spelling a person takes for a never-delegated action passes
  // as an ordinary tool.
  if (governance::is_never_delegated(tool_name)) {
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
  if (!arguments.is_object()) {
    return bridge_verdict(Level::Held, tool_name,
                          "tool arguments are not an object, so the spending limit cannot be evaluated");
  }
  SpendingReader reader{tool_name, std::nullopt, std::nullopt};
  reader.read_container(arguments, 1);
  if (reader.refusal) return std::move(*reader.refusal);
  if (!reader.largest) return McpBridgeVerdict{Level::AutoApproved, std::string(tool_name), std::nullopt};
  return grade_spending(tool_name, *reader.largest, limit, context.daily_spending_usd);
}

McpBridgeVerdict grade_spending(std::string_view tool_name, double amount, double limit, double daily_spending) {
  if (auto refused = amount_refusal(tool_name, amount)) return std::move(*refused);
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
