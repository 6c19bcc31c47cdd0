#include "nodes/file/content_codecs.hpp"

#include <fmt/format.h>

#include <toml++/toml.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/utf8.hpp"
#include "nodes/toml_reader.hpp"

namespace verided::nodes::file {

namespace {

using core::Value;
using workflow::NodeError;

// ---- JSON, pretty ----

void json_indent(std::string& out, std::size_t depth) { out.append(depth * 2, ' '); }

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

// ---- TOML ----

struct TomlRefusal {
  std::string description;
};

Result<toml::array, TomlRefusal> toml_array(const core::Array& items);
Result<toml::table, TomlRefusal> toml_table(const core::ValueMap& members);

// One value of the JSON form as a TOML node: TOML has no null, so a null (a non-finite
// float included) refuses the whole document.
template <class Insert>
Result<void, TomlRefusal> with_toml_node(const Value& value, Insert insert) {
  switch (value.kind()) {
    case Value::Kind::Null:
      return std::unexpected(TomlRefusal{"unsupported null value"});
    case Value::Kind::Bool:
      insert(value.as_bool());
      return {};
    case Value::Kind::Integer:
      insert(value.as_integer());
      return {};
    case Value::Kind::Float:
      if (!std::isfinite(value.as_float())) return std::unexpected(TomlRefusal{"unsupported null value"});
      insert(value.as_float());
      return {};
    case Value::Kind::String:
      insert(value.as_string().str());
      return {};
    case Value::Kind::Bytes:
      insert(core::base64_encode(value.as_bytes().view()));
      return {};
    case Value::Kind::Array: {
      auto array = toml_array(value.as_array());
      if (!array) return std::unexpected(std::move(array.error()));
      insert(std::move(*array));
      return {};
    }
    case Value::Kind::Object: {
      auto table = toml_table(value.as_object());
      if (!table) return std::unexpected(std::move(table.error()));
      insert(std::move(*table));
      return {};
    }
  }
  return {};
}

Result<toml::array, TomlRefusal> toml_array(const core::Array& items) {
  toml::array array;
  for (const Value& item : items) {
    auto added = with_toml_node(item, [&](auto&& node) { array.push_back(std::forward<decltype(node)>(node)); });
    if (!added) return std::unexpected(std::move(added.error()));
  }
  return array;
}

Result<toml::table, TomlRefusal> toml_table(const core::ValueMap& members) {
  toml::table table;
  for (const auto& [key, member] : members) {
    auto added = with_toml_node(
        member, [&](auto&& node) { table.insert_or_assign(key.str(), std::forward<decltype(node)>(node)); });
    if (!added) return std::unexpected(std::move(added.error()));
  }
  return table;
}

Result<std::string, NodeError> serialize_toml(const Value& value) {
  const core::ValueMap* members = value.if_object();
  if (members == nullptr)
    return std::unexpected(
        codec_failure("TOML serialization failed", fmt::format("unsupported top-level value: {}", value.type_name())));
  auto table = toml_table(*members);
  if (!table) return std::unexpected(codec_failure("TOML serialization failed", std::move(table.error().description)));
  std::ostringstream out;
  // Plain basic strings and no indentation: the simplest form that reads back the same.
  out << toml::toml_formatter(*table, toml::format_flags::none);
  std::string text = out.str();
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text;
}

Result<Value, NodeError> deserialize_toml(std::string_view bytes) {
  if (auto invalid = utf8_error(bytes)) return std::unexpected(codec_failure("TOML content is not valid UTF-8", *invalid));
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  auto read = read_toml(bytes);
  if (!read) {
    const TomlFault& fault = read.error();
    return std::unexpected(codec_failure(
        "TOML parse failed", fmt::format("{} at line {} column {}", fault.description, fault.line, fault.column)));
  }
  return std::move(*read);
}

}  // namespace

FileFormat resolve_format(const core::ValueMap& inputs, FileFormat configured, std::string_view path) {
  if (const core::Value* input = inputs.find("format")) {
    if (const core::SharedText* name = input->if_string()) {
      const FileFormat named = format_from_name(name->view());
      if (named != FileFormat::Auto) return named;
    }
  }
  if (configured != FileFormat::Auto) return configured;
  return format_from_extension(path);
}

NodeError codec_failure(std::string_view context, std::string description) {
  auto source = std::make_shared<MessageError>(description);
  return NodeError::execution_failed(fmt::format("{}: {}", context, description), std::move(source));
}

std::optional<std::string> utf8_error(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    // ASCII runs are by far the common case: eight bytes at a time while no high bit is set.
    std::uint64_t word;
    if (i + sizeof word <= bytes.size()) {
      std::memcpy(&word, bytes.data() + i, sizeof word);
      if ((word & 0x8080808080808080ull) == 0) {
        i += sizeof word;
        continue;
      }
    }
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
    i += seq.length;
  }
  return std::nullopt;
}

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
    case FileFormat::Binary:
      if (const core::SharedText* text = value.if_string()) return text->str();
      if (const core::SharedBytes* bytes = value.if_bytes()) return std::string(bytes->view());
      return value.to_text();
    case FileFormat::Json:
      return json_pretty(value);
    case FileFormat::Toml:
      return serialize_toml(value);
  }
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
