// Key admission for JWT configurations: strict PEM public keys (one SubjectPublicKeyInfo
// block; EC keys on P-256 with the point on the curve; RSA keys of at least 2048 bits),
// private PEM keys, and keys built from JSON Web Key parameters (RFC 7518 section 6)
// through OSSL_PARAM. Pure functions; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "auth/auth_error.hpp"
#include "crypto/jws.hpp"
#include "core/result.hpp"

namespace verided::auth::jwk {

inline constexpr unsigned kRsaMinBits = 2048;

// ES256 public keys: any failure is "invalid key material: ES256 requires a P-256 key".
Result<crypto::jws::Key, AuthError> admit_p256_public_pem(std::string_view pem);
// RS256 public keys: "PEM parse failed", or "RSA key N bits below 2048-bit floor".
Result<crypto::jws::Key, AuthError> admit_rsa_public_pem(std::string_view pem);
// A private key of the algorithm's type (EC P-256 for ES256, RSA for RS256); nullopt when
// the text does not parse as one. Never prompts for a passphrase.
std::optional<crypto::jws::Key> parse_private_pem(crypto::jws::Alg alg, std::string_view pem);

// Public keys from JWK parameters (base64url texts); nullopt when they do not make a key.
std::optional<crypto::jws::Key> ec_from_jwk(std::string_view crv, std::string_view x, std::string_view y);
std::optional<crypto::jws::Key> rsa_from_jwk(std::string_view n, std::string_view e);

}  // namespace verided::auth::jwk
