#include "vantor/query/value_rules.hpp"

#include <charconv>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "core/text_forms.hpp"

#include "core/utf8.hpp"

namespace verided::vantor::query {

namespace {

using core::Value;
using TypeKind = model::FieldType::Kind;

std::string non_finite_text(double v) {
  if (std::isnan(v)) return "NaN";
  return v > 0 ? "inf" : "-inf";
}

// One element: optional sign, then what from_chars reads, the whole text.
std::optional<double> read_number(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+') return std::nullopt;
  double out = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out, std::chars_format::general);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return out;
}

std::string fraction_digits(std::uint32_t nanos, int digits) {
  std::uint32_t scaled = nanos;
  for (int i = digits; i < 9; ++i) scaled /= 10;
  return fmt::format(".{:0{}}", scaled, digits);
}

std::string date_time_text(const core::UtcTime& t, char separator) {
  const std::chrono::year_month_day ymd(t.date);
  const std::uint32_t s = t.second_of_day;
  return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), separator, s / 3600,
                     (s / 60) % 60, s % 60);
}

}  // namespace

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
  if (trimmed.size() < 2 || trimmed.front() != '[' || trimmed.back() != ']')
    return std::unexpected(VectorLiteralError{VectorLiteralError::NotBracketed{std::string(trimmed)}});
  std::string_view body = core::utf8::trim_white_space(trimmed.substr(1, trimmed.size() - 2));
  std::vector<double> out;
  if (body.empty()) return out;
  while (true) {
    const auto comma = body.find(',');
    const std::string_view piece = core::utf8::trim_white_space(body.substr(0, comma));
    auto number = read_number(piece);
    if (!number || !std::isfinite(*number))
      return std::unexpected(VectorLiteralError{VectorLiteralError::BadElement{std::string(piece)}});
    out.push_back(*number);
    if (comma == std::string_view::npos) break;
    body.remove_prefix(comma + 1);
  }
  return out;
}

Result<void, VectorLiteralError> check_vector_literal(std::string_view text) {
  auto parsed = parse_vector_literal(text);
  if (!parsed) return std::unexpected(parsed.error());
  return {};
}

Result<void, VectorLiteralError> check_finite_elements(std::span<const double> values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!std::isfinite(values[i]))
      return std::unexpected(VectorLiteralError{VectorLiteralError::NonFinite{i, non_finite_text(values[i])}});
  }
  return {};
}

Result<std::string, VectorLiteralError> format_vector_literal(const std::vector<double>& values) {
  if (auto finite = check_finite_elements(values); !finite) return std::unexpected(std::move(finite.error()));
  std::string out = "[";
  char buffer[400];
  for (std::size_t i = 0; i < values.size(); ++i) {
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, values[i], std::chars_format::fixed);
    if (i) out += ',';
    out.append(buffer, end);
  }
  out += ']';
  return out;
}

Result<void, VantorError> check_vector_value(std::string_view field_name, const model::FieldType& type,
                                             const Value& value) {
  if (!checks_vector_values(type)) return {};
  if (value.is_string()) {
    if (auto r = check_vector_literal(value.as_string().view()); !r)
      return std::unexpected(VantorError::QueryBuild{
          fmt::format("invalid vector value for field '{}': {}", field_name, r.error().to_string())});
    return {};
  }
  if (value.is_array()) {
    const auto& items = value.as_array();
    for (std::size_t i = 0; i < items.size(); ++i)
      if (items[i].is_float() && !std::isfinite(items[i].as_float()))
        return std::unexpected(VantorError::QueryBuild{
            fmt::format("invalid vector value for field '{}': element at index {} is non-finite", field_name, i)});
  }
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
  return "";
}

std::optional<std::string> check_value_kind(const model::FieldType& type, Value::Kind kind,
                                            std::string_view field_name) {
  using VK = Value::Kind;
  if (kind == VK::Null) return std::nullopt;
  bool allowed = false;
  switch (type.effective_kind()) {
    case TypeKind::Integer: allowed = kind == VK::Integer; break;
    case TypeKind::Float: allowed = kind == VK::Integer || kind == VK::Float; break;
    case TypeKind::Boolean: allowed = kind == VK::Bool; break;
    case TypeKind::Json: allowed = kind == VK::String || kind == VK::Object; break;
    case TypeKind::Vector: allowed = kind == VK::String || kind == VK::Array; break;
    default: allowed = kind == VK::String; break;
  }
  if (allowed) return std::nullopt;
  return fmt::format("type mismatch for field '{}': expected {}, got {}", field_name, type.debug(),
                     value_kind_name(kind));
}

std::string format_rfc3339(const core::UtcTime& t) {
  std::string out = date_time_text(t, 'T');
  if (t.nanosecond != 0) {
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
  return date_time_text(t, ' ') + fraction_digits(t.nanosecond % 1000000000u, 6);
}
}  // namespace

Value now_for(const model::ModelDefinition& model) {
  if (model.dialect != Dialect::MySql) return now_timestamp();
  return Value(mysql_datetime(core::UtcTime::from(std::chrono::system_clock::now())));
}

std::string_view time_placeholder(const model::ModelDefinition& model) {
  return model.dialect == Dialect::Postgres ? "?::TIMESTAMPTZ" : "?";
}

bool column_value_rewrites_field(const model::ModelDefinition& model, const model::FieldDef* field) {
  return model.dialect == Dialect::MySql && field && field->field_type.effective_kind() == TypeKind::Timestamp;
}

const Value* column_value_in(const model::ModelDefinition& model, const model::FieldDef* field, const Value& value,
                             Value& made) {
  if (!value.is_string() || !column_value_rewrites_field(model, field)) return &value;
  auto parsed = core::parse_rfc3339(value.as_string().view());
  if (!parsed) return &value;
  made = Value(mysql_datetime(core::UtcTime::from(*parsed)));
  return &made;
}

Value column_value(const model::ModelDefinition& model, const model::FieldDef* field, const Value& value) {
  Value made;
  const Value* bound = column_value_in(model, field, value, made);
  return bound == &made ? std::move(made) : value;
}

std::optional<std::string> mysql_datetime_to_rfc3339(std::string_view text) {
  // "YYYY-MM-DD HH:MM:SS" with an optional fraction, as MySQL writes DATETIME values.
  if (text.size() < 19 || text[10] != ' ') return std::nullopt;
  std::string iso(text);
  iso[10] = 'T';
  auto parsed = core::parse_naive_iso(iso, text.size() > 19);
  if (!parsed) return std::nullopt;
  return format_rfc3339(core::UtcTime::from(*parsed));
}

}  // namespace verided::vantor::query
