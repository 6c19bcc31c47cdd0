// One-time passwords: the Base32 shared secret, the RFC 4226 HOTP value and the RFC 6238
// TOTP window check, shared by the MFA node and the flow node's MFA step. Pure functions
// apart from the clock the caller reads; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "workflow/node_error.hpp"

namespace verided::nodes::auth::otp {

inline constexpr std::int64_t kDefaultDigits = 6;
inline constexpr std::int64_t kDefaultPeriod = 30;
inline constexpr std::int64_t kDefaultWindow = 1;
// Each candidate step costs one HMAC; a wider window is refused.
inline constexpr std::int64_t kMaxWindow = 10;

// The key bytes of a Base32 secret (white space and hyphens removed, upper-cased), or
// InvalidInput "secret" naming the first byte outside the alphabet.
Result<std::string, workflow::NodeError> decode_base32_secret(std::string_view secret);

// `digits` in 1..=9, `period` >= 1 and `window` in 0..=kMaxWindow, else InvalidInput
// naming the input: a larger code overflows the 32-bit modulus, a period below 1 divides
// by zero, and every window step costs an HMAC.
Result<void, workflow::NodeError> check_digits(std::int64_t digits);
Result<void, workflow::NodeError> check_period(std::int64_t period);
Result<void, workflow::NodeError> check_window(std::int64_t window);

// The RFC 4226 code of the counter, left-padded with "0" to `digits` (1..=9) characters.
std::string hotp_code(std::string_view key, std::uint64_t counter, std::uint32_t digits);

// Whether the code equals the code of a step from step - window (not below 0) to
// step + window, where step = now / period.
bool totp_matches(std::string_view key, std::string_view code, std::uint64_t now, std::uint64_t period,
                  std::uint32_t digits, std::uint64_t window);

}  // namespace verided::nodes::auth::otp
