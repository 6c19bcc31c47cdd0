/*
 * Judges an action against a constraint envelope and answers allowed, held, denied or blocked. The
 * free checks cover one operation name or one amount; EnvelopeEvaluator merges their verdicts by
 * keeping the most restrictive and then puts the operation to its rate tally, which is state kept
 * between calls. The egress functions build an "effect:action" operation name, run it through the
 * same evaluator and turn the verdict into a message.
 */
#include "vrix/evaluator.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "core/control_chars.hpp"
#include "core/name_matching.hpp"
#include "core/text_forms.hpp"
#include "core/utf8.hpp"

namespace verided::vrix {

namespace {

using core::json::Json;

// Compares byte for byte, with no folding of case or width, unlike the name matching used for the
// deny and approval lists.
bool evaluator_lists(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Returns a copy of the rate limits; an envelope without a temporal dimension gives an empty list.
std::vector<RateLimit> evaluator_rules(const constraints::ConstraintEnvelope& envelope) {
  if (!envelope.dimensions.temporal) return {};
  return envelope.dimensions.temporal->rate_limits;
}

// Returns null when the field is missing or is not a string. The pointer refers into the action,
// so it must not outlive it.
const std::string* evaluator_operation(const Json& action) {
  const Json* op = action.find("operation");
  return op != nullptr ? op->if_string() : nullptr;
}

// An operation that holds a control character is refused wherever operations are compared:
// the lists read it without its controls, so an escape sequence inside it ("del\x1b[0mete")
// would leave a name that no entry meets, and it would reach a log or a terminal as written.
std::optional<EvaluationVerdict> control_refusal(std::string_view operation) {
  if (!core::utf8::name_holds_control(operation)) return std::nullopt;
  return EvaluationVerdict::denied("operational", fmt::format("operation {} contains a control character",
                                                              core::text_forms::string_debug(operation)));
}

}  // namespace

// The first rule that matches decides, so the order matters: a name on both the deny and the
// approval list is denied, not held.
EvaluationVerdict check_operation(const OperationalConstraints& rules, std::string_view operation) {
  if (auto refused = control_refusal(operation)) return std::move(*refused);
  // Built only after the control check, because the name is put into the reason exactly as
  // written.
  const std::string quoted = "operation '" + std::string(operation) + "'";
  // Deny and approval lists catch every spelling a reader takes for a listed name: case, width,
  // invisible characters, and letters of another script drawn like the listed ones.
  if (core::name_matching::listed_as_read(rules.denied_operations, operation)) {
    return EvaluationVerdict::denied("operational", quoted + " is explicitly denied");
  }
  if (core::name_matching::listed_as_read(rules.require_approval_for, operation)) {
    return EvaluationVerdict::held("operational", quoted + " requires human approval");
  }
  // The allow-list stays exact: a variant spelling of an allowed name is not that name.
  const bool listed = evaluator_lists(rules.allowed_operations, operation);
  // An empty allow-list restricts nothing; only a non-empty one rejects names missing from it.
  if (!rules.allowed_operations.empty() && !listed) {
    return EvaluationVerdict::denied("operational", quoted + " not in allowed_operations");
  }
  // A name borrowing letters from a second script may be posing as a listed one.
  if (!listed && core::name_matching::mixes_scripts(core::name_matching::comparison_form(operation))) {
    // Being listed exactly exempts a name from this step, so in practice it concerns envelopes
    // whose allow-list is empty.
    return EvaluationVerdict::held("operational", quoted + " mixes scripts and requires human approval");
  }
  return EvaluationVerdict::allowed();
}

// The maximum may be reached but not passed, while the approval threshold already holds at
// equality. With a maximum of 10000 and a threshold of 5000, 4999 is allowed, 5000 and 10000 are
// held, and 10001 is denied.
EvaluationVerdict check_amount(const FinancialConstraints& rules, const Json& amount_cents) {
  std::uint64_t amount = 0;
  // The integer may be stored signed or unsigned, so both forms are tried; the sign test comes
  // first because a negative value would turn into a huge one in the cast.
  if (const auto* i = amount_cents.if_int(); i != nullptr && *i >= 0) {
    amount = static_cast<std::uint64_t>(*i);
  } else if (const auto* u = amount_cents.if_uint(); u != nullptr) {
    amount = *u;
  } else {
    return EvaluationVerdict::denied("financial", "amount_cents is not a non-negative integer");
  }
  // Applies even to an amount of zero.
  if (!rules.spending_allowed) return EvaluationVerdict::denied("financial", "spending is not allowed");
  const std::string shown = "amount " + std::to_string(amount) + " cents";
  if (amount > rules.max_transaction_cents) {
    return EvaluationVerdict::denied(
        "financial", shown + " exceeds max_transaction_cents " + std::to_string(rules.max_transaction_cents));
  }
  // A threshold of zero switches approval off; without that test every amount would be held.
  if (rules.approval_threshold_cents != 0 && amount >= rules.approval_threshold_cents) {
    return EvaluationVerdict::held("financial", shown + " meets or exceeds approval_threshold_cents " +
                                                    std::to_string(rules.approval_threshold_cents));
  }
  return EvaluationVerdict::allowed();
}

// The tally's rules are read through envelope_, since the parameter has already been moved from.
// This needs a non-null envelope and envelope_ declared before tally_ in the class.
EnvelopeEvaluator::EnvelopeEvaluator(std::shared_ptr<const constraints::ConstraintEnvelope> envelope,
                                     bool exceeded_is_held, core::WallClock clock)
    : envelope_(std::move(envelope)), tally_(evaluator_rules(*envelope_), exceeded_is_held, std::move(clock)) {}

// Leaves the tally alone, so calling it uses up no rate limit.
EvaluationVerdict EnvelopeEvaluator::check_dimensions(const Json& action) const {
  EvaluationVerdict verdict = EvaluationVerdict::allowed();
  if (!action.is_object()) return verdict;
  const Dimensions& dims = envelope_->dimensions;
  if (const std::string* op = evaluator_operation(action); op != nullptr && dims.operational) {
    verdict = EvaluationVerdict::most_restrictive(std::move(verdict), check_operation(*dims.operational, *op));
  }
  // An explicit null counts as no amount given, whereas another non-integer value reaches
  // check_amount and is denied.
  if (const Json* amount = action.find("amount_cents"); amount != nullptr && !amount->is_null() && dims.financial) {
    verdict = EvaluationVerdict::most_restrictive(std::move(verdict), check_amount(*dims.financial, *amount));
  }
  return verdict;
}

Result<EvaluationVerdict, VrixError> EnvelopeEvaluator::evaluate(const Json& action) {
  EvaluationVerdict verdict = check_dimensions(action);
  if (!action.is_object()) return verdict;
  // check_dimensions looks for control characters only when there is an operational dimension, so
  // an envelope with rate limits alone needs this second test. Returning here also keeps the
  // refused name out of the tally.
  if (const std::string* op = evaluator_operation(action); op != nullptr && tally_.has_rules()) {
    // A respelling with controls would otherwise count against no limit.
    if (auto refused = control_refusal(*op))
      return EvaluationVerdict::most_restrictive(std::move(verdict), std::move(*refused));
  }
  // The tally is consulted even if the verdict is already held or denied; the merge can then only
  // keep or tighten it.
  if (const std::string* op = evaluator_operation(action); op != nullptr && tally_.has_rules_for(*op)) {
    verdict = EvaluationVerdict::most_restrictive(std::move(verdict), tally_.check_and_record(*op));
  }
  return verdict;
}

namespace {

// Returns a view into the caller's text, or an empty one if the text is all blanks. For "  a b "
// the first kept index is 2 and the last is 4, so the length is 4 - 2 + 1 = 3 and the inner space
// stays.
std::string_view egress_trim(std::string_view text) {
  constexpr std::string_view kBlank = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

}  // namespace

// An allowed verdict gives a default decision with no message. Blocked names no dimension, unlike
// denied and held.
EgressDecision render_egress(std::string_view operation, const EvaluationVerdict& verdict) {
  using Kind = EvaluationVerdict::Kind;
  const std::string head = "egress " + std::string(operation) + ": ";
  switch (verdict.kind) {
    case Kind::Allowed: return {};
    case Kind::Denied:
      return {verdict.kind, head + "DENIED on dimension '" + verdict.dimension + "' \u2014 " + verdict.reason};
    case Kind::Held:
      return {verdict.kind, head + "HELD on dimension '" + verdict.dimension + "' \u2014 " + verdict.reason};
    case Kind::Blocked: return {verdict.kind, head + "BLOCKED \u2014 " + verdict.reason};
  }
  return {};
}

// Must build the operation name just as check_egress does, or the same action would meet different
// rules: effect "send" with text " x " gives "send:x".
Json egress_action(std::string_view effect, std::string_view action_text) {
  return Json(core::json::JsonObject{{"operation", std::string(effect) + ":" + std::string(egress_trim(action_text))}});
}

// Runs the full evaluation, tally included. An evaluation error becomes a denial on the dimension
// "evaluation", so a failure never lets the action through.
EvaluationVerdict evaluate_egress(EnvelopeEvaluator& evaluator, std::string_view operation) {
  auto verdict = evaluator.evaluate(Json(core::json::JsonObject{{"operation", std::string(operation)}}));
  if (verdict) return std::move(*verdict);
  return EvaluationVerdict::denied("evaluation", "constraint evaluation failed (fail-closed): " + verdict.error().message());
}

// The name is built once and used for both the evaluation and the message, so the message shows
// the very name that was judged.
EgressDecision check_egress(EnvelopeEvaluator& evaluator, std::string_view effect, std::string_view action_text) {
  const std::string operation = std::string(effect) + ":" + std::string(egress_trim(action_text));
  return render_egress(operation, evaluate_egress(evaluator, operation));
}

}  // namespace verided::vrix
