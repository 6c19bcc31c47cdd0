/*
 * Converts between one Value and the whole content of a file by switching on a FileFormat. Auto
 * has to be settled first, which resolve_format does, because serialize_content and
 * deserialize_content both refuse it, as they do Csv. JSON and TOML failures are reported through
 * codec_failure, so they share one message form and keep their description as a source error. Text
 * and TOML input pass utf8_error before they are accepted, while binary input is taken as it is.
 * No state is kept between calls.
 */
#include "nodes/file/content_codecs.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/result_try.hpp"
#include "core/text_forms.hpp"
#include "core/utf8.hpp"
#include "formats/toml/toml_text.hpp"
#include "nodes/node_config.hpp"

namespace verided::nodes::file {

namespace {

using core::Value;
using workflow::NodeError;

// ---- JSON, pretty ----

void json_indent(std::string& out, std::size_t depth) { out.append(depth * 2, ' '); }

// Writes the value where the output stands, without indenting its first line, since the caller has
// already written the indentation or the key. The depth is that of the line the value starts on,
// and the closing bracket returns to it: for {"a": [1]} the key is indented by two spaces, the 1
// by four, the "]" by two and the "}" by none.
void write_pretty(std::string& out, const Value& value, std::size_t depth) {
  switch (value.kind()) {
    case Value::Kind::Array: {
      const core::Array& items = value.as_array();
      if (items.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      for (std::size_t i = 0; i < items.size(); ++i) {
        json_indent(out, depth + 1);
        write_pretty(out, items[i], depth + 1);
        // The last item gets a line break without a comma, because JSON allows no trailing comma.
        out += i + 1 < items.size() ? ",\n" : "\n";
      }
      json_indent(out, depth);
      out += ']';
      return;
    }
    case Value::Kind::Object: {
      const core::ValueMap& members = value.as_object();
      if (members.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      std::size_t i = 0;
      for (const auto& [key, member] : members) {
        json_indent(out, depth + 1);
        core::json::write_string(out, key.view());
        out += ": ";
        write_pretty(out, member, depth + 1);
        // The map is walked without an index, so i counts the members already written: with two
        // members it is 1 after the first, which gives a comma, and 2 after the last, which gives
        // none.
        out += ++i < members.size() ? ",\n" : "\n";
      }
      json_indent(out, depth);
      out += '}';
      return;
    }
    default:
      // Scalars have one form, compact or not; Bytes become base64 and non-finite floats null.
      core::json::write(out, value);
  }
}

// Where the value holds its first float that JSON has no form for (NaN, an infinity), as a
// JSON pointer ("" for the value itself), with that float.
std::optional<std::pair<std::string, double>> first_non_finite(const Value& value) {
  // Searches depth first and stops at the first hit. The pointer is built on the way back, each
  // level putting its own step in front: for [1, [NaN]] the float itself gives "", the inner array
  // "/0" and the outer "/1/0".
  switch (value.kind()) {
    case Value::Kind::Float:
      if (std::isfinite(value.as_float())) return std::nullopt;
      return std::pair<std::string, double>{std::string(), value.as_float()};
    case Value::Kind::Array: {
      const core::Array& items = value.as_array();
      for (std::size_t i = 0; i < items.size(); ++i)
        if (auto found = first_non_finite(items[i]))
          return std::pair{fmt::format("/{}{}", i, found->first), found->second};
      return std::nullopt;
    }
    case Value::Kind::Object:
      for (const auto& [key, member] : value.as_object())
        if (auto found = first_non_finite(member)) {
          std::string pointer = "/";
          // JSON pointers reserve "~" and "/", so a key "a/b" becomes "a~1b". Going character by
          // character keeps the "~" of an escape from being escaped again.
          for (const char c : key.view())
            pointer += c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c);
          return std::pair{pointer + found->first, found->second};
        }
      return std::nullopt;
    default: return std::nullopt;
  }
}

// JSON has no NaN or infinity; written as null they would come back as another value.
Result<std::string, NodeError> serialize_json(const Value& value) {
  if (auto found = first_non_finite(value))
    return std::unexpected(codec_failure(
        "JSON serialization failed",
        fmt::format("{} at {} has no JSON form", core::text_forms::float_debug(found->second),
                    core::text_forms::string_debug(found->first))));
  return json_pretty(value);
}

// ---- TOML ----

Result<std::string, NodeError> serialize_toml(const Value& value) {
  // A TOML document is itself a table, so only an Object can be its top level.
  const core::ValueMap* members = value.if_object();
  if (members == nullptr)
    return std::unexpected(
        codec_failure("TOML serialization failed", fmt::format("unsupported top-level value: {}", value.type_name())));
  auto text = formats::toml::write_toml(*members);
  if (!text) return std::unexpected(codec_failure("TOML serialization failed", std::move(text.error().description)));
  return std::move(*text);
}

Result<Value, NodeError> deserialize_toml(std::string_view bytes) {
  // Checked before the byte order mark is dropped, so the index in the message counts from the
  // first byte of the file.
  if (auto invalid = utf8_error(bytes)) return std::unexpected(codec_failure("TOML content is not valid UTF-8", *invalid));
  // These three bytes are the UTF-8 byte order mark. On the first line, the columns of a parse
  // error count from after it.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  auto read = formats::toml::read_toml(bytes);
  if (!read) {
    const formats::toml::TomlFault& fault = read.error();
    return std::unexpected(codec_failure(
        "TOML parse failed", fmt::format("{} at line {} column {}", fault.description, fault.line, fault.column)));
  }
  return std::move(*read);
}

}  // namespace

FileFormat resolve_format(FileFormat given, FileFormat configured, std::string_view path) {
  // With Auto given, Json configured and a path ending in ".toml", the result is Json: the
  // extension is looked at only when both settings are Auto.
  if (given != FileFormat::Auto) return given;
  if (configured != FileFormat::Auto) return configured;
  return format_from_extension(path);
}

NodeError codec_failure(std::string_view context, std::string description) {
  // The source gets its own copy of the description, which is still needed for the message on the
  // next line.
  auto source = std::make_shared<MessageError>(description);
  return NodeError::execution_failed(fmt::format("{}: {}", context, description), std::move(source));
}

std::optional<std::string> utf8_error(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    // ASCII runs are by far the common case: eight bytes at a time while no high bit is set.
    std::uint64_t word;
    // The bound keeps the eight-byte copy inside the input; the last one to seven bytes go through
    // the single steps below.
    if (i + sizeof word <= bytes.size()) {
      // Copying into a word avoids any need for alignment, and since the mask is the same for each
      // byte, byte order does not matter.
      std::memcpy(&word, bytes.data() + i, sizeof word);
      if ((word & 0x8080808080808080ull) == 0) {
        i += sizeof word;
        continue;
      }
    }
    // Reached when the word holds a non-ASCII byte or fewer than eight bytes remain. After each
    // single step the loop tries a whole word again from the new position.
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const core::utf8::Sequence seq = core::utf8::next(bytes, i);
    if (!seq.valid) {
      if (i + seq.length >= bytes.size() && seq.length > 1)
        return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      return fmt::format("invalid utf-8 sequence of {} bytes from index {}", seq.length, i);
    }
    // Skips the whole sequence, so that its continuation bytes are not examined as the start of
    // another.
    i += seq.length;
  }
  return std::nullopt;
}

// Does not look for NaN or infinities itself, so they come out as null here; serialize_content
// refuses them before it gets this far.
std::string json_pretty(const Value& value) {
  std::string out;
  write_pretty(out, value, 0);
  return out;
}

Result<std::string, NodeError> serialize_content(const Value& value, FileFormat format) {
  switch (format) {
    case FileFormat::Auto:
      return std::unexpected(NodeError::execution_failed("cannot serialize with Auto format; resolve format first"));
    case FileFormat::Csv:
      return std::unexpected(NodeError::execution_failed("CSV serialization should be handled by CSVProcessorNode"));
    case FileFormat::Text:
      if (const core::SharedText* text = value.if_string()) return text->str();
      return value.to_text();
    // Differs from Text in writing a Bytes value raw; under Text such a value goes through
    // to_text.
    case FileFormat::Binary:
      if (const core::SharedText* text = value.if_string()) return text->str();
      if (const core::SharedBytes* bytes = value.if_bytes()) return std::string(bytes->view());
      return value.to_text();
    case FileFormat::Json: return serialize_json(value);
    case FileFormat::Toml:
      return serialize_toml(value);
  }
  // Reached only when the format holds a value outside the enumerators, as each of them returns
  // above.
  return std::unexpected(NodeError::internal("unknown file format"));
}

Result<Value, NodeError> deserialize_content(std::string_view bytes, FileFormat format) {
  switch (format) {
    case FileFormat::Auto:
      return std::unexpected(NodeError::execution_failed("cannot deserialize with Auto format; resolve format first"));
    case FileFormat::Csv:
      return std::unexpected(NodeError::execution_failed("CSV deserialization should be handled by CSVProcessorNode"));
    case FileFormat::Text:
      if (auto invalid = utf8_error(bytes)) return std::unexpected(codec_failure("file content is not valid UTF-8", *invalid));
      return Value::from_str(bytes);
    case FileFormat::Binary:
      // Any bytes are accepted, with no UTF-8 check, and an empty file gives an empty Bytes value.
      return Value::bytes(bytes);
    case FileFormat::Json: {
      auto parsed = core::json::read_value(bytes);
      if (!parsed) return std::unexpected(codec_failure("JSON parse failed", parsed.error().to_string()));
      return std::move(*parsed);
    }
    case FileFormat::Toml:
      return deserialize_toml(bytes);
  }
  return std::unexpected(NodeError::internal("unknown file format"));
}

}  // namespace verided::nodes::file
