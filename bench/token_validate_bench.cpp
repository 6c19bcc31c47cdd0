// TokenManager::validate beside raw loops over the same tokens: for HS256 a loop that
// base64url-decodes the signature, computes HMAC-SHA256 and compares in constant time;
// for RS256 and ES256 a loop that decodes the signature and runs EVP_DigestVerify. Prints
// one line per algorithm: validations per second of each side and their ratio.
// Usage: bench_token_validate [ITERATIONS]
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "crypto/constant_time.hpp"
#include "crypto/hmac.hpp"
#include "crypto/jws.hpp"
#include "enterprise/token/token_manager.hpp"

namespace {

using namespace verided;
using enterprise::token::TokenClaims;
using enterprise::token::TokenConfig;
using enterprise::token::TokenManager;

// The loops pick a token with i % kTokens, so both sides go through the same 64 tokens in the same
// order however many iterations run.
constexpr int kTokens = 64;

// Takes ownership of key and frees it before returning, so the caller must not use it again. The
// private key is written without encryption, as no cipher or passphrase is passed.
std::pair<std::string, std::string> pem_pair(EVP_PKEY* key) {
  BIO* priv = BIO_new(BIO_s_mem());
  BIO* pub = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(priv, key, nullptr, nullptr, 0, nullptr, nullptr);
  PEM_write_bio_PUBKEY(pub, key);
  char* data = nullptr;
  long len = BIO_get_mem_data(priv, &data);
  // BIO_get_mem_data hands out a pointer into the BIO's own buffer, so the text has to be copied
  // before BIO_free.
  std::string private_pem(data, static_cast<std::size_t>(len));
  len = BIO_get_mem_data(pub, &data);
  std::string public_pem(data, static_cast<std::size_t>(len));
  BIO_free(priv);
  BIO_free(pub);
  EVP_PKEY_free(key);
  return {private_pem, public_pem};
}

std::optional<std::string> b64_decode(std::string_view text) {
  return core::base64::decode_unpadded(text, core::base64::Alphabet::Url);
}

template <class F>
double rate(int iterations, F&& body) {
  const auto start = std::chrono::steady_clock::now();
  std::size_t ok = 0;
  for (int i = 0; i < iterations; ++i) ok += body(i) ? 1 : 0;
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A body that returns false still counts as an iteration. The shortfall goes to stderr while the
  // rate is returned as usual, so a figure counts only when this line stays silent.
  if (ok != static_cast<std::size_t>(iterations)) std::fprintf(stderr, "only %zu of %d passed\n", ok, iterations);
  return iterations / secs;
}

std::vector<std::string> issue(const TokenManager& m) {
  std::vector<std::string> tokens;
  TokenClaims claims;
  claims.subject = "bench-user";
  claims.scopes = {"read", "write"};
  for (int i = 0; i < kTokens; ++i) tokens.push_back(m.create_jwt(claims, {})->value);
  return tokens;
}

void report(const char* alg, double manager, double raw) {
  std::printf("%s validate %.0f/s raw %.0f/s ratio %.2f\n", alg, manager, raw, manager / raw);
}

void bench_hs256(int iterations) {
  const std::string secret = "bench-secret-of-a-reasonable-length!";
  TokenManager m(*TokenConfig::make(secret));
  const auto tokens = issue(m);
  // The manager and the raw loop share one secret and one token list, so their rates differ only
  // by the work done for each token.
  const double manager = rate(iterations, [&](int i) { return m.validate(tokens[i % kTokens]).is_valid(); });
  const double raw = rate(iterations, [&](int i) {
    const std::string& t = tokens[i % kTokens];
    // The signature follows the last dot and covers everything before it. For "aaa.bbb.ccc" dot is
    // 7, the signature text is "ccc" and the signed input is "aaa.bbb".
    const std::size_t dot = t.rfind('.');
    auto sig = b64_decode(std::string_view(t).substr(dot + 1));
    const std::string mac = crypto::hmac(crypto::HmacHash::Sha256, secret, std::string_view(t).substr(0, dot));
    return sig && crypto::constant_time_equal(*sig, mac);
  });
  report("HS256", manager, raw);
}

void bench_asymmetric(const char* alg, int iterations) {
  // Only "RS256" selects the RSA path; any other name gets a P-256 key and the ES256
  // configuration.
  const bool rsa = std::string_view(alg) == "RS256";
  auto [private_pem, public_pem] =
      pem_pair(rsa ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048}) : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  TokenConfig config = *(rsa ? TokenConfig::rs256_signing(private_pem, public_pem)
                             : TokenConfig::es256_signing(private_pem, public_pem));
  TokenManager m(config);
  const auto tokens = issue(m);
  // A borrowed pointer: config owns the key and has to stay alive until the raw loop is done.
  EVP_PKEY* key = config.verifying_key->get();
  const double manager = rate(iterations, [&](int i) { return m.validate(tokens[i % kTokens]).is_valid(); });
  const double raw = rate(iterations, [&](int i) {
    const std::string& t = tokens[i % kTokens];
    const std::size_t dot = t.rfind('.');
    auto sig = b64_decode(std::string_view(t).substr(dot + 1));
    if (!sig) return false;
    // A JWS carries an ES256 signature as two 32-byte numbers side by side, while EVP_DigestVerify
    // expects the DER form. If the conversion fails, the empty string makes verification fail and
    // the token is counted as not passed.
    std::string der = rsa ? *sig : crypto::jws::ecdsa_raw_to_der(*sig, 32).value_or("");
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // These calls can return zero or a negative value on failure, so each result is compared with
    // 1 rather than tested for truth. The context is made and freed for each token, and that cost
    // is part of the raw figure.
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                    EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                                     reinterpret_cast<const unsigned char*>(t.data()), dot) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
  });
  report(alg, manager, raw);
}

}  // namespace

int main(int argc, char** argv) {
  const int iterations = argc > 1 ? std::atoi(argv[1]) : 20000;
  // An HMAC check is far cheaper than a public-key one, so this loop runs ten times as long:
  // 200000 validations with the default of 20000.
  bench_hs256(iterations * 10);
  bench_asymmetric("RS256", iterations);
  bench_asymmetric("ES256", iterations);
  return 0;
}
