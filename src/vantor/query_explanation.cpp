/*
 * Turns bound values into short display text and pairs them with the statement they belong to.
 * Bytes, arrays and objects are shown by their size alone, so their contents do not reach the
 * text.
 */
#include "vantor/query_explanation.hpp"

#include <fmt/format.h>

namespace verided::vantor {

std::string param_text(const core::Value& v) {
  switch (v.kind()) {
    case core::Value::Kind::Null: return "NULL";
    case core::Value::Kind::Bool: return v.as_bool() ? "true" : "false";
    case core::Value::Kind::Integer: return std::to_string(v.as_integer());
    case core::Value::Kind::Float: return fmt::format("{}", v.as_float());
    case core::Value::Kind::String: return fmt::format("'{}'", v.as_string().view());
    case core::Value::Kind::Bytes: return fmt::format("<{} bytes>", v.as_bytes().size());
    case core::Value::Kind::Array: return fmt::format("[{} items]", v.as_array().size());
    // The doubled braces are fmt's escapes for literal ones, so an object of 2 keys gives "{2
    // keys}".
    case core::Value::Kind::Object: return fmt::format("{{{} keys}}", v.as_object().size());
  }
  return "NULL";
}

QueryExplanation QueryExplanation::single_row(std::string sql, const std::vector<core::Value>& params) {
  QueryExplanation out{std::move(sql), {}, 1};
  out.params.reserve(params.size());
  for (const auto& p : params) out.params.push_back(param_text(p));
  return out;
}

}  // namespace verided::vantor
