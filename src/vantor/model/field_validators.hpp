// Stand-alone field validators: each tests one value for one field and gives nothing
// (valid) or a FieldValidationError naming the field, the rule and why. Values of kinds a
// validator does not judge pass. Also the strict-mode pre-flight of a record or a patch
// against a model, which reports every finding at once without touching the database.
//
// Pure functions; a PatternValidator is immutable after construction. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/value.hpp"
#include "regex/regex.hpp"
#include "vantor/error.hpp"
#include "vantor/model/model_definition.hpp"

namespace verided::vantor::model {

struct FieldValidationError {
  std::string field;
  std::string message;
  std::string validator;
  // "field '{field}': {message} ({validator})".
  std::string to_string() const;
  friend bool operator==(const FieldValidationError&, const FieldValidationError&) = default;
};

using FieldCheck = std::optional<FieldValidationError>;

// Five groups of 8, 4, 4, 4 and 12 hexadecimal digits (either case) joined by "-".
struct UuidValidator {
  FieldCheck validate(std::string_view field, const core::Value& value) const;
};
// Two non-empty parts around one "@", a domain with an inner ".".
struct EmailValidator {
  FieldCheck validate(std::string_view field, const core::Value& value) const;
};
// "http://" or "https://" (case-sensitive) followed by something.
struct UrlValidator {
  FieldCheck validate(std::string_view field, const core::Value& value) const;
};
// A finite number within the inclusive bounds.
struct RangeValidator {
  std::optional<double> min;
  std::optional<double> max;
  FieldCheck validate(std::string_view field, const core::Value& value) const;
};
// "+" then 7 to 15 digits, other characters ignored.
struct PhoneValidator {
  FieldCheck validate(std::string_view field, const core::Value& value) const;
};
// A length in characters (Unicode scalar values) within the inclusive bounds.
struct LengthValidator {
  std::optional<std::uint64_t> min;
  std::optional<std::uint64_t> max;
  FieldCheck validate(std::string_view field, const core::Value& value) const;
};
// A match of the expression anywhere in the text.
class PatternValidator {
 public:
  static Result<PatternValidator, regex::CompileError> compile(std::string_view pattern);
  FieldCheck validate(std::string_view field, const core::Value& value) const;

 private:
  explicit PatternValidator(regex::Regex re) : re_(std::move(re)) {}
  regex::Regex re_;
};

// The pre-flight of a write, with every finding in one QueryBuild
// "strict mode validation failed: {}" (messages joined by "; ").
struct StrictMode {
  // The process-wide switch, off at start. Kept for callers that set it: no check and no
  // write reads it, so the checks below run whatever its value.
  static void set_enabled(bool enabled);
  static bool enabled();

  // Unknown keys, then missing required fields, then per key the value's kind and
  // auto-managed fields. A value for the primary key is allowed.
  static Result<void, VantorError> validate_insert(const ModelDefinition& model, const core::ValueMap& record);
  // Per key: the primary key and auto-managed fields refused, the value's kind checked,
  // unknown keys refused.
  static Result<void, VantorError> validate_update(const ModelDefinition& model, const core::ValueMap& patch);
};

}  // namespace verided::vantor::model
