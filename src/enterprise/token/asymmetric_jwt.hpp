// The RS256 and ES256 side of the token manager: signing a payload with the configured
// private key, and verifying a presented JWT against the configured public key or the key
// of a key set chosen by the token's `kid`. Pure given the configuration; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "enterprise/enterprise_error.hpp"
#include "enterprise/token/jwt_payload.hpp"
#include "enterprise/token/token_types.hpp"

namespace verided::enterprise::token {

// The whole signed JWT text.
Result<std::string, EnterpriseError> sign_asymmetric_jwt(const TokenConfig& config, std::string_view payload_json);
TokenValidation validate_asymmetric_jwt(const TokenConfig& config, std::string_view token);
// The payload of a JWT whose key, header and signature hold under the configuration, its
// expiry and issuer not judged; nullopt otherwise.
std::optional<JwtPayload> verified_asymmetric_payload(const TokenConfig& config, std::string_view token);

}  // namespace verided::enterprise::token
