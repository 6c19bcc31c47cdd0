/*
 * Checks a record's values against the rules held per model and turns each breach into a failure
 * with a field, rule, message and value text. Field rules run through one visitor over the rule
 * variant, then come the validators, then the comparisons between two fields; nothing stops at the
 * first failure. Absent and null values are skipped throughout. A separate pass over finished
 * failures rewrites those that name a classified field, and it reads the kind of value back from
 * the value text made here. The rule maps are filled by the add methods and only read by the
 * checks.
 */
#include "vantor/model/validation.hpp"

#include <cmath>

#include <fmt/format.h>

namespace verided::vantor::validation {

namespace {

using core::Value;

// The longest prefix of at most `limit` bytes that ends on a character boundary.
std::string_view cut(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte left out. While it is a UTF-8 continuation byte the cut would
  // split a character, so it moves back: with limit 30 and a three-byte character at bytes 29 to
  // 31, 29 bytes are kept.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string number_text(const Value& v) {
  return v.is_integer() ? fmt::format("{}", v.as_integer()) : fmt::format("{}", v.as_float());
}

// Never returns none, so a value of the wrong kind fails its rule rather than passing unchecked.
std::optional<std::string> wrong_kind(std::string_view rule, std::string_view expected, const Value& v) {
  return fmt::format("rule '{}' cannot be evaluated: expected {}, got {}", rule, expected, v.kind_word());
}

// The failure message of one rule, or none when the value passes.
std::optional<std::string> apply_rule(const ValidationRule& rule, const Value& v) {
  const std::string name = rule_name(rule);
  return std::visit(
      [&](const auto& r) -> std::optional<std::string> {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, Custom>) {
          // A custom rule without a check accepts every value.
          return r.check ? (*r.check)(v) : std::nullopt;
        } else if constexpr (std::is_same_v<R, Range>) {
          if (!v.is_number()) return wrong_kind(name, "a number", v);
          const double x = v.is_integer() ? static_cast<double>(v.as_integer()) : v.as_float();
          // Both bounds are inclusive: for [0, 10] the value 10 passes and 10.5 fails. Integers
          // are compared as doubles.
          if (!(x < r.min) && !(x > r.max)) return std::nullopt;
          return fmt::format("value {} is outside range [{}, {}]", number_text(v), r.min, r.max);
        } else {
          if (!v.is_string()) return wrong_kind(name, "a string", v);
          const std::string_view s = v.as_string().view();
          if constexpr (std::is_same_v<R, MinLength>) {
            // Lengths are in bytes, not characters: "é" in UTF-8 counts as 2.
            if (s.size() >= r.length) return std::nullopt;
            return fmt::format("value length {} is less than minimum {}", s.size(), r.length);
          } else if constexpr (std::is_same_v<R, MaxLength>) {
            if (s.size() <= r.length) return std::nullopt;
            return fmt::format("value length {} exceeds maximum {}", s.size(), r.length);
          } else if constexpr (std::is_same_v<R, Pattern>) {
            if (pattern_matches(r.pattern, s)) return std::nullopt;
            // The message quotes the whole string, uncut, which is why classified_failure_message
            // replaces the message and not just the value.
            return fmt::format("value '{}' does not match pattern '{}'", s, r.pattern);
          } else {
            // The only alternative left here is OneOf. The match is exact, and an empty list of
            // choices refuses every string.
            for (const auto& c : r.choices)
              if (c == s) return std::nullopt;
            return fmt::format("value '{}' is not one of: [{}]", s, fmt::join(r.choices, ", "));
          }
        }
      },
      rule);
}

std::string_view op_rule(CrossFieldOp op) {
  // Indexed by the enumerator's value, so this table and the one in op_symbol must keep the order
  // of CrossFieldOp: Gte is 3 and gives "cross_field_gte".
  static constexpr std::string_view kNames[] = {"cross_field_lt",  "cross_field_lte", "cross_field_gt",
                                                "cross_field_gte", "cross_field_eq",  "cross_field_ne"};
  return kNames[static_cast<int>(op)];
}

std::string_view op_symbol(CrossFieldOp op) {
  static constexpr std::string_view kSymbols[] = {"<", "<=", ">", ">=", "==", "!="};
  return kSymbols[static_cast<int>(op)];
}

std::string cross_value_text(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return v.as_bool() ? "true" : "false";
    case Value::Kind::Integer:
    case Value::Kind::Float: return number_text(v);
    case Value::Kind::String: {
      const std::string_view s = v.as_string().view();
      const std::string_view head = cut(s, 30);
      return fmt::format("\"{}{}\"", head, head.size() < s.size() ? "..." : "");
    }
    default: return v.debug();
  }
}

// <0, 0, >0, or none when the pair is not comparable.
std::optional<int> compare(const Value& a, const Value& b) {
  auto sign = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
  if (a.is_bool() && b.is_bool()) return sign(a.as_bool(), b.as_bool());
  // Two integers are compared as integers before the double branch can take them: 9007199254740992
  // and 9007199254740993 would be equal as doubles.
  if (a.is_integer() && b.is_integer()) return sign(a.as_integer(), b.as_integer());
  if (a.is_number() && b.is_number()) {
    const double x = a.is_integer() ? static_cast<double>(a.as_integer()) : a.as_float();
    const double y = b.is_integer() ? static_cast<double>(b.as_integer()) : b.as_float();
    // Without this test sign would return 0 for NaN, since neither side is less, and NaN would
    // count as equal to any number.
    if (std::isnan(x) || std::isnan(y)) return std::nullopt;
    return sign(x, y);
  }
  // Strings order by their bytes, so "10" comes before "9".
  if (a.is_string() && b.is_string()) return sign(a.as_string().view(), b.as_string().view());
  return std::nullopt;
}

bool satisfies(CrossFieldOp op, int order) {
  switch (op) {
    case CrossFieldOp::Lt: return order < 0;
    case CrossFieldOp::Lte: return order <= 0;
    case CrossFieldOp::Gt: return order > 0;
    case CrossFieldOp::Gte: return order >= 0;
    case CrossFieldOp::Eq: return order == 0;
    case CrossFieldOp::Ne: return order != 0;
  }
  return false;
}

// Treats a null like a missing field. The pointer refers into the record and is good only as long
// as the record is unchanged.
const Value* present(const core::ValueMap& record, std::string_view field) {
  const Value* v = record.find(field);
  return v && !v->is_null() ? v : nullptr;
}

std::optional<ValidationFailure> check_cross_field(const CrossFieldRule& rule, const core::ValueMap& record) {
  const Value* a = present(record, rule.first);
  const Value* b = present(record, rule.second);
  if (!a || !b) return std::nullopt;
  const auto order = compare(*a, *b);
  // A pair that cannot be compared fails under every operator, Ne included: a string against an
  // integer is a failure, not "different".
  if (order && satisfies(rule.op, *order)) return std::nullopt;
  ValidationFailure f;
  f.field = fmt::format("{} vs {}", rule.first, rule.second);
  f.rule = std::string(op_rule(rule.op));
  f.value = fmt::format("{} {} {} (got {} {} {})", rule.first, op_symbol(rule.op), rule.second, cross_value_text(*a),
                        op_symbol(rule.op), cross_value_text(*b));
  // The rule's own message is used only when the comparison was made; otherwise the text names
  // both kinds. It reads f.rule, which must be set by then.
  f.message = order ? rule.message
                    : fmt::format("rule '{}' cannot be evaluated: '{}' is {} and '{}' is {}, which are not comparable",
                                  f.rule, rule.first, a->kind_word(), rule.second, b->kind_word());
  return f;
}

// The kind is known only from the text value_text produced, so these prefixes must stay in step
// with the debug form of Value.
std::string classified_placeholder(const std::optional<std::string>& value) {
  if (!value) return "<classified>";
  if (value->starts_with("Integer(")) return "<classified integer>";
  if (value->starts_with("Float(")) return "<classified float>";
  if (value->starts_with("Bool(")) return "<classified boolean>";
  return "<classified string>";
}

}  // namespace

std::string rule_name(const ValidationRule& rule) {
  // The cases are positions in the ValidationRule variant. Reordering it would misname rules, and
  // a new alternative falling to the default would make std::get throw.
  switch (rule.index()) {
    case 0: return "min_length";
    case 1: return "max_length";
    case 2: return "pattern";
    case 3: return "range";
    case 4: return "one_of";
    default: return std::get<Custom>(rule).name;
  }
}

std::string value_text(const Value& value) {
  const std::string text = value.is_string() ? value.as_string().str() : value.debug();
  const std::string_view head = cut(text, 100);
  // A 150-byte ASCII text becomes 100 bytes plus "...", 103 in all.
  return head.size() < text.size() ? std::string(head) + "..." : text;
}

bool pattern_matches(std::string_view p, std::string_view v) {
  const bool starts = p.starts_with('^');
  const bool ends = p.ends_with('$') && !(starts && p.size() == 1);
  // Anchored patterns are settled before '*' is looked at, so there it is an ordinary character.
  // "^$" matches just the empty text.
  if (starts && ends) return v == p.substr(1, p.size() - 2);
  if (starts) return v.starts_with(p.substr(1));
  if (ends) return v.ends_with(p.substr(0, p.size() - 1));
  if (p.find('*') == std::string_view::npos) return v.find(p) != std::string_view::npos;
  std::size_t from = 0;
  while (!p.empty()) {
    const std::size_t star = p.find('*');
    const std::string_view piece = p.substr(0, star);
    if (!piece.empty()) {
      const std::size_t at = v.find(piece, from);
      if (at == std::string_view::npos) return false;
      // The next piece is searched after the end of this one, so pieces cannot overlap: "ab*b"
      // matches "abcb" but not "ab".
      from = at + piece.size();
    }
    if (star == std::string_view::npos) break;
    // Steps past the star. A leading, trailing or doubled star leaves an empty piece, which is
    // skipped above.
    p.remove_prefix(star + 1);
  }
  return true;
}

void ValidationLayer::add_rule(std::string model, std::string field, ValidationRule rule) {
  // Creates the model and field entries on first use. Rules run in the order added, and a rule
  // added twice reports twice.
  rules_[std::move(model)][std::move(field)].push_back(std::move(rule));
}

void ValidationLayer::add_custom_rule(std::string model, std::string field, std::string name, CustomCheck check) {
  // The check is held by shared pointer, so copies of the rule share one function object.
  add_rule(std::move(model), std::move(field),
           Custom{std::move(name), std::make_shared<const CustomCheck>(std::move(check))});
}

void ValidationLayer::add_field_validator(std::string model, std::string field, FieldValidator validator) {
  validators_[std::move(model)][std::move(field)].push_back(std::move(validator));
}

void ValidationLayer::add_cross_field_rule(std::string model, CrossFieldRule rule) {
  cross_[std::move(model)].push_back(std::move(rule));
}

std::vector<ValidationFailure> ValidationLayer::validate(std::string_view model, const core::ValueMap& record) const {
  std::vector<ValidationFailure> out;
  auto it = rules_.find(model);
  if (it == rules_.end()) return out;
  for (const auto& [field, rules] : it->second) {
    const Value* v = present(record, field);
    // No rule sees a missing or null value, so a rule cannot make a field mandatory.
    if (!v) continue;
    for (const auto& rule : rules)
      if (auto message = apply_rule(rule, *v)) out.push_back({field, rule_name(rule), *message, value_text(*v)});
  }
  return out;
}

std::optional<std::vector<ValidationFailure>> ValidationLayer::validate_record(std::string_view model,
                                                                               const core::ValueMap& record) const {
  auto out = validate(model, record);
  if (auto it = validators_.find(model); it != validators_.end())
    for (const auto& [field, validators] : it->second) {
      const Value* v = present(record, field);
      if (!v) continue;
      for (const auto& validator : validators)
        if (auto failure = validator(field, *v)) {
          // Overwrites whatever value the validator gave, so the text has the form
          // classified_placeholder reads. Field, rule and message stay the validator's.
          failure->value = value_text(*v);
          out.push_back(std::move(*failure));
        }
    }
  if (auto it = cross_.find(model); it != cross_.end())
    for (const auto& rule : it->second)
      if (auto failure = check_cross_field(rule, record)) out.push_back(std::move(*failure));
  // A returned list therefore has at least one failure.
  if (out.empty()) return std::nullopt;
  return out;
}

bool ValidationLayer::has_rules(std::string_view model) const {
  auto r = rules_.find(model);
  auto v = validators_.find(model);
  auto c = cross_.find(model);
  // Validators count here but not in rule_count, so a model with validators alone gives true and a
  // count of 0.
  return (r != rules_.end() && !r->second.empty()) || (v != validators_.end() && !v->second.empty()) ||
         (c != cross_.end() && !c->second.empty());
}

std::size_t ValidationLayer::rule_count(std::string_view model) const {
  std::size_t n = 0;
  if (auto r = rules_.find(model); r != rules_.end())
    for (const auto& [field, rules] : r->second) n += rules.size();
  if (auto c = cross_.find(model); c != cross_.end()) n += c->second.size();
  return n;
}

void classified_failure_message(const std::vector<model::FieldDef>& fields, std::vector<ValidationFailure>& failures,
                                std::size_t& rewritten) {
  for (auto& failure : failures) {
    const model::FieldDef* field = nullptr;
    for (const auto& f : fields)
      if (f.name == failure.field) {
        field = &f;
        break;
      }
    if (!field || model::effective_classification(*field) == 0) continue;
    // Must be built before the value is reset, as the placeholder comes from it: value
    // "Integer(42)" under rule "range" gives "<classified integer> failed range validation".
    failure.message = fmt::format("{} failed {} validation", classified_placeholder(failure.value),
                                  failure.rule.empty() ? "field" : failure.rule);
    failure.field = "<classified>";
    failure.value.reset();
    ++rewritten;
  }
}

}  // namespace verided::vantor::validation
