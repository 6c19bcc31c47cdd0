/*
 * Turns a predicate's Value form into a tree of GatePredicate values, writes that tree back and
 * evaluates it against an input map. Parsing and evaluation both recurse through the operands, and
 * a parse error or an undetermined verdict from an operand is passed up as it is. Parsing picks
 * the form from the number and order of an object's keys, and to_value emits those same keys. The
 * builders check nothing, so evaluation also has to answer for empty operand lists, which parsing
 * refuses.
 */
#include "workflow/gate.hpp"

#include <cmath>
#include <string>
#include <string_view>
#include <utility>

#include "core/text_forms.hpp"

namespace verided::workflow {
namespace {

constexpr std::string_view kWhen = "when";
constexpr std::string_view kExpected = "a gate predicate in the closed `when` grammar";

// The parse failures raised here share one name and one expected text and differ only in the
// detail.
NodeError parse_error(std::string detail) {
  return NodeError::invalid_input(std::string(kWhen), std::string(kExpected), std::move(detail));
}

// The input key of the {input, ...} forms.
Result<core::SharedText, NodeError> input_key(const core::Value& value) {
  if (const core::SharedText* text = value.if_string()) return *text;
  return unexpected(
      parse_error("'input' must be a string, got " + std::string(value.type_name())));
}

}  // namespace

GatePredicate GatePredicate::equals(core::SharedText input, core::Value expected) {
  GatePredicate p(Kind::Equals);
  p.input_ = std::move(input);
  p.expected_ = std::move(expected);
  return p;
}

GatePredicate GatePredicate::truthy(core::SharedText input) {
  GatePredicate p(Kind::Truthy);
  p.input_ = std::move(input);
  return p;
}

GatePredicate GatePredicate::negate(GatePredicate operand) {
  GatePredicate p(Kind::Not);
  p.operands_.push_back(std::move(operand));
  return p;
}

GatePredicate GatePredicate::all(std::vector<GatePredicate> operands) {
  GatePredicate p(Kind::All);
  p.operands_ = std::move(operands);
  return p;
}

GatePredicate GatePredicate::any(std::vector<GatePredicate> operands) {
  GatePredicate p(Kind::Any);
  p.operands_ = std::move(operands);
  return p;
}

Result<GatePredicate, NodeError> GatePredicate::parse(const core::Value& value, std::uint32_t depth) {
  // Checked before the value is looked at: this bounds the recursion below.
  if (depth > kMaxDepth) {
    return unexpected(parse_error("predicate nests deeper than the limit of 32"));
  }
  const core::ValueMap* object = value.if_object();
  if (object == nullptr) {
    return unexpected(parse_error("expected an object, got " + std::string(value.type_name())));
  }
  const auto& entries = object->entries();
  // The entry count narrows the form first: one key can only be "not", "all" or "any", two keys
  // only an input test. A single unknown key falls through to the error at the end.
  if (entries.size() == 1) {
    const std::string_view key = entries[0].first.view();
    const core::Value& operand = entries[0].second;
    if (key == "not") {
      // Each nesting level adds one, so with the outermost predicate at 0 an operand at depth 32
      // is still read and one at 33 is refused.
      auto inner = parse(operand, depth + 1);
      if (!inner) return unexpected(std::move(inner.error()));
      return negate(std::move(*inner));
    }
    if (key == "all" || key == "any") {
      const core::Array* items = operand.if_array();
      if (items == nullptr) {
        return unexpected(parse_error("'" + std::string(key) + "' must be an array"));
      }
      if (items->empty()) {
        return unexpected(parse_error(
            "'" + std::string(key) +
            "' over an empty list is refused: a quantifier over nothing answers without "
            "deciding, which is the vacuous pass this gate exists to prevent"));
      }
      // Operands are parsed in list order and the first failure ends the parse, so only that error
      // is reported.
      std::vector<GatePredicate> operands;
      operands.reserve(items->size());
      for (const core::Value& item : *items) {
        auto parsed = parse(item, depth + 1);
        if (!parsed) return unexpected(std::move(parsed.error()));
        operands.push_back(std::move(*parsed));
      }
      return key == "all" ? all(std::move(operands)) : any(std::move(operands));
    }
  } else if (entries.size() == 2) {
    // Map order puts "equals" before "input" and "input" before "truthy".
    const std::string_view first = entries[0].first.view();
    const std::string_view second = entries[1].first.view();
    if (first == "input" && second == "truthy") {
      auto key = input_key(entries[0].second);
      if (!key) return unexpected(std::move(key.error()));
      const bool* flag = entries[1].second.if_bool();
      // A value that is not a boolean and a literal false are both refused: {input: x, truthy:
      // false} is an error, not a negated test.
      if (flag == nullptr || !*flag) {
        return unexpected(parse_error(
            "'truthy' must be literal true; express the falsy test as "
            "{\"not\": {\"input\": \u2026, \"truthy\": true}}"));
      }
      return truthy(std::move(*key));
    }
    // The expected value is taken as it stands, with no check on its type; evaluate compares it
    // with ==.
    if (first == "equals" && second == "input") {
      auto key = input_key(entries[1].second);
      if (!key) return unexpected(std::move(key.error()));
      return equals(std::move(*key), entries[0].second);
    }
  }
  // Reached by an empty object, by three or more keys, and by one or two keys that match no form,
  // such as {input} alone.
  std::string detail = "unrecognised predicate form with key(s) [";
  bool first = true;
  for (const auto& entry : entries) {
    if (!first) detail += ", ";
    first = false;
    core::text_forms::append_string_debug(detail, entry.first.view());
  }
  detail += "]; accepted forms are {input, equals}, {input, truthy}, {not}, {all}, {any}";
  return unexpected(parse_error(std::move(detail)));
}

core::Value GatePredicate::to_value() const {
  core::ValueMap out;
  switch (kind_) {
    case Kind::Equals:
      out.insert("equals", expected_);
      out.insert("input", input_);
      break;
    case Kind::Truthy:
      out.insert("input", input_);
      out.insert("truthy", true);
      break;
    case Kind::Not:
      // negate stores one operand; should the list be empty, an empty object is written, which
      // parse refuses as an unrecognised form.
      out.insert("not", operands_.empty() ? core::Value(core::ValueMap()) : operands_[0].to_value());
      break;
    case Kind::All:
    case Kind::Any: {
      core::Array items;
      items.reserve(operands_.size());
      for (const GatePredicate& operand : operands_) items.push_back(operand.to_value());
      out.insert(kind_ == Kind::All ? "all" : "any", std::move(items));
      break;
    }
  }
  return out;
}

GateVerdict GatePredicate::evaluate(const core::ValueMap& inputs) const {
  switch (kind_) {
    case Kind::Equals:
    case Kind::Truthy: {
      const core::Value* value = inputs.find(input_.view());
      if (value == nullptr) {
        // A missing input is no answer, not a false one. If it counted as Closed, {not: {input: x,
        // truthy: true}} would open the gate when x was not supplied.
        return GateVerdict::undetermined(GateUndeterminedReason::input_absent(input_));
      }
      const bool holds = kind_ == Kind::Equals ? *value == expected_ : value->truthy();
      return holds ? GateVerdict::open() : GateVerdict::closed();
    }
    case Kind::Not: {
      if (operands_.empty()) {
        return GateVerdict::undetermined(
            GateUndeterminedReason::malformed_predicate("'not' has no operand"));
      }
      GateVerdict inner = operands_[0].evaluate(inputs);
      switch (inner.kind()) {
        case GateVerdict::Kind::Open: return GateVerdict::closed();
        case GateVerdict::Kind::Closed: return GateVerdict::open();
        // Only Open and Closed swap. An undetermined verdict keeps its reason, so negation cannot
        // turn an unanswered test into an open gate.
        default: return inner;
      }
    }
    case Kind::All:
    case Kind::Any: {
      const bool is_all = kind_ == Kind::All;
      if (operands_.empty()) {
        return GateVerdict::undetermined(GateUndeterminedReason::malformed_predicate(
            is_all ? "'all' over an empty list has no truth value"
                   : "'any' over an empty list has no truth value"));
      }
      // Every operand is evaluated, so an undetermined one is reported even after the
      // answer is known.
      bool seen_open = false;
      bool seen_closed = false;
      for (const GatePredicate& operand : operands_) {
        GateVerdict verdict = operand.evaluate(inputs);
        switch (verdict.kind()) {
          case GateVerdict::Kind::Open: seen_open = true; break;
          case GateVerdict::Kind::Closed: seen_closed = true; break;
          // The first undetermined operand in list order supplies the reason, and it outweighs
          // earlier answers: "any" over an open operand followed by an undetermined one is
          // Undetermined, not Open.
          default: return verdict;
        }
      }
      // For one open and one closed operand, "all" gives Closed and "any" gives Open. An empty
      // list would make "all" Open here, which is why it is turned away above.
      const bool holds = is_all ? !seen_closed : seen_open;
      return holds ? GateVerdict::open() : GateVerdict::closed();
    }
  }
  return GateVerdict::undetermined(GateUndeterminedReason::malformed_predicate("unknown form"));
}

// Every field is compared whatever the kind, which works because the builders leave unused fields
// at their defaults. Operand order counts, so the same tests listed in another order compare
// unequal.
bool operator==(const GatePredicate& a, const GatePredicate& b) {
  return a.kind_ == b.kind_ && a.input_ == b.input_ && a.expected_ == b.expected_ &&
         a.operands_ == b.operands_;
}

}  // namespace verided::workflow
