#include "zarn/mcp_bridge.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/control_chars.hpp"
#include "core/limit_number.hpp"
#include "core/text_forms.hpp"
#include "governance/verdict.hpp"
#include "vrix/dimensions.hpp"
#include "zarn/internal/money_keys.hpp"

namespace verided::zarn {

namespace {

using Level = McpBridgeVerdict::Level;
using core::json::Json;

// Containers nested deeper than this, counting the arguments object itself, are not read: the
// call is held, since money could sit below.
constexpr std::size_t kMaxArgumentDepth = 32;

McpBridgeVerdict bridge_verdict(Level level, std::string_view tool_name, std::string reason) {
  return McpBridgeVerdict{level, std::string(tool_name), std::move(reason)};
}

// The refusal of one amount that cannot stand in a spending comparison, if any.
std::optional<McpBridgeVerdict> amount_refusal(std::string_view tool_name, double amount) {
  const auto fault = core::limit_number::measure_fault(amount);
  if (!fault) return std::nullopt;
  // A negative amount would lower the projected spending and let a later call through.
  if (*fault == core::limit_number::Fault::Negative) {
    return bridge_verdict(Level::Blocked, tool_name, "tool argument contains negative financial value");
  }
  return bridge_verdict(Level::Held, tool_name, "tool argument contains non-finite financial value (NaN or Infinity)");
}

// The quantity that per-unit prices of one object are multiplied by: the largest quantity
// field, or a fault when one of them is no finite non-negative number.
struct Quantity {
  std::optional<double> largest;
  bool unreadable = false;
};

Quantity quantity_of(const core::json::JsonObject& object) {
  Quantity quantity;
  for (const auto& [key, member] : object) {
    if (!money_keys::read_key(key).quantity) continue;
    if (core::limit_number::measure_fault(member)) {
      quantity.unreadable = true;
    } else {
      quantity.largest = std::max(quantity.largest.value_or(0.0), member.as_number());
    }
  }
  return quantity;
}

// Every money field of the arguments, at any depth and under any key a reader takes for money
// (see money_keys): the largest amount in whole units, a per-unit price times its quantity, and
// the most severe refusal met on the way (a field that holds no number, an amount or a quantity
// that is no finite non-negative number, nesting too deep to read).
struct SpendingReader {
  std::string_view tool_name;
  std::optional<double> largest;
  std::optional<McpBridgeVerdict> refusal;
  std::size_t money_fields = 0;

  void refuse(McpBridgeVerdict verdict) {
    if (!refusal || verdict.level > refusal->level) refusal = std::move(verdict);
  }

  void refuse_unreadable() {
    refuse(bridge_verdict(
        Level::Held, tool_name,
        "tool argument carries a financial field that is not a number, so the spending limit cannot be evaluated"));
  }

  void read_amount(const Json& value, const money_keys::KeyReading& key, const Quantity& quantity, std::size_t depth) {
    ++money_fields;
    // A payment or a charge may be a record of its own money fields; it must hold one.
    if (key.record && value.is_object()) {
      const std::size_t before = money_fields;
      read_container(value, depth + 1);
      if (money_fields == before) refuse_unreadable();
      return;
    }
    if (!value.is_number()) return refuse_unreadable();
    double amount = value.as_number();
    if (key.minor_units) amount /= 100.0;
    if (key.per_unit && quantity.unreadable) {
      return refuse(bridge_verdict(Level::Held, tool_name,
                                   "tool argument carries a quantity that is not a finite non-negative number, so the "
                                   "spending limit cannot be evaluated"));
    }
    if (key.per_unit && quantity.largest) amount *= *quantity.largest;
    if (auto refused = amount_refusal(tool_name, amount)) return refuse(std::move(*refused));
    largest = std::max(largest.value_or(amount), amount);
  }

  void read_object(const core::json::JsonObject& object, std::size_t depth) {
    const Quantity quantity = quantity_of(object);
    for (const auto& [key, member] : object) {
      const money_keys::KeyReading reading = money_keys::read_key(key);
      if (reading.money) {
        read_amount(member, reading, quantity, depth);
      } else {
        read_container(member, depth + 1);
      }
    }
  }

  void read_container(const Json& value, std::size_t depth) {
    if (!value.is_object() && !value.is_array()) return;
    if (depth > kMaxArgumentDepth) {
      return refuse(bridge_verdict(Level::Held, tool_name,
                                   fmt::format("tool arguments nest deeper than {} levels, so the spending limit cannot "
                                               "be evaluated",
                                               kMaxArgumentDepth)));
    }
    if (const core::json::JsonObject* object = value.if_object()) return read_object(*object, depth);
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
  // A NaN or negative limit never fires, an infinite one caps nothing: refused when registered.
  if (financial_limit_usd) {
    if (auto refused = core::limit_number::limit_refusal("financial_limit_usd", *financial_limit_usd, true)) {
      return unexpected(governance::ZarnError::governance(std::move(*refused)));
    }
  }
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
  // Refused as the governance engine refuses such an action: the comparisons below read the
  // name without its controls, and an escape sequence inside it ("del\x1b[0mete") would leave
  // a name that no never-delegated entry meets.
  if (core::utf8::name_holds_control(tool_name)) {
    return bridge_verdict(Level::Blocked, tool_name, "tool name contains a control character");
  }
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
  if (const auto fault = core::limit_number::measure_fault(context.daily_spending_usd)) {
    // A negative day total would lower the projected spending and let a later call through.
    return bridge_verdict(Level::Blocked, tool_name,
                          *fault == core::limit_number::Fault::Negative
                              ? "agent daily spending is negative"
                              : "agent daily spending is non-finite (NaN or Infinity)");
  }
  // A list or a bare number may still carry money the limit is meant to cap.
  if (!arguments.is_object()) {
    return bridge_verdict(Level::Held, tool_name,
                          "tool arguments are not an object, so the spending limit cannot be evaluated");
  }
  SpendingReader reader{tool_name, std::nullopt, std::nullopt, 0};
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
