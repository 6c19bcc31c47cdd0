/*
 * Checks values before they are written, one field at a time or a whole record against its model.
 * The single-field validators return nothing when a value passes and also when it is not of the
 * kind they judge, so null and mistyped values go through them without a finding. StrictMode's two
 * record checks collect every finding and return them as one error. They do not consult the strict
 * mode switch themselves, so whoever calls them has to.
 */
#include "vantor/model/field_validators.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "core/utf8.hpp"
#include "vantor/query/value_rules.hpp"

namespace verided::vantor::model {

namespace {

using core::Value;

// Copies the views into strings, so the error may outlive the value and the message parts it was
// built from.
FieldValidationError failure(std::string_view field, std::string message, std::string_view validator) {
  return {std::string(field), std::move(message), std::string(validator)};
}

// The shortest decimal that reads back exactly, without exponent; whole numbers bare.
std::string number_text(double x) {
  // The bound of 1e18 keeps the cast inside the 64-bit range, which ends near 9.22e18; 5.0 is
  // written as "5".
  if (std::trunc(x) == x && std::fabs(x) < 1e18) return fmt::format("{}", static_cast<std::int64_t>(x));
  std::string text = fmt::format("{}", x);
  if (text.find('e') == std::string::npos) return text;
  return fmt::format("{:f}", x);
}

// Counts code points and not bytes: "é" in its two-byte form is 1. The loop ends only because each
// step moves forward by at least one byte.
std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); i += core::utf8::next(text, i).length) ++n;
  return n;
}

// The range from tab to carriage return covers tab, line feed, vertical tab, form feed and
// carriage return.
std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// No messages means success; otherwise all of them go into one QueryBuild error, separated by ";
// ".
Result<void, VantorError> findings(const std::vector<std::string>& messages) {
  if (messages.empty()) return {};
  std::string joined;
  for (const auto& m : messages) joined += (joined.empty() ? "" : "; ") + m;
  return std::unexpected(VantorError::QueryBuild{"strict mode validation failed: " + joined});
}

// One switch for the whole process, off until set_enabled turns it on.
std::atomic<bool> strict_mode_switch{false};

}  // namespace

// Relaxed order is enough because the flag publishes no other data; a thread may go on seeing the
// old value briefly after a change.
void StrictMode::set_enabled(bool enabled) { strict_mode_switch.store(enabled, std::memory_order_relaxed); }
bool StrictMode::enabled() { return strict_mode_switch.load(std::memory_order_relaxed); }

std::string FieldValidationError::to_string() const {
  return fmt::format("field '{}': {} ({})", field, message, validator);
}

// Checks the shape only: five groups of hex digits in either case, with no look at the version or
// variant digits.
FieldCheck UuidValidator::validate(std::string_view field, const Value& value) const {
  if (!value.is_string()) return std::nullopt;
  const std::string_view text = value.as_string().view();
  constexpr std::size_t kGroupLengths[] = {8, 4, 4, 4, 12};
  std::vector<std::string_view> groups;
  // Splits at every dash and keeps empty pieces, so an empty text gives one group and a trailing
  // dash adds an empty one.
  for (std::size_t start = 0;;) {
    const auto dash = text.find('-', start);
    groups.push_back(text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  // The count is settled first, since the loop below uses the group index to read kGroupLengths.
  if (groups.size() != std::size(kGroupLengths))
    return failure(field, fmt::format("'{}' is not a valid UUID (expected 8-4-4-4-12 format)", text), "uuid");
  // The cast matters: isxdigit is undefined for a negative char, which bytes of non-ASCII text can
  // be.
  const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (groups[i].size() != kGroupLengths[i] || !std::all_of(groups[i].begin(), groups[i].end(), hex))
      return failure(field, fmt::format("'{}' is not a valid UUID (expected 8-4-4-4-12 hex format)", text), "uuid");
  }
  return std::nullopt;
}

FieldCheck EmailValidator::validate(std::string_view field, const Value& value) const {
  if (!value.is_string()) return std::nullopt;
  const std::string_view text = value.as_string().view();
  const auto at = text.find('@');
  // Requires exactly one '@' with text on both sides, which also guarantees that the domain below
  // is not empty and that front() and back() are valid.
  if (at == std::string_view::npos || text.find('@', at + 1) != std::string_view::npos || at == 0 ||
      at + 1 == text.size())
    return failure(field, fmt::format("'{}' is not a valid email address", text), "email");
  const std::string_view domain = text.substr(at + 1);
  // The domain needs a dot that is neither its first nor its last character, so "user@localhost"
  // is refused.
  if (domain.find('.') == std::string_view::npos || domain.front() == '.' || domain.back() == '.')
    return failure(field, fmt::format("'{}' has an invalid email domain", text), "email");
  return std::nullopt;
}

FieldCheck UrlValidator::validate(std::string_view field, const Value& value) const {
  if (!value.is_string()) return std::nullopt;
  const std::string_view text = value.as_string().view();
  for (std::string_view scheme : {"http://", "https://"}) {
    if (!text.starts_with(scheme)) continue;
    if (text.size() == scheme.size())
      return failure(field, fmt::format("'{}' has no host after the scheme", text), "url");
    return std::nullopt;
  }
  return failure(field, fmt::format("'{}' is missing a URL scheme (http:// or https://)", text), "url");
}

// Both limits are inclusive and optional. Integers are compared as doubles, so beyond 2^53
// neighbouring values may compare as equal.
FieldCheck RangeValidator::validate(std::string_view field, const Value& value) const {
  double x = 0;
  if (value.is_integer())
    x = static_cast<double>(value.as_integer());
  else if (value.is_float())
    x = value.as_float();
  else
    return std::nullopt;
  // NaN compares false with both limits and would pass without this test; infinities are refused
  // even when no limit is set.
  if (!std::isfinite(x)) return failure(field, "value is not a finite number", "range");
  if (min && x < *min)
    return failure(field, fmt::format("value {} is less than minimum {}", number_text(x), number_text(*min)), "range");
  if (max && x > *max)
    return failure(field, fmt::format("value {} exceeds maximum {}", number_text(x), number_text(*max)), "range");
  return std::nullopt;
}

// Digits are counted anywhere in the text and other characters are ignored, so "+12 (34) 56-78"
// has 8 digits and passes. Leading blanks before the plus are allowed.
FieldCheck PhoneValidator::validate(std::string_view field, const Value& value) const {
  if (!value.is_string()) return std::nullopt;
  const std::string_view text = value.as_string().view();
  std::size_t digits = 0;
  for (char c : text) digits += (c >= '0' && c <= '9') ? 1 : 0;
  if (!trimmed(text).starts_with('+'))
    return failure(field, fmt::format("'{}' is not a valid international phone number (must start with +)", text),
                   "phone");
  if (digits < 7 || digits > 15)
    return failure(field, fmt::format("'{}' has {} digits (expected 7-15 for international format)", text, digits),
                   "phone");
  return std::nullopt;
}

// Limits are inclusive and count code points, so the result does not depend on how many bytes a
// character takes.
FieldCheck LengthValidator::validate(std::string_view field, const Value& value) const {
  if (!value.is_string()) return std::nullopt;
  const std::size_t length = scalar_count(value.as_string().view());
  if (min && length < *min)
    return failure(field, fmt::format("length {} is less than minimum {}", length, *min), "length");
  if (max && length > *max) return failure(field, fmt::format("length {} exceeds maximum {}", length, *max), "length");
  return std::nullopt;
}

// A bad pattern is reported here, once, and so never turns up while values are being validated.
Result<PatternValidator, regex::CompileError> PatternValidator::compile(std::string_view pattern) {
  VERIDED_TRY(re, regex::Regex::compile(pattern));
  return PatternValidator(std::move(*re));
}

FieldCheck PatternValidator::validate(std::string_view field, const Value& value) const {
  if (!value.is_string()) return std::nullopt;
  const std::string_view text = value.as_string().view();
  auto found = re_.find(text);
  // Two levels: the search must have succeeded and must have found a match. A search that fails is
  // reported as a mismatch.
  if (found && *found) return std::nullopt;
  return failure(field, fmt::format("'{}' does not match pattern '{}'", text, re_.pattern()), "pattern");
}

namespace {

// What the write itself refuses the value for (its key taken as the key's kind first).
std::optional<std::string> refused_value(const ModelDefinition& m, const FieldDef& f, const Value& value) {
  // Scratch space for the conversion; only whether it succeeded matters here, and the built value
  // is dropped.
  Value made;
  auto bound = query::column_value_in(m, &f, value, made);
  if (bound) return std::nullopt;
  // The bare text is taken from a QueryBuild error because findings() wraps the joined messages in
  // a new one.
  const auto* built = bound.error().as<VantorError::QueryBuild>();
  return built ? built->text : bound.error().to_string();
}

}  // namespace

// Makes three passes, so the messages come in a fixed order: unknown fields, missing required
// fields, then findings on the values given.
Result<void, VantorError> StrictMode::validate_insert(const ModelDefinition& m, const core::ValueMap& record) {
  std::vector<std::string> messages;
  for (const auto& [key, _] : record)
    if (!m.find_field(key.view()))
      messages.push_back(fmt::format("unknown field '{}' on model '{}' (table '{}')", key.view(), m.name, m.table));
  // Only the presence of the key counts, so a null under a required name is not missing and is
  // left to the value check. Keys and auto-managed fields are exempt because a caller may leave
  // them out.
  for (const auto& f : m.fields)
    if (f.required && !f.primary_key && !f.auto_managed && !record.contains(f.name))
      messages.push_back(fmt::format("required field '{}' is missing on model '{}'", f.name, m.name));
  for (const auto& [key, value] : record) {
    const FieldDef* f = m.find_field(key.view());
    // Already reported by the first pass.
    if (!f) continue;
    // The value of an auto-managed field is not judged, so such a field gives one message and not
    // two.
    if (auto mismatch = f->auto_managed ? std::nullopt : refused_value(m, *f, value))
      messages.push_back(std::move(*mismatch));
    if (f->auto_managed)
      messages.push_back(
          fmt::format("field '{}' is auto-managed and cannot be set manually on model '{}'", key.view(), m.name));
  }
  return findings(messages);
}

// A patch names only what changes, so missing fields are not a finding here. One pass is enough,
// and messages follow the order of the patch.
Result<void, VantorError> StrictMode::validate_update(const ModelDefinition& m, const core::ValueMap& patch) {
  std::vector<std::string> messages;
  for (const auto& [key, value] : patch) {
    const FieldDef* f = m.find_field(key.view());
    if (!f) {
      messages.push_back(fmt::format("unknown field '{}' on model '{}' (table '{}')", key.view(), m.name, m.table));
      continue;
    }
    // This test and the next are independent: a primary key that is also auto-managed yields both
    // messages.
    if (f->primary_key)
      messages.push_back(fmt::format("cannot modify primary key field '{}' on model '{}'", key.view(), m.name));
    if (f->auto_managed)
      messages.push_back(fmt::format("cannot modify auto-managed field '{}' on model '{}'", key.view(), m.name));
    // A field the patch may not set at all is refused as such; its value is not judged.
    if (auto mismatch = f->primary_key || f->auto_managed ? std::nullopt : refused_value(m, *f, value))
      messages.push_back(std::move(*mismatch));
  }
  return findings(messages);
}

}  // namespace verided::vantor::model
