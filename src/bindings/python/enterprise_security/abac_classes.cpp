/*
 * Exposes attribute-based policies, the evaluator that decides requests with them, and a read-only
 * access decision to Python. A policy is built in steps that each return a changed copy, then
 * handed to an evaluator through its constructor or add_policy, which both warn about policies
 * that can match nothing. Evaluation converts three Python dicts to value maps, asks the native
 * evaluator and returns its answer as a dict. The evaluator sits in an optional that is empty
 * while add_policy runs, so the other evaluator functions check it before use. Failures travel as
 * ErrorValue, either made here or wrapping a Python exception that is already pending.
 */
#include "bindings/python/enterprise_security/abac_classes.hpp"

#include <fmt/format.h>

#include "bindings/python/enterprise_security/enterprise_exceptions.hpp"
#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/frame/py_calls.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "core/setting_words.hpp"
#include "core/text_forms.hpp"

namespace verided::py::enterprise_security {

namespace abac_classes_ops {

namespace abac = verided::enterprise::abac;

// A word none of the known ones: ValueError naming the setting, listing the known words
// and suggesting the nearest.
ErrorValue unknown_word_error(std::string_view setting, std::string_view given,
                              std::span<const std::string_view> known) {
  return value_error(core::setting_words::unknown_word_message(setting, given, "a known word", known));
}

// The parsers return an empty optional for a word they do not know. The words listed in the error
// come from the same abac module as the parser, so no second list is kept here.
std::expected<abac::AbacOperator, ErrorValue> operator_arg(std::string_view text) {
  if (auto op = abac::parse_operator(text)) return *op;
  return std::unexpected(unknown_word_error("ABAC operator", text, abac::operator_words()));
}

// ---- AbacPolicy

std::expected<PyAbacPolicy, ErrorValue> make_policy(std::string id, std::string effect) {
  // Only the id and effect are set here, and no warning is given for a policy that still lacks
  // constraints, since the with_ steps that add them come later. The check happens when the policy
  // reaches an evaluator.
  abac::AbacPolicy policy;
  policy.id = std::move(id);
  // The effect text is not consumed by parsing because the error message below still has to quote
  // it.
  const auto parsed = abac::parse_effect(effect);
  if (!parsed) return std::unexpected(unknown_word_error("effect", effect, abac::effect_words()));
  policy.effect = *parsed;
  return PyAbacPolicy{std::move(policy)};
}

// Changes a copy and leaves the caller's policy as it was. A chain must therefore use the returned
// object, and one base policy can be extended in several different ways.
PyAbacPolicy with_description(const PyAbacPolicy& self, std::string description) {
  PyAbacPolicy out = self;
  out.policy.description = std::move(description);
  return out;
}
// Assigns rather than appends, so a second call replaces the first action. Conditions behave
// differently: each call adds one more.
PyAbacPolicy with_action(const PyAbacPolicy& self, std::string action) {
  PyAbacPolicy out = self;
  out.policy.action = std::move(action);
  return out;
}

using ConditionList = std::vector<abac::AbacCondition> abac::AbacPolicy::*;

// The operator is parsed before the value is converted, so a bad operator wins.
template <ConditionList List>
std::expected<PyAbacPolicy, ErrorValue> with_condition(const PyAbacPolicy& self, std::string attribute,
                                                       std::string op, PyRef value) {
  // List is a pointer to one of the policy's condition vectors, picked in define(), so one body
  // serves subject, resource and environment conditions.
  auto parsed = operator_arg(op);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // A failed conversion leaves a Python exception pending, and pending_error passes that one on
  // instead of making a new message.
  auto converted = py_to_value(value.get());
  if (!converted) return std::unexpected(pending_error());
  // The policy is copied only once both inputs are known to be good. The condition is then
  // appended, so two calls with the same attribute keep both entries. Its fields are filled in the
  // order attribute, value, operator, which differs from the Python argument order.
  PyAbacPolicy out = self;
  (out.policy.*List).push_back({std::move(attribute), std::move(*converted), *parsed});
  return out;
}

// The native record answers the opposite question, hence the negation. Both warning paths rest on
// the same notion of unconstrained.
bool is_constrained(const PyAbacPolicy& self) { return !self.policy.is_unconstrained(); }
std::string policy_id(const PyAbacPolicy& self) { return self.policy.id; }
// Formats the id through the debug form of the string. Any effect other than Allow is shown as
// deny.
std::string policy_repr(const PyAbacPolicy& self) {
  return fmt::format("AbacPolicy({}, effect={})", core::text_forms::string_debug(self.policy.id),
                     core::text_forms::string_debug(self.policy.effect == abac::AbacEffect::Allow ? "allow" : "deny"));
}

// ---- AbacEvaluator

// `warnings.warn(message, UnconstrainedPolicyWarning)` for the listed ids; false with the
// error pending when the warning machinery raised (a filter set to "error", say).
bool warn_unconstrained(const std::vector<std::string>& ids) {
  // The function is looked up by name on each call and no reference is kept between calls. Every
  // early return below happens with the failing step's Python exception still pending, which
  // callers rely on when they return pending_error.
  PyRef warnings = pycall::import_module("warnings");
  if (!warnings) return false;
  PyRef warn = pycall::attr(warnings.get(), "warn");
  if (!warn) return false;
  PyRef category = kUnconstrainedPolicyWarning.get();
  if (!category) return false;
  // All ids go into one message, so a constructor given three policies of which two are
  // unconstrained issues a single warning naming both.
  const std::string message = fmt::format(
      "AbacPolicy {} declare no action and no subject/resource/environment conditions, so they can never be "
      "applicable to ANY request and contribute nothing to any decision. Such a policy used to match "
      "EVERY request; it now matches none, which under the 'deny_override' strategy means an 'allow' policy that "
      "has silently stopped applying and a request that falls through to deny. Declare at least one constraint, "
      "or spell a deliberate catch-all as .with_action(\"*\"). Ask evaluator.unconstrained_policy_ids() for the "
      "same list at any time.",
      core::text_forms::string_list_debug(ids));
  // Passing the length avoids depending on a terminator. The call decodes UTF-8 and returns null
  // with an exception set if the bytes are not valid. It returns a new reference, so steal takes
  // ownership without adding another.
  PyRef text = PyRef::steal(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
  if (!text) return false;
  // The argument list must end in nullptr. This call can run arbitrary Python, such as a replaced
  // showwarning hook, and that code may call back into the evaluator being changed. A null result
  // means an exception was raised; a successful call returns None, which is a non-null object.
  PyRef done = PyRef::steal(PyObject_CallFunctionObjArgs(warn.get(), text.get(), category.get(), nullptr));
  return static_cast<bool>(done);
}

// Also handles the default strategy, which arrives as ordinary text from the constructor's
// argument definition.
std::expected<abac::AbacStrategy, ErrorValue> strategy_arg(std::string_view text) {
  if (auto strategy = abac::parse_strategy(text)) return *strategy;
  return std::unexpected(unknown_word_error("strategy", text, abac::strategy_words()));
}

std::expected<PyAbacEvaluator, ErrorValue> make_evaluator(std::vector<PyAbacPolicy> policies,
                                                          std::string strategy) {
  // The strategy is checked first, so an unknown word is reported before any policy is moved or
  // any warning issued.
  auto chosen = strategy_arg(strategy);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  std::vector<abac::AbacPolicy> records;
  records.reserve(policies.size());
  // The vector belongs to this call, so its elements can be emptied into the native records. Their
  // order is kept, which matters to a strategy that depends on which policy comes first.
  for (PyAbacPolicy& p : policies) records.push_back(std::move(p.policy));
  abac::AbacEvaluator evaluator(std::move(records), *chosen);
  // If the warning is turned into an exception, the evaluator built above is dropped and the
  // constructor fails. Otherwise the unconstrained policies stay in the evaluator and are still
  // counted.
  const std::vector<std::string> dead = evaluator.unconstrained_policy_ids();
  if (!dead.empty() && !warn_unconstrained(dead)) return std::unexpected(pending_error());
  return PyAbacEvaluator{std::move(evaluator)};
}

// Puts the taken-out policy set back when the call ends, however it ends.
class TakenSet {
 public:
  // Moving from an optional leaves it holding a moved-from value, so the explicit reset is what
  // makes the owner's set empty. Code that re-enters the evaluator then sees an empty set and gets
  // the invalid-state error, instead of touching a policy set that is in use.
  explicit TakenSet(PyAbacEvaluator& owner) : owner_(owner), set_(std::move(owner.set)) { owner.set.reset(); }
  // Runs on every return path of add_policy. If the set was already empty when taken, an empty one
  // goes back, so a nested call does not disturb the outer one.
  ~TakenSet() { owner_.set = std::move(set_); }
  TakenSet(const TakenSet&) = delete;
  TakenSet& operator=(const TakenSet&) = delete;
  std::optional<abac::AbacEvaluator>& set() { return set_; }

 private:
  // Held by reference, so the evaluator must outlive the guard.
  PyAbacEvaluator& owner_;
  std::optional<abac::AbacEvaluator> set_;
};

std::expected<void, ErrorValue> add_policy(PyAbacEvaluator& self, const PyAbacPolicy& policy) {
  // Taken before the warning is issued, because warning can run Python code. If a hook asks this
  // evaluator for policy_count at that point it gets the invalid-state error, and its repr reads
  // "AbacEvaluator(invalid)".
  TakenSet taken(self);
  if (!taken.set()) return std::unexpected(runtime_error(std::string(kAbacInvalidState)));
  // The warning comes before the insertion, so when a filter turns it into an exception the policy
  // is not added and the guard restores the set unchanged. Only the new policy is checked; ones
  // already held are not reported again.
  if (policy.policy.is_unconstrained() && !warn_unconstrained({policy.policy.id}))
    return std::unexpected(pending_error());
  taken.set()->add_policy(policy.policy);
  return {};
}

std::expected<PyRef, ErrorValue> evaluate(const PyAbacEvaluator& self, DictArg subject, DictArg resource,
                                          std::string action, DictArg environment) {
  // Each dict is converted in full before evaluation, and the first failure ends the call with its
  // own exception, in the order subject, resource, environment.
  auto subject_map = py_dict_to_value_map_checked(subject.dict.get());
  if (!subject_map) return std::unexpected(pending_error());
  auto resource_map = py_dict_to_value_map_checked(resource.dict.get());
  if (!resource_map) return std::unexpected(pending_error());
  auto environment_map = py_dict_to_value_map_checked(environment.dict.get());
  if (!environment_map) return std::unexpected(pending_error());
  // Checked after the conversions, directly before use, so nothing runs between the test and the
  // dereference. A bad dict is therefore reported ahead of an invalid evaluator.
  if (!self.set) return std::unexpected(runtime_error(std::string(kAbacInvalidState)));
  abac::AbacEvaluation result = self.set->evaluate(*subject_map, *resource_map, action, *environment_map);
  // The strings are moved because the result is not used again. Building the dict can fail, in
  // which case finish gives a null reference and the pending exception is passed on.
  PyRef dict = DictBuilder()
                   .add("allowed", result.allowed)
                   .add("matched_policy_id", std::move(result.matched_policy_id))
                   .add("reason", std::move(result.reason))
                   .finish();
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

// Asks the evaluator again on each call, so policies added since construction are included. It is
// the same query the constructor uses to decide whether to warn.
std::expected<std::vector<std::string>, ErrorValue> unconstrained_policy_ids(const PyAbacEvaluator& self) {
  if (!self.set) return std::unexpected(runtime_error(std::string(kAbacInvalidState)));
  return self.set->unconstrained_policy_ids();
}
std::expected<std::uint64_t, ErrorValue> policy_count(const PyAbacEvaluator& self) {
  if (!self.set) return std::unexpected(runtime_error(std::string(kAbacInvalidState)));
  return self.set->policy_count();
}
// Reports the empty state as text instead of raising, so printing or logging the object works even
// while its set is taken out.
std::string evaluator_repr(const PyAbacEvaluator& self) {
  if (!self.set) return "AbacEvaluator(invalid)";
  return fmt::format("AbacEvaluator(policies={})", self.set->policy_count());
}

// ---- AccessDecision

bool decision_allowed(const PyAccessDecision& self) { return self.allowed; }
std::string decision_reason(const PyAccessDecision& self) { return self.reason; }
// Gives an empty optional when no rule is recorded for the decision.
std::optional<std::string> decision_matched_rule(const PyAccessDecision& self) { return self.matched_rule; }
std::uint64_t decision_time(const PyAccessDecision& self) { return self.evaluation_time_us; }
// The flag is printed in lower case, as in allowed=true, not in Python's own spelling True.
std::string decision_repr(const PyAccessDecision& self) {
  return fmt::format("AccessDecision(allowed={}, reason={})", self.allowed ? "true" : "false",
                     core::text_forms::string_debug(self.reason));
}

constexpr const char* kIsConstrainedDoc =
    "Whether this policy declares any constraint at all.\n\n"
    "A policy with no action and no conditions applies to nothing: it is not a wildcard, and an\n"
    "evaluator holding it will never match it. Check this before handing a policy assembled\n"
    "from configuration to ``AbacEvaluator``.\n\n"
    "Returns True if the policy declares an action or at least one subject, resource or\n"
    "environment condition.";

constexpr const char* kAddPolicyDoc =
    "Add a policy to the evaluator (mutates in place).\n\n"
    "Warns with ``UnconstrainedPolicyWarning`` if the policy declares no constraints at all: the\n"
    "same check the constructor runs, since this is the other way a dead control reaches a\n"
    "loaded evaluator.";

constexpr const char* kEvaluateDoc =
    "Evaluate policies against the given attributes.\n\n"
    "Args:\n"
    "    subject: dict of subject attributes\n"
    "    resource: dict of resource attributes\n"
    "    action: the action being performed\n"
    "    environment: dict of environment attributes\n\n"
    "Returns a dict with the keys \"allowed\" (bool), \"matched_policy_id\" (str or None) and\n"
    "\"reason\" (str).\n\n"
    "A condition on an attribute that is missing, NaN, or of a kind its operator does not\n"
    "compare cannot be decided, and its policy never allows: under \"deny_override\" such a deny\n"
    "policy denies, under \"first_applicable\" the first such policy denies. The reason names\n"
    "the attribute.";

constexpr const char* kUnconstrainedIdsDoc =
    "IDs of policies that declare no constraints and therefore never fire.\n\n"
    "A non-empty result is a misconfiguration: those policies are counted by ``policy_count``\n"
    "but contribute nothing to any decision.\n\n"
    "Returns a list of policy IDs.";

}  // namespace abac_classes_ops

}  // namespace verided::py::enterprise_security

namespace verided::py {

// The three condition methods bind the same template with different member pointers. Each string
// list names the Python parameters in the order of the C++ parameters after self, so the two must
// be changed together.
ClassDef<enterprise_security::PyAbacPolicy> PyClass<enterprise_security::PyAbacPolicy>::define() {
  using namespace enterprise_security::abac_classes_ops;
  using enterprise_security::PyAbacPolicy;
  return ClassDef<PyAbacPolicy>(
             "AbacPolicy",
             "An Attribute-Based Access Control (ABAC) policy.\n\n"
             "ABAC policies decide access on subject, resource and environment attributes, with 16\n"
             "comparison operators.\n\n"
             "    policy = (AbacPolicy(\"dept-match\", \"allow\")\n"
             "              .with_description(\"Engineers read engineering documents\")\n"
             "              .with_subject_condition(\"department\", \"equals\", \"engineering\")\n"
             "              .with_action(\"read\"))")
      .constructor<&make_policy>({"id", "effect"})
      .method<&with_description>("with_description", "Set a description for this policy.", {"description"})
      .method<&with_condition<&verided::enterprise::abac::AbacPolicy::subject_conditions>>(
          "with_subject_condition", "Add a subject attribute condition.", {"attribute", "operator", "value"})
      .method<&with_condition<&verided::enterprise::abac::AbacPolicy::resource_conditions>>(
          "with_resource_condition", "Add a resource attribute condition.", {"attribute", "operator", "value"})
      .method<&with_condition<&verided::enterprise::abac::AbacPolicy::environment_conditions>>(
          "with_environment_condition", "Add an environment attribute condition.",
          {"attribute", "operator", "value"})
      .method<&with_action>("with_action", "Set the action this policy applies to.", {"action"})
      .method<&is_constrained>("is_constrained", kIsConstrainedDoc)
      .getter<&policy_id>("id", "The policy ID.")
      .repr<&policy_repr>();
}

// The default strategy is written both in the argument definition and in the text signature, and
// the two must agree for help output to match what the constructor does.
ClassDef<enterprise_security::PyAbacEvaluator> PyClass<enterprise_security::PyAbacEvaluator>::define() {
  using namespace enterprise_security::abac_classes_ops;
  using enterprise_security::PyAbacEvaluator;
  return ClassDef<PyAbacEvaluator>(
             "AbacEvaluator",
             "ABAC policy evaluator.\n\n"
             "Evaluates attribute-based policies against subject, resource, action and environment\n"
             "attributes.\n\n"
             "Args:\n"
             "    policies: list of AbacPolicy objects\n"
             "    strategy: \"first_applicable\" or \"deny_override\" (default \"first_applicable\")")
      .constructor<&make_evaluator>({"policies", arg("strategy", "first_applicable")})
      .text_signature("AbacEvaluator(policies, strategy=\"first_applicable\")")
      .method<&add_policy>("add_policy", kAddPolicyDoc, {"policy"})
      .method<&evaluate>("evaluate", kEvaluateDoc, {"subject", "resource", "action", "environment"})
      .method<&unconstrained_policy_ids>("unconstrained_policy_ids", kUnconstrainedIdsDoc)
      .method<&policy_count>("policy_count", "The number of policies.")
      .repr<&evaluator_repr>();
}

// No constructor is bound, so Python code receives these objects but has no constructor here to
// make them with. The truth binding makes a denied decision false in an if statement; without one,
// Python treats an ordinary object as true.
ClassDef<enterprise_security::PyAccessDecision> PyClass<enterprise_security::PyAccessDecision>::define() {
  using namespace enterprise_security::abac_classes_ops;
  using enterprise_security::PyAccessDecision;
  return ClassDef<PyAccessDecision>(
             "AccessDecision",
             "Result of a combined RBAC+ABAC access evaluation.\n\n"
             "Attributes:\n"
             "    allowed: whether access is granted\n"
             "    reason: human-readable explanation\n"
             "    matched_rule: the rule that matched, for instance \"rbac\" or \"abac:policy-id\"\n"
             "    evaluation_time_us: evaluation time in microseconds")
      .getter<&decision_allowed>("allowed")
      .getter<&decision_reason>("reason")
      .getter<&decision_matched_rule>("matched_rule")
      .getter<&decision_time>("evaluation_time_us")
      .truth<&decision_allowed>()
      .repr<&decision_repr>();
}

}  // namespace verided::py
