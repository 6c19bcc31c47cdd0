// The token manager's JWTs against PyJWT, both ways, for the three algorithms: PyJWT
// verifies what the manager signed, and the manager validates what PyJWT signed.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "enterprise/token/token_manager.hpp"

namespace verided::enterprise::token {
namespace {

// A status of -1 means there is no exit code to report: the pipe did not open, or the process did
// not end normally.
struct PeerAnswer {
  int status = -1;
  std::string out;
};

// Runs the Python peer through the shell and collects its output. The key path and the argument
// are put in single quotes, so neither may contain one. Error output is merged in, which lets a
// failed check print the peer's own message.
PeerAnswer run_peer(const std::string& mode, const std::string& alg, const std::string& key_file,
                    const std::string& arg) {
  // PYJWT_PEER has to be a string literal, since it is joined to its neighbours by literal
  // concatenation.
  const std::string command = "python3 '" PYJWT_PEER "' " + mode + " " + alg + " '" + key_file + "' '" + arg + "' 2>&1";
  PeerAnswer answer;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return answer;
  std::array<char, 4096> buffer{};
  while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe) != nullptr) answer.out += buffer.data();
  const int status = ::pclose(pipe);
  // pclose returns a wait status and not the exit code, so the code has to be extracted before it
  // can be compared.
  answer.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  while (!answer.out.empty() && (answer.out.back() == '\n' || answer.out.back() == '\r')) answer.out.pop_back();
  // The trailing line end is gone by now, so the output can be compared with a subject or passed
  // on as a token.
  return answer;
}

// The process id keeps parallel test runs apart; within one run the caller must pick distinct
// names and remove the files.
std::string write_temp(const std::string& name, const std::string& text) {
  const auto path = std::filesystem::temp_directory_path() / ("verided-pyjwt-" + std::to_string(::getpid()) + "-" + name);
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // peer opens the file.
  std::ofstream(path, std::ios::binary) << text;
  return path.string();
}

// Takes ownership of the key and frees it, so a freshly generated key can be passed in directly.
std::pair<std::string, std::string> pem_pair(EVP_PKEY* key) {
  BIO* priv = BIO_new(BIO_s_mem());
  BIO* pub = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(priv, key, nullptr, nullptr, 0, nullptr, nullptr);
  PEM_write_bio_PUBKEY(pub, key);
  char* data = nullptr;
  long len = BIO_get_mem_data(priv, &data);
  // The pointer refers to memory owned by the BIO, so the text is copied out before BIO_free.
  std::string private_pem(data, static_cast<std::size_t>(len));
  len = BIO_get_mem_data(pub, &data);
  std::string public_pem(data, static_cast<std::size_t>(len));
  BIO_free(priv);
  BIO_free(pub);
  EVP_PKEY_free(key);
  return {private_pem, public_pem};
}

struct InteropSetup {
  std::string alg;
  TokenConfig config;
  std::string signing_key;    // what PyJWT signs with
  std::string verifying_key;  // what PyJWT verifies with
};

// HS256 uses one secret for both directions. The other two sign with the private key and verify
// with the public one.
std::vector<InteropSetup> setups() {
  std::vector<InteropSetup> out;
  const std::string secret = "an-interop-secret-of-thirty-two-bytes!";
  out.push_back({"HS256", *TokenConfig::make(secret), secret, secret});
  auto [rsa_private, rsa_public] = pem_pair(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048}));
  out.push_back({"RS256", *TokenConfig::rs256_signing(rsa_private, rsa_public), rsa_private, rsa_public});
  auto [ec_private, ec_public] = pem_pair(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  out.push_back({"ES256", *TokenConfig::es256_signing(ec_private, ec_public), ec_private, ec_public});
  return out;
}

TEST(PyJwtInteropTest, BothWaysForEveryAlgorithm) {
  for (InteropSetup& s : setups()) {
    // The configuration is moved out here, but the key texts stay in the setup for the peer.
    TokenManager manager(std::move(s.config));
    TokenClaims claims;
    // A subject that differs by algorithm shows that the peer read this very token.
    claims.subject = "interop-" + s.alg;
    auto issued = manager.create_jwt(claims, {});
    ASSERT_TRUE(issued) << issued.error().message();

    const std::string verify_file = write_temp(s.alg + "-verify", s.verifying_key);
    const PeerAnswer verified = run_peer("verify", s.alg, verify_file, issued->value);
    // The peer reports a missing PyJWT with exit code 2. The skip leaves the whole test, so the
    // remaining algorithms are not tried either.
    if (verified.status == 2) GTEST_SKIP() << "PyJWT is not installed";
    EXPECT_EQ(verified.status, 0) << s.alg << ": " << verified.out;
    EXPECT_EQ(verified.out, claims.subject) << s.alg;

    const std::string sign_file = write_temp(s.alg + "-sign", s.signing_key);
    const PeerAnswer signed_token = run_peer("sign", s.alg, sign_file, "from-pyjwt");
    ASSERT_EQ(signed_token.status, 0) << s.alg << ": " << signed_token.out;
    const TokenValidation v = manager.validate(signed_token.out);
    EXPECT_EQ(v.status, TokenValidation::Status::Valid) << s.alg << ": " << v.reason;
    EXPECT_EQ(v.claims.subject, "from-pyjwt") << s.alg;
    std::filesystem::remove(verify_file);
    std::filesystem::remove(sign_file);
  }
}

}  // namespace
}  // namespace verided::enterprise::token
