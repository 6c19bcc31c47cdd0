// The JWS signatures (RFC 7515/7518) on OpenSSL 3: HMAC-SHA2 through EVP_MAC,
// RSASSA-PKCS1-v1_5 and RSASSA-PSS, ECDSA on P-256/P-384 with the raw r||s signature form
// (DER converted both ways, wrong lengths refused) and Ed25519; the JWA algorithm names;
// asymmetric keys parsed once and shared; base64url without padding. Error texts describe
// the problem and never quote key material. Keys are immutable once built; every function
// here is safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

struct evp_pkey_st;  // OpenSSL's key, kept out of this header

namespace verided::crypto::jws {

// The JWA algorithms, in this order.
enum class Alg : std::uint8_t {
  HS256,
  HS384,
  HS512,
  ES256,
  ES384,
  RS256,
  RS384,
  RS512,
  PS256,
  PS384,
  PS512,
  EdDSA
};

enum class Family : std::uint8_t { Hmac, Rsa, RsaPss, Ec, Ed };

std::string_view alg_name(Alg alg);
std::optional<Alg> parse_alg(std::string_view name);
Family family(Alg alg);
// The SHA-2 size of the algorithm: 256, 384 or 512 (0 for EdDSA).
int digest_bits(Alg alg);
inline bool is_hmac(Alg alg) { return family(alg) == Family::Hmac; }

// A parsed asymmetric key (public, or a key pair), shared by its copies.
class Key {
 public:
  Key() = default;
  // Takes ownership of an OpenSSL key.
  static Key adopt(evp_pkey_st* key);
  evp_pkey_st* get() const { return key_.get(); }
  explicit operator bool() const { return key_ != nullptr; }

 private:
  std::shared_ptr<evp_pkey_st> key_;
};

enum class Failure : std::uint8_t { Key, Other };
struct Error {
  Failure kind;
  std::string detail;
};

// A key from PEM text, leniently: PKCS#8, SEC1 and PKCS#1 private keys, SubjectPublicKeyInfo
// and PKCS#1 public keys, of the algorithm's type (EC keys also of its curve size). A PEM
// protected by a passphrase is refused, never prompted for.
Result<Key, Error> load_private_pem(Alg alg, std::string_view pem);
Result<Key, Error> load_public_pem(Alg alg, std::string_view pem);

// The signing key: the HMAC secret, or an asymmetric private key.
struct SignKey {
  std::string_view secret;
  const Key* key = nullptr;
};
// The verifying key: the HMAC secret, or an asymmetric public key.
struct VerifyKey {
  std::string_view secret;
  const Key* key = nullptr;
};

// The raw JWS signature of the message.
Result<std::string, Error> sign(Alg alg, SignKey key, std::string_view message);
// Whether the signature verifies; an unusable key is an error.
Result<bool, Error> verify(Alg alg, VerifyKey key, std::string_view message,
                           std::string_view signature);

// The same with the key given as text: the HMAC secret, or a PEM key parsed for this call.
Result<std::string, Error> sign_with_text_key(Alg alg, std::string_view secret_or_pem,
                                              std::string_view message);
Result<bool, Error> verify_with_text_key(Alg alg, std::string_view secret_or_pem,
                                         std::string_view message, std::string_view signature);

// ECDSA signatures between DER and the raw r||s form of `field_bytes` per half. The raw
// form of the wrong length, or a DER value that does not fit, gives nullopt.
std::optional<std::string> ecdsa_der_to_raw(std::string_view der, std::size_t field_bytes);
std::optional<std::string> ecdsa_raw_to_der(std::string_view raw, std::size_t field_bytes);

std::string base64url(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);

// Overwrites the bytes with zeros in a way the compiler keeps.
void wipe(std::string& bytes);

}  // namespace verided::crypto::jws
