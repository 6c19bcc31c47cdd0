// The two rules every JWT verifier of the system applies alike, whatever its own token
// form and error type: the shortest HMAC key an HS algorithm may sign or verify with, and
// the time claims "exp", "nbf" and "iat" judged against the clock with one leeway.
//
// Keys (RFC 7518, 3.2): an HMAC key at least as long as the hash output, 32 bytes for
// HS256, 48 for HS384 and 64 for HS512. A shorter key can be searched for offline from one
// captured token.
//
// Time claims (RFC 7519, 4.1.4 to 4.1.6), each a NumericDate (any JSON number of seconds
// since the epoch; fractions kept), with `leeway` seconds allowed for clock skew on all
// three: a token whose "exp" lies more than the leeway in the past has expired; one whose
// "nbf" lies more than the leeway ahead is not valid yet; one whose "iat" lies more than the
// leeway ahead was issued in the future (it would otherwise pass any maximum-age check for
// as long as it claims). A present claim of any other kind is refused, never skipped.
// Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "crypto/jws.hpp"

namespace verided::crypto::jwt {

// The shortest key of an HMAC algorithm in bytes; 0 for an asymmetric one.
std::size_t min_hmac_key_bytes(jws::Alg alg);
// Whether a key of `key_bytes` may be used with the algorithm (always for an asymmetric
// one). The refusal reads "an HS384 key must be at least 48 bytes (the size of its hash
// output), got 32".
Result<void, std::string> check_hmac_key(jws::Alg alg, std::size_t key_bytes);

// A NumericDate: any finite JSON number; nullopt for every other value.
std::optional<double> numeric_date(const core::json::Json& value);

struct TimeClaims {
  std::optional<double> exp;
  std::optional<double> nbf;
  std::optional<double> iat;
};

struct TimeRules {
  std::int64_t now = 0;     // Unix seconds
  std::int64_t leeway = 0;  // seconds, on all three claims
  bool check_exp = true;    // false: "exp" is neither required nor examined
  bool require_exp = true;  // with check_exp: a token without "exp" is refused
};

enum class TimeFault : std::uint8_t { MissingExp, NotANumber, Expired, NotYetValid, IssuedInFuture };

struct TimeError {
  TimeFault fault;
  // "the exp claim is missing", "the nbf claim is not a number", "the token has expired",
  // "the token is not yet valid", "the token was issued in the future".
  std::string text;
};

// The claims of a payload object: an absent member is absent, a present one must be a
// NumericDate (NotANumber naming it otherwise). "exp" is not read when `read_exp` is false.
Result<TimeClaims, TimeError> read_time_claims(const core::json::Json& payload, bool read_exp = true);

// The three checks, in the order exp, nbf, iat; the first that fails.
Result<void, TimeError> check_time_claims(const TimeClaims& claims, const TimeRules& rules);
// Reading and checking in one step.
Result<void, TimeError> check_time_claims(const core::json::Json& payload, const TimeRules& rules);

}  // namespace verided::crypto::jwt
