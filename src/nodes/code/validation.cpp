// The code validation checks and CodeValidationNode.
#include "nodes/code/validation.hpp"

#include <array>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/json/reader.hpp"
#include "core/result_try.hpp"
#include "core/utf8.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/code/code_nodes.hpp"
#include "nodes/function_node.hpp"
#include "nodes/node_config.hpp"

namespace verided::nodes::code {

namespace validation {

namespace {

// The line is kept beside the bracket because an unclosed opener is reported only after the scan,
// when the running line count has already moved past it.
struct OpenBracket {
  char bracket;
  std::uint64_t line;
};

// Any character other than ')' or ']' yields '{', so the argument must be one of the three
// closers. check_brackets calls this only after testing for them.
char opener_for(char closer) { return closer == ')' ? '(' : closer == ']' ? '[' : '{'; }

// The default case stands for '}', under the same precondition as opener_for.
std::string_view unexpected_closer(char closer) {
  switch (closer) {
    case ')': return "Unexpected closing parenthesis ')'";
    case ']': return "Unexpected closing bracket ']'";
    default: return "Unexpected closing brace '}'";
  }
}

// Validity depends on the errors alone: a result that carries only warnings is still valid.
ValidationResult verdict(std::vector<core::Value> errors, std::vector<core::Value> warnings = {}) {
  ValidationResult result;
  // Read before the vector is moved from on the next line; afterwards its emptiness would say
  // nothing about the errors.
  result.valid = errors.empty();
  result.errors = std::move(errors);
  result.warnings = std::move(warnings);
  return result;
}

// The line number of the first indented line whose first character is the other of space
// and tab than the first indented line's.
std::optional<std::uint64_t> mixed_indentation_line(std::string_view code) {
  char first_indent = 0;
  std::uint64_t number = 0;
  std::size_t begin = 0;
  // Equality is allowed so that empty text, or the empty piece after a final newline, is still
  // visited as a line. The search then finds no newline and the loop ends at the break.
  while (begin <= code.size()) {
    const std::size_t end = code.find('\n', begin);
    std::string_view line = code.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Lines that are blank after trimming are passed over, so stray white space on them neither
    // sets the indent character nor conflicts with it. Only the first character is compared: a tab
    // followed by spaces counts as a tab.
    if (!core::utf8::trim_white_space(line).empty() && (line.front() == ' ' || line.front() == '\t')) {
      if (first_indent == 0)
        first_indent = line.front();
      else if (line.front() != first_indent)
        return number;
    }
    if (end == std::string_view::npos) break;
    begin = end + 1;
  }
  return std::nullopt;
}

}  // namespace

// Line and column are stored as signed 64-bit integers, hence the casts from the unsigned
// counters.
core::Value diagnostic(std::uint64_t line, std::uint64_t column, std::string_view message) {
  return core::ValueMap{{"line", core::Value(static_cast<std::int64_t>(line))},
                        {"column", core::Value(static_cast<std::int64_t>(column))},
                        {"message", core::Value::from_str(message)}};
}

// Byte by byte: every character the scan acts on is ASCII, and no byte of a multi-byte
// UTF-8 sequence equals one, so this is the same scan as one by Unicode characters.
std::vector<core::Value> check_brackets(std::string_view code) {
  std::vector<core::Value> errors;
  std::vector<OpenBracket> stack;
  std::uint64_t line = 1;
  char quote = 0;  // the quote of the open string, 0 outside strings
  bool escaped = false;
  for (const char c : code) {
    const std::uint64_t at = line;
    // Counted ahead of the string and escape branches, so a newline inside a string or after a
    // backslash still advances the line.
    if (c == '\n') ++line;
    // This test comes first so that an escaped character has no other effect. In "a\"b" the middle
    // quote does not close the string, while in "a\\" the second backslash is consumed here and
    // the last quote does close it.
    if (escaped) {
      escaped = false;
    } else if (c == '\\' && quote != 0) {
      escaped = true;
    } else if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(' || c == '[' || c == '{') {
      stack.push_back({c, at});
    } else if (c == ')' || c == ']' || c == '}') {
      // With nothing open there is nothing to pop, so the closer is reported and the scan goes on:
      // "))" gives two entries.
      if (stack.empty()) {
        errors.push_back(diagnostic(at, 1, unexpected_closer(c)));
        continue;
      }
      const char opened = stack.back().bracket;
      // The opener is consumed even when the kinds differ, so "(]" gives one mismatch and no
      // further unclosed bracket. "([)]" gives two mismatches, since ')' takes '[' and ']' then
      // takes '('.
      stack.pop_back();
      if (opened != opener_for(c))
        errors.push_back(diagnostic(at, 1, fmt::format("Mismatched bracket: expected closing for '{}', got '{}'", opened, c)));
    }
  }
  // The line is the one where the scan ended, as the line of the opening quote is not kept.
  if (quote != 0) errors.push_back(diagnostic(line, 1, "Unclosed string literal"));
  // Walked from the top of the stack, so the innermost opener is reported first: "({" lists '{'
  // and then '('.
  for (auto it = stack.rbegin(); it != stack.rend(); ++it)
    errors.push_back(diagnostic(it->line, 1, fmt::format("Unclosed bracket '{}'", it->bracket)));
  return errors;
}

// Mixed indentation is only a warning, so the verdict still rests on the brackets.
ValidationResult check_python(std::string_view code) {
  std::vector<core::Value> warnings;
  if (const std::optional<std::uint64_t> line = mixed_indentation_line(code))
    warnings.push_back(diagnostic(*line, 1, "Mixed tabs and spaces in indentation"));
  return verdict(check_brackets(code), std::move(warnings));
}

ValidationResult check_json(std::string_view code) {
  core::json::Reader reader(code);
  // The second call runs only if the first succeeds, so whichever step fails leaves its error in
  // the reader for the lines below.
  if (reader.skip_value() && reader.finish()) return verdict({});
  const core::json::Error& error = reader.error();
  return verdict({diagnostic(error.line, error.column, error.to_string())});
}

}  // namespace validation

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using K = workflow::ParamType::Kind;
using validation::ValidationResult;

constexpr std::string_view kValidationTypeName = "CodeValidationNode";

// In the order of the language's words; each alias beside the name it shortens.
enum class Language { Rust, Rs, Javascript, Js, Python, Py, Json, Yaml, Yml, Toml };

// Built on first use and then shared by the metadata and the factory. The order of the language
// words must match the Language enumerators, because validate_code casts a word's position
// straight to the enum.
const workflow::NodeSettings& validation_settings() {
  static const workflow::NodeSettings declared{{
      {.key = "code", .kind = settings::SettingKind::Text, .description = "Source code to validate", .required = true},
      {.key = "language",
       .kind = settings::SettingKind::Word,
       .description = "Language: rust, python, javascript, json, yaml, toml",
       .required = true,
       .words = {"rust", "rs", "javascript", "js", "python", "py", "json", "yaml", "yml", "toml"}},
  }};
  return declared;
}

std::vector<workflow::ParamDef> validation_outputs(builtin::Describe d) {
  return builtin::make_params(
      {{"valid", K::Boolean, false, std::nullopt, "Whether the code is valid"},
       {"errors", workflow::ParamType::array_of(K::Object), false, std::nullopt, "Error objects with line, column, message"},
       {"warnings", workflow::ParamType::array_of(K::Object), false, std::nullopt, "Warning objects"},
       {"language", K::String, false, std::nullopt, "Language that was validated"}},
      d);
}

using Check = ValidationResult (*)(std::string_view);

// Gives the plain bracket scan the signature that Check needs. It never adds warnings.
ValidationResult bracket_check(std::string_view code) {
  std::vector<Value> errors = validation::check_brackets(code);
  ValidationResult result;
  result.valid = errors.empty();
  result.errors = std::move(errors);
  return result;
}

// An alias shares the case of its full name. The languages without a check of their own leave the
// switch and get the bracket scan, as would a value outside the enumerators.
Check check_of(Language language) {
  switch (language) {
    case Language::Python:
    case Language::Py: return &validation::check_python;
    case Language::Json: return &validation::check_json;
    case Language::Yaml:
    case Language::Yml: return &validation::check_yaml;
    case Language::Toml: return &validation::check_toml;
    case Language::Rust:
    case Language::Rs:
    case Language::Javascript:
    case Language::Js: break;
  }
  return &bracket_check;
}

// The output names the language as it was given.
async::Task<workflow::NodeResult> validate_code(const settings::Values&, settings::Values now, ValueMap inputs) {
  // The word's position picks the check: "py" is at index 5, which is Language::Py and leads to
  // check_python. Faults in the code come back inside the result, so the node itself succeeds and
  // reports them as outputs.
  ValidationResult result = check_of(static_cast<Language>(now.word("language")))(now.text("code").view());
  co_return ValueMap{{"valid", Value(result.valid)},
                     {"errors", Value(std::move(result.errors))},
                     {"warnings", Value(std::move(result.warnings))},
                     {"language", *inputs.find("language")}};
}

}  // namespace

// Uses the same catalogue row, settings and output list as the factory below, so a change to any
// of them reaches both.
workflow::NodeMetadata code_validation_metadata() {
  return settings::declared(catalogue::metadata(catalogue::row(kValidationTypeName, "code"), {},
                                                validation_outputs(builtin::Describe::No)),
                            validation_settings());
}

std::unique_ptr<workflow::NodeFactory> code_validation_factory() {
  return builtin::declared_function_factory(catalogue::row(kValidationTypeName, "code"), validation_settings(),
                                            &validation_outputs, &validate_code);
}

void register_code_validation_node(workflow::NodeRegistry& registry) {
  (void)registry.register_factory(code_validation_factory());
}

}  // namespace verided::nodes::code
