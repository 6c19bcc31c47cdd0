// Fuzzes the SSE frame writer against the event-stream reading rules every client follows
// (lines end at CR, LF or CRLF; a blank line dispatches; "field: value" loses one space
// after the colon; a line starting with ":" is a comment). Whatever the texts, a frame:
//  - holds no CR, ends with the one blank line that dispatches it and has no other;
//  - reads back as exactly the fields given: the id and event name without line breaks,
//    the retry, the comment and the data with each of their line breaks read as LF, so no
//    text can forge a field or a second event.
//
// Input: the first byte says which optional fields are set; the rest is cut at NUL bytes
// into the data, the id, the event name and the comment. A retry, when set, is the byte
// count of the input.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velder/events/sse.hpp"

using verided::velder::SseEvent;

namespace {

[[noreturn]] void fail() { std::abort(); }

std::string_view take_part(std::string_view& rest) {
  const std::size_t nul = rest.find('\0');
  const std::string_view part = rest.substr(0, nul);
  rest = nul == std::string_view::npos ? std::string_view{} : rest.substr(nul + 1);
  return part;
}

// The event a client collects from one frame; values kept as read, lines of the data and
// of the comment joined with LF.
struct ReadEvent {
  std::optional<std::string> data;
  std::optional<std::string> id;
  std::optional<std::string> event;
  std::optional<std::string> retry;
  std::optional<std::string> comment;
};

void append_line(std::optional<std::string>& field, std::string_view value) {
  if (field) *field += '\n';
  field = field.value_or("") + std::string(value);
}

// Reads the frame line by line; the blank line must be its last.
ReadEvent read_frame(std::string_view frame) {
  if (frame.find('\r') != std::string_view::npos || !frame.ends_with("\n\n")) fail();
  frame.remove_suffix(1);
  ReadEvent event;
  while (!frame.empty()) {
    const std::size_t lf = frame.find('\n');
    const std::string_view line = frame.substr(0, lf);
    frame.remove_prefix(lf + 1);
    if (line.empty()) fail();
    const std::size_t colon = line.find(':');
    const std::string_view name = line.substr(0, colon);
    std::string_view value =
        colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    if (name.empty()) {
      append_line(event.comment, value);
    } else if (name == "data") {
      append_line(event.data, value);
    } else if (name == "id" || name == "event" || name == "retry") {
      auto& field = name == "id" ? event.id : name == "event" ? event.event : event.retry;
      if (field) fail();
      field = std::string(value);
    } else {
      fail();
    }
  }
  return event;
}

std::string without_breaks(std::string_view text) {
  std::string out;
  for (const char c : text)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

// CRLF and a bare CR read as LF.
std::string as_read(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

std::optional<std::string> expected(const std::optional<std::string>& field,
                                    std::string (*form)(std::string_view)) {
  if (!field) return std::nullopt;
  return form(*field);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t selector = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  SseEvent event;
  event.data = std::string(take_part(rest));
  const std::string_view id = take_part(rest);
  const std::string_view name = take_part(rest);
  const std::string_view comment = rest;
  if ((selector & 0x01) != 0) event.id = std::string(id);
  if ((selector & 0x02) != 0) event.event = std::string(name);
  if ((selector & 0x04) != 0) event.comment = std::string(comment);
  if ((selector & 0x08) != 0) event.retry = size;

  const ReadEvent read = read_frame(verided::velder::sse::format_frame(event));
  const bool bare = !event.id && !event.event && !event.retry && !event.comment;
  const std::optional<std::string> data_read =
      event.data.empty() && !bare ? std::nullopt : std::optional<std::string>(as_read(event.data));
  if (read.data != data_read) fail();
  if (read.id != expected(event.id, without_breaks)) fail();
  if (read.event != expected(event.event, without_breaks)) fail();
  if (read.comment != expected(event.comment, as_read)) fail();
  if (read.retry !=
      (event.retry ? std::optional<std::string>(std::to_string(*event.retry)) : std::nullopt))
    fail();
  return 0;
}
