// stdio message framing: how one JSON-RPC message text is cut out of a byte stream and
// written to one. Line-delimited (what the transports use): one message per line, ended by
// a line feed; blank lines are skipped, a carriage return before the line feed stays in the
// text, and a line may hold at most kMaxMessageBytes bytes. Content-Length: a header block
// ("Content-Length: N", a blank line) and then exactly N bytes.
//
// The stream halves are interfaces so that the framing is the same over a child's pipes and
// over anything a test hands in. A BufferedInput and a ByteSink are used by one coroutine at
// a time; their owner serialises access.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "mcp/mcp_error.hpp"

namespace verided::mcp {

inline constexpr std::size_t kMaxMessageBytes = 67108864;
inline constexpr std::size_t kInputBufferBytes = 8192;
inline constexpr std::size_t kMaxHeaderLineBytes = 8192;
inline constexpr std::size_t kMaxHeaderLines = 64;

enum class StdioFraming { LineDelimited, ContentLength };

// The reading half of a stream.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Waits for bytes; 0 at the end of the input. The error is the system's text.
  virtual async::Task<Result<std::size_t, std::string>> read_some(std::span<char> into) = 0;
  // Takes what is readable at once without waiting: nullopt when nothing is, 0 at the end
  // of the input or on a failure.
  virtual std::optional<std::size_t> read_now(std::span<char> into) = 0;
};

// The writing half of a stream.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes every byte; the error is the system's text ("write zero" when none is taken).
  virtual async::Task<Result<void, std::string>> write_all(std::string bytes) = 0;
};

// A ByteSource behind one buffer of kInputBufferBytes bytes.
class BufferedInput {
 public:
  explicit BufferedInput(ByteSource* source) : source_(source), buffer_(kInputBufferBytes) {}

  // The buffered bytes, filled by one read when empty; empty at the end of the input.
  async::Task<Result<std::string_view, std::string>> fill();
  // Fills the buffer from what is readable at once; false when nothing could be had.
  bool fill_now();
  std::string_view buffered() const { return {buffer_.data() + begin_, end_ - begin_}; }
  void consume(std::size_t n) { begin_ += n; }

 private:
  ByteSource* source_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// Reads the next line-delimited message. Errors: ConnectionError "EOF while awaiting a
// line-delimited response", ProtocolError for an over-long or non-UTF-8 line, Transport
// "stdio read failed: {}".
async::Task<Result<std::string, McpError>> read_line_message(BufferedInput* input);

// Writes the text and one line feed. Errors: Transport "stdio write failed: {}".
async::Task<Result<void, McpError>> write_line_message(ByteSink* output, std::string text);

// Reads one Content-Length framed message: at most kMaxHeaderLines header lines of at most
// kMaxHeaderLineBytes bytes each, then the announced body, checked against the ceiling
// before any of it is read.
async::Task<Result<std::string, McpError>> read_content_length_message(BufferedInput* input);
// Writes "Content-Length: N\r\n\r\n" and the text.
async::Task<Result<void, McpError>> write_content_length_message(ByteSink* output, std::string text);

async::Task<Result<std::string, McpError>> read_message(BufferedInput* input, StdioFraming framing);
async::Task<Result<void, McpError>> write_message(ByteSink* output, std::string text, StdioFraming framing);

// Why bytes are not UTF-8: "invalid utf-8 sequence of {n} bytes from index {i}" or
// "incomplete utf-8 byte sequence from index {i}"; nullopt when they are.
std::optional<std::string> utf8_error(std::string_view bytes);

}  // namespace verided::mcp
