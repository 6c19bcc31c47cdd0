// The compact JSON writer: no whitespace, strings escaped as JSON requires (non-ASCII written
// as UTF-8, "/" unescaped), floats in their shortest JSON form, non-finite floats as null and
// Bytes as padded standard base64. Pure functions, safe from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/value.hpp"

namespace verided::core::json {

void write(std::string& out, const Value& value);
// An object: the entries in the map's own (key byte) order.
void write(std::string& out, const ValueMap& map);
void write(std::string& out, const Json& doc);
std::string to_text(const Value& value);
std::string to_text(const Json& doc);
// The same document indented by two spaces per level: every member and array element on a
// line of its own, "name": value, empty containers as {} and [], no final newline.
std::string to_pretty_text(const Json& doc);
// Compact JSON text laid out as `to_pretty_text` lays out a document, working on the text
// so that member order stays as written. Outside strings compact text holds no white
// space, so every bracket, comma and colon seen there is structure.
std::string indent_compact_text(std::string_view compact);

// A JSON string literal, quotes included.
void write_string(std::string& out, std::string_view text);
void write_float(std::string& out, double x);
void write_integer(std::string& out, std::int64_t i);
void write_unsigned(std::string& out, std::uint64_t u);
// Where the first Float of `value` stands that JSON has no form for (NaN or an infinity,
// which the writer would leave as null): a path from the value's root, members joined by "."
// and elements as "[i]" ("stats.rate", "items[2]", "" for the value itself); none when every
// number is finite. Roads that send a document to a peer refuse such a value naming the path.
std::optional<std::string> non_finite_path(const Value& value);
std::optional<std::string> non_finite_path(const Json& doc);
// How such a value is refused: "field '{path}' is NaN or an infinity, which JSON cannot
// carry: give a finite number or leave the field out" ("the value" for the empty path).
std::string non_finite_refusal(std::string_view path);

// Where the first integer past the signed 64-bit range stands in a document (an unsigned one
// above it, or one read keeping its text): a Value would hold it only rounded to a double.
std::optional<std::string> wide_integer_path(const Json& doc);
// Where the first Bytes of `value` stands (paths as above): JSON writes bytes as base64
// text, which reads back as a String.
std::optional<std::string> bytes_path(const Value& value);
// Why `value` cannot be stored as JSON text that reads back as the same value (a NaN or an
// infinity, bytes), naming the field; none when it can.
std::optional<std::string> unstorable_refusal(const Value& value);
// The same for each member of a map, its key naming the field.
std::optional<std::string> unstorable_refusal(const ValueMap& map);

// A text-to-text map as one compact JSON object, members in key order.
void write_string_map(std::string& out, const std::map<std::string, std::string>& members);

}  // namespace verided::core::json
