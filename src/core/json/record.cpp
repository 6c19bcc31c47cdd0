#include "core/json/record.hpp"

namespace verided::core::json {
namespace detail {

bool number_mismatch(Reader& r, const Number& n, std::string_view expected, bool wrong_type) {
  std::string message = wrong_type ? "invalid type: " : "invalid value: ";
  message += n.unexpected();
  message += ", expected ";
  message += expected;
  return r.fail_here(message);
}

bool read_text(Reader& r, std::string_view& out) {
  const int c = r.peek();
  if (c < 0) return r.fail_peek(msg::kEofValue);
  if (c != '"') return r.invalid_type("a string");
  r.bump();
  return r.parse_string(out);
}

std::string duplicate_field(std::string_view name) {
  return "duplicate field `" + std::string(name) + "`";
}

std::string missing_field(std::string_view name) {
  return "missing field `" + std::string(name) + "`";
}

std::string invalid_length(std::size_t n, std::string_view record, std::size_t fields) {
  return "invalid length " + std::to_string(n) + ", expected struct " + std::string(record) +
         " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements");
}

}  // namespace detail

bool FieldReader<bool>::read(Reader& r, bool& out) {
  const int c = r.peek();
  if (c < 0) return r.fail_peek(msg::kEofValue);
  if (c == 't' || c == 'f') {
    r.bump();
    if (!r.parse_ident(c == 't' ? "rue" : "alse")) return false;
    out = c == 't';
    return true;
  }
  return r.invalid_type("a boolean");
}

bool FieldReader<double>::read(Reader& r, double& out) {
  const int c = r.peek();
  if (c < 0) return r.fail_peek(msg::kEofValue);
  if (c != '-' && !(c >= '0' && c <= '9')) return r.invalid_type("f64");
  Number n;
  if (!r.parse_number(n)) return false;
  switch (n.kind) {
    case Number::Kind::Int: out = static_cast<double>(n.i); break;
    case Number::Kind::UInt: out = static_cast<double>(n.u); break;
    case Number::Kind::Float: out = n.f; break;
  }
  return true;
}

bool FieldReader<ValueMap>::read(Reader& r, ValueMap& out) {
  const int c = r.peek();
  if (c < 0) return r.fail_peek(msg::kEofValue);
  if (c != '{') return r.invalid_type("a map");
  Value v;
  if (!r.read_value(v)) return false;
  out = std::move(v.as_object());
  return true;
}

}  // namespace verided::core::json
