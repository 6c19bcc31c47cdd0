/*
 * Publishes one provider pointer for the process: writers take a mutex and the first one wins,
 * while readers load an atomic pointer without locking. Token operations fetch the provider
 * through jwt_crypto_provider, which fills an empty slot with the OpenSSL provider. The start-up
 * check tries the same installation, and if the slot was already taken by a foreign provider it
 * sends a small token through that provider's sign and verify before accepting it.
 */
#include "auth/crypto_provider.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "auth/crypto_provider_testing.hpp"
#include "auth/jwt_claims.hpp"

namespace verided::auth {

namespace {

// Stateless adapter over the crypto::jws functions: it keeps only the detail text of their errors,
// which is what the provider interface reports. A signature that merely does not match comes back
// as the value false, not as an error.
class OpensslProvider final : public CryptoProvider {
 public:
  Result<Signed, std::string> sign(crypto::jws::Alg alg, crypto::jws::SignKey key, std::string_view message) const override {
    auto sig = crypto::jws::sign(alg, key, message);
    if (!sig) return std::unexpected(std::move(sig.error().detail));
    return Signed{alg, std::move(*sig)};
  }
  Result<bool, std::string> verify(crypto::jws::Alg alg, crypto::jws::VerifyKey key, std::string_view message,
                                   std::string_view signature) const override {
    auto ok = crypto::jws::verify(alg, key, message, signature);
    if (!ok) return std::unexpected(std::move(ok.error().detail));
    return *ok;
  }
};

// The slot. The holder is never released: token operations may run until the process ends.
struct Slot {
  std::mutex mutex;
  // Doubles as the "taken" flag, read and written under the mutex; current is the copy meant for
  // readers without the lock.
  std::shared_ptr<const CryptoProvider>* holder = nullptr;
  std::atomic<const CryptoProvider*> current{nullptr};
};

// The slot is allocated once and never deleted, so no static destructor can take it away from a
// thread that is still verifying at exit. The function-local static makes the first call
// thread-safe.
Slot& slot() {
  static Slot* const s = new Slot();
  return *s;
}

// First caller wins: a later call returns false and its provider is dropped, so a reference handed
// out earlier can never be left pointing at a replaced provider.
bool install(std::shared_ptr<const CryptoProvider> provider) {
  Slot& s = slot();
  std::lock_guard lock(s.mutex);
  if (s.holder != nullptr) return false;
  s.holder = new std::shared_ptr<const CryptoProvider>(std::move(provider));
  // The release store pairs with the acquire loads below: a reader that sees the pointer also sees
  // the provider fully constructed.
  s.current.store(s.holder->get(), std::memory_order_release);
  return true;
}

// The probe's HMAC key: fixed, 32 bytes; the probe token never leaves the process.
constexpr std::string_view kProbeKey = "verided-auth-startup-probe-key-1";
constexpr std::uint64_t kProbeExp = 4102444800;  // 2100-01-01T00:00:00Z

constexpr std::string_view kNotice =
    "verided: a JWT crypto provider installed by other code holds the process default; checking that it can sign "
    "and verify a token. If the process ends during this check, that provider cannot sign or verify tokens.\n";

Result<void, CryptoProviderError> fail(std::string text) { return std::unexpected(CryptoProviderError{std::move(text)}); }

// Builds a token by hand, signs it and reads it back as a receiver would, reporting the first step
// that fails. The key must be the same for both directions, since HS256 is symmetric.
Result<void, CryptoProviderError> probe_round_trip(const CryptoProvider& provider, std::string_view key) {
  const std::string header = crypto::jws::base64url(R"({"typ":"JWT","alg":"HS256"})");
  const std::string payload = crypto::jws::base64url(write_probe(Probe{"startup-probe", kProbeExp}));
  const std::string signing_input = header + "." + payload;
  auto signed_ = provider.sign(crypto::jws::Alg::HS256, crypto::jws::SignKey{key, nullptr}, signing_input);
  if (!signed_) return fail("provider could not sign a probe token: " + signed_.error());
  // A signer that used another algorithm would contradict the header already written into the
  // signing input.
  if (signed_->alg != crypto::jws::Alg::HS256)
    return fail("provider could not sign a probe token: the signer reports algorithm " +
                std::string(crypto::jws::alg_name(signed_->alg)) + " instead of HS256");
  const std::string token = signing_input + "." + crypto::jws::base64url(signed_->signature);

  // Verification with the standard HS256 checks.
  const std::size_t last = token.rfind('.');
  // The signature is taken back out of the finished token, so its base64url encoding is part of
  // the round trip too.
  auto signature = crypto::jws::base64url_decode(std::string_view(token).substr(last + 1));
  if (!signature) return fail("provider could not verify a probe token: the signature is not base64url");
  auto ok = provider.verify(crypto::jws::Alg::HS256, crypto::jws::VerifyKey{key, nullptr}, signing_input, *signature);
  if (!ok) return fail("provider could not verify a probe token: " + ok.error());
  if (!*ok) return fail("provider could not verify a probe token: InvalidSignature");
  auto bytes = crypto::jws::base64url_decode(payload);
  auto probe = bytes ? read_probe(*bytes) : std::unexpected(std::string("the payload is not base64url"));
  if (!probe) return fail("provider could not verify a probe token: " + probe.error());
  if (probe->exp < now_unix_seconds()) return fail("provider could not verify a probe token: ExpiredSignature");
  return {};
}

}  // namespace

std::shared_ptr<const CryptoProvider> system_crypto_provider() {
  // One shared instance, because the start-up check recognises the system's provider by comparing
  // addresses.
  static const std::shared_ptr<const CryptoProvider> p = std::make_shared<OpensslProvider>();
  return p;
}

bool crypto_provider_installed() { return slot().current.load(std::memory_order_acquire) != nullptr; }

const CryptoProvider& jwt_crypto_provider() {
  const CryptoProvider* p = slot().current.load(std::memory_order_acquire);
  if (p != nullptr) return *p;
  // The result is ignored on purpose: if another thread installed first, its provider stands, and
  // the load below returns whichever one won.
  install(system_crypto_provider());
  return *slot().current.load(std::memory_order_acquire);
}

Result<void, CryptoProviderError> ensure_jwt_crypto_provider() {
  // An empty slot ends the check here, without notice or probe.
  if (install(system_crypto_provider())) return {};
  // Our own provider from an earlier start (a second server, a token made first) is known
  // good: only a provider that other code installed is probed, and only then said.
  if (slot().current.load(std::memory_order_acquire) == system_crypto_provider().get()) return {};
  // fputs needs a terminated string; kNotice views a whole literal, so its data ends in a null
  // character. The flush gets the text out before the probe can end the process.
  std::fputs(kNotice.data(), stderr);
  std::fflush(stderr);
  std::string key(kProbeKey);
  Result<void, CryptoProviderError> outcome;
  try {
    outcome = probe_round_trip(jwt_crypto_provider(), key);
  } catch (...) {
    // An exception from a foreign provider becomes an ordinary error, so the caller can refuse to
    // start with a message.
    outcome = fail("the installed provider panicked during a sign/verify round trip");
  }
  crypto::jws::wipe(key);
  return outcome;
}

std::string crypto_provider_unusable_message(const CryptoProviderError& error) {
  return "JWT crypto provider is not usable: " + error.text +
         ". The process refuses to start rather than fail on the first token verification. The JWT library's "
         "cryptographic back end is chosen when the system is built, from mutually exclusive options; another "
         "component of the build enabled a second back end, so a provider that fails on use was installed. Build "
         "with exactly one back end, the OpenSSL one this system expects.";
}

namespace testing {

bool install_crypto_provider(std::shared_ptr<const CryptoProvider> provider) { return install(std::move(provider)); }

}  // namespace testing

}  // namespace verided::auth
