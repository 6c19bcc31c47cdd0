// 64-bit FNV-1a, the project's one cheap non-cryptographic hash of bytes: definition
// fingerprints, hash-map keys, and the log-safe fingerprint that names a refused or
// secret value in errors and events without repeating it. Pure; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace verided::core {

inline constexpr std::uint64_t kFnv1aOffsetBasis = 0xcbf29ce484222325ull;
inline constexpr std::uint64_t kFnv1aPrime = 0x100000001b3ull;

constexpr std::uint64_t fnv1a64(std::span<const std::uint8_t> bytes) {
  std::uint64_t hash = kFnv1aOffsetBasis;
  for (const std::uint8_t b : bytes) {
    hash ^= b;
    hash *= kFnv1aPrime;
  }
  return hash;
}

constexpr std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t hash = kFnv1aOffsetBasis;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= kFnv1aPrime;
  }
  return hash;
}

// The low 32 bits of the text's FNV-1a hash as exactly eight lower-case hex digits;
// "84222325" for the empty text.
std::string value_fingerprint(std::string_view text);

}  // namespace verided::core
