// The JWS signatures of the JWT node (RFC 7515/7518): HMAC-SHA2, RSASSA-PKCS1-v1_5 and
// ECDSA on P-256/P-384 with raw r||s signatures, over OpenSSL 3. Keys come from PEM text
// (PKCS#1, PKCS#8, SEC1 or SubjectPublicKeyInfo). Error texts describe the problem and
// never quote key material. Safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace verided::nodes::auth::jws {

enum class Family { Hmac, Rsa, Ec };

struct Algorithm {
  std::string_view name;  // "HS256", ...
  Family family;
  int bits;               // the SHA-2 size: 256, 384 or 512
};

// One of HS256, HS384, HS512, RS256, RS384, RS512, ES256, ES384; nullptr otherwise.
const Algorithm* find_algorithm(std::string_view name);

enum class Failure { Key, Other };
struct Error {
  Failure kind;
  std::string detail;
};

// The raw signature of the message under the secret (HMAC key bytes, or a PEM private key).
Result<std::string, Error> sign(const Algorithm& alg, std::string_view secret, std::string_view message);
// Whether the signature verifies under the secret (HMAC key bytes, or a PEM public key);
// an unusable key is an error.
Result<bool, Error> verify(const Algorithm& alg, std::string_view secret, std::string_view message,
                           std::string_view signature);

}  // namespace verided::nodes::auth::jws
