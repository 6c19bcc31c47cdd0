// Value rules of writes: the vector rule and the bracketed vector text form, the strict
// value-kind check, the current time as RFC 3339 text, and the forms in which a timestamp
// is kept: one UTC text of fixed width in text columns, so that their text order is time
// order, and the DATETIME(6) text of MySQL (which refuses RFC 3339 text in strict mode).
// Pure functions apart from reading the clock; any thread.
#pragma once

#include <cstddef>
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

// A String must be a valid vector text, an Array must hold no non-finite Float; other
// kinds pass. Only Vector fields (through one Provenance) are checked.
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

// None when a value of this kind may be written to the field, else the mismatch message.
std::optional<std::string> check_value_kind(const model::FieldType& type, core::Value::Kind kind,
                                            std::string_view field_name);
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
// A value bound to a field. A String for a Timestamp field that reads as a time (RFC 3339,
// an offset of hours alone, or no offset for UTC) is rewritten in the form its column keeps
// (now_for's forms); everything else, and every value of a native model, is unchanged. Filter
// values are bound so too: a text column then compares instants.
core::Value column_value(const model::ModelDefinition& model, const model::FieldDef* field, const core::Value& value);
// The same without a copy: `value` itself, or `made` holding the rewritten form.
const core::Value* column_value_in(const model::ModelDefinition& model, const model::FieldDef* field,
                                   const core::Value& value, core::Value& made);
// Whether column_value may rewrite some value of the field (a Timestamp field of a model
// that is not native).
bool column_value_rewrites_field(const model::ModelDefinition& model, const model::FieldDef* field);
// "YYYY-MM-DD HH:MM:SS[.f...]" read back from MySQL in the text-column form
// "YYYY-MM-DDTHH:MM:SS.ffffffZ"; none when the text is not of that form.
std::optional<std::string> mysql_datetime_to_rfc3339(std::string_view text);

}  // namespace verided::vantor::query
