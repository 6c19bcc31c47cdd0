// The hash of the database bindings' enumeration classes: SipHash-1-3 with a zero key over
// the variant number as 8 little-endian bytes, read as a signed integer, so the value is
// the same in every process and on every run. (The frame turns -1, which the interpreter
// reserves for errors, into -2.) Pure; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/siphash.hpp"

namespace verided::py::vantor {

inline std::int64_t enumeration_hash(std::uint64_t number) {
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((number >> (8 * i)) & 0xff);
  return static_cast<std::int64_t>(core::siphash13(std::string_view(bytes, sizeof bytes)));
}

}  // namespace verided::py::vantor
