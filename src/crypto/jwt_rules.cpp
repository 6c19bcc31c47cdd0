/*
 * Applies the key length floor of the HMAC algorithms and judges a token's time claims against a
 * clock reading given by the caller. Claims go through two stages: the payload's members are first
 * turned into optional doubles, where a wrong kind is a fault, and then compared with the bounds.
 * The JSON overload of check_time_claims joins the two, so a malformed claim is reported before an
 * expired one.
 */
#include "crypto/jwt_rules.hpp"

#include <array>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

namespace verided::crypto::jwt {

namespace {

TimeError fault(TimeFault kind, std::string text) { return TimeError{kind, std::move(text)}; }

// The member as a NumericDate: absent stays absent, any other kind is refused.
Result<std::optional<double>, TimeError> read_member(const core::json::Json& payload, std::string_view name) {
  const core::json::Json* v = payload.find(name);
  if (v == nullptr) return std::optional<double>{};
  auto at = numeric_date(*v);
  if (!at) return std::unexpected(fault(TimeFault::NotANumber, fmt::format("the {} claim is not a number", name)));
  return at;
}

}  // namespace

std::size_t min_hmac_key_bytes(jws::Alg alg) {
  // For HS384 this is 384 / 8 = 48. The 0 of the other families lets check_hmac_key accept any
  // length for them.
  return jws::is_hmac(alg) ? static_cast<std::size_t>(jws::digest_bits(alg) / 8) : 0;
}

Result<void, std::string> check_hmac_key(jws::Alg alg, std::size_t key_bytes) {
  const std::size_t floor = min_hmac_key_bytes(alg);
  if (key_bytes >= floor) return {};
  return std::unexpected(fmt::format("an {} key must be at least {} bytes (the size of its hash output), got {}",
                                     jws::alg_name(alg), floor, key_bytes));
}

std::optional<double> numeric_date(const core::json::Json& value) {
  if (!value.is_number()) return std::nullopt;
  const double at = value.as_number();
  // NaN compares false with everything, so it would slip past each bound in check_time_claims, and
  // an infinite "exp" would never expire.
  if (!std::isfinite(at)) return std::nullopt;
  return at;
}

Result<TimeClaims, TimeError> read_time_claims(const core::json::Json& payload, bool read_exp) {
  TimeClaims out;
  // When skipped, out.exp stays empty and even an "exp" of the wrong kind raises no fault.
  if (read_exp) {
    auto exp = read_member(payload, "exp");
    if (!exp) return std::unexpected(std::move(exp.error()));
    out.exp = *exp;
  }
  auto nbf = read_member(payload, "nbf");
  if (!nbf) return std::unexpected(std::move(nbf.error()));
  out.nbf = *nbf;
  auto iat = read_member(payload, "iat");
  if (!iat) return std::unexpected(std::move(iat.error()));
  out.iat = *iat;
  return out;
}

Result<void, TimeError> check_time_claims(const TimeClaims& claims, const TimeRules& rules) {
  // In floating point: the claims may carry fractions, and every bound of a real clock is
  // exact there.
  const double earliest = static_cast<double>(rules.now) - static_cast<double>(rules.leeway);
  // Each operand is converted before the arithmetic, so extreme values cannot overflow a 64-bit
  // integer. With now 1000 and leeway 60 the bounds are 940 and 1060: an "exp" of 940 still passes
  // and 939.5 has expired, while an "nbf" or "iat" of 1060 passes and 1060.5 does not.
  const double latest = static_cast<double>(rules.now) + static_cast<double>(rules.leeway);
  if (rules.check_exp) {
    if (!claims.exp) {
      if (rules.require_exp) return std::unexpected(fault(TimeFault::MissingExp, "the exp claim is missing"));
    } else if (*claims.exp < earliest) {
      return std::unexpected(fault(TimeFault::Expired, "the token has expired"));
    }
  }
  if (claims.nbf && *claims.nbf > latest)
    return std::unexpected(fault(TimeFault::NotYetValid, "the token is not yet valid"));
  if (claims.iat && *claims.iat > latest)
    return std::unexpected(fault(TimeFault::IssuedInFuture, "the token was issued in the future"));
  return {};
}

Result<void, TimeError> check_time_claims(const core::json::Json& payload, const TimeRules& rules) {
  auto claims = read_time_claims(payload, rules.check_exp);
  if (!claims) return std::unexpected(std::move(claims.error()));
  return check_time_claims(*claims, rules);
}

}  // namespace verided::crypto::jwt
