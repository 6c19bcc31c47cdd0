// The crypto provider slot is set once per process, so each case here needs a process of
// its own: ctest runs every case alone. Run by hand, the binary runs the first case it
// reaches and skips the rest.
#include "auth/crypto_provider.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "auth/crypto_provider_testing.hpp"
#include "auth/jwt.hpp"

namespace verided::auth {
namespace {

// Only the start of the notice is compared, so text after it may change freely.
constexpr std::string_view kNoticeStart =
    "verided: a JWT crypto provider installed by other code holds the process default; checking that it can sign "
    "and verify a token.";

// True for the first call in the process, false for every later one. The flag needs no lock as
// gtest runs the cases one after another.
bool claim_process() {
  static bool claimed = false;
  if (claimed) return false;
  claimed = true;
  return true;
}

// A macro because GTEST_SKIP returns from the function it is expanded in: inside a helper it would
// leave only the helper, and the case would go on. It has to come before anything that touches the
// slot.
#define ONE_CASE_PER_PROCESS() \
  if (!claim_process()) GTEST_SKIP() << "the provider slot is per process: run this case through ctest"

// Delegates to the system provider, failing or throwing where told to.
class FaultyProvider final : public CryptoProvider {
 public:
  // SignFails, Throws and WrongAlgorithm act in sign(), VerifyFails in verify(); whatever a fault
  // does not touch gets the system provider's real answer.
  enum class Fault { SignFails, VerifyFails, Throws, WrongAlgorithm };
  explicit FaultyProvider(Fault fault) : fault_(fault) {}

  Result<Signed, std::string> sign(crypto::jws::Alg alg, crypto::jws::SignKey key, std::string_view message) const override {
    if (fault_ == Fault::SignFails) return std::unexpected(std::string("no signing backend"));
    if (fault_ == Fault::Throws) throw std::runtime_error("not installed");
    auto s = system_crypto_provider()->sign(alg, key, message);
    // The signature bytes stay as made and only the reported algorithm changes, so the fault shows
    // only to a caller that asked for something other than HS512 and compares.
    if (s && fault_ == Fault::WrongAlgorithm) s->alg = crypto::jws::Alg::HS512;
    return s;
  }
  Result<bool, std::string> verify(crypto::jws::Alg alg, crypto::jws::VerifyKey key, std::string_view message,
                                   std::string_view signature) const override {
    if (fault_ == Fault::VerifyFails) return std::unexpected(std::string("no verifying backend"));
    return system_crypto_provider()->verify(alg, key, message, signature);
  }

 private:
  Fault fault_;
};

// Fills the slot first, so that the check finds a provider it did not install and has to probe it.
// Returns "ok" or the error text, and puts what the check wrote to stderr in `notice`. Within this
// namespace a plain testing:: finds the project's own, hence the leading :: for gtest's.
std::string check_with(FaultyProvider::Fault fault, std::string* notice) {
  EXPECT_TRUE(testing::install_crypto_provider(std::make_shared<FaultyProvider>(fault)));
  ::testing::internal::CaptureStderr();
  auto r = ensure_jwt_crypto_provider();
  *notice = ::testing::internal::GetCapturedStderr();
  return r ? "ok" : r.error().text;
}

TEST(CryptoProviderCase, FreshProcessInstallsSilently) {
  ONE_CASE_PER_PROCESS();
  // Holds the premise of the case: nothing has filled the slot before the first check.
  EXPECT_FALSE(crypto_provider_installed());
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(ensure_jwt_crypto_provider().has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(crypto_provider_installed());
  // A second check (a second server start) finds the system's own provider: nothing to say.
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(ensure_jwt_crypto_provider().has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(CryptoProviderCase, TokenOperationsInstallLazilyThenTheCheckIsQuiet) {
  ONE_CASE_PER_PROCESS();
  EXPECT_FALSE(crypto_provider_installed());
  const JwtConfig c = JwtConfig::make(std::string(32, 'k'));
  // No check has run yet, so creating and validating this token is what must fill the slot.
  EXPECT_TRUE(c.validate_token(*c.create_token(JwtClaims::make("u"))).has_value());
  EXPECT_TRUE(crypto_provider_installed());
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(ensure_jwt_crypto_provider().has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(CryptoProviderCase, FailingSignerIsRefused) {
  ONE_CASE_PER_PROCESS();
  std::string notice;
  // The error is a fixed prefix followed by the provider's own text from sign().
  EXPECT_EQ(check_with(FaultyProvider::Fault::SignFails, &notice),
            "provider could not sign a probe token: no signing backend");
  EXPECT_TRUE(notice.starts_with(kNoticeStart));
}

TEST(CryptoProviderCase, SignerReportingAnotherAlgorithmIsRefused) {
  ONE_CASE_PER_PROCESS();
  std::string notice;
  // FaultyProvider returns no error text for this fault, so only the prefix is compared.
  EXPECT_TRUE(check_with(FaultyProvider::Fault::WrongAlgorithm, &notice)
                  .starts_with("provider could not sign a probe token: "));
}

TEST(CryptoProviderCase, FailingVerifierIsRefused) {
  ONE_CASE_PER_PROCESS();
  std::string notice;
  // Signing works here, so the probe gets as far as verify() and the prefix names that step.
  EXPECT_EQ(check_with(FaultyProvider::Fault::VerifyFails, &notice),
            "provider could not verify a probe token: no verifying backend");
}

TEST(CryptoProviderCase, PanickingProviderIsCaught) {
  ONE_CASE_PER_PROCESS();
  std::string notice;
  // The exception's own text, "not installed", does not appear in the message: a throw is reported
  // by one fixed sentence.
  EXPECT_EQ(check_with(FaultyProvider::Fault::Throws, &notice),
            "the installed provider panicked during a sign/verify round trip");
  EXPECT_TRUE(notice.starts_with(kNoticeStart));
  // Token operations through it fail instead of ending the process.
  const JwtConfig c = JwtConfig::make(std::string(32, 'k'));
  // The failed check leaves the provider in its slot, so create_token meets the same throw and
  // must return it as an error of kind Jwt.
  EXPECT_EQ(c.create_token(JwtClaims::make("u")).error().kind(), AuthError::Kind::Jwt);
  EXPECT_TRUE(crypto_provider_unusable_message(CryptoProviderError{"x"}).starts_with("JWT crypto provider is not usable: x"));
}

}  // namespace
}  // namespace verided::auth
