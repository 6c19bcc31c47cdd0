#include "mcp/framing.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "core/utf8.hpp"

namespace verided::mcp {

async::Task<Result<std::string_view, std::string>> BufferedInput::fill() {
  if (begin_ < end_) co_return buffered();
  begin_ = end_ = 0;
  auto reading = source_->read_some(std::span<char>(buffer_));
  auto got = co_await std::move(reading);
  if (!got) co_return std::unexpected(std::move(got.error()));
  end_ = *got;
  co_return buffered();
}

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
        if (line.size() > kMaxMessageBytes) co_return std::unexpected(too_large());
        continue;
      }
      line.append(chunk->substr(0, newline));
      input->consume(newline + 1);
      ended_by_line_feed = true;
      break;
    }
    if (line.size() > kMaxMessageBytes) co_return std::unexpected(too_large());
    if (!ended_by_line_feed && line.empty()) co_return std::unexpected(eof_error());
    if (!core::utf8::is_valid(line)) co_return std::unexpected(McpError::protocol_error("message body is not valid UTF-8"));
    if (is_blank(line)) {
      if (ended_by_line_feed) continue;
      co_return std::unexpected(eof_error());
    }
    co_return line;
  }
}

async::Task<Result<void, McpError>> write_line_message(ByteSink* output, std::string text) {
  text.push_back('\n');
  auto writing = output->write_all(std::move(text));
  auto written = co_await std::move(writing);
  if (!written) co_return std::unexpected(McpError::transport(fmt::format("stdio write failed: {}", written.error())));
  co_return Result<void, McpError>{};
}

}  // namespace verided::mcp
