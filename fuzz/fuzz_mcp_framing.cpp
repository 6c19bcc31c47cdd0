// Fuzzes the stdio framing of MCP messages, line-delimited and Content-Length. Any byte
// stream must be cut into messages or refused, never crash, and:
//  - how the stream arrives does not matter: read whole or in small pieces, it gives the
//    same messages and ends with the same error;
//  - a line-delimited message is valid UTF-8, holds no LF and is not blank;
//  - a message written in a framing reads back the same from what was written.
//
// Input: the first byte picks the framing (low bit) and the size of the pieces the stream
// is handed over in (the next three bits, 1 to 8 bytes); the rest is the stream.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "async/runtime.hpp"
#include "core/utf8.hpp"
#include "mcp/framing.hpp"

using namespace verided;
using mcp::StdioFraming;

namespace {

[[noreturn]] void fail() { std::abort(); }

async::Runtime& runtime() {
  static const std::shared_ptr<async::Runtime> rt =
      async::Runtime::create({async::RuntimeFlavour::SingleThread, 1, "fuzz-rt", true}).value();
  return *rt;
}

// Hands out the stream in pieces of at most `piece` bytes, then the end of input.
class PieceSource final : public mcp::ByteSource {
 public:
  PieceSource(std::string_view bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}
  async::Task<Result<std::size_t, std::string>> read_some(std::span<char> into) override {
    co_return take(into);
  }
  std::optional<std::size_t> read_now(std::span<char> into) override { return take(into); }

 private:
  std::size_t take(std::span<char> into) {
    const std::size_t n = std::min({piece_, into.size(), bytes_.size()});
    std::copy_n(bytes_.data(), n, into.data());
    bytes_.remove_prefix(n);
    return n;
  }
  std::string_view bytes_;
  std::size_t piece_;
};

class StringSink final : public mcp::ByteSink {
 public:
  async::Task<Result<void, std::string>> write_all(std::string bytes) override {
    written += bytes;
    co_return Result<void, std::string>{};
  }
  std::string written;
};

struct Reading {
  std::vector<std::string> messages;
  mcp::McpError::Kind end_kind{};
  std::string end_text;
};

// Every message up to the first error, and that error.
Reading read_all(std::string_view stream, std::size_t piece, StdioFraming framing) {
  PieceSource source(stream, piece);
  mcp::BufferedInput input(&source);
  Reading reading;
  for (;;) {
    auto message = runtime().block_on(mcp::read_message(&input, framing));
    if (!message) {
      reading.end_kind = message.error().kind();
      reading.end_text = message.error().text();
      return reading;
    }
    reading.messages.push_back(std::move(*message));
  }
}

void check_line_message(std::string_view message) {
  if (!core::utf8::is_valid(message) || message.find('\n') != std::string_view::npos) fail();
  if (core::utf8::trim_white_space(message).empty()) fail();
}

void check_written(const std::string& message, StdioFraming framing) {
  StringSink sink;
  if (!runtime().block_on(mcp::write_message(&sink, message, framing))) fail();
  const Reading back = read_all(sink.written, sink.written.size(), framing);
  if (back.messages.size() != 1 || back.messages[0] != message) fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const StdioFraming framing =
      (data[0] & 0x01) != 0 ? StdioFraming::ContentLength : StdioFraming::LineDelimited;
  const std::size_t piece = 1 + ((data[0] >> 1) & 0x07);
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

  const Reading whole = read_all(stream, stream.size() + 1, framing);
  const Reading pieces = read_all(stream, piece, framing);
  if (pieces.messages != whole.messages || pieces.end_kind != whole.end_kind ||
      pieces.end_text != whole.end_text)
    fail();
  for (const std::string& message : whole.messages) {
    if (framing == StdioFraming::LineDelimited) check_line_message(message);
    check_written(message, framing);
  }
  return 0;
}
