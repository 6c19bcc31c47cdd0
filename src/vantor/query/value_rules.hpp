// Value rules of writes: the vector rule and the bracketed vector text form, the strict
// value-kind check, the current time as RFC 3339 text, and the forms in which a timestamp
// is kept: one UTC text of fixed width in text columns, so that their text order is time
// order, and the DATETIME(6) text of MySQL (which refuses RFC 3339 text in strict mode).
// Pure functions apart from reading the clock; any thread.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "core/time.hpp"
#include "core/value.hpp"
#include "vantor/error.hpp"
#include "vantor/model/model_definition.hpp"

namespace verided::vantor::query {

struct VectorLiteralError {
  struct NonFinite {
    std::size_t index = 0;
    std::string value;  // "NaN", "inf" or "-inf"
  };
  struct NotBracketed {
    std::string text;
  };
  struct BadElement {
    std::string text;
  };
  std::variant<NonFinite, NotBracketed, BadElement> v;

  std::string to_string() const;
};

// A String must be a valid vector text, an Array must hold finite numbers only; either
// holds as many elements as the field's dimensions, when it declares them. Other kinds
// pass. Only Vector fields (through one Provenance) are checked.
Result<void, VantorError> check_vector_value(std::string_view field_name, const model::FieldType& type,
                                             const core::Value& value);
// Whether check_vector_value checks values of the type: a Vector (through one Provenance).
bool checks_vector_values(const model::FieldType& type);
Result<void, VectorLiteralError> check_vector_literal(std::string_view text);
Result<std::vector<double>, VectorLiteralError> parse_vector_literal(std::string_view text);
// NonFinite naming the first NaN or infinite element, if any.
Result<void, VectorLiteralError> check_finite_elements(std::span<const double> values);
// "[1,0.25,-3]": shortest round-trip decimals without exponent.
Result<std::string, VectorLiteralError> format_vector_literal(const std::vector<double>& values);

// How a value meets a field's column: stored into it, or compared with it by a filter.
enum class FieldUse : std::uint8_t { Store, Compare };

// The key as the key column's kind: an integer for a Text key becomes its decimal text, a
// text for an Integer key is parsed as a signed 64-bit decimal; an integer for a Uuid key is
// refused. `key` itself when it needs no change, else `made` holding it converted.
Result<const core::Value*, VantorError> coerce_key_in(const model::ModelDefinition& model, const core::Value& key,
                                                     core::Value& made);

// None when the value suits the field as `use` meets it, else the refusal naming the field,
// its type and the value's kind, with the reason for a value of a fitting kind the column
// cannot keep. The rule is the same on every dialect, so that no database converts a value
// into another kind: Null suits every field; an Integer field takes integers and whole
// finite floats within the Integer range (a comparison also any finite float); a Float
// field finite floats and the integers a double holds exactly; a Boolean field bools; a
// Text field texts; a Timestamp field texts that read as a time (RFC 3339, or a date and
// time without offset for UTC); a Uuid field texts that read as a UUID; a Json field
// objects and arrays holding no NaN or infinity, and texts of JSON; a Vector field texts
// and arrays (check_vector_value judges their elements); a Bytes field bytes. A Provenance
// field is judged by its inner type.
std::optional<std::string> field_value_mismatch(const model::FieldDef& field, const core::Value& value,
                                                FieldUse use = FieldUse::Store);

// Whether the value suits a field of the kind as it is, with no conversion and nothing to
// read in it: the writes of a planned insert bind such values straight away.
inline bool plainly_fits(model::FieldType::Kind kind, const core::Value& value) {
  using TK = model::FieldType::Kind;
  switch (kind) {
    case TK::Integer: return value.is_integer() || value.is_null();
    case TK::Float: {
      // Up to 2^53 every integer is exact in a double; past it field_value_mismatch judges.
      constexpr std::int64_t kExact = std::int64_t{1} << 53;
      if (value.is_integer()) return value.as_integer() >= -kExact && value.as_integer() <= kExact;
      return value.is_null() || (value.is_float() && std::isfinite(value.as_float()));
    }
    case TK::Boolean: return value.is_bool() || value.is_null();
    case TK::Text: return value.is_string() || value.is_null();
    case TK::Bytes: return value.is_bytes() || value.is_null();
    default: return value.is_null();
  }
}
// Whether plainly_fits may decide for the field: a field that is not the key, of one of
// the kinds it knows, whose texts the column keeps as given.
bool decides_plainly(const model::ModelDefinition& model, const model::FieldDef& field);
// "Bool", "Integer", "Float", "String", "Bytes", "Array", "Object" ("Null" for Null).
std::string_view value_kind_name(core::Value::Kind kind);

// RFC 3339 in UTC with "+00:00"; a fraction of 3, 6 or 9 digits only when not zero.
std::string format_rfc3339(const core::UtcTime& time);
// The current time as a String value in that form.
core::Value now_timestamp();

// The current time as a model's timestamp column takes it: RFC 3339 text for a native
// TIMESTAMPTZ column, "YYYY-MM-DD HH:MM:SS.ffffff" on MySQL (UTC, as the connections run),
// and "YYYY-MM-DDTHH:MM:SS.ffffffZ" in a text column.
core::Value now_for(const model::ModelDefinition& model);
// The placeholder of the framework's own times: "?::TIMESTAMPTZ" on a native PostgreSQL
// model, else "?" (a cast would have a text column keep the server's own text of the time).
std::string_view time_placeholder(const model::ModelDefinition& model);
// A value bound to a field: every value a model's statements bind for a field passes here.
// The key of the model is first coerced to its kind (coerce_key_in); the value must then
// suit the field (field_value_mismatch, as QueryBuild; check_vector_value for vectors). A
// whole float for an Integer field is bound as the integer it is. A String for a Timestamp
// field is rewritten in the form its column keeps (now_for's forms; a native model keeps it
// as given). Filter values are bound so too (`use` Compare): a text column then compares
// instants. No field (a column the model does not declare) binds the value unchanged.
Result<core::Value, VantorError> column_value(const model::ModelDefinition& model, const model::FieldDef* field,
                                              const core::Value& value, FieldUse use = FieldUse::Store);
// The same without a copy: `value` itself, or `made` holding the converted form.
Result<const core::Value*, VantorError> column_value_in(const model::ModelDefinition& model,
                                                        const model::FieldDef* field, const core::Value& value,
                                                        core::Value& made, FieldUse use = FieldUse::Store);
// Whether column_value may rewrite some value of the field (a Timestamp field of a model
// that is not native).
bool column_value_rewrites_field(const model::ModelDefinition& model, const model::FieldDef* field);
// "YYYY-MM-DD HH:MM:SS[.f...]" read back from MySQL in the text-column form
// "YYYY-MM-DDTHH:MM:SS.ffffffZ"; none when the text is not of that form.
std::optional<std::string> mysql_datetime_to_rfc3339(std::string_view text);

}  // namespace verided::vantor::query
