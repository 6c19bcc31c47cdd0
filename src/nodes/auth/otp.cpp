/*
 * Turns a shared Base32 secret into key bytes, computes HOTP codes from them, and tests a code
 * against the time steps around a given moment. A caller decodes the secret first, then passes the
 * key to hotp_code directly or through totp_matches, which calls it once for each step it tries.
 * The check functions guard the ranges that the arithmetic relies on; the code functions do not
 * test them again, so the checks have to run first. Nothing is kept between calls.
 */
#include "nodes/auth/internal/otp.hpp"

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "nodes/auth/internal/auth_support.hpp"
#include "nodes/text_helpers.hpp"

namespace verided::nodes::auth::otp {

using workflow::NodeError;

// Each accepted character adds five bits to an accumulator, and a byte is taken off whenever eight
// are ready. Lower case is accepted through upper_case. Padding with '=' is outside the alphabet
// and refused like any other stray character.
Result<std::string, NodeError> decode_base32_secret(std::string_view secret) {
  std::string kept;
  kept.reserve(secret.size());
  // Drop Unicode white space and hyphens, keeping every other character's bytes.
  std::size_t i = 0;
  while (i < secret.size()) {
    const core::utf8::Sequence seq = core::utf8::next(secret, i);
    // Bytes that are not valid UTF-8 are kept, so the alphabet test below refuses them instead of
    // letting them vanish.
    const bool dropped = seq.valid && (seq.scalar == U'-' || core::utf8::is_white_space(seq.scalar));
    if (!dropped) kept += secret.substr(i, seq.length);
    i += seq.length;
  }
  const std::string upper = upper_case(kept);
  std::string key;
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char c : upper) {
    int v;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= '2' && c <= '7') {
      // The digits follow the 26 letters: '2' is 26 and '7' is 31.
      v = c - '2' + 26;
    } else {
      const auto b = static_cast<unsigned char>(c);
      // The byte shown as the character with that code (U+0080..U+00FF for high bytes).
      std::string shown;
      if (b < 0x80) {
        shown.push_back(c);
      } else {
        // Two-byte UTF-8 form: byte 0xE9 becomes 0xC3 0xA9, which keeps the error message valid
        // UTF-8.
        shown.push_back(static_cast<char>(0xC0 | (b >> 6)));
        shown.push_back(static_cast<char>(0x80 | (b & 0x3F)));
      }
      return std::unexpected(
          NodeError::invalid_input("secret", "valid base32 characters", fmt::format("invalid character '{}'", shown)));
    }
    // For "MY" the values 12 and 24 give 12 * 32 + 24 = 408 with ten bits held; shifting off the
    // two spare bits gives 102, the byte 'f'. Old bits may run off the top of acc, as at most
    // twelve are still needed.
    acc = (acc << 5) | static_cast<std::uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      key.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  // Fewer than eight bits left over at the end are dropped without an error.
  return key;
}

Result<void, NodeError> check_digits(std::int64_t digits) {
  if (digits < 1 || digits > 9)
    return std::unexpected(NodeError::invalid_input("digits", "an integer between 1 and 9", fmt::format("{}", digits)));
  return {};
}

// The period is a divisor, so zero must not get past this point.
Result<void, NodeError> check_period(std::int64_t period) {
  if (period < 1) return std::unexpected(NodeError::invalid_input("period", "an integer >= 1", fmt::format("{}", period)));
  return {};
}

// A window of w costs up to 2w + 1 codes, so a window of 1 means at most three HMACs.
Result<void, NodeError> check_window(std::int64_t window) {
  if (window < 0 || window > kMaxWindow)
    return std::unexpected(NodeError::invalid_input(
        "window", fmt::format("an integer between 0 and {}", kMaxWindow), fmt::format("{}", window)));
  return {};
}

std::string hotp_code(std::string_view key, std::uint64_t counter, std::uint32_t digits) {
  std::string message(8, '\0');
  // The counter is written as eight bytes, most significant first, as HOTP requires.
  for (int i = 7; i >= 0; --i) {
    message[static_cast<std::size_t>(i)] = static_cast<char>(counter & 0xff);
    counter >>= 8;
  }
  const std::string mac = hmac(HmacHash::Sha1, key, message);
  const auto byte = [&mac](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(mac[k])); };
  // The low four bits of the last byte give an offset of 0 to 15, so the four bytes read from
  // there end at index 18 at the latest, inside the 20-byte SHA-1 result.
  const std::size_t offset = byte(19) & 0x0f;
  // Clearing the top bit leaves a 31-bit number.
  const std::uint32_t value = ((byte(offset) & 0x7f) << 24) | (byte(offset + 1) << 16) | (byte(offset + 2) << 8) |
                              byte(offset + 3);
  // Nine digits give 1,000,000,000, which fits in 32 bits; ten would overflow.
  std::uint32_t modulus = 1;
  for (std::uint32_t i = 0; i < digits; ++i) modulus *= 10;
  // Leading zeros are part of the code: 7000042 with six digits leaves 42 and is written "000042".
  return fmt::format("{:0>{}}", value % modulus, digits);
}

bool totp_matches(std::string_view key, std::string_view code, std::uint64_t now, std::uint64_t period,
                  std::uint32_t digits, std::uint64_t window) {
  const std::uint64_t step = now / period;
  // Stops at step 0 instead of wrapping below it: step 1 with a window of 2 tries steps 0 to 3.
  // Away from zero, time 95 with a period of 30 and a window of 1 is step 3 and tries 2, 3 and 4.
  const std::uint64_t first = step >= window ? step - window : 0;
  for (std::uint64_t s = first; s <= step + window; ++s)
    if (constant_time_equal(hotp_code(key, s, digits), code)) return true;
  return false;
}

}  // namespace verided::nodes::auth::otp
