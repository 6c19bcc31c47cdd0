/*
 * Turns an audit anchor into the exact bytes that get hashed. anchor_hash calls anchor_preimage,
 * which joins the nine text and number fields and, when metadata is an object, appends its
 * canonical_json; metadata of another type ends the chain with an error string. canonical_json
 * walks the value through append_value, which hands strings and object keys to append_string and
 * floats to append_float. The append functions write to the end of one string owned by the caller
 * and keep no state between calls, so a change to their output changes the hashes.
 */
#include "infra/audit/canonical_anchor.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/result_try.hpp"
#include "core/utf8.hpp"

namespace verided::infra {

namespace canonical_anchor_ops {

void append_utf16_escape(std::string& out, char32_t unit) { out += fmt::format("\\u{:04x}", static_cast<unsigned>(unit)); }

void append_string(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const auto seq = core::utf8::next(text, i);
    i += seq.length;
    const char32_t c = seq.valid ? seq.scalar : U'\uFFFD';
    // The short escapes continue with the next character; only the default case leaves the switch
    // and reaches the range checks below.
    switch (c) {
      case U'"': out += "\\\""; continue;
      case U'\\': out += "\\\\"; continue;
      case U'\b': out += "\\b"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\f': out += "\\f"; continue;
      case U'\r': out += "\\r"; continue;
      default: break;
    }
    if (c < 0x20) {
      append_utf16_escape(out, c);
    } else if (c <= 0x7F) {
      out += static_cast<char>(c);
    } else if (c <= 0xFFFF) {
      append_utf16_escape(out, c);
    } else {
      const char32_t v = c - 0x10000;
      append_utf16_escape(out, 0xD800 + (v >> 10));
      append_utf16_escape(out, 0xDC00 + (v & 0x3FF));
    }
  }
  out += '"';
}

// Shortest round-trip digits; an exponent without "+" or leading zeros; ".0" behind an
// integral value written without exponent.
void append_float(std::string& out, double value) {
  // JSON has no form for NaN or the infinities, so they are written as null.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // fmt drops the fraction of an integral value and pads the exponent: 2.0 arrives as "2" and
  // leaves as "2.0", 1e-7 arrives as "1e-07" and leaves as "1e-7", 1e16 arrives as "1e+16" and
  // leaves as "1e16".
  std::string text = fmt::format("{}", value);
  const auto e = text.find('e');
  if (e == std::string::npos) {
    if (text.find('.') == std::string::npos) text += ".0";
    out += text;
    return;
  }
  std::string mantissa = text.substr(0, e);
  std::string exponent = text.substr(e + 1);
  bool negative = false;
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    negative = exponent[0] == '-';
    exponent.erase(0, 1);
  }
  while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
  out += mantissa + "e" + (negative ? "-" : "") + exponent;
}

void append_value(std::string& out, const core::json::Json& value) {
  using Kind = core::json::Json::Kind;
  switch (value.kind()) {
    case Kind::Null: out += "null"; return;
    case Kind::Bool: out += value.as_bool() ? "true" : "false"; return;
    // Integers are printed directly and not by way of double, so values beyond 2^53 keep all their
    // digits.
    case Kind::Int: out += std::to_string(value.as_int()); return;
    case Kind::UInt: out += std::to_string(value.as_uint()); return;
    case Kind::Float: append_float(out, value.as_float()); return;
    case Kind::String: append_string(out, value.as_string()); return;
    case Kind::Array: {
      out += '[';
      bool first = true;
      for (const auto& element : value.as_array()) {
        if (!first) out += ',';
        first = false;
        append_value(out, element);
      }
      out += ']';
      return;
    }
    case Kind::Object: {
      // Keys in ascending byte order, however the object holds them.
      std::vector<const core::json::JsonObject::Member*> members;
      for (const auto& member : value.as_object()) members.push_back(&member);
      std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
      out += '{';
      bool first = true;
      for (const auto* member : members) {
        if (!first) out += ',';
        first = false;
        append_string(out, member->first);
        out += ':';
        append_value(out, member->second);
      }
      out += '}';
      return;
    }
  }
}

// Names the type for the error in anchor_preimage, which has already ruled out null and objects;
// what is left after the three tests is an array.
std::string_view type_name(const core::json::Json& value) {
  if (value.is_bool()) return "boolean";
  if (value.is_number()) return "number";
  if (value.is_string()) return "string";
  return "array";
}

}  // namespace canonical_anchor_ops

std::string canonical_json(const core::json::Json& value) {
  std::string out;
  canonical_anchor_ops::append_value(out, value);
  return out;
}

Result<std::string, std::string> anchor_preimage(const ConformanceVectorInput& in, std::string_view label) {
  using namespace canonical_anchor_ops;
  std::string out = fmt::format("{}:{}:{}:{}:{}:{}:{}:{}:{}", in.anchor_id, in.sequence, in.previous_hash, in.agent_id,
                                in.action, in.verification_level, in.envelope_id, in.result, in.timestamp);
  // Null and absent metadata give the same pre-image, without a trailing ":". An empty object
  // differs from both: it adds ":{}".
  if (!in.metadata || in.metadata->is_null()) return out;
  if (!in.metadata->is_object()) {
    return unexpected(
        fmt::format("vector {}: metadata must be null or a JSON object, found {}", label, type_name(*in.metadata)));
  }
  out += ':';
  out += canonical_json(*in.metadata);
  return out;
}

Result<std::string, std::string> anchor_hash(const ConformanceVectorInput& input, std::string_view label) {
  VERIDED_TRY(preimage, anchor_preimage(input, label));
  return core::sha256_hex(*preimage);
}

}  // namespace verided::infra
