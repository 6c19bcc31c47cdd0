/*
 * Computes and checks raw signatures over a message, with the algorithm's table entry selecting
 * the hash, the key type and the curve size. HMAC goes straight to the keyed hash, while RSA and
 * EC decode their PEM key afresh on each call and run through OpenSSL's EVP interface. OpenSSL
 * reads and writes ECDSA signatures as DER but callers exchange fixed-width r||s, so signing
 * converts after the OpenSSL call and verifying converts before it. The calls share OpenSSL's
 * per-thread error queue, which is emptied where errors are turned into text so that a later call
 * does not report an old one.
 */
#include "nodes/auth/internal/jws.hpp"

#include <array>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "nodes/auth/internal/auth_support.hpp"

namespace verided::nodes::auth::jws {

namespace {

// find_algorithm hands out pointers into this table; its static storage keeps them valid for the
// whole process.
constexpr std::array<Algorithm, 8> kAlgorithms{{{"HS256", Family::Hmac, 256},
                                                 {"HS384", Family::Hmac, 384},
                                                 {"HS512", Family::Hmac, 512},
                                                 {"RS256", Family::Rsa, 256},
                                                 {"RS384", Family::Rsa, 384},
                                                 {"RS512", Family::Rsa, 512},
                                                 {"ES256", Family::Ec, 256},
                                                 {"ES384", Family::Ec, 384}}};

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
// Frees the two numbers along with the signature once ECDSA_SIG_set0 has handed them over.
struct SigFree {
  void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};

// The last OpenSSL error's reason, the queue cleared.
std::string openssl_reason(std::string_view fallback) {
  // The newest entry is read before the queue is cleared below. A code without a registered reason
  // is reported by its number, and an empty queue gives the fallback.
  const unsigned long code = ERR_peek_last_error();
  std::string text;
  if (code != 0) {
    const char* reason = ERR_reason_error_string(code);
    text = reason != nullptr ? reason : fmt::format("error {}", code);
  } else {
    text = fallback;
  }
  ERR_clear_error();
  return text;
}

const EVP_MD* digest(int bits) {
  switch (bits) {
    case 384: return EVP_sha384();
    case 512: return EVP_sha512();
    default: return EVP_sha256();
  }
}

HmacHash hmac_hash(int bits) {
  switch (bits) {
    case 384: return HmacHash::Sha384;
    case 512: return HmacHash::Sha512;
    default: return HmacHash::Sha256;
  }
}

// The curve size in bytes that an ES algorithm demands.
std::size_t ec_field_bytes(int bits) { return bits == 384 ? 48 : 32; }

// Decodes a PEM key of the algorithm's family and returns it as the owner. Callers send HMAC
// elsewhere first, because any family but RSA is treated as EC here.
Result<Pkey, Error> load_key(const Algorithm& alg, std::string_view pem, bool is_private) {
  EVP_PKEY* key = nullptr;
  const char* type = alg.family == Family::Rsa ? "RSA" : "EC";
  const int selection = is_private ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY;
  // The null structure name lets the decoder take any PEM layout it knows for the type, while the
  // fixed type makes an EC key offered for RS256 fail here. The decoder stores its result through
  // &key, so the key outlives the context freed below.
  OSSL_DECODER_CTX* ctx = OSSL_DECODER_CTX_new_for_pkey(&key, "PEM", nullptr, type, selection, nullptr, nullptr);
  if (ctx == nullptr) return std::unexpected(Error{Failure::Key, openssl_reason("no decoder for the key type")});
  const auto* data = reinterpret_cast<const unsigned char*>(pem.data());
  std::size_t len = pem.size();
  const int ok = OSSL_DECODER_from_data(ctx, &data, &len);
  OSSL_DECODER_CTX_free(ctx);
  if (ok != 1 || key == nullptr) {
    EVP_PKEY_free(key);
    ERR_clear_error();
    return std::unexpected(Error{Failure::Key, is_private ? fmt::format("not a PEM {} private key", type)
                                                          : fmt::format("not a PEM {} public key", type)});
  }
  Pkey owned(key);
  // Bits are rounded up to whole bytes: a P-384 key gives 48 and is refused for ES256, which needs
  // 32; P-521 gives (521 + 7) / 8 = 66 and fits neither algorithm.
  if (alg.family == Family::Ec && static_cast<std::size_t>((EVP_PKEY_get_bits(key) + 7) / 8) != ec_field_bytes(alg.bits))
    return std::unexpected(Error{Failure::Key, fmt::format("the key's curve does not fit {}", alg.name)});
  return owned;
}

// DER integers vary in length, so each number is written back at the full field width: the result
// is always 64 bytes for ES256 and 96 for ES384.
Result<std::string, Error> der_to_raw(const Algorithm& alg, std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<ECDSA_SIG, SigFree> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
  if (!sig) return std::unexpected(Error{Failure::Other, openssl_reason("malformed ECDSA signature")});
  const std::size_t n = ec_field_bytes(alg.bits);
  std::string raw(2 * n, '\0');
  auto* out = reinterpret_cast<unsigned char*>(raw.data());
  // Pads with leading zeros, so an r of 31 significant bytes starts with one 00 byte; a number too
  // wide for the field returns -1.
  if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), out, static_cast<int>(n)) < 0 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), out + n, static_cast<int>(n)) < 0)
    return std::unexpected(Error{Failure::Other, "ECDSA signature does not fit the curve"});
  return raw;
}

// The DER form of a raw r||s signature; nullopt when the length does not fit the curve.
std::optional<std::string> raw_to_der(const Algorithm& alg, std::string_view raw) {
  const std::size_t n = ec_field_bytes(alg.bits);
  // Only 64 bytes (ES256) or 96 (ES384) pass; verify turns the nullopt into "does not verify", not
  // into an error.
  if (raw.size() != 2 * n) return std::nullopt;
  const auto* in = reinterpret_cast<const unsigned char*>(raw.data());
  BIGNUM* r = BN_bin2bn(in, static_cast<int>(n), nullptr);
  BIGNUM* s = BN_bin2bn(in + n, static_cast<int>(n), nullptr);
  std::unique_ptr<ECDSA_SIG, SigFree> sig(ECDSA_SIG_new());
  // ECDSA_SIG_set0 takes ownership of r and s only on success. On each failing path they are still
  // ours and are freed by hand; BN_free accepts null.
  if (!r || !s || !sig || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return std::nullopt;
  }
  // A null pointer asks OpenSSL to allocate the buffer, so it must be released with OPENSSL_free
  // after the copy.
  unsigned char* der = nullptr;
  const int len = i2d_ECDSA_SIG(sig.get(), &der);
  if (len <= 0) return std::nullopt;
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(len));
  OPENSSL_free(der);
  return out;
}

}  // namespace

// The match is exact and case-sensitive: "hs256" finds nothing.
const Algorithm* find_algorithm(std::string_view name) {
  for (const Algorithm& a : kAlgorithms)
    if (a.name == name) return &a;
  return nullptr;
}

Result<std::string, Error> sign(const Algorithm& alg, std::string_view secret, std::string_view message) {
  if (alg.family == Family::Hmac) return hmac(hmac_hash(alg.bits), secret, message);
  auto key = load_key(alg, secret, true);
  if (!key) return std::unexpected(std::move(key.error()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  std::size_t len = 0;
  const auto* msg = reinterpret_cast<const unsigned char*>(message.data());
  // The EVP_DigestSign call without a buffer only reports the largest possible signature size; the
  // second call does the signing.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, digest(alg.bits), nullptr, key->get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &len, msg, message.size()) != 1)
    return std::unexpected(Error{Failure::Other, openssl_reason("signing could not start")});
  std::string sig(len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, msg, message.size()) != 1)
    return std::unexpected(Error{Failure::Other, openssl_reason("signing failed")});
  // A DER signature is often shorter than the reported maximum, so the unused tail is cut before
  // the conversion.
  sig.resize(len);
  if (alg.family == Family::Ec) return der_to_raw(alg, sig);
  return sig;
}

// A signature that does not match, or has the wrong length, is a plain false; errors are kept for
// a key or context that cannot be used.
Result<bool, Error> verify(const Algorithm& alg, std::string_view secret, std::string_view message,
                           std::string_view signature) {
  if (alg.family == Family::Hmac) return constant_time_equal(hmac(hmac_hash(alg.bits), secret, message), signature);
  auto key = load_key(alg, secret, false);
  if (!key) return std::unexpected(std::move(key.error()));
  // Declared outside the block because signature is repointed at it and must stay readable until
  // EVP_DigestVerify returns.
  std::string der;
  if (alg.family == Family::Ec) {
    auto converted = raw_to_der(alg, signature);
    if (!converted) return false;
    der = std::move(*converted);
    signature = der;
  }
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, digest(alg.bits), nullptr, key->get()) != 1)
    return std::unexpected(Error{Failure::Other, openssl_reason("verification could not start")});
  const int rc = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                  reinterpret_cast<const unsigned char*>(message.data()), message.size());
  // A rejected signature can leave entries in the queue, which openssl_reason would otherwise
  // report for a later, unrelated failure.
  ERR_clear_error();
  // OpenSSL returns 0 for a mismatch and may return a negative value on other failures; only
  // exactly 1 counts as verified.
  return rc == 1;
}

}  // namespace verided::nodes::auth::jws
