// Google credential discovery: the strategy a credential file or the environment chooses,
// and one chosen strategy minting end to end from the files and URLs its file names.
#include "pellix/llm/gcp_auth.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "pellix/llm/auth_test_support.hpp"
#include "pellix/llm/fingerprint.hpp"
#include "support/llm_provider_fake.hpp"

namespace verided::pellix::llm::google {
namespace {

using llm::testing::applied;
using llm::testing::bearer_of;
using verided::testing::LlmProviderFake;
using verided::testing::TokenService;

// The view covers a whole literal, so data() is null-terminated as getenv and setenv require; a
// view of part of a string would not be.
constexpr std::string_view kVariable = "GOOGLE_APPLICATION_CREDENTIALS";

TEST(GcpAuthFromJson, TheTypeChoosesTheStrategy) {
  // One column holds either the strategy kind or the error text, so successes and failures share a
  // single comparison.
  struct Case {
    std::string json;
    std::string kind_or_error;
  };
  // The strategy named in an error shows how far the choice got: a known type with missing fields
  // is blamed on that type's strategy, while blank text or an absent type is blamed on gcp_adc. An
  // array is read by position, so its lone element is the type and the other fields are missing.
  // Unknown types are echoed only in canonical form; upper case, an empty name or 65 characters
  // turn into a fingerprint, while 64 characters still pass.
  const std::vector<Case> cases = {
      {R"({"type":"service_account","client_email":"a@b","private_key":"pem","quota_project_id":"q"})", "gcp_oauth"},
      {R"(["service_account"])", "auth strategy 'gcp_oauth' has no credential configured"},
      {R"({"type":"authorized_user","client_id":"c","client_secret":"s","refresh_token":"r"})", "gcp_authorized_user"},
      {R"({"type":"external_account","audience":"a","subject_token_type":"t","token_url":"https://sts.example/v1/token",)"
       R"("credential_source":{"file":"/var/run/token"}})",
       "gcp_workload_identity"},
      {R"({"type":"service_account"})", "auth strategy 'gcp_oauth' has no credential configured"},
      {R"({"type":"external_account","audience":"a","subject_token_type":"t","token_url":"u",)"
       R"("credential_source":{"executable":{"command":"x"}}})",
       "auth strategy 'gcp_workload_identity' unsupported configuration: executable credential source not supported"},
      {"", "auth strategy 'gcp_adc' has no credential configured"},
      {R"({"quota_project_id":"q"})", "auth strategy 'gcp_adc' has no credential configured"},
      {R"({"type":"impersonated_service_account"})",
       "unsupported GCP credential type 'impersonated_service_account' for strategy 'gcp_adc'"},
      {R"({"type":"Service_Account"})",
       "unsupported GCP credential type '<non-canonical:" + value_fingerprint("Service_Account") +
           ">' for strategy 'gcp_adc'"},
      {R"({"type":""})", "unsupported GCP credential type '<non-canonical:84222325>' for strategy 'gcp_adc'"},
      {R"({"type":")" + std::string(64, 'a') + R"("})",
       "unsupported GCP credential type '" + std::string(64, 'a') + "' for strategy 'gcp_adc'"},
      {R"({"type":")" + std::string(65, 'a') + R"("})",
       "unsupported GCP credential type '<non-canonical:" + value_fingerprint(std::string(65, 'a')) +
           ">' for strategy 'gcp_adc'"},
  };
  for (const Case& c : cases) {
    auto auth = gcp_auth_from_json(c.json);
    EXPECT_EQ(auth ? std::string((*auth)->auth_strategy_kind()) : auth.error().to_string(), c.kind_or_error) << c.json;
  }
}

// The variable belongs to the whole process, so the fixture saves and restores it around each
// test, and files go into a directory of the test's own.
class GcpAuthFromEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    // The text is copied at once, because the pointer from getenv may stop being valid when a test
    // changes the variable.
    if (const char* old = std::getenv(kVariable.data())) saved_ = old;
    // Process id and test name together keep parallel runs and neighbouring tests out of each
    // other's files.
    dir_ = std::filesystem::temp_directory_path() /
           ("gcp-adc-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // Unset and empty are different states, so the optional remembers which one to put back.
    if (saved_) {
      ::setenv(kVariable.data(), saved_->c_str(), 1);
    } else {
      ::unsetenv(kVariable.data());
    }
    std::filesystem::remove_all(dir_);
  }
  // The stream is a temporary, so it is flushed and closed at the end of that statement and the
  // file is complete before its path is returned. Binary mode keeps newlines as written.
  std::string write(std::string_view name, std::string_view text) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  // Runs discovery afresh on each call, so a test can change the variable and ask again.
  static std::string chosen() {
    auto auth = gcp_auth_from_env();
    return auth ? std::string((*auth)->auth_strategy_kind()) : auth.error().to_string();
  }
  std::optional<std::string> saved_;
  std::filesystem::path dir_;
};

TEST_F(GcpAuthFromEnv, TheVariableNamesTheFileElseTheMetadataServerServes) {
  ::unsetenv(kVariable.data());
  EXPECT_EQ(chosen(), "gcp_metadata");
  ::setenv(kVariable.data(), "", 1);
  // An empty value counts as unset and is not taken for a path.
  EXPECT_EQ(chosen(), "gcp_metadata");
  ::setenv(kVariable.data(), (dir_ / "missing.json").c_str(), 1);
  // Once the variable names a file, failing to read it is an error. Falling back to the metadata
  // server here would quietly use another identity than the one configured.
  EXPECT_EQ(chosen(), "auth strategy 'gcp_adc' has no credential configured");
  ::setenv(kVariable.data(), write("user.json", R"({"type":"authorized_user","client_id":"c","client_secret":"s",)"
                                                R"("refresh_token":"r"})").c_str(), 1);
  EXPECT_EQ(chosen(), "gcp_authorized_user");
}

// The chosen strategy is complete: an external account whose file names loopback services
// mints with the client it was built with.
TEST_F(GcpAuthFromEnv, AnExternalAccountFileMintsThroughItsNamedServices) {
  LlmProviderFake fake("unused");
  // The expected subject has no newline although the file written next ends in one, so the
  // strategy must trim what it reads.
  fake.expect({.subject_token = "subject-from-file"});
  const std::string token_file = write("subject", "subject-from-file\n");
  ::setenv(kVariable.data(),
           write("external.json",
                 fmt::format(R"({{"type":"external_account","audience":"aud","subject_token_type":"urn:t",)"
                             R"("token_url":"{}","service_account_impersonation_url":"{}",)"
                             R"("credential_source":{{"file":"{}"}}}})",
                             fake.url("/v1/token"), fake.url("/v1/projects/-/serviceAccounts/sa:generateAccessToken"),
                             token_file))
               .c_str(),
           1);
  auto auth = gcp_auth_from_env();
  ASSERT_TRUE(auth);
  // Minting takes two steps: the file's subject token is exchanged at the token URL, and that
  // result buys the impersonated token. Only the second token may end up in the header.
  EXPECT_EQ(bearer_of(applied(**auth)), "Bearer " + LlmProviderFake::issued_token(TokenService::Impersonation, 1));
  // The same issue number again shows the token came from the strategy's cache; a new mint would
  // be numbered 2.
  EXPECT_EQ(bearer_of(applied(**auth)), "Bearer " + LlmProviderFake::issued_token(TokenService::Impersonation, 1));
  // The exchange behind the impersonation step was not repeated either.
  EXPECT_EQ(fake.issued(TokenService::StsExchange), 1);
}

}  // namespace
}  // namespace verided::pellix::llm::google
