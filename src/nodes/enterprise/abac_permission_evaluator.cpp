// ABACPermissionEvaluatorNode: decides one request against attribute-based policies that
// arrive as data on its `policies` input, under the strategy its configuration names. A
// malformed policy list does not fail the node: it answers deny with the reason.
#include "nodes/enterprise/abac_permission_evaluator.hpp"

#include "core/result_try.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/enterprise/enterprise_nodes.hpp"
#include "nodes/function_node.hpp"
#include "nodes/node_config.hpp"
#include "nodes/node_settings.hpp"
#include "observability/diag.hpp"

namespace verided::nodes::enterprise {

namespace {

namespace abac = ::verided::enterprise::abac;
using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using K = workflow::ParamType::Kind;

// Reads the policies of one request into evaluator objects, asks the evaluator for a decision and
// writes it as node outputs. evaluate_request drives a run: policy_of reads one policy with the
// help of policy_effect and conditions_of, which reads each condition with parse_abac_condition.
// Their errors travel back up to evaluate_request, which turns the first one into a denial for the
// whole request. The strategy is fixed when the node is made; the evaluator is a local, so no
// policy carries over between requests.
constexpr std::string_view kAbacType = "ABACPermissionEvaluatorNode";
constexpr std::string_view kAbacTarget = "verided_enterprise::abac::node";
constexpr std::string_view kCatchAllHint =
    "at least one of 'action', 'subject_conditions', 'resource_conditions' or 'environment_conditions'; a "
    "deliberate catch-all is spelled \"action\": \"*\"";

// The three member names are the ones parse_abac_condition looks up, so a member renamed or added
// here needs the same change there. They carry no kind; that function judges their values.
settings::SettingDef conditions(std::string key, std::string description) {
  using settings::SettingKind;
  return {.key = std::move(key),
          .kind = SettingKind::Array,
          .description = std::move(description),
          .element = SettingKind::Object,
          .members = {{.key = "attribute", .description = "The attribute compared (a string)"},
                      {.key = "operator", .description = "How it is compared"},
                      {.key = "value", .description = "What it is compared with"}}};
}

// The strategy decides access: a word it does not know is refused, never read as the default.
const workflow::NodeSettings& abac_settings() {
  static const workflow::NodeSettings declared = [] {
    using settings::SettingKind;
    // Taken from strategy_words so that the declared words keep its order: decide casts the chosen
    // word's position to AbacStrategy, and the first word is the default.
    std::vector<std::string> strategies(abac::strategy_words().begin(), abac::strategy_words().end());
    return workflow::NodeSettings{{
        {.key = "subject",
         .kind = SettingKind::Object,
         .description = "Subject attributes (e.g., department, role, clearance)",
         .required = true},
        {.key = "resource",
         .kind = SettingKind::Object,
         .description = "Resource attributes (e.g., classification, owner)",
         .required = true},
        {.key = "action",
         .kind = SettingKind::Text,
         .description = "The action being performed (e.g., read, write, delete)",
         .required = true},
        {.key = "environment",
         .kind = SettingKind::Object,
         .description = "Environment attributes (e.g., time, location, IP)"},
        // A misspelt member of a policy ("subject_condition") would leave it unconstrained on
        // that side and grant what its author limited; each member is declared and the kinds
        // beyond the lists are judged where a policy is read.
        {.key = "policies",
         .kind = SettingKind::Array,
         .description = "Array of ABAC policy definitions",
         .required = true,
         .element = SettingKind::Object,
         .members = {{.key = "id", .description = "The policy's id (a string)"},
                     {.key = "effect", .description = "Allow or Deny (default Deny)"},
                     {.key = "description", .kind = SettingKind::Text, .description = "What the policy is for"},
                     {.key = "action", .kind = SettingKind::Text, .description = "The action it governs; \"*\" for any"},
                     conditions("subject_conditions", "Conditions on the subject's attributes"),
                     conditions("resource_conditions", "Conditions on the resource's attributes"),
                     conditions("environment_conditions", "Conditions on the environment's attributes")}},
        {.key = "strategy",
         .kind = SettingKind::Word,
         .read = settings::SettingRead::Construction,
         .description = "How policies combine: first_applicable or deny_override",
         .default_value = Value::from_str(strategies.front()),
         .words = strategies},
    }};
  }();
  return declared;
}

std::vector<workflow::ParamDef> abac_outputs(builtin::Describe d) {
  return builtin::make_params({{"allowed", K::Boolean, false, std::nullopt, "Whether access is granted"},
                               {"effect", K::String, false, std::nullopt, "The effect applied (Allow or Deny)"},
                               {"matched_policy", K::String, false, std::nullopt,
                                "ID of the policy that produced the decision"},
                               {"reason", K::String, false, std::nullopt, "Human-readable reason for the decision"}},
                              d);
}

// Null stands for both an absent input and one that is not an object. evaluate_request takes null
// as an empty environment, but dereferences subject and resource directly and so relies on their
// required Object settings having been enforced before it runs. The pointer borrows from inputs.
const ValueMap* object_input(const ValueMap& inputs, std::string_view name) {
  const Value* v = inputs.find(name);
  return v != nullptr ? v->if_object() : nullptr;
}

const core::SharedText* string_member(const ValueMap& map, std::string_view key) {
  const Value* v = map.find(key);
  return v != nullptr ? v->if_string() : nullptr;
}

// An absent list gives an empty vector, meaning no conditions on that side. The first condition
// that does not parse fails the call, so a policy is never built with a failed condition left out.
Result<std::vector<abac::AbacCondition>, NodeError> conditions_of(const ValueMap& policy, std::string_view key) {
  std::vector<abac::AbacCondition> out;
  const Value* list = policy.find(key);
  if (list == nullptr || !list->is_array()) return out;
  for (const Value& item : list->as_array()) {
    VERIDED_TRY(condition, parse_abac_condition(item));
    out.push_back(std::move(*condition));
  }
  return out;
}

// A policy without an effect denies; a word that is neither effect is refused, so "Alow"
// never passes for a decision the author did not write.
Result<abac::AbacEffect, NodeError> policy_effect(const ValueMap& policy) {
  const Value* effect = policy.find("effect");
  if (effect == nullptr || effect->is_null()) return abac::AbacEffect::Deny;
  VERIDED_TRY(at, node_config::read_word(*effect, "policies[].effect", abac::effect_words()));
  // read_word gives a position in effect_words, and position 0 means Allow. Reordering those words
  // would swap grants and denials here.
  return *at == 0 ? abac::AbacEffect::Allow : abac::AbacEffect::Deny;
}

// Builds one policy or explains why it cannot. Checks run in a fixed order and the first failure
// is the one reported; the id is read before the other members, and the later catch-all error
// quotes it.
Result<abac::AbacPolicy, NodeError> policy_of(const Value& item) {
  const ValueMap* map = item.if_object();
  if (map == nullptr) return std::unexpected(node_config::wrong_kind("policies[]", "an object", item));
  const core::SharedText* id = string_member(*map, "id");
  if (id == nullptr) return std::unexpected(NodeError::invalid_input("policies[].id", "String", "missing or non-string"));
  abac::AbacPolicy policy;
  policy.id = std::string(id->view());
  VERIDED_TRY(effect, policy_effect(*map));
  policy.effect = *effect;
  if (const auto* description = string_member(*map, "description")) policy.description = std::string(description->view());
  if (const auto* action = string_member(*map, "action")) policy.action = std::string(action->view());
  // Pairs each input key with the policy field it fills, through pointers to members, so the loop
  // below treats the three lists alike. A new condition list needs a row here and an entry in
  // abac_settings.
  const std::pair<std::string_view, std::vector<abac::AbacCondition> abac::AbacPolicy::*> lists[] = {
      {"subject_conditions", &abac::AbacPolicy::subject_conditions},
      {"resource_conditions", &abac::AbacPolicy::resource_conditions},
      {"environment_conditions", &abac::AbacPolicy::environment_conditions}};
  for (const auto& [key, member] : lists) {
    VERIDED_TRY(conditions, conditions_of(*map, key));
    policy.*member = std::move(*conditions);
  }
  // Has to follow the action and all three lists, or policies with conditions would look empty. A
  // policy holding just the id "p1" and the effect "Allow" is refused as policies[p1]; adding an
  // action of "*" states the same reach on purpose.
  if (policy.is_unconstrained())
    return std::unexpected(NodeError::invalid_input("policies[" + policy.id + "]", std::string(kCatchAllHint),
                                                    "a policy with no action and no conditions"));
  return policy;
}

// Returned as a normal result, so a caller sees allowed as false and the parse message in reason,
// not a node error. There is no matched_policy, since no policy decided.
ValueMap refused_policies_output(const NodeError& error) {
  const std::string message = error.message();
  observability::emit(observability::Level::Warn, kAbacTarget, "failed to parse ABAC policy, skipping",
                      {{"error", message}});
  return ValueMap{{"allowed", Value(false)}, {"effect", Value::from_str("Deny")}, {"reason", Value::from_str(message)}};
}

NodeResult evaluate_request(abac::AbacStrategy strategy, const settings::Values& now, const ValueMap& inputs) {
  const ValueMap* given_environment = object_input(inputs, "environment");
  const ValueMap environment = given_environment != nullptr ? *given_environment : ValueMap{};
  abac::AbacEvaluator evaluator({}, strategy);
  for (const Value& item : inputs.find("policies")->as_array()) {
    auto policy = policy_of(item);
    // One unreadable policy refuses the request, whatever came before it: if the first of three
    // would allow and the third has no id, the answer is still deny. Judging by the rest alone
    // could drop a denial the author wrote.
    if (!policy) return refused_policies_output(policy.error());
    evaluator.add_policy(std::move(*policy));
  }
  const std::string_view action = now.text("action").view();
  const abac::AbacEvaluation decision =
      evaluator.evaluate(*object_input(inputs, "subject"), *object_input(inputs, "resource"), action, environment);
  // When the evaluator names no effect the output says Deny, while allowed is copied from the
  // decision itself. matched_policy is added just when a policy id comes with the decision, so
  // consumers must accept its absence.
  ValueMap out{{"allowed", Value(decision.allowed)},
               {"effect", Value::from_str(abac::effect_text(decision.effect.value_or(abac::AbacEffect::Deny)))},
               {"reason", Value::from_str(decision.reason)}};
  if (decision.matched_policy_id) out.insert("matched_policy", Value::from_str(*decision.matched_policy_id));
  observability::emit(observability::Level::Info, kAbacTarget, "ABAC permission evaluation completed",
                      {{"action", std::string(action)}, {"allowed", decision.allowed ? "true" : "false"}});
  return out;
}

// Never suspends: the decision is one pass over the policies.
async::Task<NodeResult> decide(const settings::Values& made, settings::Values now, ValueMap inputs) {
  // AbacStrategy names the strategies in the order of `strategy_words()`.
  co_return evaluate_request(static_cast<abac::AbacStrategy>(made.word("strategy")), now, inputs);
}

}  // namespace

Result<abac::AbacCondition, NodeError> parse_abac_condition(const Value& value) {
  const ValueMap* map = value.if_object();
  if (map == nullptr) return std::unexpected(node_config::wrong_kind("condition", "an object", value));
  const core::SharedText* attribute = string_member(*map, "attribute");
  if (attribute == nullptr) return std::unexpected(NodeError::invalid_input("condition.attribute", "String", "missing"));
  const Value* op_value = map->find("operator");
  if (op_value == nullptr || op_value->is_null())
    return std::unexpected(
        NodeError::invalid_input("condition.operator", "valid operator string", "None"));
  VERIDED_TRY(op_at, node_config::read_word(*op_value, "condition.operator", abac::operator_words()));
  // The position is turned back into its word and the word into the operator. The optional is
  // dereferenced below without a check, which holds as long as parse_operator knows each word in
  // operator_words; a new operator must be known to both.
  const std::optional<abac::AbacOperator> op = abac::parse_operator(abac::operator_words()[*op_at]);
  const Value* expected = map->find("value");
  return abac::AbacCondition{std::string(attribute->view()), expected != nullptr ? *expected : Value(), *op};
}

// Ties the settings, outputs and decide into one factory. decide gets the construction values by
// reference and the run's values and inputs by value.
std::unique_ptr<workflow::NodeFactory> abac_permission_evaluator_factory() {
  return builtin::declared_function_factory(catalogue::row(kAbacType, "admin"), abac_settings(), &abac_outputs,
                                            &decide);
}

void register_abac_node(workflow::NodeRegistry& registry) {
  (void)registry.register_factory(abac_permission_evaluator_factory());
}

}  // namespace verided::nodes::enterprise
