/*
 * Walks a buffer of back-to-back frames and returns the text wrapped inside each. decode_frames
 * proves a frame's two lengths first, then hands exactly that slice to decode_frame, which checks
 * the message CRC and unwraps the payload from JSON to Base64 to UTF-8 text. The order matters,
 * because decode_frame slices by those lengths without testing them again. The first failure is
 * returned as text, and the events decoded before it are dropped.
 */
#include "pellix/llm/deployment/eventstream.hpp"

#include <cstdint>

#include <fmt/format.h>
#include <zlib.h>

#include "core/base64.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/utf8.hpp"

namespace verided::pellix::llm::eventstream {

namespace {

// Also where the headers begin, so the payload starts at 12 + headers_len.
constexpr std::size_t kPreludeBytes = 12;
constexpr std::size_t kMinFrameBytes = 16;  // prelude plus the message CRC

// The caller must know that four bytes exist at `at`. Going through unsigned char matters where
// char is signed: a byte 0x80 would otherwise widen to 0xffffff80 and overwrite the higher bytes.
// The bytes 00 00 01 2c read as 300.
std::uint32_t read_be32(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + k])); };
  return (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
}

std::uint32_t crc32_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      ::crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Base64 text that the strict padded decoder refused, described without echoing it.
std::string base64_problem(std::string_view text) {
  // Only meaningful for text already refused, since sound text would reach the last answer. '='
  // counts as part of the alphabet here, so "QQ==QQ==" passes both tests and is reported as
  // misplaced padding.
  if (text.size() % 4 != 0) return fmt::format("length {} is not a multiple of 4", text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                          c == '/' || c == '=';
    if (!alphabet) return fmt::format("invalid character at index {}", i);
  }
  return "misplaced padding or non-zero trailing bits";
}

// One frame that passed the length checks: its inner event text, or why not.
Result<std::string, std::string> decode_frame(std::string_view frame, std::size_t offset, std::uint32_t headers_len) {
  const std::uint32_t stored_message_crc = read_be32(frame, frame.size() - 4);
  const std::uint32_t message_crc = crc32_of(frame.substr(0, frame.size() - 4));
  if (stored_message_crc != message_crc) {
    return unexpected(fmt::format(
        "bedrock event-stream: frame at offset {} message CRC mismatch (stored {:08x}, computed {:08x})", offset,
        stored_message_crc, message_crc));
  }
  // With a frame of 50 bytes and headers of 10, the payload starts at 22 and is 50 - 12 - 10 - 4 =
  // 24 bytes long. The subtraction cannot wrap, because the caller has proved the frame holds at
  // least 16 + headers_len bytes.
  const std::string_view payload =
      frame.substr(kPreludeBytes + headers_len, frame.size() - kPreludeBytes - headers_len - 4);
  auto json = core::json::parse(payload);
  if (!json) {
    return unexpected(fmt::format("bedrock event-stream: frame at offset {} payload is not valid JSON: {}", offset,
                                  json.error().to_string()));
  }
  // JSON that is no object at all gets the same refusal as an object without the member.
  const core::json::Json* bytes = json->is_object() ? json->as_object().find("bytes") : nullptr;
  if (bytes == nullptr || !bytes->is_string()) {
    return unexpected(fmt::format(
        "bedrock event-stream: frame at offset {} payload JSON lacks a string `bytes` field (got {})", offset,
        core::json::to_text(*json)));
  }
  const std::string& encoded = bytes->as_string();
  auto decoded = core::base64::decode_padded(encoded);
  if (!decoded) {
    return unexpected(fmt::format("bedrock event-stream: frame at offset {} `bytes` base64-decode failed: {}", offset,
                                  base64_problem(encoded)));
  }
  if (auto problem = core::utf8::error_text(*decoded)) {
    return unexpected(
        fmt::format("bedrock event-stream: frame at offset {} decoded `bytes` is not UTF-8: {}", offset, *problem));
  }
  return std::move(*decoded);
}

}  // namespace

Result<std::vector<std::string>, std::string> decode_frames(std::string_view buffer) {
  std::vector<std::string> events;
  std::size_t offset = 0;
  // Ends cleanly only when a frame stops exactly at the end of the buffer; stray bytes after the
  // last frame are refused as a truncated one.
  while (offset < buffer.size()) {
    const std::size_t remaining = buffer.size() - offset;
    if (remaining < kMinFrameBytes) {
      return unexpected(fmt::format(
          "bedrock event-stream: truncated frame at offset {}: {} bytes remain, need at least 16 for prelude + "
          "message-crc",
          offset, remaining));
    }
    const std::uint32_t total_len = read_be32(buffer, offset);
    const std::uint32_t headers_len = read_be32(buffer, offset + 4);
    // The lengths mean nothing until the prelude's own CRC vouches for them.
    const std::uint32_t stored_prelude_crc = read_be32(buffer, offset + 8);
    const std::uint32_t prelude_crc = crc32_of(buffer.substr(offset, 8));
    if (stored_prelude_crc != prelude_crc) {
      return unexpected(fmt::format(
          "bedrock event-stream: frame at offset {} prelude CRC mismatch (stored {:08x}, computed {:08x})", offset,
          stored_prelude_crc, prelude_crc));
    }
    // Added in 64 bits because the sum can pass 32: headers_len 4294967290 plus 16 would wrap to
    // 10 and let a 20-byte frame through. Passing also means total_len is at least 16, so the loop
    // moves forward on each round.
    if (std::uint64_t{total_len} < kMinFrameBytes + std::uint64_t{headers_len}) {
      return unexpected(fmt::format(
          "bedrock event-stream: frame at offset {} declares total_len={} < 16 + headers_len={} (underlength)", offset,
          total_len, headers_len));
    }
    // Without this test substr would quietly shorten the slice, and the wrong four bytes would be
    // read as the message CRC.
    if (remaining < total_len) {
      return unexpected(fmt::format(
          "bedrock event-stream: frame at offset {} declares total_len={} but only {} bytes remain (overrun)", offset,
          total_len, remaining));
    }
    auto event = decode_frame(buffer.substr(offset, total_len), offset, headers_len);
    if (!event) return unexpected(std::move(event.error()));
    events.push_back(std::move(*event));
    offset += total_len;
  }
  return events;
}

}  // namespace verided::pellix::llm::eventstream
