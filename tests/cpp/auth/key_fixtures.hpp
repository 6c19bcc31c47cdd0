// Key pairs made fresh for a test with OpenSSL, as PEM texts, and the token pieces the
// JWT tests forge by hand.
#pragma once

#include <string>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "crypto/jws.hpp"

namespace verided::auth::test {

struct PemPair {
  std::string private_pem;  // PKCS#8
  std::string public_pem;   // SubjectPublicKeyInfo
  std::string rsa_public_pkcs1;  // "RSA PUBLIC KEY", RSA only
};

inline std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return out;
}

inline PemPair pem_pair(EVP_PKEY* key) {
  PemPair p;
  BIO* priv = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(priv, key, nullptr, nullptr, 0, nullptr, nullptr);
  p.private_pem = bio_text(priv);
  BIO* pub = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(pub, key);
  p.public_pem = bio_text(pub);
  if (EVP_PKEY_is_a(key, "RSA") == 1) {
    // The PKCS #1 form, labelled "RSA PUBLIC KEY".
    OSSL_ENCODER_CTX* enc = OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_PUBLIC_KEY, "PEM", "type-specific", nullptr);
    unsigned char* data = nullptr;
    std::size_t len = 0;
    if (enc != nullptr && OSSL_ENCODER_to_data(enc, &data, &len) == 1) {
      p.rsa_public_pkcs1.assign(reinterpret_cast<const char*>(data), len);
      OPENSSL_free(data);
    }
    OSSL_ENCODER_CTX_free(enc);
  }
  EVP_PKEY_free(key);
  return p;
}

inline PemPair ec_pair(const char* curve = "P-256") { return pem_pair(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve)); }
inline PemPair rsa_pair(unsigned bits = 2048) {
  return pem_pair(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
}

inline std::string b64(std::string_view bytes) { return crypto::jws::base64url(bytes); }

// The JWK members of a public key: EC "crv","x","y" or RSA "n","e", as a JSON fragment.
inline std::string jwk_members(const std::string& public_pem) {
  BIO* bio = BIO_new_mem_buf(public_pem.data(), static_cast<int>(public_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  std::string out;
  if (EVP_PKEY_is_a(key, "EC") == 1) {
    unsigned char point[65];
    std::size_t len = 0;
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &len);
    const std::string raw(reinterpret_cast<const char*>(point) + 1, 64);
    out = R"("kty":"EC","crv":"P-256","x":")" + b64(raw.substr(0, 32)) + R"(","y":")" + b64(raw.substr(32)) + "\"";
  } else {
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e);
    std::string nb(static_cast<std::size_t>(BN_num_bytes(n)), '\0');
    std::string eb(static_cast<std::size_t>(BN_num_bytes(e)), '\0');
    BN_bn2bin(n, reinterpret_cast<unsigned char*>(nb.data()));
    BN_bn2bin(e, reinterpret_cast<unsigned char*>(eb.data()));
    BN_free(n);
    BN_free(e);
    out = R"("kty":"RSA","n":")" + b64(nb) + R"(","e":")" + b64(eb) + "\"";
  }
  EVP_PKEY_free(key);
  return out;
}

// A token of the given header and payload JSON, HMAC-signed with the secret.
inline std::string hmac_token(std::string_view header, std::string_view payload, std::string_view secret,
                              crypto::jws::Alg alg = crypto::jws::Alg::HS256) {
  std::string input = b64(header) + "." + b64(payload);
  auto sig = crypto::jws::sign(alg, crypto::jws::SignKey{secret, nullptr}, input);
  return input + "." + b64(*sig);
}

}  // namespace verided::auth::test
