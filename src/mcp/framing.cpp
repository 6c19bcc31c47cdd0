/*
 * Cuts message texts out of a byte stream and writes them back, in either a line-delimited or a
 * Content-Length framing. Both readers pull chunks from a BufferedInput through fill, copy what
 * belongs to the current message and consume exactly that much, so bytes of the next message stay
 * buffered for the next call. Sizes are checked while data arrives or before it is read, which
 * bounds the memory a peer can make the reader hold. A text is returned only after it has passed a
 * UTF-8 check. read_message and write_message pick the framing, and both ends of a stream must use
 * the same one.
 */
#include "mcp/framing.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "core/utf8.hpp"

namespace verided::mcp {

// The view points into buffer_ and holds only until the next refill. Without a consume in between,
// a second call returns the same bytes again, so every reading loop must consume what it took or
// it will not advance.
async::Task<Result<std::string_view, std::string>> BufferedInput::fill() {
  if (begin_ < end_) co_return buffered();
  begin_ = end_ = 0;
  auto reading = source_->read_some(std::span<char>(buffer_));
  VERIDED_CO_TRY(got, co_await std::move(reading));
  end_ = *got;
  co_return buffered();
}

// A false result covers nothing readable yet, end of input and failure alike, so the caller cannot
// tell them apart here. Like fill, it reads only once the buffer is drained, which keeps unread
// bytes from being overwritten.
bool BufferedInput::fill_now() {
  if (begin_ < end_) return true;
  begin_ = end_ = 0;
  auto got = source_->read_now(std::span<char>(buffer_));
  if (!got || *got == 0) return false;
  end_ = *got;
  return true;
}

namespace {

// Unicode white space trimmed at both ends, for the test only.
bool is_blank(std::string_view line) { return core::utf8::trim_white_space(line).empty(); }

McpError too_large() {
  return McpError::protocol_error(
      fmt::format("inbound message exceeds maximum allowed size ({} bytes)", kMaxMessageBytes));
}

McpError eof_error() { return McpError::connection("EOF while awaiting a line-delimited response"); }

}  // namespace

// The outer loop runs once per line and the inner one gathers a line that may span several fills.
// The result has no line feed.
async::Task<Result<std::string, McpError>> read_line_message(BufferedInput* input) {
  std::string line;
  while (true) {
    bool ended_by_line_feed = false;
    line.clear();
    while (true) {
      auto filling = input->fill();
      auto chunk = co_await std::move(filling);
      if (!chunk) co_return std::unexpected(McpError::transport(fmt::format("stdio read failed: {}", chunk.error())));
      if (chunk->empty()) break;  // end of input
      const std::size_t newline = chunk->find('\n');
      if (newline == std::string_view::npos) {
        line.append(*chunk);
        input->consume(chunk->size());
        // Checked after each chunk, so a line that never ends is given up at most one buffer past
        // the limit instead of growing on.
        if (line.size() > kMaxMessageBytes) co_return std::unexpected(too_large());
        continue;
      }
      line.append(chunk->substr(0, newline));
      input->consume(newline + 1);
      ended_by_line_feed = true;
      break;
    }
    // Covers the line whose last piece came with the line feed, since that path leaves the inner
    // loop without the check above.
    if (line.size() > kMaxMessageBytes) co_return std::unexpected(too_large());
    // Input that ends right after a line feed is a plain end. An unterminated last line with text
    // in it goes on and is still returned as a message.
    if (!ended_by_line_feed && line.empty()) co_return std::unexpected(eof_error());
    if (!core::utf8::is_valid(line)) co_return std::unexpected(McpError::protocol_error("message body is not valid UTF-8"));
    if (is_blank(line)) {
      // A blank line that was ended is skipped; a blank tail without a line feed means that the
      // input is over.
      if (ended_by_line_feed) continue;
      co_return std::unexpected(eof_error());
    }
    co_return line;
  }
}

async::Task<Result<void, McpError>> write_line_message(ByteSink* output, std::string text) {
  // The line feed joins the text so that both go out in one write_all. The text must hold no line
  // feed of its own, or the reader would split it there.
  text.push_back('\n');
  auto writing = output->write_all(std::move(text));
  auto written = co_await std::move(writing);
  if (!written) co_return std::unexpected(McpError::transport(fmt::format("stdio write failed: {}", written.error())));
  co_return Result<void, McpError>{};
}

}  // namespace verided::mcp

namespace verided::mcp {

namespace {

// Zero marks a byte that cannot start a sequence: continuation bytes, 0xC0 and 0xC1, which could
// only begin overlong forms, and everything above 0xF4.
std::size_t sequence_width(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The range the second byte of a sequence must fall in, by its lead byte.
std::pair<unsigned char, unsigned char> second_byte_range(unsigned char lead) {
  // The narrowed ranges shut out overlong forms (0xE0, 0xF0), surrogates (0xED) and code points
  // above U+10FFFF (0xF4).
  switch (lead) {
    case 0xE0: return {0xA0, 0xBF};
    case 0xED: return {0x80, 0x9F};
    case 0xF0: return {0x90, 0xBF};
    case 0xF4: return {0x80, 0x8F};
    default: return {0x80, 0xBF};
  }
}

McpError header_eof() { return McpError::connection("EOF while reading headers"); }

// One header line with its line ending, at most one byte past the ceiling; empty at the end
// of the input.
async::Task<Result<std::string, McpError>> read_header_line(BufferedInput* input) {
  std::string line;
  while (line.size() <= kMaxHeaderLineBytes) {
    auto filling = input->fill();
    auto chunk = co_await std::move(filling);
    if (!chunk)
      co_return std::unexpected(McpError::connection(fmt::format("failed to read header line: {}", chunk.error())));
    if (chunk->empty()) break;
    // Room for one byte past the ceiling lets the caller tell a line that just fits from one that
    // is too long.
    const std::size_t room = kMaxHeaderLineBytes + 1 - line.size();
    std::string_view take = chunk->substr(0, std::min(room, chunk->size()));
    const std::size_t newline = take.find('\n');
    // The line feed is kept, so a blank line comes back as "\n" and cannot be confused with the
    // empty string that means end of input.
    if (newline != std::string_view::npos) take = take.substr(0, newline + 1);
    line.append(take);
    input->consume(take.size());
    if (newline != std::string_view::npos) break;
  }
  if (!core::utf8::is_valid(line))
    co_return std::unexpected(McpError::connection("failed to read header line: stream did not contain valid UTF-8"));
  co_return line;
}

// Rust-style unsigned parse: an optional "+", then digits only.
Result<std::uint64_t, std::string_view> parse_length(std::string_view text) {
  if (text.empty()) return std::unexpected("cannot parse integer from empty string");
  std::string_view digits = text.front() == '+' ? text.substr(1) : text;
  if (digits.empty()) return std::unexpected("invalid digit found in string");
  std::uint64_t value = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying whether value * 10 + d would exceed the maximum. At
    // 1844674407370955161 a further 5 still fits and a 6 does not. The scan goes on after an
    // overflow so that a later bad character is reported as an invalid digit instead.
    if (value > (UINT64_MAX - d) / 10) overflow = true;
    value = value * 10 + d;
  }
  if (overflow) return std::unexpected("number too large to fit in target type");
  return value;
}

}  // namespace

std::optional<std::string> utf8_error(std::string_view bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t width = sequence_width(b[i]);
    if (width == 1) {
      ++i;
      continue;
    }
    if (width == 0) return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    for (std::size_t k = 1; k < width; ++k) {
      if (i + k >= n) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      const auto [low, high] = k == 1 ? second_byte_range(b[i]) : std::pair<unsigned char, unsigned char>{0x80, 0xBF};
      // k is also the number of good bytes before the bad one: E2 82 41 fails at k = 2 and is
      // reported as a sequence of 2 bytes from index 0.
      if (b[i + k] < low || b[i + k] > high)
        return fmt::format("invalid utf-8 sequence of {} bytes from index {}", k, i);
    }
    i += width;
  }
  return std::nullopt;
}

async::Task<Result<std::string, McpError>> read_content_length_message(BufferedInput* input) {
  std::optional<std::uint64_t> length;
  bool ended = false;
  // The blank line counts towards the limit, so at most 63 header lines can come before it.
  for (std::size_t lines = 0; lines < kMaxHeaderLines; ++lines) {
    auto reading = read_header_line(input);
    VERIDED_CO_TRY(line, co_await std::move(reading));
    if (line->empty()) co_return std::unexpected(header_eof());
    if (line->size() > kMaxHeaderLineBytes)
      co_return std::unexpected(McpError::protocol_error(fmt::format(
          "a header line exceeded the {} byte ceiling this reader will buffer; the only header this framing consumes "
          "is `Content-Length`",
          kMaxHeaderLineBytes)));
    std::string_view text = *line;
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    if (text.empty()) {
      ended = true;
      break;
    }
    constexpr std::string_view kName = "Content-Length: ";
    // The name must match exactly, case and single space included; other headers are skipped. If
    // the header is repeated, the last value counts.
    if (!text.starts_with(kName)) continue;
    auto parsed = parse_length(text.substr(kName.size()));
    if (!parsed)
      co_return std::unexpected(McpError::protocol_error(
          fmt::format("invalid Content-Length value '{}': {}", text.substr(kName.size()), parsed.error())));
    length = *parsed;
  }
  if (!ended)
    co_return std::unexpected(McpError::protocol_error(fmt::format(
        "the header block exceeded the {} lines this reader will consume without a blank line ending it",
        kMaxHeaderLines)));
  if (!length) co_return std::unexpected(McpError::protocol_error("missing Content-Length header"));
  // Must come before the reserve below, or the announced number alone could force a huge
  // allocation.
  if (*length > kMaxMessageBytes)
    co_return std::unexpected(McpError::protocol_error(
        fmt::format("Content-Length {} exceeds maximum allowed size ({} bytes)", *length, kMaxMessageBytes)));
  std::string body;
  body.reserve(*length);
  while (body.size() < *length) {
    auto filling = input->fill();
    auto chunk = co_await std::move(filling);
    if (!chunk)
      co_return std::unexpected(
          McpError::connection(fmt::format("failed to read message body ({} bytes): {}", *length, chunk.error())));
    if (chunk->empty())
      co_return std::unexpected(
          McpError::connection(fmt::format("failed to read message body ({} bytes): early eof", *length)));
    // Takes no more than the body still needs. With 5 of 8 bytes read and 10 buffered, it takes 3
    // and leaves 7 for the next message.
    const std::size_t take = std::min<std::size_t>(chunk->size(), *length - body.size());
    body.append(chunk->substr(0, take));
    input->consume(take);
  }
  if (auto bad = utf8_error(body))
    co_return std::unexpected(McpError::protocol_error(fmt::format("message body is not valid UTF-8: {}", *bad)));
  co_return body;
}

// The length counts bytes, not characters, and is formatted into the heading before the text is
// moved away.
async::Task<Result<void, McpError>> write_content_length_message(ByteSink* output, std::string text) {
  auto heading = output->write_all(fmt::format("Content-Length: {}\r\n\r\n", text.size()));
  auto header = co_await std::move(heading);
  if (!header) co_return std::unexpected(McpError::connection(fmt::format("failed to write header: {}", header.error())));
  auto writing = output->write_all(std::move(text));
  auto body = co_await std::move(writing);
  if (!body) co_return std::unexpected(McpError::connection(fmt::format("failed to write body: {}", body.error())));
  co_return Result<void, McpError>{};
}

// Not a coroutine itself: it hands back the chosen reader's task, so the input must outlive that
// task.
async::Task<Result<std::string, McpError>> read_message(BufferedInput* input, StdioFraming framing) {
  if (framing == StdioFraming::ContentLength) return read_content_length_message(input);
  return read_line_message(input);
}

async::Task<Result<void, McpError>> write_message(ByteSink* output, std::string text, StdioFraming framing) {
  if (framing == StdioFraming::ContentLength) return write_content_length_message(output, std::move(text));
  return write_line_message(output, std::move(text));
}

}  // namespace verided::mcp
