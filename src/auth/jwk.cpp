/*
 * Turns key text into OpenSSL keys and refuses the ones that do not qualify. PEM public keys pass
 * through one strict reader and then a check for their type; private keys are read by OpenSSL's
 * own PEM reader and then matched to the algorithm. JWK parameters are decoded to raw bytes,
 * packed into an OSSL_PARAM array and imported. Failing paths free what they allocated, and the
 * OpenSSL error queue is cleared after parsing so that stale entries do not surface in a later,
 * unrelated call.
 */
#include "auth/jwk.hpp"

#include <memory>

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace verided::auth::jwk {

namespace {

// These deleters let unique_ptr own OpenSSL objects, so the early returns below release them.
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct BldFree {
  void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
};
struct ParamsFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};

// Passed as the PEM password callback. Without it OpenSSL's default would ask on the terminal;
// returning -1 makes an encrypted key fail to parse instead.
int no_passphrase(char*, int, int, void*) { return -1; }

// The one PEM block of the text: exactly one BEGIN line.
bool single_pem_block(std::string_view pem) {
  // The second search starts one past the first hit, so a certificate followed by a key, or two
  // keys in one text, is refused instead of silently using the first.
  const std::size_t first = pem.find("-----BEGIN ");
  return first != std::string_view::npos && pem.find("-----BEGIN ", first + 1) == std::string_view::npos;
}

// A SubjectPublicKeyInfo under the label "PUBLIC KEY"; other labels (the PKCS #1 "RSA
// PUBLIC KEY" among them) do not parse.
std::optional<crypto::jws::Key> read_spki(std::string_view pem) {
  if (!single_pem_block(pem)) return std::nullopt;
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  const bool read = bio && PEM_read_bio(bio.get(), &name, &header, &data, &len) == 1;
  EVP_PKEY* key = nullptr;
  // The name is looked at only after a successful read; otherwise it is still null.
  if (read && std::string_view(name) == "PUBLIC KEY") {
    const unsigned char* p = data;
    key = d2i_PUBKEY(nullptr, &p, len);
    // d2i_PUBKEY moves p past the bytes it consumed. Anything left before data + len is trailing
    // data, and the key is refused.
    if (key != nullptr && p != data + len) {
      EVP_PKEY_free(key);
      key = nullptr;
    }
  }
  // Freed on both outcomes; OPENSSL_free accepts the null pointers left by a failed read.
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  ERR_clear_error();
  if (key == nullptr) return std::nullopt;
  return crypto::jws::Key::adopt(key);
}

// Tests type, then curve name, then the point itself, so the costlier point check runs only for
// keys already known to claim P-256. Also used for private keys, where it examines their public
// half.
bool is_p256(EVP_PKEY* key) {
  if (EVP_PKEY_is_a(key, "EC") != 1) return false;
  char group[64] = {};
  std::size_t len = 0;
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &len) != 1) return false;
  if (std::string_view(group, len) != "prime256v1") return false;
  // The point decodes and lies on the curve, and is not the point at infinity.
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  const bool ok = ctx && EVP_PKEY_public_check(ctx.get()) == 1;
  ERR_clear_error();
  return ok;
}

// Imports a public key of the named type ("EC" or "RSA") from a parameter array. The array stays
// the caller's; the new key is handed to the returned Key.
std::optional<crypto::jws::Key> from_params(const char* type, OSSL_PARAM* params) {
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) != 1 || key == nullptr) {
    ERR_clear_error();
    return std::nullopt;
  }
  return crypto::jws::Key::adopt(key);
}

std::unique_ptr<BIGNUM, BnFree> bignum(std::string_view bytes) {
  return std::unique_ptr<BIGNUM, BnFree>(
      BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), nullptr));
}

}  // namespace

Result<crypto::jws::Key, AuthError> admit_p256_public_pem(std::string_view pem) {
  auto key = read_spki(pem);
  if (!key || !is_p256(key->get())) return std::unexpected(AuthError::invalid_key("ES256 requires a P-256 key"));
  return std::move(*key);
}

// A 1024-bit key parses but is refused with its size in the message; exactly 2048 bits passes.
Result<crypto::jws::Key, AuthError> admit_rsa_public_pem(std::string_view pem) {
  auto key = read_spki(pem);
  if (!key || EVP_PKEY_is_a(key->get(), "RSA") != 1) return std::unexpected(AuthError::invalid_key("PEM parse failed"));
  const int bits = EVP_PKEY_get_bits(key->get());
  if (bits < static_cast<int>(kRsaMinBits))
    return std::unexpected(AuthError::invalid_key(fmt::format("RSA key {} bits below {}-bit floor", bits, kRsaMinBits)));
  return std::move(*key);
}

std::optional<crypto::jws::Key> parse_private_pem(crypto::jws::Alg alg, std::string_view pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  EVP_PKEY* raw = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, &no_passphrase, nullptr) : nullptr;
  ERR_clear_error();
  if (raw == nullptr) return std::nullopt;
  crypto::jws::Key key = crypto::jws::Key::adopt(raw);
  // Any algorithm other than ES256 is taken to need an RSA key. Key owns the parsed object by now,
  // so refusing it here does not leak it.
  const bool fits = alg == crypto::jws::Alg::ES256 ? is_p256(raw) : EVP_PKEY_is_a(raw, "RSA") == 1;
  if (!fits) return std::nullopt;
  return key;
}

std::optional<crypto::jws::Key> ec_from_jwk(std::string_view crv, std::string_view x, std::string_view y) {
  const char* group = crv == "P-256" ? "prime256v1" : crv == "P-384" ? "secp384r1" : nullptr;
  // Bytes per coordinate: 256 / 8 = 32 and 384 / 8 = 48. An unknown curve also gets 48 here but is
  // refused through the null group.
  const std::size_t field = crv == "P-256" ? 32 : 48;
  auto xb = crypto::jws::base64url_decode(x);
  auto yb = crypto::jws::base64url_decode(y);
  // Coordinates must have their full width, leading zero bytes included: a 31-byte x for P-256 is
  // refused, not padded.
  if (group == nullptr || !xb || !yb || xb->size() != field || yb->size() != field) return std::nullopt;
  // The byte 4 marks an uncompressed point, followed by x and y: 65 bytes for P-256 and 97 for
  // P-384.
  std::string point = "\x04" + *xb + *yb;
  std::unique_ptr<OSSL_PARAM_BLD, BldFree> bld(OSSL_PARAM_BLD_new());
  if (!bld || OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) != 1)
    return std::nullopt;
  // The builder refers to the pushed strings and does not copy them until this call, so point has
  // to stay alive and unchanged up to here.
  std::unique_ptr<OSSL_PARAM, ParamsFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
  if (!params) return std::nullopt;
  auto key = from_params("EC", params.get());
  if (!key) return std::nullopt;
  if (crv == "P-256" && !is_p256(key->get())) return std::nullopt;
  return key;
}

// Both numbers are big-endian bytes in base64url: the common exponent "AQAB" decodes to 01 00 01,
// which is 65537. The modulus size is not judged here; jwks::check_key_use does that when a token
// selects the key.
std::optional<crypto::jws::Key> rsa_from_jwk(std::string_view n, std::string_view e) {
  auto nb = crypto::jws::base64url_decode(n);
  auto eb = crypto::jws::base64url_decode(e);
  if (!nb || !eb || nb->empty() || eb->empty()) return std::nullopt;
  auto bn_n = bignum(*nb);
  auto bn_e = bignum(*eb);
  std::unique_ptr<OSSL_PARAM_BLD, BldFree> bld(OSSL_PARAM_BLD_new());
  if (!bn_n || !bn_e || !bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn_n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, bn_e.get()) != 1)
    return std::nullopt;
  // As with the EC point, the builder holds references to both numbers until this conversion, so
  // they must outlive it.
  std::unique_ptr<OSSL_PARAM, ParamsFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
  if (!params) return std::nullopt;
  return from_params("RSA", params.get());
}

}  // namespace verided::auth::jwk
