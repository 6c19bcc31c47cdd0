// McpBridge: the governance gate in front of an agent's MCP tool calls. It keeps one
// policy per tool name (a required classification level and an optional spending limit in
// dollars) and grades a proposed call, given its JSON arguments and the calling agent's
// context, into a verdict: auto-approved, flagged, held or blocked.
//
// Deny by default: a tool without a policy is blocked. A fixed set of actions is never
// delegated to an agent and is always held for a person, registered or not, under any spelling
// the governance engine takes for one of them (case, width, invisible characters, look-alike
// letters). A tool with a limit has its spending read from every field of the arguments whose key
// names money, at any depth ("Amount", "payment.amount", "amount_usd", "totalAmount"; cents
// counted as hundredths, a unit price times the quantity beside it), and the largest amount is
// compared with the limit and with the agent's projected daily spending; a money field that
// holds no finite non-negative number, or arguments nested too deep to read, are held for a
// person, a negative amount or day total blocked. The context is the caller's word and is not
// changed. A limit that is NaN, infinite or negative is refused at registration. A
// re-registration may only tighten a policy; unregistering and registering again is how a
// policy is loosened.
//
// Thread safety: not synchronised; the owner serialises changes against evaluations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "governance/enums.hpp"
#include "governance/errors.hpp"

namespace verided::zarn {

using governance::ClassificationLevel;

// "Public" ... "TopSecret".
std::string_view classification_debug_name(ClassificationLevel level);

struct McpBridgeToolPolicy {
  ClassificationLevel required_clearance = ClassificationLevel::Public;
  std::optional<double> financial_limit_usd;  // as registered, any value
};

// "Some(100.0)" or "None": the limit's debugging form.
std::string limit_debug(const std::optional<double>& limit);

struct McpAgentContext {
  ClassificationLevel effective_clearance = ClassificationLevel::Public;
  double daily_spending_usd = 0.0;  // finite, not negative
};

struct McpBridgeVerdict {
  enum class Level : std::uint8_t { AutoApproved = 0, Flagged = 1, Held = 2, Blocked = 3 };
  Level level = Level::Blocked;
  std::string tool_name;
  std::optional<std::string> reason;  // absent exactly for AutoApproved

  bool is_allowed() const { return level == Level::AutoApproved || level == Level::Flagged; }
  // "AUTO_APPROVED: tool '{}' within all limits", "FLAGGED: tool '{}': {}", "HELD: ...",
  // "BLOCKED: ...".
  std::string text() const;
};

class McpBridge {
 public:
  // A refusal (the `Governance` error) names a limit that is NaN, infinite or negative, or says
  // what the replacement would have widened.
  Result<void, governance::ZarnError> register_tool_policy(std::string tool_name, ClassificationLevel required_clearance,
                                                           std::optional<double> financial_limit_usd);
  bool unregister_tool_policy(std::string_view tool_name);
  std::size_t registered_tool_count() const { return policies_.size(); }
  // `arguments` is the parsed argument document. For a tool with a limit, arguments that
  // are no object are held (the spending cannot be read) and a negative amount is blocked.
  McpBridgeVerdict evaluate_tool_call(std::string_view tool_name, const core::json::Json& arguments,
                                      const McpAgentContext& context) const;

 private:
  std::unordered_map<std::string, McpBridgeToolPolicy> policies_;
};

// The verdict on a spending amount found in the arguments, for a policy with a finite limit:
// a non-finite amount is held, a negative one blocked.
McpBridgeVerdict grade_spending(std::string_view tool_name, double amount, double limit, double daily_spending);

}  // namespace verided::zarn
