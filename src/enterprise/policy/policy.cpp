/*
 * Reads a policy from its JSON document into the plain policy records, and builds policies, users
 * and request contexts in code. A document first fills wire structs that declare its keys, and
 * only after the whole read succeeds are their contents moved into the public types. The
 * namespaces are closed and reopened because the reader's specialisations belong to
 * verided::core::json and have to be declared before the read that uses them. The with_ functions
 * work on a temporary and hand it on by move, so calls can be chained.
 */
#include "enterprise/policy/policy.hpp"

#include <chrono>

#include "core/json/record.hpp"

namespace verided::enterprise::policy {

namespace {

namespace json = core::json;

// kTag is this alternative's text under the "type" key, so it must differ from the tags of the
// other wire rules. Changing it makes existing documents unreadable.
struct RbacRuleWire {
  std::string role;
  std::string resource;
  std::string action;
  static constexpr std::string_view kTag = "rbac";
  static constexpr auto json_record() {
    return json::record<RbacRuleWire>("RbacRule", json::required("role", &RbacRuleWire::role),
                                      json::required("resource", &RbacRuleWire::resource),
                                      json::required("action", &RbacRuleWire::action));
  }
};
struct AbacRuleWire {
  std::string attribute;
  core::Value value;
  std::string resource;
  static constexpr std::string_view kTag = "abac";
  static constexpr auto json_record() {
    return json::record<AbacRuleWire>("AbacRule", json::required("attribute", &AbacRuleWire::attribute),
                                      json::required("value", &AbacRuleWire::value),
                                      json::required("resource", &AbacRuleWire::resource));
  }
};
// The expression is carried as plain text. Reading a document does not parse it;
// validate_expression does that.
struct CustomRuleWire {
  std::string expression;
  static constexpr std::string_view kTag = "custom";
  static constexpr auto json_record() {
    return json::record<CustomRuleWire>("CustomRule", json::required("expression", &CustomRuleWire::expression));
  }
};

}  // namespace

}  // namespace verided::enterprise::policy

namespace verided::core::json {

// Uses the same table as combination_text and parse_combination, so the JSON form and the text
// form cannot drift apart.
template <>
struct EnumNames<enterprise::policy::PolicyCombination> {
  static constexpr auto kNames = enterprise::policy::kCombinationTexts;
};

}  // namespace verided::core::json

namespace verided::enterprise::policy {

namespace {

// Wraps the variant in a type of its own, so that the FieldReader below is specialised for policy
// rules and not for a general variant.
struct PolicyRuleWire {
  std::variant<RbacRuleWire, AbacRuleWire, CustomRuleWire> value;
};

}  // namespace

}  // namespace verided::enterprise::policy

namespace verided::core::json {

template <>
struct FieldReader<enterprise::policy::PolicyRuleWire> {
  static bool read(Reader& r, enterprise::policy::PolicyRuleWire& out) {
    return read_internally_tagged(r, out.value, "type", "internally tagged enum PolicyRule");
  }
};

}  // namespace verided::core::json

namespace verided::enterprise::policy {

namespace {

// Only description may be absent. The initial values here are not fallbacks for missing keys: a
// document without combination or version is refused, although Policy itself has defaults for
// both.
struct PolicyWire {
  std::string id;
  std::string version;
  std::string name;
  std::optional<std::string> description;
  std::vector<PolicyRuleWire> rules;
  PolicyCombination combination = PolicyCombination::AllMustPass;
  core::UtcNanos created_at{};
  core::UtcNanos updated_at{};

  static constexpr auto json_record() {
    return json::record<PolicyWire>(
        "Policy", json::required("id", &PolicyWire::id), json::required("version", &PolicyWire::version),
        json::required("name", &PolicyWire::name), json::optional("description", &PolicyWire::description),
        json::required("rules", &PolicyWire::rules), json::required("combination", &PolicyWire::combination),
        json::required("created_at", &PolicyWire::created_at), json::required("updated_at", &PolicyWire::updated_at));
  }
};

// Moves the strings and value out of the wire rule, so call it once per rule. The choice goes by
// type, not by position in the variant; a new alternative needs its own branch, as the last one
// takes whatever is left.
PolicyRule rule_of(PolicyRuleWire& wire) {
  return std::visit(
      [](auto& alt) -> PolicyRule {
        using Alt = std::decay_t<decltype(alt)>;
        if constexpr (std::is_same_v<Alt, RbacRuleWire>)
          return RbacRule{std::move(alt.role), std::move(alt.resource), std::move(alt.action)};
        else if constexpr (std::is_same_v<Alt, AbacRuleWire>)
          return AbacRule{std::move(alt.attribute), std::move(alt.value), std::move(alt.resource)};
        else
          return CustomRule{std::move(alt.expression)};
      },
      wire.value);
}

}  // namespace

// Indexes the table by enumerator value, so the enum and kCombinationTexts must keep the same
// order.
std::string_view combination_text(PolicyCombination c) { return kCombinationTexts[static_cast<std::size_t>(c)]; }

// The position found is the enumerator: "any_must_pass" is at index 1 and gives AnyMustPass. The
// match is exact and by case, and other text gives nothing.
std::optional<PolicyCombination> parse_combination(std::string_view text) {
  for (std::size_t i = 0; i < kCombinationTexts.size(); ++i)
    if (kCombinationTexts[i] == text) return static_cast<PolicyCombination>(i);
  return std::nullopt;
}

Policy Policy::make(std::string id, std::string name) {
  Policy p;
  p.id = std::move(id);
  p.name = std::move(name);
  // The cast fixes the resolution at nanoseconds, whatever tick the system clock uses on the
  // platform.
  p.created_at = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  p.updated_at = p.created_at;
  return p;
}

// Like the other with_ functions, it leaves updated_at alone and empties the object it is called
// on, so only the returned policy may be used afterwards.
Policy Policy::with_version(std::string v) && {
  version = std::move(v);
  return std::move(*this);
}
Policy Policy::with_description(std::string d) && {
  description = std::move(d);
  return std::move(*this);
}
Policy Policy::with_rule(PolicyRule rule) && {
  rules.push_back(std::move(rule));
  return std::move(*this);
}

Result<Policy, std::string> read_policy_json(std::string_view text) {
  auto wire = json::read<PolicyWire>(text);
  // Returns before a Policy is made, so a failed read yields the message and no partly filled
  // record.
  if (!wire) return std::unexpected(wire.error().to_string());
  Policy p;
  p.id = std::move(wire->id);
  p.version = std::move(wire->version);
  p.name = std::move(wire->name);
  p.description = std::move(wire->description);
  // Keeps the rules in document order.
  for (PolicyRuleWire& r : wire->rules) p.rules.push_back(rule_of(r));
  p.combination = wire->combination;
  p.created_at = wire->created_at;
  p.updated_at = wire->updated_at;
  return p;
}

EvaluationUser EvaluationUser::make(std::string user_id) {
  EvaluationUser u;
  u.user_id = std::move(user_id);
  return u;
}
EvaluationUser EvaluationUser::with_role(std::string role) && {
  roles.push_back(std::move(role));
  return std::move(*this);
}
// An expression finds the value as "user." plus the name. A name with characters outside letters,
// digits and underscore cannot be written in an expression, and "user_id" is answered from the
// field instead.
EvaluationUser EvaluationUser::with_attribute(std::string_view name, core::Value value) && {
  attributes.insert(core::SharedText(name), std::move(value));
  return std::move(*this);
}

// Resource comes before action here and in the struct. Both are strings, so swapping them would
// still compile.
EvaluationContext EvaluationContext::make(EvaluationUser user, std::string resource, std::string action) {
  return {std::move(user), std::move(resource), std::move(action), {}};
}
// Read by expressions as "env." plus the key, with the same limits on its characters as an
// attribute name.
EvaluationContext EvaluationContext::with_environment(std::string_view key, core::Value value) && {
  environment.insert(core::SharedText(key), std::move(value));
  return std::move(*this);
}

}  // namespace verided::enterprise::policy
