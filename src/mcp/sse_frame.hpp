// SseFrameParser: the one reader of the text/event-stream format in the MCP library. It takes
// the body of a stream in arbitrary chunks and yields the events they complete, holds at most
// `ceiling` bytes for one unfinished event, and remembers the last event id and the last
// reconnection delay the server announced, which outlive single events.
//
// A parser belongs to one stream and one task; it is never shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "mcp/mcp_error.hpp"

namespace verided::mcp {

struct SseEvent {
  std::optional<std::uint64_t> retry;
  std::string event_type = "message";
  std::string data;  // the data lines joined with LF
  std::optional<std::string> id;
};

class SseFrameParser {
 public:
  explicit SseFrameParser(std::size_t ceiling) : ceiling_(ceiling) {}

  // The events `bytes` completes; Protocol once one pending event would hold more than the
  // ceiling, and for every chunk after that.
  Result<std::vector<SseEvent>, McpError> feed(std::string_view bytes);
  // The events of the complete lines held; `final` takes an unterminated last line as a line.
  std::vector<SseEvent> drain_lines(bool final);
  // Ends the pending event: none when it had no data lines.
  std::optional<SseEvent> take_event();

  std::optional<std::uint64_t> last_retry() const { return last_retry_; }
  const std::optional<std::string>& last_event_id() const { return last_event_id_; }

 private:
  std::size_t held_with(std::size_t incoming) const;
  McpError ceiling_error(std::size_t held) const;
  void reclaim_consumed();
  void apply_line(std::string_view line, std::vector<SseEvent>& out);
  void apply_field(std::string_view name, std::string_view value);

  std::optional<std::uint64_t> pending_retry_;
  std::vector<std::string> pending_data_;
  std::size_t pending_data_bytes_ = 0;
  std::optional<std::string> pending_type_;
  std::optional<std::string> pending_id_;
  std::optional<std::uint64_t> last_retry_;
  std::string buffer_;
  std::size_t line_start_ = 0;
  std::size_t scan_ = 0;
  std::optional<std::string> last_event_id_;
  std::size_t ceiling_;
  bool refused_ = false;
};

// Whether `text` counts as white space only for a stream's blank test (space, tab, LF, CR, FF).
bool is_stream_blank(std::string_view text);

}  // namespace verided::mcp
