// The claims inside every JWT the token manager issues, and their JSON text: members in the
// order jti, sub, iss, aud, scopes, custom, iat, exp, no whitespace, null for an absent
// iss, aud or exp. Reading also takes an "nbf" (a number), skips unknown members and refuses
// a repeated one. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.hpp"
#include "core/result.hpp"
#include "core/value.hpp"
#include "crypto/jwt_rules.hpp"

namespace verided::enterprise::token {

struct JwtPayload {
  std::string jti;
  std::string sub;
  std::optional<std::string> iss;
  std::optional<std::string> aud;
  std::vector<std::string> scopes;
  core::ValueMap custom;
  std::int64_t iat = 0;
  std::optional<std::int64_t> exp;
  // Read only: the manager never writes one, a token from elsewhere may carry it.
  std::optional<double> nbf;
};

std::string jwt_payload_json(const JwtPayload& payload);
// The reader's error text (with its position) on failure.
Result<JwtPayload, std::string> read_jwt_payload(std::string_view json);
// "exp", "nbf" and "iat" under the rules every JWT verifier shares, `leeway` seconds on each;
// a payload without "exp" is refused.
Result<void, crypto::jwt::TimeError> check_payload_times(const JwtPayload& payload, std::int64_t now,
                                                         std::int64_t leeway);

}  // namespace verided::enterprise::token
