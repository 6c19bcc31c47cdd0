// CredentialValidatorNode: checks one password against length, character-class and
// common-password rules and scores its strength from 0 to 100. Lengths count UTF-8
// bytes; the letter classes are ASCII, "special" is anything neither alphabetic nor
// numeric in the Unicode sense. Stateless; the password is never returned or kept.
#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "core/utf8.hpp"
#include "nodes/auth/auth_nodes.hpp"
#include "nodes/auth/internal/auth_support.hpp"
#include "nodes/function_node.hpp"
#include "nodes/text_helpers.hpp"

namespace verided::nodes::auth {

namespace {

using builtin::Describe;
using core::Value;
using core::ValueMap;
using workflow::NodeResult;
using settings::SettingDef;
using settings::SettingKind;
using workflow::ParamType;
using K = ParamType::Kind;

// issues_of compares these entries with the lower-cased password, so each entry must be lower
// case; one with a capital could never match. Only whole passwords match: "password1" is on the
// list, "password12" is not. The declared size has to follow the number of entries, because spare
// slots would be empty strings that equal an empty password.
constexpr std::array<std::string_view, 29> kCommonPasswords = {
    "123456",   "1234567",   "12345678", "123456789", "1234567890", "qwerty",    "qwerty123", "qwertyuiop",
    "asdfgh",   "asdfghjkl", "zxcvbnm",  "1q2w3e4r",  "abc123",     "password",  "password1", "passw0rd",
    "letmein",  "welcome",   "monkey",   "dragon",    "sunshine",   "iloveyou",  "football",  "michael",
    "jennifer", "admin",     "admin123", "root",      "changeme"};

// The rule's flag, on unless turned off.
SettingDef rule(std::string key, std::string description) {
  return {.key = std::move(key), .kind = SettingKind::Bool, .description = std::move(description),
          .default_value = Value(true)};
}

// A negative bound is refused as a count: read as unsigned, -1 would ask for eighteen
// quintillion characters, or lift the upper bound altogether.
const workflow::NodeSettings& credential_settings() {
  // Built once, on first use, and alive until the process ends, so callers may hold the returned
  // reference.
  static const workflow::NodeSettings declared{{
      {.key = "password", .kind = SettingKind::Text, .description = "Password to validate", .required = true},
      {.key = "min_length", .kind = SettingKind::Count, .description = "Minimum password length (default 8)",
       .default_value = Value(8)},
      rule("require_uppercase", "Require at least one uppercase letter (default true)"),
      rule("require_lowercase", "Require at least one lowercase letter (default true)"),
      rule("require_digit", "Require at least one digit (default true)"),
      rule("require_special", "Require at least one special character (default true)"),
      {.key = "max_length", .kind = SettingKind::Count, .description = "Maximum password length (default 128)",
       .default_value = Value(128)},
      rule("check_common", "Check against common passwords (default true)"),
  }};
  return declared;
}

// The order matters to credential_validator_factory, which removes "issues" by its position.
std::vector<workflow::ParamDef> credential_outputs(Describe d) {
  return builtin::make_params(
      {{"valid", K::Boolean, false, std::nullopt, "Whether the password meets all requirements"},
       {"score", K::Integer, false, std::nullopt, "Strength score (0-100)"},
       {"issues", ParamType::array_of(K::String), false, std::nullopt, "List of issues found"},
       {"strength", K::String, false, std::nullopt, "Strength label: weak, fair, strong, very_strong"}},
      d);
}

// Which classes occur at least once. Repeats add nothing here; they count only through the length
// in the score.
struct Classes {
  bool upper = false;
  bool lower = false;
  bool digit = false;
  bool special = false;
};

bool is_special(char32_t c) {
  // Letters outside ASCII leave here, so "é" is not special, and classes_of does not count it as
  // upper or lower case either.
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return false;
  const auto category = u_charType(static_cast<UChar32>(c));
  // Number characters beyond 0-9 are excluded as well: "²" has the category U_OTHER_NUMBER and
  // sets no class. What remains, such as punctuation, symbols and spaces, is special.
  return category != U_DECIMAL_DIGIT_NUMBER && category != U_LETTER_NUMBER && category != U_OTHER_NUMBER;
}

Classes classes_of(std::string_view password) {
  Classes c;
  for (std::size_t i = 0; i < password.size();) {
    // The loop has no other step, so it ends only because every sequence, valid or not, moves i
    // forward.
    const core::utf8::Sequence seq = core::utf8::next(password, i);
    i += seq.length;
    // U+FFFD is a symbol rather than a letter or number, so a malformed sequence counts as a
    // special character.
    const char32_t ch = seq.valid ? seq.scalar : U'\uFFFD';
    if (ch >= 'A' && ch <= 'Z') {
      c.upper = true;
    } else if (ch >= 'a' && ch <= 'z') {
      c.lower = true;
    } else if (ch >= '0' && ch <= '9') {
      c.digit = true;
    } else if (is_special(ch)) {
      c.special = true;
    }
  }
  return c;
}

// Each bound belongs to the lower label: 25 is "weak" and 26 is "fair". The caller passes the
// truncated score, so 25.9 arrives as 25 and stays "weak".
std::string_view strength_label(std::int64_t score) {
  if (score <= 25) return "weak";
  if (score <= 50) return "fair";
  if (score <= 75) return "strong";
  return "very_strong";
}

// What the password breaks of the rules it is held to, in the rules' order.
std::vector<std::string> issues_of(std::string_view password, const Classes& c, const settings::Values& now) {
  // In bytes, so "é" adds 2 to the length although the messages speak of characters.
  const std::uint64_t length = password.size();
  const std::uint64_t min_length = now.count("min_length");
  const std::uint64_t max_length = now.count("max_length");
  std::vector<std::string> issues;
  if (length < min_length) issues.push_back(fmt::format("password must be at least {} characters (got {})", min_length, length));
  if (length > max_length) issues.push_back(fmt::format("password must be at most {} characters (got {})", max_length, length));
  if (now.flag("require_uppercase") && !c.upper)
    issues.emplace_back("password must contain at least one uppercase letter");
  if (now.flag("require_lowercase") && !c.lower)
    issues.emplace_back("password must contain at least one lowercase letter");
  if (now.flag("require_digit") && !c.digit)
    issues.emplace_back("password must contain at least one digit");
  if (now.flag("require_special") && !c.special)
    issues.emplace_back("password must contain at least one special character");
  if (now.flag("check_common")) {
    // Lowering the case first lets "PassW0rd" match the entry "passw0rd".
    const std::string lowered = lower_case(password);
    if (std::find(kCommonPasswords.begin(), kCommonPasswords.end(), lowered) != kCommonPasswords.end())
      issues.emplace_back("password is too common");
  }
  return issues;
}

// The settings are taken by value, so the coroutine frame owns them for the whole run.
async::Task<NodeResult> validate_credential(const settings::Values&, settings::Values now, ValueMap) {
  const std::string_view password = now.text("password").view();
  const std::uint64_t length = password.size();
  const Classes c = classes_of(password);
  std::vector<std::string> issues = issues_of(password, c, now);

  // The alphabet a guesser would have to cover: all four classes give 26 + 26 + 10 + 32 = 94,
  // lower case with digits gives 36.
  const int pool = (c.lower ? 26 : 0) + (c.upper ? 26 : 0) + (c.digit ? 10 : 0) + (c.special ? 32 : 0);
  // The pool is 0 for an empty password or one made only of non-ASCII letters or numbers; the
  // guard keeps log2(0), minus infinity, out of the score. Otherwise it is length times bits per
  // symbol: 8 lower-case letters give 8 * 4.70 = 37.6 bits.
  const double entropy = pool == 0 ? 0.0 : static_cast<double>(length) * std::log2(static_cast<double>(pool));
  const int variety = int(c.lower) + int(c.upper) + int(c.digit) + int(c.special);
  // At most 40 points for entropy (full at 80 bits), 30 for length (full at 20 bytes) and 30 for
  // variety, so the sum cannot pass 100. "Tr0ub4dor&3" has 11 bytes and all four classes: 36.0 +
  // 16.5 + 30 = 82.5, reported as 82, "very_strong".
  double score = std::min(entropy / 80.0 * 40.0, 40.0);
  score += std::min(static_cast<double>(length) / 20.0 * 30.0, 30.0);
  score += variety * 7.5;
  // Every issue costs 15 points, which can push the sum below zero. Under the default rules
  // "password" earns 18.8 + 12 + 7.5 = 38.3 and loses 60 for four issues, so the clamp returns 0.
  score -= static_cast<double>(issues.size()) * 15.0;
  const auto truncated = static_cast<std::int64_t>(std::clamp(score, 0.0, 100.0));

  core::Array issue_values;
  for (std::string& issue : issues) issue_values.push_back(Value::from_string(std::move(issue)));
  // Read before the array is moved into the result. Validity depends on the issues alone: with the
  // class and common-password rules off, eight lower-case letters are valid yet score only 38,
  // "fair".
  const bool valid = issue_values.empty();
  co_return ValueMap{{"issues", Value(std::move(issue_values))},
                     {"score", Value(truncated)},
                     {"strength", Value(strength_label(truncated))},
                     {"valid", Value(valid)}};
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> credential_validator_factory() {
  // The catalogue lists `valid`, `score`, `strength`.
  std::vector<workflow::ParamDef> registered_outputs = credential_outputs(Describe::No);
  // Index 2 is "issues"; reordering credential_outputs without changing this index would drop
  // another output from the catalogue. The full list still reaches the node through the function
  // pointer below.
  registered_outputs.erase(registered_outputs.begin() + 2);
  return builtin::declared_function_factory(catalogue::row("CredentialValidatorNode", "auth"), credential_settings(),
                                            std::move(registered_outputs), &credential_outputs, &validate_credential);
}

}  // namespace verided::nodes::auth
