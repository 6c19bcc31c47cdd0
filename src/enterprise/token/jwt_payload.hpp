// The claims inside every JWT the token manager issues, and their JSON text: members in the
// order jti, sub, iss, aud, scopes, custom, iat, exp, no whitespace, null for an absent
// iss, aud or exp. Reading skips unknown members and refuses a repeated one. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.hpp"
#include "core/result.hpp"
#include "core/value.hpp"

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
};

std::string jwt_payload_json(const JwtPayload& payload);
// The reader's error text (with its position) on failure.
Result<JwtPayload, std::string> read_jwt_payload(std::string_view json);

}  // namespace verided::enterprise::token
