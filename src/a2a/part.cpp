/*
 * Reads message parts from JSON values and writes them back, either as a JSON value or straight
 * into a text buffer. A part holds one content out of four, chosen on reading by which key is
 * present. Raw bytes travel as base64, decoded here by a strict decoder whose errors give the
 * offending byte and its offset. The two writers are separate code for the same members, so a
 * change to one has to be made in the other.
 */
#include "a2a/part.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/json/writer.hpp"
#include "core/result_try.hpp"
#include "core/text_forms.hpp"

namespace verided::a2a {

namespace {

using core::json::Json;

// Caps only the memory set aside up front in deserialize_list; a longer list is still read in
// full, the vector growing as it goes.
constexpr std::size_t kMaxReserve = 8192;

// How a type error names the value it found.
std::string describe(const Json& v) {
  switch (v.kind()) {
    case Json::Kind::Null: return "null";
    case Json::Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Json::Kind::Int: return "integer `" + std::to_string(v.as_int()) + "`";
    case Json::Kind::UInt: return "integer `" + std::to_string(v.as_uint()) + "`";
    case Json::Kind::Float: return "floating point `" + core::text_forms::float_json(v.as_float()) + "`";
    case Json::Kind::String: return "string " + core::text_forms::string_debug(v.as_string());
    case Json::Kind::Array: return "sequence";
    case Json::Kind::Object: return "map";
  }
  return "value";
}

// For the number 5 where an object is due: "invalid type: integer `5`, expected a map".
std::string invalid_type(const Json& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

// The standard base64 alphabet; "-" and "_" of the URL-safe one give -1, as does "=".
int symbol_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Null both for a missing key and for a value that is not a string, so callers treat the two
// alike.
const std::string* string_member(const Json::Object& o, std::string_view key) {
  const Json* v = o.find(key);
  return v ? v->if_string() : nullptr;
}

Result<A2APart, std::string> read_one_part(const Json& element) {
  const Json::Object* o = element.if_object();
  if (o == nullptr) return unexpected(invalid_type(element, "a map"));
  A2APart part;
  // The first match wins, in the order text, raw, url, data. A key whose value is not a string is
  // passed over: {"text": 5, "url": "x"} reads as a Url part.
  if (const std::string* text = string_member(*o, "text")) {
    part.content = A2APart::Text{*text};
  } else if (const std::string* raw = string_member(*o, "raw")) {
    // Once raw is a string the choice is made: bad base64 fails the part and does not fall through
    // to url or data.
    VERIDED_TRY(bytes, decode_part_base64(*raw));
    part.content = A2APart::Raw{std::move(*bytes)};
  } else if (const std::string* url = string_member(*o, "url")) {
    // Takes a value of whatever kind, null included; the presence of the key is enough.
    part.content = A2APart::Url{*url};
  } else if (const Json* data = o->find("data")) {
    part.content = A2APart::Data{*data};
  } else {
    return unexpected(std::string("Part must have one of: text, raw, url, data"));
  }
  // The fields from here on are optional, and one of the wrong type is ignored rather than failing
  // the part.
  if (const std::string* name = string_member(*o, "filename")) part.filename = *name;
  if (const std::string* media = string_member(*o, "mediaType")) part.media_type = *media;
  if (const Json* meta = o->find("metadata"); meta != nullptr && meta->is_object()) {
    part.metadata.emplace(meta->as_object().begin(), meta->as_object().end());
  }
  return part;
}

}  // namespace

Result<std::string, std::string> decode_part_base64(std::string_view text) {
  // Symbols up to the closing run of "=", judged in reading order.
  std::size_t symbols = text.size();
  while (symbols > 0 && text[symbols - 1] == '=') --symbols;
  // Only the closing "=" run counts as padding; a "=" further forward is among the symbols and
  // fails there as invalid.
  const std::size_t pads = text.size() - symbols;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (i < symbols) {
      if (symbol_value(c) < 0) return unexpected(fmt::format("Invalid symbol {}, offset {}.", c, i));
      continue;
    }
    // A padding run: one or two "=" ending the last group after at least two symbols of it.
    const std::size_t in_group = symbols % 4;
    // "QUJD=" fails here with symbol 61 at offset 4, since its four symbols already fill a group.
    if (pads > 2 || in_group < 2) return unexpected(fmt::format("Invalid symbol {}, offset {}.", c, i));
  }
  // A lone symbol left in the last group carries 6 bits, too few for a byte.
  if (symbols % 4 == 1) return unexpected(fmt::format("Invalid input length: {}", symbols));
  // Padding is required: "QQ" is refused where "QQ==" is accepted.
  if (text.size() % 4 != 0) return unexpected(std::string("Invalid padding"));
  if (symbols % 4 != 0 && symbols % 4 + pads != 4) return unexpected(std::string("Invalid padding"));
  std::string out;
  // Three bytes for each full group of four symbols, and up to two for a shorter last one.
  out.reserve(symbols / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    // Bits already written stay in acc and drift out at the top; that does no harm because it is
    // unsigned and the mask below takes just eight bits. For "QQ==", 16 and 16 give 1040, and 1040
    // >> 4 is 65, the byte "A".
    acc = (acc << 6) | static_cast<std::uint32_t>(symbol_value(static_cast<unsigned char>(text[i])));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // The bits the last symbol carries beyond the last byte must be zero (canonical form).
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    const auto last = static_cast<unsigned char>(text[symbols - 1]);
    return unexpected(fmt::format("Invalid last symbol {}, offset {}.", last, symbols - 1));
  }
  return out;
}

Result<std::vector<A2APart>, std::string> A2APart::deserialize_list(Json value) {
  const Json::Array* items = value.if_array();
  if (items == nullptr) return unexpected(invalid_type(value, "a sequence"));
  std::vector<A2APart> parts;
  parts.reserve(std::min(items->size(), kMaxReserve));
  for (const Json& element : *items) {
    // The first bad element fails the whole list, and its error does not say which element it was.
    VERIDED_TRY(part, read_one_part(element));
    parts.push_back(std::move(*part));
  }
  return parts;
}

Result<A2APart, std::string> read_part(const Json& value) { return read_one_part(value); }

Json part_to_json(const A2APart& part) {
  core::json::JsonObject o;
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, A2APart::Text>) {
          o.insert("text", Json(c.text));
        } else if constexpr (std::is_same_v<C, A2APart::Raw>) {
          o.insert("raw", Json(core::base64::encode(c.bytes)));
        } else if constexpr (std::is_same_v<C, A2APart::Url>) {
          o.insert("url", Json(c.url));
        } else {
          o.insert("data", c.data);
        }
      },
      part.content);
  if (part.filename) o.insert("filename", Json(*part.filename));
  if (part.media_type) o.insert("mediaType", Json(*part.media_type));
  // Empty metadata is left out, so a part read with "metadata": {} is written without the key.
  if (part.metadata && !part.metadata->empty()) {
    std::vector<Json::Member> members(part.metadata->begin(), part.metadata->end());
    o.insert("metadata", Json(core::json::JsonObject::from_members(std::move(members))));
  }
  return Json(std::move(o));
}

// Appends to out without clearing it. The content is written first and always yields one member,
// which is why each later member can begin with a comma.
void write_json(std::string& out, const A2APart& part) {
  out += '{';
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, A2APart::Text>) {
          out += "\"text\":";
          core::json::write_string(out, c.text);
        } else if constexpr (std::is_same_v<C, A2APart::Raw>) {
          out += "\"raw\":";
          core::json::write_string(out, core::base64::encode(c.bytes));
        } else if constexpr (std::is_same_v<C, A2APart::Url>) {
          out += "\"url\":";
          core::json::write_string(out, c.url);
        } else {
          out += "\"data\":";
          core::json::write(out, c.data);
        }
      },
      part.content);
  if (part.filename) {
    out += ",\"filename\":";
    core::json::write_string(out, *part.filename);
  }
  if (part.media_type) {
    out += ",\"mediaType\":";
    core::json::write_string(out, *part.media_type);
  }
  if (part.metadata && !part.metadata->empty()) {
    out += ",\"metadata\":";
    std::vector<Json::Member> members(part.metadata->begin(), part.metadata->end());
    core::json::write(out, Json(core::json::JsonObject::from_members(std::move(members))));
  }
  out += '}';
}

}  // namespace verided::a2a
