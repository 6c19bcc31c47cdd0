/*
 * Signs and verifies messages with the JWS algorithms through OpenSSL: HMAC under a shared secret,
 * ECDSA, RSA and Ed25519 under a key parsed from PEM. A table maps each algorithm to its family
 * and digest size, and those two choose the path through signing and verification. ECDSA
 * signatures cross between OpenSSL's DER form and the fixed-length r followed by s that JWS
 * carries: after signing in one direction, before verifying in the other. Fetched digests and
 * keyless HMAC contexts are process-wide statics, built on first use and then only read or
 * duplicated. Failures come back as an Error, while a signature that does not match is a plain
 * false.
 */
#include "crypto/jws.hpp"

#include <array>

#include <fmt/format.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rsa.h>

#include "core/base64.hpp"

namespace verided::crypto::jws {

namespace {

// For the EC family `bits` also picks the curve's field length, not just the digest. EdDSA has 0,
// since Ed25519 does its own hashing and takes no separate digest.
struct AlgInfo {
  std::string_view name;
  Family family;
  int bits;
};

// The order has to follow the Alg enumerators: info() indexes with the enumerator's value and
// parse_alg() casts an index back to Alg. An entry moved or inserted on one side only would pair a
// name with another algorithm's family and digest.
constexpr std::array<AlgInfo, 12> kAlgs{{{"HS256", Family::Hmac, 256},
                                         {"HS384", Family::Hmac, 384},
                                         {"HS512", Family::Hmac, 512},
                                         {"ES256", Family::Ec, 256},
                                         {"ES384", Family::Ec, 384},
                                         {"RS256", Family::Rsa, 256},
                                         {"RS384", Family::Rsa, 384},
                                         {"RS512", Family::Rsa, 512},
                                         {"PS256", Family::RsaPss, 256},
                                         {"PS384", Family::RsaPss, 384},
                                         {"PS512", Family::RsaPss, 512},
                                         {"EdDSA", Family::Ed, 0}}};

const AlgInfo& info(Alg alg) { return kAlgs[static_cast<std::size_t>(alg)]; }

// These deleters let unique_ptr release the OpenSSL objects on the early error returns.
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};
struct SigFree {
  void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};

// The last OpenSSL error's reason, the queue cleared.
std::string openssl_reason(std::string_view fallback) {
  // The queue belongs to the thread and outlives the call, so it is emptied below; entries left
  // behind could be reported as the reason for a later, unrelated failure.
  const unsigned long code = ERR_peek_last_error();
  std::string text;
  if (code != 0) {
    const char* reason = ERR_reason_error_string(code);
    // ERR_reason_error_string returns null for a code without a registered text; the number is
    // reported then.
    text = reason != nullptr ? reason : fmt::format("error {}", code);
  } else {
    text = fallback;
  }
  ERR_clear_error();
  return text;
}

const EVP_MD* digest(int bits) {
  // Fetched once: an implicit fetch on every signature costs a name lookup under a lock.
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  static EVP_MD* const sha384 = EVP_MD_fetch(nullptr, "SHA384", nullptr);
  static EVP_MD* const sha512 = EVP_MD_fetch(nullptr, "SHA512", nullptr);
  switch (bits) {
    case 384: return sha384;
    case 512: return sha512;
    // Ed25519 must be initialised with a null digest; OpenSSL refuses a named one for it.
    case 0: return nullptr;
    default: return sha256;
  }
}

// A keyless HMAC context per digest, set up once; each signature duplicates it, which skips
// fetching the MAC and the digest by name.
const EVP_MAC_CTX* hmac_template(int bits) {
  static const auto make = [](const char* md) -> EVP_MAC_CTX* {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (mac == nullptr) return nullptr;
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    // The context holds its own reference to the MAC, so this one can go at once.
    EVP_MAC_free(mac);
    if (ctx == nullptr) return nullptr;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(md), 0),
        OSSL_PARAM_construct_end()};
    if (EVP_MAC_CTX_set_params(ctx, params) != 1) {
      EVP_MAC_CTX_free(ctx);
      return nullptr;
    }
    return ctx;
  };
  // Initialisation of a function's static is thread-safe, and the templates are never keyed
  // themselves, so concurrent signatures can duplicate them. They live until the process ends.
  static EVP_MAC_CTX* const t256 = make("SHA256");
  static EVP_MAC_CTX* const t384 = make("SHA384");
  static EVP_MAC_CTX* const t512 = make("SHA512");
  return bits == 384 ? t384 : bits == 512 ? t512 : t256;
}

Result<std::string, Error> hmac(int bits, std::string_view key, std::string_view message) {
  const EVP_MAC_CTX* tmpl = hmac_template(bits);
  // A template that could not be built leaves ctx empty, which the check below turns into an
  // Error.
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(tmpl != nullptr ? EVP_MAC_CTX_dup(tmpl) : nullptr);
  // An empty key is a valid HMAC key; OpenSSL wants a non-null pointer for it.
  static const unsigned char kEmpty = 0;
  const auto* k = key.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(key.data());
  // 64 bytes hold the longest tag, that of SHA-512; `len` receives the real length, such as 32 for
  // SHA-256.
  std::array<unsigned char, 64> out{};
  std::size_t len = 0;
  // The digest comes with the duplicated template, so only the key is supplied here and the
  // parameters stay null.
  if (!ctx || EVP_MAC_init(ctx.get(), k, key.size(), nullptr) != 1 ||
      EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1 ||
      EVP_MAC_final(ctx.get(), out.data(), &len, out.size()) != 1)
    return std::unexpected(Error{Failure::Other, openssl_reason("HMAC failed")});
  return std::string(reinterpret_cast<const char*>(out.data()), len);
}

// Bytes in one coordinate, and so in each of r and s: 32 for ES256, 48 for ES384.
std::size_t ec_field_bytes(int bits) { return bits == 384 ? 48 : 32; }

const char* key_type(Family f) {
  switch (f) {
    case Family::Ec: return "EC";
    case Family::Ed: return "ED25519";
    default: return "RSA";
  }
}

// Returning -1 makes an encrypted PEM fail to load. Without a callback OpenSSL would fall back to
// its default one, which can prompt on the terminal.
int no_passphrase(char*, int, int, void*) { return -1; }

Result<Key, Error> load_pem(Alg alg, std::string_view pem, bool is_private) {
  const AlgInfo& a = info(alg);
  EVP_PKEY* key = nullptr;
  const char* type = key_type(a.family);
  const int selection = is_private ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY;
  OSSL_DECODER_CTX* ctx =
      OSSL_DECODER_CTX_new_for_pkey(&key, "PEM", nullptr, type, selection, nullptr, nullptr);
  if (ctx == nullptr)
    return std::unexpected(Error{Failure::Key, openssl_reason("no decoder for the key type")});
  OSSL_DECODER_CTX_set_pem_password_cb(ctx, &no_passphrase, nullptr);
  // The decoder advances both the pointer and the length it is given, so it works on local copies.
  const auto* data = reinterpret_cast<const unsigned char*>(pem.data());
  std::size_t len = pem.size();
  const int ok = OSSL_DECODER_from_data(ctx, &data, &len);
  OSSL_DECODER_CTX_free(ctx);
  if (ok != 1 || key == nullptr) {
    EVP_PKEY_free(key);
    ERR_clear_error();
    return std::unexpected(Error{Failure::Key, is_private
                                                   ? fmt::format("not a PEM {} private key", type)
                                                   : fmt::format("not a PEM {} public key", type)});
  }
  // Ownership passes before the curve check, so the error return below frees the key too; the raw
  // pointer stays usable while `owned` lives.
  Key owned = Key::adopt(key);
  // Bits are rounded up to whole bytes: a P-384 key gives (384 + 7) / 8 = 48, which does not equal
  // the 32 that ES256 needs.
  if (a.family == Family::Ec &&
      static_cast<std::size_t>((EVP_PKEY_get_bits(key) + 7) / 8) != ec_field_bytes(a.bits))
    return std::unexpected(
        Error{Failure::Key, fmt::format("the key's curve does not fit {}", a.name)});
  return owned;
}

// Sets up a digest context for signing or verifying with the algorithm's padding.
bool init_digest(EVP_MD_CTX* ctx, const AlgInfo& a, EVP_PKEY* key, bool signing) {
  // OpenSSL sets this to a context owned by `ctx`; it must not be freed separately.
  EVP_PKEY_CTX* pctx = nullptr;
  const int rc = signing ? EVP_DigestSignInit(ctx, &pctx, digest(a.bits), nullptr, key)
                         : EVP_DigestVerifyInit(ctx, &pctx, digest(a.bits), nullptr, key);
  if (rc != 1) return false;
  // JWS fixes the PSS salt at the digest's length, 32 bytes for PS256. Setting it for verification
  // as well makes a signature with another salt length fail.
  if (a.family == Family::RsaPss)
    return EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
           EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) == 1;
  return true;
}

// A Key does not record the algorithm it was loaded for, so sign() and verify() check type and
// size again before use.
bool key_fits(const AlgInfo& a, EVP_PKEY* key) {
  switch (a.family) {
    case Family::Ec:
      return EVP_PKEY_is_a(key, "EC") == 1 &&
             static_cast<std::size_t>((EVP_PKEY_get_bits(key) + 7) / 8) == ec_field_bytes(a.bits);
    case Family::Ed: return EVP_PKEY_is_a(key, "ED25519") == 1;
    case Family::Rsa:
    case Family::RsaPss:
      return EVP_PKEY_is_a(key, "RSA") == 1 || EVP_PKEY_is_a(key, "RSA-PSS") == 1;
    case Family::Hmac: return false;
  }
  return false;
}

}  // namespace

// Takes over the caller's reference without adding one, so the caller must not free the key
// afterwards. The shared pointer frees it with its last holder.
Key Key::adopt(evp_pkey_st* key) {
  Key k;
  k.key_ = std::shared_ptr<evp_pkey_st>(key, [](evp_pkey_st* p) { EVP_PKEY_free(p); });
  return k;
}

std::string_view alg_name(Alg alg) { return info(alg).name; }

// The match is exact and case-sensitive; a name outside the table, "none" included, gives nullopt.
std::optional<Alg> parse_alg(std::string_view name) {
  for (std::size_t i = 0; i < kAlgs.size(); ++i)
    if (kAlgs[i].name == name) return static_cast<Alg>(i);
  return std::nullopt;
}

Family family(Alg alg) { return info(alg).family; }
int digest_bits(Alg alg) { return info(alg).bits; }

Result<Key, Error> load_private_pem(Alg alg, std::string_view pem) {
  return load_pem(alg, pem, true);
}
Result<Key, Error> load_public_pem(Alg alg, std::string_view pem) {
  return load_pem(alg, pem, false);
}

Result<std::string, Error> sign(Alg alg, SignKey key, std::string_view message) {
  const AlgInfo& a = info(alg);
  if (a.family == Family::Hmac) return hmac(a.bits, key.secret, message);
  if (key.key == nullptr || !*key.key)
    return std::unexpected(Error{Failure::Key, "no private key"});
  if (!key_fits(a, key.key->get()))
    return std::unexpected(Error{Failure::Key, fmt::format("the key does not fit {}", a.name)});
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  std::size_t len = 0;
  const auto* msg = reinterpret_cast<const unsigned char*>(message.data());
  // The call with a null buffer only asks for the maximum signature length, which sizes the string
  // below. The one-shot EVP_DigestSign is used because Ed25519 has no update and final steps.
  if (!ctx || !init_digest(ctx.get(), a, key.key->get(), true) ||
      EVP_DigestSign(ctx.get(), nullptr, &len, msg, message.size()) != 1)
    return std::unexpected(Error{Failure::Other, openssl_reason("signing could not start")});
  std::string sig(len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, msg,
                     message.size()) != 1)
    return std::unexpected(Error{Failure::Other, openssl_reason("signing failed")});
  // The second call stores the length really written. A DER ECDSA signature varies with the values
  // of r and s and can be shorter than the maximum.
  sig.resize(len);
  if (a.family != Family::Ec) return sig;
  auto raw = ecdsa_der_to_raw(sig, ec_field_bytes(a.bits));
  if (!raw) return std::unexpected(Error{Failure::Other, "ECDSA signature does not fit the curve"});
  return std::move(*raw);
}

Result<bool, Error> verify(Alg alg, VerifyKey key, std::string_view message,
                           std::string_view signature) {
  const AlgInfo& a = info(alg);
  if (a.family == Family::Hmac) {
    auto expected = hmac(a.bits, key.secret, message);
    if (!expected) return std::unexpected(std::move(expected.error()));
    // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
    // buffers; its running time does not depend on where they differ.
    return expected->size() == signature.size() &&
           CRYPTO_memcmp(expected->data(), signature.data(), signature.size()) == 0;
  }
  if (key.key == nullptr || !*key.key) return std::unexpected(Error{Failure::Key, "no public key"});
  if (!key_fits(a, key.key->get()))
    return std::unexpected(Error{Failure::Key, fmt::format("the key does not fit {}", a.name)});
  // Declared outside the block because `signature` is made to view it and is read again by
  // EVP_DigestVerify.
  std::string der;
  if (a.family == Family::Ec) {
    auto converted = ecdsa_raw_to_der(signature, ec_field_bytes(a.bits));
    // A signature of the wrong length, such as 63 bytes for ES256, counts as not matching and is
    // no Error.
    if (!converted) return false;
    der = std::move(*converted);
    signature = der;
  }
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || !init_digest(ctx.get(), a, key.key->get(), false))
    return std::unexpected(Error{Failure::Other, openssl_reason("verification could not start")});
  const int rc = EVP_DigestVerify(
      ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
      reinterpret_cast<const unsigned char*>(message.data()), message.size());
  // A mismatch (0) and a malformed signature (negative) both become false, so what they left in
  // the error queue is dropped.
  ERR_clear_error();
  return rc == 1;
}

// The text is the secret itself for HMAC and a PEM private key otherwise. The PEM is parsed on
// each call; a caller with many messages can load the Key once and use sign().
Result<std::string, Error> sign_with_text_key(Alg alg, std::string_view secret_or_pem,
                                              std::string_view message) {
  if (is_hmac(alg)) return sign(alg, SignKey{secret_or_pem, nullptr}, message);
  auto key = load_private_pem(alg, secret_or_pem);
  if (!key) return std::unexpected(std::move(key.error()));
  return sign(alg, SignKey{{}, &*key}, message);
}

Result<bool, Error> verify_with_text_key(Alg alg, std::string_view secret_or_pem,
                                         std::string_view message, std::string_view signature) {
  if (is_hmac(alg)) return verify(alg, VerifyKey{secret_or_pem, nullptr}, message, signature);
  auto key = load_public_pem(alg, secret_or_pem);
  if (!key) return std::unexpected(std::move(key.error()));
  // The VerifyKey only points at the local key, which outlives this call.
  return verify(alg, VerifyKey{{}, &*key}, message, signature);
}

std::optional<std::string> ecdsa_der_to_raw(std::string_view der, std::size_t n) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<ECDSA_SIG, SigFree> sig(
      d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
  // d2i moves `p` past what it parsed; requiring it to stop at the end rejects bytes trailing the
  // DER structure.
  if (!sig || p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    ERR_clear_error();
    return std::nullopt;
  }
  std::string raw(2 * n, '\0');
  auto* out = reinterpret_cast<unsigned char*>(raw.data());
  // Pads with leading zeros to exactly n bytes, so r = 1 with n = 32 becomes 31 zero bytes and
  // 0x01. A number too large for n bytes gives -1.
  if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), out, static_cast<int>(n)) < 0 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), out + n, static_cast<int>(n)) < 0)
    return std::nullopt;
  return raw;
}

std::optional<std::string> ecdsa_raw_to_der(std::string_view raw, std::size_t n) {
  if (raw.size() != 2 * n) return std::nullopt;
  const auto* in = reinterpret_cast<const unsigned char*>(raw.data());
  BIGNUM* r = BN_bin2bn(in, static_cast<int>(n), nullptr);
  BIGNUM* s = BN_bin2bn(in + n, static_cast<int>(n), nullptr);
  std::unique_ptr<ECDSA_SIG, SigFree> sig(ECDSA_SIG_new());
  // ECDSA_SIG_set0 takes ownership of r and s only when it succeeds. It therefore comes last in
  // the condition, and the failure branch frees both; BN_free accepts null.
  if (!r || !s || !sig || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return std::nullopt;
  }
  // A null pointer makes i2d allocate the buffer, which is released with OPENSSL_free once copied.
  unsigned char* der = nullptr;
  const int len = i2d_ECDSA_SIG(sig.get(), &der);
  if (len <= 0) return std::nullopt;
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(len));
  OPENSSL_free(der);
  return out;
}

std::string base64url(std::string_view bytes) {
  return core::base64::encode(bytes, core::base64::Alphabet::Url, core::base64::Padding::Without);
}

std::optional<std::string> base64url_decode(std::string_view text) {
  return core::base64::decode_unpadded(text, core::base64::Alphabet::Url);
}

// OPENSSL_cleanse is not optimised away as a plain memset before destruction could be. The string
// keeps its length, and copies made earlier are not touched.
void wipe(std::string& bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

}  // namespace verided::crypto::jws
