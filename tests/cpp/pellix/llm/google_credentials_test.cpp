// Reading Google Cloud credential files: each kind's record, the strict reading rules
// (null as missing, duplicates, trailing text, array form), the choice by `type`, the
// environment variable with the metadata-server fallback, and the subject-token
// extraction, with no secret in any refusal.
#include "pellix/llm/google_credentials.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "pellix/llm/fingerprint.hpp"

namespace verided::pellix::llm::google {
namespace {

constexpr std::string_view kSecret = "-----BEGIN PRIVATE KEY-----SEKRIT";

std::string sa(std::string_view members) {
  return "{\"type\":\"service_account\",\"client_email\":\"bot@p.iam.example\",\"private_key\":\"" +
         std::string(kSecret) + "\"" + std::string(members) + "}";
}

TEST(GoogleServiceAccount, DefaultsAndNullAsMissing) {
  auto key = read_service_account_key(sa(""));
  ASSERT_TRUE(key);
  EXPECT_EQ(key->client_email, "bot@p.iam.example");
  EXPECT_EQ(key->private_key.view(), kSecret);
  EXPECT_EQ(key->private_key_id, std::nullopt);
  EXPECT_EQ(key->token_uri, kTokenEndpoint);
  EXPECT_EQ(key->scopes, std::vector<std::string>{std::string(kCloudPlatformScope)});

  auto given = read_service_account_key(sa(",\"private_key_id\":\"kid1\",\"token_uri\":\"https://t.example/token\","
                                           "\"universe_domain\":{\"x\":[1]}"));
  ASSERT_TRUE(given);
  EXPECT_EQ(given->private_key_id, "kid1");
  EXPECT_EQ(given->token_uri, "https://t.example/token");

  auto nulls = read_service_account_key(sa(",\"private_key_id\":null,\"token_uri\":null"));
  ASSERT_TRUE(nulls);
  EXPECT_EQ(nulls->private_key_id, std::nullopt);
  EXPECT_EQ(nulls->token_uri, kTokenEndpoint);

  auto array = read_service_account_key("[\"bot@p\",\"pem\",null,null]");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->token_uri, kTokenEndpoint);
}

TEST(GoogleServiceAccount, EveryUnreadableFileIsOneRefusalWithoutTheSecret) {
  const std::string secret(kSecret);
  const std::string cases[] = {
      "",
      "  \n\t",
      "{\"client_email\":null,\"private_key\":\"" + secret + "\"}",
      "{\"private_key\":\"" + secret + "\"}",
      sa(",\"client_email\":\"again@p\""),
      sa("") + " trailing",
      sa(",\"private_key_id\":7"),
      "[\"bot@p\",\"" + secret + "\",null]",
      "{\"client_email\":\"bot@p\",\"private_key\":\"" + secret,
  };
  for (const auto& text : cases) {
    auto key = read_service_account_key(text);
    ASSERT_FALSE(key) << text;
    EXPECT_EQ(key.error().to_string(), "auth strategy 'gcp_oauth' has no credential configured") << text;
  }
}

TEST(GoogleAuthorizedUser, RequiredMembersAndDefaultEndpoint) {
  auto user = read_authorized_user(
      R"({"type":"authorized_user","client_id":"cid","client_secret":"cs","refresh_token":"rt","quota_project_id":"q"})");
  ASSERT_TRUE(user);
  EXPECT_EQ(user->client_id, "cid");
  EXPECT_EQ(user->client_secret.view(), "cs");
  EXPECT_EQ(user->refresh_token.view(), "rt");
  EXPECT_EQ(user->token_uri, kTokenEndpoint);

  auto missing = read_authorized_user(R"({"client_id":"cid","client_secret":"SEKRIT-CS"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "auth strategy 'gcp_authorized_user' has no credential configured");
}

std::string external(std::string_view source) {
  return R"({"type":"external_account","audience":"//iam.example/pools/p","subject_token_type":"urn:ietf:params:oauth:token-type:jwt","token_url":"https://sts.example/v1/token","credential_source":)" +
         std::string(source) + "}";
}

TEST(GoogleExternalAccount, SourceAndFormatChoice) {
  auto both = read_external_account(external(R"({"file":"/var/run/token","url":"http://169.254.169.254/t"})"));
  ASSERT_TRUE(both);
  ASSERT_TRUE(std::holds_alternative<SubjectTokenFile>(both->source));
  EXPECT_EQ(std::get<SubjectTokenFile>(both->source).path, "/var/run/token");
  EXPECT_EQ(both->format, SubjectTokenFormat{});
  EXPECT_EQ(both->scopes, std::vector<std::string>{std::string(kCloudPlatformScope)});
  EXPECT_EQ(both->service_account_impersonation_url, std::nullopt);

  auto url = read_external_account(
      external(R"({"url":"http://meta.example/token","headers":{"Metadata":"True","A":"b"},"format":{"type":"json"}})"));
  ASSERT_TRUE(url);
  const auto& source = std::get<SubjectTokenUrl>(url->source);
  EXPECT_EQ(source.url, "http://meta.example/token");
  EXPECT_EQ(source.headers.size(), 2u);
  EXPECT_EQ(url->format, (SubjectTokenFormat{SubjectTokenFormat::Kind::Json, "access_token"}));

  struct FormatCase {
    std::string_view format;
    SubjectTokenFormat expected;
  };
  const FormatCase formats[] = {
      {R"({"type":"JSON","subject_token_field_name":"id_token"})", {}},
      {R"({"type":"json","subject_token_field_name":"id_token"})", {SubjectTokenFormat::Kind::Json, "id_token"}},
      {R"({"type":"text"})", {}},
      {R"({})", {}},
      {"null", {}},
  };
  for (const auto& f : formats) {
    auto account = read_external_account(external(R"({"file":"/t","format":)" + std::string(f.format) + "}"));
    ASSERT_TRUE(account) << f.format;
    EXPECT_EQ(account->format, f.expected) << f.format;
  }

  auto impersonated = read_external_account(
      R"({"audience":"a","subject_token_type":"t","token_url":"https://sts.example","service_account_impersonation_url":"https://iam.example/sa:generateAccessToken","credential_source":{"file":"/t","executable":null}})");
  ASSERT_TRUE(impersonated);
  EXPECT_EQ(impersonated->service_account_impersonation_url, "https://iam.example/sa:generateAccessToken");
}

TEST(GoogleExternalAccount, Refusals) {
  constexpr std::string_view kNotConfigured = "auth strategy 'gcp_workload_identity' has no credential configured";
  const std::pair<std::string, std::string_view> cases[] = {
      {external("null"), kNotConfigured},
      {external("{}"), kNotConfigured},
      {external(R"({"headers":{"a":"b"}})"), kNotConfigured},
      {external(R"({"file":"/t","headers":{"a":1}})"), kNotConfigured},
      {R"({"subject_token_type":"t","token_url":"u","credential_source":{"file":"/t"}})", kNotConfigured},
      {external(R"({"file":"/t","executable":{}})"),
       "auth strategy 'gcp_workload_identity' unsupported configuration: executable credential source not supported"},
      {external(R"({"executable":{"command":"/bin/get-token"}})"),
       "auth strategy 'gcp_workload_identity' unsupported configuration: executable credential source not supported"},
  };
  for (const auto& [text, message] : cases) {
    auto account = read_external_account(text);
    ASSERT_FALSE(account) << text;
    EXPECT_EQ(account.error().to_string(), message) << text;
  }
}

TEST(GoogleCredentialFile, TypeChoosesTheReader) {
  auto key = read_credential_file(sa(""));
  ASSERT_TRUE(key);
  EXPECT_EQ(auth_strategy_kind(*key), "gcp_oauth");
  auto user = read_credential_file(R"({"client_id":"c","client_secret":"s","refresh_token":"r","type":"authorized_user"})");
  ASSERT_TRUE(user);
  EXPECT_EQ(auth_strategy_kind(*user), "gcp_authorized_user");
  auto account = read_credential_file(external(R"({"file":"/t"})"));
  ASSERT_TRUE(account);
  EXPECT_EQ(auth_strategy_kind(*account), "gcp_workload_identity");
  // The chosen reader's own refusal passes through.
  EXPECT_EQ(read_credential_file(R"({"type":"service_account"})").error().to_string(),
            "auth strategy 'gcp_oauth' has no credential configured");

  const std::string secret_type = "SEKRIT-" + std::string(kSecret);
  const std::pair<std::string, std::string> cases[] = {
      {"", "auth strategy 'gcp_adc' has no credential configured"},
      {"   ", "auth strategy 'gcp_adc' has no credential configured"},
      {"{not json", "auth strategy 'gcp_adc' has no credential configured"},
      {R"({"client_email":"x"})", "auth strategy 'gcp_adc' has no credential configured"},
      {R"({"type":5})", "auth strategy 'gcp_adc' has no credential configured"},
      {R"({"type":null})", "auth strategy 'gcp_adc' has no credential configured"},
      {R"({"type":"service_account","type":"service_account"})",
       "auth strategy 'gcp_adc' has no credential configured"},
      {R"({"type":"impersonated_service_account"})",
       "unsupported GCP credential type 'impersonated_service_account' for strategy 'gcp_adc'"},
      {"{\"type\":\"" + secret_type + "\"}",
       "unsupported GCP credential type '<non-canonical:" + value_fingerprint(secret_type) +
           ">' for strategy 'gcp_adc'"},
  };
  for (const auto& [text, message] : cases) {
    auto r = read_credential_file(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().to_string(), message) << text;
    EXPECT_EQ(r.error().to_string().find("SEKRIT"), std::string::npos);
  }
}

class CredentialsEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("GOOGLE_APPLICATION_CREDENTIALS");
    if (old) saved_ = old;
    dir_ = std::filesystem::temp_directory_path() /
           ("gcp-cred-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("GOOGLE_APPLICATION_CREDENTIALS", saved_->c_str(), 1);
    } else {
      ::unsetenv("GOOGLE_APPLICATION_CREDENTIALS");
    }
    std::filesystem::remove_all(dir_);
  }
  std::string write(std::string_view name, std::string_view text) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  std::optional<std::string> saved_;
  std::filesystem::path dir_;
};

TEST_F(CredentialsEnv, FileFromTheVariableOrTheMetadataServer) {
  ::unsetenv("GOOGLE_APPLICATION_CREDENTIALS");
  auto metadata = credentials_from_env();
  ASSERT_TRUE(metadata);
  EXPECT_EQ(auth_strategy_kind(*metadata), "gcp_metadata");
  ::setenv("GOOGLE_APPLICATION_CREDENTIALS", "", 1);
  EXPECT_EQ(auth_strategy_kind(credentials_from_env().value()), "gcp_metadata");

  ::setenv("GOOGLE_APPLICATION_CREDENTIALS", write("sa.json", sa("")).c_str(), 1);
  auto file = credentials_from_env();
  ASSERT_TRUE(file);
  EXPECT_EQ(std::get<ServiceAccountKey>(*file).private_key.view(), kSecret);

  const std::string missing = (dir_ / "missing.json").string();
  ::setenv("GOOGLE_APPLICATION_CREDENTIALS", missing.c_str(), 1);
  auto unreadable = credentials_from_env();
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().to_string(), "auth strategy 'gcp_adc' has no credential configured");
}

TEST(GoogleSubjectToken, TextAndJsonForms) {
  const SubjectTokenFormat text{};
  const SubjectTokenFormat json{SubjectTokenFormat::Kind::Json, "access_token"};
  EXPECT_EQ(read_subject_token("  eyJ.tok.en \n", text).value(), "eyJ.tok.en");
  EXPECT_EQ(read_subject_token("\u00a0tok\u2003", text).value(), "tok");
  EXPECT_EQ(read_subject_token(R"({"access_token":" spaced ","x":1})", json).value(), " spaced ");
  struct Case {
    std::string_view body;
    const SubjectTokenFormat& format;
    std::string_view code;
  };
  const Case cases[] = {
      {" \n\t", text, "2e189190"},
      {"", text, "2e189190"},
      {"not json", json, "b739c033"},
      {R"({"access_token":""})", json, "9d91a0ad"},
      {R"({"access_token":5})", json, "9d91a0ad"},
      {R"({"id_token":"t"})", json, "9d91a0ad"},
      {R"(["access_token"])", json, "9d91a0ad"},
  };
  for (const auto& c : cases) {
    auto r = read_subject_token(c.body, c.format);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().to_string(),
              "auth strategy 'gcp_workload_identity' rejected by upstream (fingerprint: " + std::string(c.code) + ")");
  }
}

}  // namespace
}  // namespace verided::pellix::llm::google
