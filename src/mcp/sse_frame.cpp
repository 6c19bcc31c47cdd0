/*
 * Turns raw stream bytes into events in three steps: bytes gather in one buffer, terminated lines
 * are cut from it, and a line either fills the pending fields or, when blank, closes them into an
 * event. Two offsets carry progress between chunks, `line_start_` never past `scan_`, so a long
 * line is not searched from its start each time. The size check runs before a chunk is stored, and
 * one breach ends the parser for good. At the end of a stream `drain_lines(true)` must come before
 * `take_event`, or the last line misses its event.
 */
#include "mcp/sse_frame.hpp"

#include <fmt/format.h>

#include <limits>

#include "core/utf8.hpp"

namespace verided::mcp {

namespace {

// Compares before adding, as a wrapped sum would be small and slip under the ceiling.
std::size_t sse_saturating_add(std::size_t a, std::size_t b) {
  return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

// A reconnection delay is a run of ASCII digits that fits in 64 bits; anything else is ignored.
std::optional<std::uint64_t> sse_retry_value(std::string_view value) {
  if (value.empty()) return std::nullopt;
  std::uint64_t out = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so `out` never wraps: after 1844674407370955161 a digit 5 gives
    // exactly the 64-bit maximum and passes, while a 6 lowers the bound to 1844674407370955160 and
    // is refused.
    if (out > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    out = out * 10 + digit;
  }
  return out;
}

}  // namespace

bool is_stream_blank(std::string_view text) {
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f') return false;
  return true;
}

// Adds one byte per data line for the LF that joins them, so the lines `ab` and `c` count 5. The
// buffer counts from `line_start_`, since earlier bytes are already applied.
std::size_t SseFrameParser::held_with(std::size_t incoming) const {
  std::size_t held = sse_saturating_add(pending_data_.size(), pending_data_bytes_);
  held = sse_saturating_add(held, pending_type_ ? pending_type_->size() : 0);
  held = sse_saturating_add(held, pending_id_ ? pending_id_->size() : 0);
  held = sse_saturating_add(held, buffer_.size() - line_start_);
  return sse_saturating_add(held, incoming);
}

McpError SseFrameParser::ceiling_error(std::size_t held) const {
  return McpError::protocol(fmt::format(
      "the SSE stream buffered {} bytes for a single event without completing it, above the {} byte ceiling this "
      "client will hold; the stream was refused",
      held, ceiling_));
}

void SseFrameParser::reclaim_consumed() {
  if (line_start_ == buffer_.size()) {
    buffer_.clear();
    line_start_ = 0;
    scan_ = 0;
    return;
  }
  // Moving the rest only once it is no longer than what it replaces keeps the cost of many
  // small chunks of one long line linear.
  if (line_start_ >= buffer_.size() - line_start_) {
    buffer_.erase(0, line_start_);
    // `scan_` points into the same buffer and must shift along: with 10 bytes held, start 6 and
    // scan 10 become 0 and 4.
    scan_ -= line_start_;
    line_start_ = 0;
  }
}

Result<std::vector<SseEvent>, McpError> SseFrameParser::feed(std::string_view bytes) {
  // The held state was dropped at the refusal, so the figure reported is the ceiling plus this
  // chunk.
  if (refused_) return std::unexpected(ceiling_error(sse_saturating_add(ceiling_, bytes.size())));
  const std::size_t held = held_with(bytes.size());
  if (held > ceiling_) {
    refused_ = true;
    buffer_.clear();
    buffer_.shrink_to_fit();
    line_start_ = scan_ = 0;
    pending_data_.clear();
    pending_data_bytes_ = 0;
    pending_type_.reset();
    pending_id_.reset();
    pending_retry_.reset();
    return std::unexpected(ceiling_error(held));
  }
  reclaim_consumed();
  buffer_.append(bytes);
  return drain_lines(false);
}

std::vector<SseEvent> SseFrameParser::drain_lines(bool final) {
  std::vector<SseEvent> out;
  while (true) {
    const std::size_t end = buffer_.find_first_of("\r\n", scan_);
    if (end == std::string::npos) {
      scan_ = buffer_.size();
      if (final && buffer_.size() > line_start_) {
        const std::string line = core::utf8::replace_invalid(std::string_view(buffer_).substr(line_start_));
        buffer_.clear();
        line_start_ = scan_ = 0;
        apply_line(line, out);
      }
      return out;
    }
    std::size_t terminator = 1;
    if (buffer_[end] == '\r') {
      if (end + 1 == buffer_.size() && !final) {
        scan_ = end;  // an LF may follow in the next chunk
        return out;
      }
      // Taking CR LF as one terminator matters: read as two, the LF would be a blank line and
      // close the event early.
      if (end + 1 < buffer_.size() && buffer_[end + 1] == '\n') terminator = 2;
    }
    // Invalid UTF-8 is replaced on whole lines, so a character split between two chunks is joined
    // again first.
    const std::string line =
        core::utf8::replace_invalid(std::string_view(buffer_).substr(line_start_, end - line_start_));
    line_start_ = scan_ = end + terminator;
    apply_line(line, out);
  }
}

void SseFrameParser::apply_line(std::string_view line, std::vector<SseEvent>& out) {
  if (line.empty()) {
    if (auto event = take_event()) out.push_back(std::move(*event));
    return;
  }
  if (line.front() == ':') return;
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    apply_field(line, {});
    return;
  }
  std::string_view value = line.substr(colon + 1);
  // Drops one space at most: a value of two spaces and `x` keeps the second space.
  if (value.starts_with(' ')) value.remove_prefix(1);
  apply_field(line.substr(0, colon), value);
}

void SseFrameParser::apply_field(std::string_view name, std::string_view value) {
  if (name == "data") {
    pending_data_bytes_ += value.size();
    pending_data_.emplace_back(value);
  } else if (name == "event") {
    pending_type_ = std::string(value);
  } else if (name == "id") {
    if (value.find('\0') == std::string_view::npos) pending_id_ = std::string(value);
  } else if (name == "retry") {
    if (auto retry = sse_retry_value(value)) {
      pending_retry_ = *retry;
      // Takes effect at once, even if no event follows, whereas an id waits for `take_event`.
      last_retry_ = *retry;
    }
  }
}

std::optional<SseEvent> SseFrameParser::take_event() {
  // The pending fields are emptied before the early return, so the type or retry of a block
  // without data cannot leak into the next event.
  std::optional<std::uint64_t> retry = std::exchange(pending_retry_, std::nullopt);
  std::vector<std::string> lines = std::exchange(pending_data_, {});
  pending_data_bytes_ = 0;
  std::optional<std::string> type = std::exchange(pending_type_, std::nullopt);
  std::optional<std::string> id = std::exchange(pending_id_, std::nullopt);
  // Set before the test for data, so a block with only an id still moves the last id; an empty id
  // replaces it with empty text.
  if (id) last_event_id_ = *id;
  if (lines.empty()) return std::nullopt;
  SseEvent event;
  event.retry = retry;
  if (type && !type->empty()) event.event_type = std::move(*type);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) event.data += '\n';
    event.data += lines[i];
  }
  event.id = std::move(id);
  return event;
}

}  // namespace verided::mcp
