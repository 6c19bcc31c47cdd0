/*
 * Supplies the authentication nodes with random bytes, unbiased random numbers, URL-ready tokens
 * and the current Unix time. All randomness here comes from `random_bytes`, which aborts the
 * process when OpenSSL's generator fails, so callers have no error to handle.
 */
#include "nodes/auth/internal/auth_support.hpp"
#include "core/base64.hpp"
#include "core/digest.hpp"

#include <chrono>
#include <cstdlib>
#include <cstdio>

#include <openssl/rand.h>


namespace verided::nodes::auth {

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    std::fputs("verided: the secure random generator failed\n", stderr);
    std::abort();
  }
  return out;
}

// `bound` must not be zero, as it is a divisor. For a bound of 10, UINT64_MAX % 10 is 5, so the
// limit ends in 610 and draws from there up are thrown away and repeated.
std::uint64_t random_below(std::uint64_t bound) {
  // Values at or above the largest multiple of `bound` would favour the low results.
  const std::uint64_t limit = UINT64_MAX - (UINT64_MAX % bound);
  for (;;) {
    const std::string raw = random_bytes(8);
    std::uint64_t v = 0;
    for (const char c : raw) v = (v << 8) | static_cast<unsigned char>(c);
    if (v < limit) return v % bound;
  }
}

// 32 random bytes become 43 characters; the 16 in `random_state` become 22.
std::string random_urlsafe_token() { return core::base64::encode(random_bytes(32), core::base64::Alphabet::Url, core::base64::Padding::Without); }
std::string random_state() { return core::base64::encode(random_bytes(16), core::base64::Alphabet::Url, core::base64::Padding::Without); }
Result<std::string, std::string> append_query_pairs(std::string_view input, const Pairs& pairs) {
  auto url = identity::oauth2::append_query_pairs(input, pairs);
  if (!url) return std::unexpected(std::move(url.error().message));
  return std::move(*url);
}

std::int64_t unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace verided::nodes::auth
