// Stream halves for framing tests: a source that hands out scripted chunks one read at a
// time and then the end of input, and a sink that keeps everything written to it.
#pragma once

#include <atomic>
#include <algorithm>
#include <deque>
#include <string>

#include "mcp/framing.hpp"

namespace verided::mcp::testing_streams {

// Hands out its chunks one read at a time, then the end of input.
class ScriptedSource final : public ByteSource {
 public:
  explicit ScriptedSource(std::deque<std::string> chunks) : chunks_(std::move(chunks)) {}
  async::Task<Result<std::size_t, std::string>> read_some(std::span<char> into) override { co_return take(into); }
  std::optional<std::size_t> read_now(std::span<char> into) override {
    if (chunks_.empty()) return std::nullopt;
    return take(into);
  }

 private:
  std::size_t take(std::span<char> into) {
    if (chunks_.empty()) return 0;
    const std::string& front = chunks_.front();
    const std::size_t n = std::min(front.size() - offset_, into.size());
    std::copy_n(front.data() + offset_, n, into.data());
    offset_ += n;
    if (offset_ == front.size()) {
      chunks_.pop_front();
      offset_ = 0;
    }
    return n;
  }
  std::deque<std::string> chunks_;
  std::size_t offset_ = 0;
};

class StringSink final : public ByteSink {
 public:
  async::Task<Result<void, std::string>> write_all(std::string bytes) override {
    written += bytes;
    writes.fetch_add(1);
    co_return Result<void, std::string>{};
  }
  std::string written;
  std::atomic<int> writes{0};  // answers written so far, for a task to watch
};

}  // namespace verided::mcp::testing_streams
