// Uuid: a 16-byte universally unique identifier, drawn at random (version 4) from the
// operating system's random source, rendered in hyphenated lower-case text and parsed from
// the simple, hyphenated, braced and URN forms. A plain value; new_v4 is safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace verided::core {

class Uuid {
 public:
  constexpr Uuid() = default;
  explicit constexpr Uuid(std::array<std::uint8_t, 16> bytes) : bytes_(bytes) {}

  // A random version-4 (RFC 4122 variant) id. Aborts the process when the random source
  // cannot deliver: an id that may repeat would merge runs, checkpoints or events.
  static Uuid new_v4();

  // 32 hexadecimal digits; 8-4-4-4-12 hyphenated (36); the same in braces (38); or the
  // hyphenated form after "urn:uuid:" (45). Digits of either case.
  static std::optional<Uuid> parse(std::string_view text);

  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
  std::uint8_t version() const { return bytes_[6] >> 4; }
  bool is_nil() const;
  // "67e55044-10b1-426f-9247-bb680e5fe0c8"
  std::string to_string() const;

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace verided::core
