// The file content codecs: a whole file's bytes to one `Value` and back, for the text,
// binary, JSON and TOML formats. CSV has its own codec (csv_codec.hpp); both directions
// refuse `Csv` and the unresolved `Auto`. Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/value.hpp"
#include "nodes/file/file_format.hpp"
#include "workflow/node_error.hpp"

namespace verided::nodes::file {

// The bytes of a value in a format. Text: a String's text, else the value's text form.
// Binary: a String's or a Bytes value's bytes, else the text form. Json: the JSON form
// (Bytes as base64) pretty-printed with two-space indentation and no final line break; a
// NaN or an infinity anywhere is refused ("JSON serialization failed: NaN at \"/a/0\" has
// no JSON form"). Toml: a TOML document (Bytes as base64, nan and inf as TOML writes
// them); the top level must be an Object and no null may occur anywhere.
Result<std::string, workflow::NodeError> serialize_content(const core::Value& value, FileFormat format);

// The value held by a file's bytes. Text: a String (valid UTF-8 required). Binary: Bytes.
// Json: exactly one JSON text. Toml: a TOML 1.0 document as an Object, date-times as their
// TOML text.
Result<core::Value, workflow::NodeError> deserialize_content(std::string_view bytes, FileFormat format);

// The JSON pretty form of a value, as serialize_content writes it.
std::string json_pretty(const core::Value& value);

// A description of the first ill-formed UTF-8 sequence of the bytes, or nothing when they
// are valid UTF-8.
std::optional<std::string> utf8_error(std::string_view bytes);

// The format a file node works in: the format given when it runs unless Auto, else the
// configured format unless Auto, else the one the path's extension names.
FileFormat resolve_format(FileFormat given, FileFormat configured, std::string_view path);

// ExecutionFailed "{context}: {description}", with the description kept as its source.
workflow::NodeError codec_failure(std::string_view context, std::string description);

}  // namespace verided::nodes::file
