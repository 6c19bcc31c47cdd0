/*
 * JSON tokens are appended to the caller's string as the calls arrive, and each call returns the
 * writer so that calls chain. The only state kept is whether the next key is the first of its
 * object; pairing keys with values is up to the caller.
 */
#include "vrix/record_text.hpp"

#include "core/json/writer.hpp"
#include <cmath>

#include "core/text_forms.hpp"

namespace verided::vrix {

RecordText& RecordText::key(std::string_view name) {
  if (!first_) out_ += ',';
  first_ = false;
  core::json::write_string(out_, name);
  out_ += ':';
  return *this;
}

RecordText& RecordText::string(std::string_view text) {
  core::json::write_string(out_, text);
  return *this;
}

RecordText& RecordText::unsigned_int(std::uint64_t v) {
  core::json::write_unsigned(out_, v);
  return *this;
}

RecordText& RecordText::signed_int(std::int64_t v) {
  core::json::write_integer(out_, v);
  return *this;
}

RecordText& RecordText::boolean(bool v) { return raw(v ? "true" : "false"); }

RecordText& RecordText::number(double v) {
  // JSON has no notation for NaN or infinity.
  if (!std::isfinite(v)) return null();
  core::text_forms::append_float_canonical(out_, v);
  return *this;
}

RecordText& RecordText::document(const core::json::Json& value) {
  using Kind = core::json::Json::Kind;
  switch (value.kind()) {
    case Kind::Float: return number(value.as_float());
    case Kind::Array: {
      out_ += '[';
      bool first = true;
      for (const auto& element : value.as_array()) {
        if (!first) out_ += ',';
        first = false;
        document(element);
      }
      out_ += ']';
      return *this;
    }
    case Kind::Object: {
      // The nested object needs a writer of its own over the same string. With a shared one, an
      // empty inner object would leave first_ true and the next outer key would lose its comma.
      RecordText inner(out_);
      inner.open();
      for (const auto& [name, member] : value.as_object()) inner.key(name).document(member);
      inner.close();
      return *this;
    }
    default: core::json::write(out_, value); return *this;
  }
}

std::string indent_json_text(std::string_view compact) { return core::json::indent_compact_text(compact); }

}  // namespace verided::vrix
