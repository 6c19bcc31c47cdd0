/*
 * Strips a streamed line down to its data, then reads that data either as an event or as a
 * failure. event_json and failure_of_event_line share one filter but parse separately: a chunk
 * that does not parse is nothing to the first and Unreadable to the second, so a reader that uses
 * only event_json would miss it. Newline-delimited JSON skips the filter and joins at of_json.
 */
#include "llm/stream_lines.hpp"

#include "core/json/reader.hpp"
#include "core/utf8.hpp"

namespace verided::llm::stream_lines {

namespace {

using core::json::Json;

// The text of an "error" member: the text itself, an object's "message", else its JSON.
std::string error_text(const Json& error) {
  if (const std::string* text = error.if_string()) return *text;
  if (const Json* message = error.find("message"); message && message->is_string()) return message->as_string();
  return error.dump();
}

std::optional<Failure> of_json(std::string_view text) {
  auto root = core::json::parse(text);
  if (!root) return Failure{Failure::Kind::Unreadable, "unreadable stream chunk: " + root.error().to_string()};
  const Json* error = root->is_object() ? root->find("error") : nullptr;
  // A null "error" member counts as no error, so chunks that always carry the member do not end
  // the stream.
  if (!error || error->is_null()) return std::nullopt;
  return Failure{Failure::Kind::Reported, error_text(*error)};
}

}  // namespace

std::optional<std::string_view> event_data(std::string_view line) {
  if (!line.starts_with("data:")) return std::nullopt;
  // Drops the five characters of "data:", so "data: x" and "data:x" both give "x". The result is a
  // view into `line` and lives no longer than it.
  return core::utf8::trim_white_space(line.substr(5));
}

namespace {

// The data of a "data:" line that carries an event: neither empty nor the "[DONE]" mark.
std::optional<std::string_view> event_payload(std::string_view line) {
  const std::optional<std::string_view> data = event_data(line);
  // "[DONE]" is not valid JSON, so without this test the normal end mark would be reported as an
  // unreadable chunk.
  if (!data || data->empty() || *data == "[DONE]") return std::nullopt;
  return data;
}

}  // namespace

std::optional<Json> event_json(std::string_view line) {
  const std::optional<std::string_view> data = event_payload(line);
  if (!data) return std::nullopt;
  auto event = core::json::parse(*data);
  if (!event) return std::nullopt;
  return std::move(*event);
}

std::optional<Failure> failure_of_event_line(std::string_view line) {
  const std::optional<std::string_view> data = event_payload(line);
  if (!data) return std::nullopt;
  return of_json(*data);
}

std::optional<Failure> failure_of_json_line(std::string_view line) {
  const std::string_view text = core::utf8::trim_white_space(line);
  // Blank lines are passed over before parsing, which would otherwise report them as unreadable.
  if (text.empty()) return std::nullopt;
  return of_json(text);
}

std::optional<Failure> no_failure(std::string_view) { return std::nullopt; }

}  // namespace verided::llm::stream_lines
