// ValidationLayer: the rules a deployment attaches to the fields of its models, checked
// against a record before a write (field rules, then field validators, then cross-field
// rules), and the rewriting of failures on classified fields so that their values never
// reach an error.
//
// Rules are added while the layer is set up; afterwards it is shared read-only and any
// number of threads may check records at once (no lock is taken). Custom validators must
// themselves be safe to call from several threads.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/value.hpp"
#include "vantor/error.hpp"
#include "vantor/model/model_definition.hpp"

namespace verided::vantor::validation {

using ValidationFailure = ValidationError;
// No message: accepted; a message: the failure's text.
using CustomCheck = std::function<std::optional<std::string>(const core::Value&)>;
using FieldValidator = std::function<std::optional<ValidationFailure>(std::string_view field, const core::Value&)>;

struct MinLength {
  std::size_t length = 0;
};
struct MaxLength {
  std::size_t length = 0;
};
// Not a regular expression: "^" and "$" anchor, "*" separates ordered pieces, else a substring.
struct Pattern {
  std::string pattern;
};
struct Range {
  double min = 0;
  double max = 0;
};
struct OneOf {
  std::vector<std::string> choices;
};
struct Custom {
  std::string name;
  std::shared_ptr<const CustomCheck> check;
};
using ValidationRule = std::variant<MinLength, MaxLength, Pattern, Range, OneOf, Custom>;

// "min_length", "max_length", "pattern", "range", "one_of", or the custom rule's name.
std::string rule_name(const ValidationRule& rule);

enum class CrossFieldOp { Lt, Lte, Gt, Gte, Eq, Ne };
struct CrossFieldRule {
  std::string first;
  std::string second;
  std::string message;
  CrossFieldOp op = CrossFieldOp::Lt;
};

class ValidationLayer {
 public:
  void add_rule(std::string model, std::string field, ValidationRule rule);
  void add_custom_rule(std::string model, std::string field, std::string name, CustomCheck check);
  void add_field_validator(std::string model, std::string field, FieldValidator validator);
  void add_cross_field_rule(std::string model, CrossFieldRule rule);

  // The failures of the field rules alone.
  std::vector<ValidationFailure> validate(std::string_view model, const core::ValueMap& record) const;
  // Field rules, field validators, then cross-field rules; none when nothing failed.
  std::optional<std::vector<ValidationFailure>> validate_record(std::string_view model,
                                                                const core::ValueMap& record) const;
  bool has_rules(std::string_view model) const;
  // Field rules over all fields plus cross-field rules (validators not counted).
  std::size_t rule_count(std::string_view model) const;

 private:
  std::map<std::string, std::map<std::string, std::vector<ValidationRule>>, std::less<>> rules_;
  std::map<std::string, std::map<std::string, std::vector<FieldValidator>>, std::less<>> validators_;
  std::map<std::string, std::vector<CrossFieldRule>, std::less<>> cross_;
};

// The value as a failure shows it: a string's text, else the debug form; cut after 100 bytes.
std::string value_text(const core::Value& value);
// Whether the pattern (see Pattern) matches the text.
bool pattern_matches(std::string_view pattern, std::string_view text);

// Every failure of a field whose effective classification is above Public loses its field
// name and value: field "<classified>", message "<classified kind> failed <rule> validation".
// The counter grows by one per rewritten failure.
void classified_failure_message(const std::vector<model::FieldDef>& fields, std::vector<ValidationFailure>& failures,
                                std::size_t& rewritten);

}  // namespace verided::vantor::validation
