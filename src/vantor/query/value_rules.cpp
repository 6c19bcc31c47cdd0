/*
 * Decides whether a value may be bound to a field, and in which form. column_value_in is the
 * centre: it coerces a key to its column's kind, has field_value_mismatch judge the kind and
 * check_vector_value the vector elements, turns whole floats stored in Integer fields into
 * integers, then puts times into the column's form. It hands back a pointer to the caller's value
 * or to `made`, so a value that needs no change is not copied; column_value wraps it for callers
 * that want a value of their own.
 */
#include "vantor/query/value_rules.hpp"

#include <charconv>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "core/text_forms.hpp"

#include "core/utf8.hpp"
#include "core/uuid.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace verided::vantor::query {

namespace {

using core::Value;
using TypeKind = model::FieldType::Kind;

// For NaN and the infinities only: a finite number would be named as an infinity too, so callers
// test std::isfinite first.
std::string non_finite_text(double v) {
  if (std::isnan(v)) return "NaN";
  return v > 0 ? "inf" : "-inf";
}

// One element: optional sign, then what from_chars reads, the whole text.
std::optional<double> read_number(std::string_view text) {
  std::string_view digits = text;
  // from_chars takes a leading minus but no plus, so one plus is dropped here and "+1.5" reads as
  // 1.5.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+') return std::nullopt;
  double out = 0;
  // The general format also reads exponents ("1e3") and the words for infinity and NaN, so a
  // caller that needs a finite number has to test for it.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out, std::chars_format::general);
  // A number past the range of a double ("1e999") fails by its error code, and trailing characters
  // ("1.5x") by the end pointer.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return out;
}

// Drops the low digits of a nanosecond count without rounding: 123456789 at 6 digits is divided by
// ten three times and gives ".123456", while 5000000 at 3 digits gives ".005". The count must be
// below one second, or the text grows wider than `digits`.
std::string fraction_digits(std::uint32_t nanos, int digits) {
  std::uint32_t scaled = nanos;
  for (int i = digits; i < 9; ++i) scaled /= 10;
  return fmt::format(".{:0{}}", scaled, digits);
}

// Whole seconds only: the fraction and the zone are left to the callers, which differ in just
// those and in the separator.
std::string date_time_text(const core::UtcTime& t, char separator) {
  const std::chrono::year_month_day ymd(t.date);
  const std::uint32_t s = t.second_of_day;
  // For second 45296 of the day the three divisions give 12, 34 and 56.
  return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), separator, s / 3600,
                     (s / 60) % 60, s % 60);
}

}  // namespace

// The last branch serves BadElement by elimination, so another alternative of the variant needs a
// branch of its own before it.
std::string VectorLiteralError::to_string() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, NonFinite>)
          return fmt::format("vector element at index {} is non-finite ({}); vectors require finite values", e.index,
                             e.value);
        else if constexpr (std::is_same_v<E, NotBracketed>)
          return fmt::format("vector literal must be bracketed as `[..]`, got {}", core::text_forms::string_debug(e.text));
        else
          return fmt::format("vector literal element {} is not a finite number", core::text_forms::string_debug(e.text));
      },
      v);
}

Result<std::vector<double>, VectorLiteralError> parse_vector_literal(std::string_view text) {
  const std::string_view trimmed = core::utf8::trim_white_space(text);
  // The size test comes first because front() and back() may not be called on an empty text.
  if (trimmed.size() < 2 || trimmed.front() != '[' || trimmed.back() != ']')
    return std::unexpected(VectorLiteralError{VectorLiteralError::NotBracketed{std::string(trimmed)}});
  std::string_view body = core::utf8::trim_white_space(trimmed.substr(1, trimmed.size() - 2));
  std::vector<double> out;
  // "[]" and "[ ]" are vectors of no elements. Without this return the loop would read one empty
  // piece and refuse them.
  if (body.empty()) return out;
  while (true) {
    const auto comma = body.find(',');
    // With no comma left, substr up to npos takes the rest of the body, which is the last element.
    const std::string_view piece = core::utf8::trim_white_space(body.substr(0, comma));
    auto number = read_number(piece);
    // An empty piece is refused as well, so neither "[1,,2]" nor "[1,]" passes.
    if (!number || !std::isfinite(*number))
      return std::unexpected(VectorLiteralError{VectorLiteralError::BadElement{std::string(piece)}});
    out.push_back(*number);
    if (comma == std::string_view::npos) break;
    // The comma's position counts from the start of the shortened body, so the body is cut anew in
    // each round.
    body.remove_prefix(comma + 1);
  }
  return out;
}

Result<void, VectorLiteralError> check_vector_literal(std::string_view text) {
  // Parsing is the whole check: the numbers are dropped and only a failure is passed on.
  VERIDED_TRY(parsed, parse_vector_literal(text));
  return {};
}

// Stops at the lowest offending index; an empty span passes.
Result<void, VectorLiteralError> check_finite_elements(std::span<const double> values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!std::isfinite(values[i]))
      return std::unexpected(VectorLiteralError{VectorLiteralError::NonFinite{i, non_finite_text(values[i])}});
  }
  return {};
}

Result<std::string, VectorLiteralError> format_vector_literal(const std::vector<double>& values) {
  // Has to come before the writing: to_chars would put words for NaN and infinity into the text,
  // which parse_vector_literal refuses.
  if (auto finite = check_finite_elements(values); !finite) return std::unexpected(std::move(finite.error()));
  std::string out = "[";
  // In fixed form the largest double has 309 digits before the point and the smallest, 5e-324, has
  // 324 after it. Either fits with its sign, which is why the error code of to_chars goes untested
  // below.
  char buffer[400];
  for (std::size_t i = 0; i < values.size(); ++i) {
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, values[i], std::chars_format::fixed);
    if (i) out += ',';
    out.append(buffer, end);
  }
  out += ']';
  return out;
}

namespace {

VantorError invalid_vector(std::string_view field_name, std::string_view why) {
  return VantorError::QueryBuild{fmt::format("invalid vector value for field '{}': {}", field_name, why)};
}

// A vector of a field with declared dimensions holds that many elements.
Result<void, VantorError> check_dimensions(std::string_view field_name, const model::FieldType& type,
                                           std::size_t elements) {
  const std::uint32_t dimensions = type.unwrap_once().dimensions();
  // Zero dimensions mean that the field declares none, and any length passes.
  if (dimensions == 0 || elements == dimensions) return {};
  return std::unexpected(invalid_vector(
      field_name, fmt::format("it has {} elements, and the field holds vectors of {}", elements, dimensions)));
}

}  // namespace

// Both forms end in check_dimensions: a text is counted by its parsed elements, an array by its
// items. With 3 declared dimensions "[1,2]" is refused, and so is an empty array.
Result<void, VantorError> check_vector_value(std::string_view field_name, const model::FieldType& type,
                                             const Value& value) {
  if (!checks_vector_values(type)) return {};
  if (value.is_string()) {
    auto parsed = parse_vector_literal(value.as_string().view());
    if (!parsed) return std::unexpected(invalid_vector(field_name, parsed.error().to_string()));
    return check_dimensions(field_name, type, parsed->size());
  }
  if (value.is_array()) {
    const auto& items = value.as_array();
    for (std::size_t i = 0; i < items.size(); ++i) {
      // Integers are fine as elements, so only floats need the finite test; the next test refuses
      // what is neither.
      if (items[i].is_float() && !std::isfinite(items[i].as_float()))
        return std::unexpected(invalid_vector(field_name, fmt::format("element at index {} is non-finite", i)));
      if (!items[i].is_float() && !items[i].is_integer())
        return std::unexpected(invalid_vector(
            field_name, fmt::format("element at index {} is {}, not a number", i, value_kind_name(items[i].kind()))));
    }
    return check_dimensions(field_name, type, items.size());
  }
  // Null and the remaining kinds are not judged here. column_value_in has field_value_mismatch
  // refuse a wrong kind before it calls this.
  return {};
}

bool checks_vector_values(const model::FieldType& type) { return type.unwrap_once().kind() == TypeKind::Vector; }

std::string_view value_kind_name(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::Null: return "Null";
    case Value::Kind::Bool: return "Bool";
    case Value::Kind::Integer: return "Integer";
    case Value::Kind::Float: return "Float";
    case Value::Kind::String: return "String";
    case Value::Kind::Bytes: return "Bytes";
    case Value::Kind::Array: return "Array";
    case Value::Kind::Object: return "Object";
  }
  // Reached only by a value outside the enumerators; the switch has no default.
  return "";
}

std::string format_rfc3339(const core::UtcTime& t) {
  std::string out = date_time_text(t, 'T');
  if (t.nanosecond != 0) {
    // Picks the shortest of three widths that loses nothing: 250000000 ns gives ".250", 123456000
    // gives ".123456" and 1 gives ".000000001".
    const int digits = t.nanosecond % 1000000 == 0 ? 3 : t.nanosecond % 1000 == 0 ? 6 : 9;
    out += fraction_digits(t.nanosecond, digits);
  }
  return out + "+00:00";
}

Value now_timestamp() {
  return Value(format_rfc3339(core::UtcTime::from(std::chrono::system_clock::now())));
}

namespace {

std::string mysql_datetime(const core::UtcTime& t) {
  // The remainder keeps the count below one second, so the fraction stays six digits wide.
  // Anything finer than a microsecond is cut off, not rounded.
  return date_time_text(t, ' ') + fraction_digits(t.nanosecond % 1000000000u, 6);
}

// The fraction is written even when it is zero. Text order would fail otherwise: '.' sorts before
// 'Z', so "12:00:00.5Z" would come before "12:00:00Z".
std::string timestamp_text(const core::UtcTime& t) {
  return date_time_text(t, 'T') + fraction_digits(t.nanosecond % 1000000000u, 6) + "Z";
}

bool time_digit(char c) { return c >= '0' && c <= '9'; }

// The shape of timestamp_text: what a text column already holds needs no rewrite.
bool has_timestamp_text_shape(std::string_view text) {
  // 10 characters of date, the 'T', 8 of time, 7 of fraction and the 'Z' make 27.
  if (text.size() != 27) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The wanted character by position, where '0' stands for any digit. Only the shape is
    // compared, not the range of a month or hour; column_value_in has had the text read as a time
    // by then.
    const char wanted = i == 4 || i == 7 ? '-' : i == 10 ? 'T' : i == 13 || i == 16 ? ':' : i == 19 ? '.'
                        : i == 26 ? 'Z' : '0';
    if (wanted == '0' ? !time_digit(c) : c != wanted) return false;
  }
  return true;
}

// A date and time with an offset of hours alone ("+00", as PostgreSQL writes a time it
// renders as text), given the offset's minutes.
std::optional<std::string> with_offset_minutes(std::string_view text) {
  // An offset can only follow the 19 characters of a full date and time. Without this test the
  // "-01" that ends "2024-05-01" would pass for an offset.
  if (text.size() <= 19) return std::nullopt;
  const std::size_t sign = text.size() - 3;
  if ((text[sign] != '+' && text[sign] != '-') || !time_digit(text[sign + 1]) || !time_digit(text[sign + 2]))
    return std::nullopt;
  return std::string(text) + ":00";
}

// A timestamp as callers and older rows write it: RFC 3339 (an offset of hours alone
// included), or a date and time without offset, which DATETIME columns read as UTC and so
// does every text column. Nothing for any other text.
std::optional<core::UtcNanos> read_timestamp(std::string_view text) {
  // Readings that carry an offset are tried first, because the last one takes the text for UTC.
  if (auto t = core::parse_rfc3339(text)) return *t;
  if (auto padded = with_offset_minutes(text))
    if (auto t = core::parse_rfc3339(*padded)) return *t;
  // The length test protects the look at position 10, where the date ends.
  if (text.size() < 19 || (text[10] != 'T' && text[10] != ' ')) return std::nullopt;
  std::string iso(text);
  iso[10] = 'T';
  // The flag is true when the text runs on past the seconds, as it does with a fraction.
  if (auto t = core::parse_naive_iso(iso, text.size() > 19)) return *t;
  return std::nullopt;
}

}  // namespace

Value now_for(const model::ModelDefinition& model) {
  // A native column gets the text that time_placeholder's cast expects, so the two functions have
  // to branch alike.
  if (model.native()) return now_timestamp();
  const core::UtcTime now = core::UtcTime::from(std::chrono::system_clock::now());
  return Value(model.dialect == Dialect::MySql ? mysql_datetime(now) : timestamp_text(now));
}

std::string_view time_placeholder(const model::ModelDefinition& model) {
  return model.native() ? "?::TIMESTAMPTZ" : "?";
}

// The effective kind is asked for, so a Timestamp inside a Provenance counts; an undeclared column
// (null field) never does.
bool column_value_rewrites_field(const model::ModelDefinition& model, const model::FieldDef* field) {
  return !model.native() && field && field->field_type.effective_kind() == TypeKind::Timestamp;
}

namespace {

// The Timestamp text in the form its column keeps, else the value itself.
const Value* time_in_column_form(const model::ModelDefinition& model, const model::FieldDef* field,
                                 const Value& value, Value& made) {
  // The result is the address of `value` or of `made`, and callers tell by it whether a rewrite
  // took place. The two must be different objects.
  if (!value.is_string() || !column_value_rewrites_field(model, field)) return &value;
  const std::string_view text = value.as_string().view();
  const bool mysql = model.dialect == Dialect::MySql;
  // Spares a text that is already in column form the parsing and the new string. The MySQL form
  // has another shape, so it takes the full way.
  if (!mysql && has_timestamp_text_shape(text)) return &value;
  auto parsed = read_timestamp(text);
  if (!parsed) return &value;
  const core::UtcTime t = core::UtcTime::from(*parsed);
  // "2024-05-01T14:00:00+02:00" becomes "2024-05-01 12:00:00.000000" on MySQL and
  // "2024-05-01T12:00:00.000000Z" in a text column.
  made = Value(mysql ? mysql_datetime(t) : timestamp_text(t));
  return &made;
}

std::string mismatch(const model::FieldDef& f, Value::Kind kind, std::string_view reason = {}) {
  std::string out = fmt::format("type mismatch for field '{}': expected {}, got {}", f.name, f.field_type.debug(),
                                value_kind_name(kind));
  if (!reason.empty()) fmt::format_to(std::back_inserter(out), " ({})", reason);
  return out;
}

// 2^63: the first double past the Integer range; -2^63 is the last one inside it.
constexpr double kIntegerEnd = 9223372036854775808.0;

// Why a float cannot be an Integer field's value, or nothing when it is a whole number
// within the range.
std::optional<std::string> not_an_integer(double v) {
  // Goes first because the truncation of an infinity is that infinity, which would pass for a
  // whole number.
  if (!std::isfinite(v)) return fmt::format("{} is not a finite number", non_finite_text(v));
  if (std::trunc(v) != v) return fmt::format("{} is not a whole number", v);
  // The upper bound is exclusive, as 2^63 itself does not fit. column_value_in relies on this
  // range when it casts the float to a 64-bit integer.
  if (v < -kIntegerEnd || v >= kIntegerEnd) return fmt::format("{} is outside the Integer range", v);
  return std::nullopt;
}

// Whether the double nearest the integer is the integer itself.
bool exact_in_double(std::int64_t n) {
  constexpr std::int64_t kExactRange = std::int64_t{1} << 53;
  if (n >= -kExactRange && n <= kExactRange) return true;
  const double d = static_cast<double>(n);
  // Past 2^53 the integer is converted and compared: 2^53 + 1 rounds to 2^53 and fails, 2^53 + 2
  // survives. The range test must come first, since the largest integer rounds up to 2^63 and
  // casting that back is undefined.
  return d < kIntegerEnd && static_cast<std::int64_t>(d) == n;
}

// The first NaN or infinity anywhere inside the value: JSON has no text for either, and a
// writer would put null in its place.
std::optional<double> non_finite_inside(const Value& value) {
  // Searches depth first, one level of recursion for each level of nesting.
  if (value.is_float()) return std::isfinite(value.as_float()) ? std::nullopt : std::optional(value.as_float());
  if (const core::Array* items = value.if_array())
    for (const Value& item : *items)
      if (auto found = non_finite_inside(item)) return found;
  if (const core::ValueMap* members = value.if_object())
    for (const auto& member : members->entries())
      if (auto found = non_finite_inside(member.second)) return found;
  return std::nullopt;
}

// The text itself stays out of the refusal: the field may be classified.
std::optional<std::string> text_mismatch(const model::FieldDef& f, TypeKind kind, std::string_view text) {
  // Only kinds whose texts must read as something are parsed, and the parsed result is dropped;
  // texts of other kinds pass.
  switch (kind) {
    case TypeKind::Timestamp:
      if (read_timestamp(text)) return std::nullopt;
      return mismatch(f, Value::Kind::String,
                      "the text does not read as a time: give RFC 3339 text such as \"2024-05-01T12:00:00Z\"");
    case TypeKind::Uuid:
      if (core::Uuid::parse(text)) return std::nullopt;
      return mismatch(f, Value::Kind::String, "the text is not a UUID");
    case TypeKind::Json:
      if (core::json::read_value(text)) return std::nullopt;
      return mismatch(f, Value::Kind::String, "the text is not JSON");
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> field_value_mismatch(const model::FieldDef& f, const Value& value, FieldUse use) {
  using VK = Value::Kind;
  const VK kind = value.kind();
  // Whether the field is nullable is not asked here.
  if (kind == VK::Null) return std::nullopt;
  const TypeKind type = f.field_type.effective_kind();
  // A return accepts the value or refuses it with a reason; a break leads to the plain mismatch at
  // the end, for a kind that does not fit at all.
  switch (type) {
    case TypeKind::Integer:
      if (kind == VK::Integer) return std::nullopt;
      if (kind != VK::Float) break;
      // An Integer column can be compared with 2.5, though not store it. NaN and the infinities go
      // on to the refusal in both uses.
      if (use == FieldUse::Compare && std::isfinite(value.as_float())) return std::nullopt;
      if (auto why = not_an_integer(value.as_float())) return mismatch(f, kind, *why);
      return std::nullopt;
    case TypeKind::Float:
      if (kind == VK::Integer) {
        // Storing must not change the number, so 2^53 + 1 is refused for a Float field; comparing
        // with it is allowed.
        if (use == FieldUse::Compare || exact_in_double(value.as_integer())) return std::nullopt;
        return mismatch(f, kind, fmt::format("{} is not exact in a Float", value.as_integer()));
      }
      if (kind != VK::Float) break;
      if (!std::isfinite(value.as_float()))
        return mismatch(f, kind, fmt::format("{} is not a finite number", non_finite_text(value.as_float())));
      return std::nullopt;
    case TypeKind::Boolean:
      if (kind == VK::Bool) return std::nullopt;
      break;
    case TypeKind::Json:
      if (kind == VK::Object || kind == VK::Array) {
        if (auto bad = non_finite_inside(value))
          return mismatch(f, kind, fmt::format("it holds {}, which JSON cannot carry", non_finite_text(*bad)));
        // JSON writes bytes as base64 text, which would read back as a str.
        if (core::json::bytes_path(value))
          return mismatch(f, kind, "it holds bytes, which JSON cannot carry: use a Bytes field or pass text");
        return std::nullopt;
      }
      // A bare bool or number for a Json field falls through to the mismatch; as JSON text, such
      // as "3", it is accepted when it parses.
      if (kind == VK::String) return text_mismatch(f, type, value.as_string().view());
      break;
    case TypeKind::Vector:
      // The elements and their count are left to check_vector_value.
      if (kind == VK::String || kind == VK::Array) return std::nullopt;
      break;
    case TypeKind::Bytes:
      if (kind == VK::Bytes) return std::nullopt;
      break;
    default:
      if (kind == VK::String) return text_mismatch(f, type, value.as_string().view());
      break;
  }
  return mismatch(f, kind);
}

bool decides_plainly(const model::ModelDefinition& model, const model::FieldDef& field) {
  // Each of these may need more than a look at the kind: a key is coerced, a vector's elements are
  // read and a time is rewritten.
  if (field.primary_key || checks_vector_values(field.field_type) || column_value_rewrites_field(model, &field))
    return false;
  switch (field.field_type.effective_kind()) {
    case TypeKind::Integer:
    case TypeKind::Float:
    case TypeKind::Boolean:
    case TypeKind::Text:
    case TypeKind::Bytes: return true;
    default: return false;
  }
}

Result<const Value*, VantorError> coerce_key_in(const model::ModelDefinition& m, const Value& key, Value& made) {
  const model::FieldDef* field = m.primary_key_field();
  // Without a declared key field there is no kind to convert to.
  if (!field) return &key;
  const std::string_view pk = field->name;
  switch (field->field_type.effective_kind()) {
    case TypeKind::Uuid:
      if (key.is_integer())
        return std::unexpected(VantorError::QueryBuild{fmt::format(
            "primary key '{}' is Uuid and cannot accept an integer id (model: '{}')", pk, m.name)});
      return &key;
    case TypeKind::Text:
      if (key.is_integer()) return &(made = Value(std::to_string(key.as_integer())));
      return &key;
    case TypeKind::Integer: {
      if (!key.is_string()) return &key;
      std::string_view text = key.as_string().view();
      std::string_view digits = text;
      if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
      std::int64_t n = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
      // The empty test leads, so the front() calls after it never meet an empty text. "+42" gives
      // 42, while "+-5", "12a" and "9223372036854775808" are refused.
      if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
          (text.front() == '+' && digits.front() == '-'))
        return std::unexpected(VantorError::QueryBuild{fmt::format(
            "primary key '{}' expects Integer but received string '{}' which cannot be parsed as i64 (model: '{}')",
            pk, text, m.name)});
      return &(made = Value(n));
    }
    default: return &key;
  }
}

Result<const Value*, VantorError> column_value_in(const model::ModelDefinition& model, const model::FieldDef* field,
                                                  const Value& value, Value& made, FieldUse use) {
  if (!field) return &value;
  const Value* given = &value;
  // Only the field the model names as its key is coerced.
  if (field->primary_key && field == model.primary_key_field()) {
    VERIDED_TRY(key, coerce_key_in(model, value, made));
    given = *key;
  }
  // Judges the coerced key, not the one given: the text "42" for an Integer key is an integer by
  // now and passes.
  if (auto why = field_value_mismatch(*field, *given, use))
    return std::unexpected(VantorError::QueryBuild{std::move(*why)});
  if (auto r = check_vector_value(field->name, field->field_type, *given); !r)
    return std::unexpected(std::move(r.error()));
  // The cast is defined because field_value_mismatch has let only whole floats within the range
  // through. A comparison keeps its float, as 2.5 would lose its fraction.
  if (given->is_float() && field->field_type.effective_kind() == TypeKind::Integer && use == FieldUse::Store)
    return &(made = Value(static_cast<std::int64_t>(given->as_float())));
  if (given == &made) {
    // The coerced key is in `made`; a time rewrite of it reads from a copy.
    Value key = std::move(made);
    const Value* bound = time_in_column_form(model, field, key, made);
    // Without a rewrite `bound` points at the local `key`, which ends with this block, so the key
    // moves back into `made`.
    if (bound != &made) made = std::move(key);
    return &made;
  }
  return time_in_column_form(model, field, *given, made);
}

Result<Value, VantorError> column_value(const model::ModelDefinition& model, const model::FieldDef* field,
                                        const Value& value, FieldUse use) {
  Value made;
  VERIDED_TRY(bound, column_value_in(model, field, value, made, use));
  // A converted value is moved out; otherwise the caller's value is copied.
  return *bound == &made ? std::move(made) : value;
}

std::optional<std::string> mysql_datetime_to_rfc3339(std::string_view text) {
  // "YYYY-MM-DD HH:MM:SS" with an optional fraction, as MySQL writes DATETIME values.
  if (text.size() < 19 || text[10] != ' ') return std::nullopt;
  // The parser is given the ISO form with a 'T', as in read_timestamp. "2024-05-01 12:00:00.5"
  // comes back as "2024-05-01T12:00:00.500000Z".
  std::string iso(text);
  iso[10] = 'T';
  auto parsed = core::parse_naive_iso(iso, text.size() > 19);
  if (!parsed) return std::nullopt;
  return timestamp_text(core::UtcTime::from(*parsed));
}

}  // namespace verided::vantor::query
