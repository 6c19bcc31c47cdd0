// Test support: AWS event-stream frames built by hand, as Bedrock sends streamed output
// (big-endian lengths, CRC-32 of the prelude and of the whole message).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base64.hpp"

namespace verided::testing::event_stream {

inline void put_be32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

inline std::uint32_t crc(std::string_view bytes) {
  return static_cast<std::uint32_t>(::crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// A string-typed header (type 7) as the service writes them.
inline std::string header(std::string_view name, std::string_view value) {
  std::string out;
  out += static_cast<char>(name.size());
  out += name;
  out += static_cast<char>(7);
  out += static_cast<char>((value.size() >> 8) & 0xff);
  out += static_cast<char>(value.size() & 0xff);
  out += value;
  return out;
}

inline const std::string& event_headers() {
  static const std::string headers = header(":event-type", "chunk") + header(":content-type", "application/json") +
                                     header(":message-type", "event");
  return headers;
}

// A frame with correct CRCs; the lengths may be overridden to build broken preludes.
inline std::string frame(std::string_view payload, const std::string& headers = event_headers(),
                         std::optional<std::uint32_t> total_len = std::nullopt,
                         std::optional<std::uint32_t> headers_len = std::nullopt) {
  std::string out;
  put_be32(out, total_len.value_or(static_cast<std::uint32_t>(16 + headers.size() + payload.size())));
  put_be32(out, headers_len.value_or(static_cast<std::uint32_t>(headers.size())));
  put_be32(out, crc(out));
  out += headers;
  out += payload;
  put_be32(out, crc(out));
  return out;
}

// The payload of one streamed event: its text in padded standard Base64 under "bytes".
inline std::string event_payload(std::string_view inner) {
  return R"({"bytes":")" + core::base64::encode(inner) + R"(","p":"abcdefghij"})";
}

}  // namespace verided::testing::event_stream
