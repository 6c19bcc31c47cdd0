// Evaluation of an action against a constraint envelope: the operational rules, the
// per-transaction spending rules and the rate limits of the temporal dimension give one
// verdict. The action is a JSON object of which only `operation` (a string) and
// `amount_cents` are read. Only the rate-limit tally changes, under its own lock, so one
// evaluator may serve every check of its envelope from any thread; an evaluator built
// afresh for every check starts its tally empty and never limits anything.
//
// Not enforced here: max_cumulative_cents, cumulative_period, allowed_currencies and
// transaction_value.
#pragma once

#include <memory>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "vrix/envelope.hpp"
#include "vrix/error.hpp"
#include "vrix/rate_limit.hpp"
#include "vrix/verdict.hpp"

namespace verided::vrix {

class EnvelopeEvaluator {
 public:
  // `exceeded_is_held`: an exceeded rate limit is Held rather than Denied.
  EnvelopeEvaluator(std::shared_ptr<const constraints::ConstraintEnvelope> envelope, bool exceeded_is_held,
                    core::WallClock clock = core::system_wall_clock());

  // Operational, then financial; updates nothing.
  EvaluationVerdict check_dimensions(const core::json::Json& action) const;
  // check_dimensions, then the rate limits of the action's operation (recorded when allowed).
  Result<EvaluationVerdict, VrixError> evaluate(const core::json::Json& action);

  const constraints::ConstraintEnvelope& envelope() const { return *envelope_; }

 private:
  std::shared_ptr<const constraints::ConstraintEnvelope> envelope_;
  RateLimitTally tally_;
};

// The first rule of the operational dimension that applies to `operation`.
EvaluationVerdict check_operation(const OperationalConstraints& rules, std::string_view operation);
// The spending rules for an action's `amount_cents` member (present, not null). Anything but
// a non-negative integer is Denied: an amount that cannot be read cannot be allowed.
EvaluationVerdict check_amount(const FinancialConstraints& rules, const core::json::Json& amount_cents);

// An outbound effect of a governed agent checked against its envelope: the action is
// {"operation": effect + ":" + the trimmed action text}, evaluated through the one evaluator
// the caller keeps per envelope (so its rate limits count across effects).
struct EgressDecision {
  EvaluationVerdict::Kind kind = EvaluationVerdict::Kind::Allowed;
  // "egress <operation>: DENIED on dimension '<d>' — <reason>" (HELD likewise), or
  // "egress <operation>: BLOCKED — <reason>"; empty when allowed.
  std::string text;
  bool allowed() const { return kind == EvaluationVerdict::Kind::Allowed; }
};
// The decision text of a verdict on `operation` (the first placeholder of the texts above).
EgressDecision render_egress(std::string_view operation, const EvaluationVerdict& verdict);
core::json::Json egress_action(std::string_view effect, std::string_view action_text);
// The verdict on {"operation": operation}; an evaluation error is Denied on "evaluation":
// "constraint evaluation failed (fail-closed): ...".
EvaluationVerdict evaluate_egress(EnvelopeEvaluator& evaluator, std::string_view operation);
// evaluate_egress of effect + ":" + the trimmed action text, rendered on that operation.
EgressDecision check_egress(EnvelopeEvaluator& evaluator, std::string_view effect, std::string_view action_text);

}  // namespace verided::vrix
