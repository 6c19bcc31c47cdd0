// Validation of an Azure OpenAI configuration: the order of the checks, and the texts of
// each refusal, which never carry the key or the refused value.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "pellix/llm/deployment/azure.hpp"
#include "pellix/llm/fingerprint.hpp"

namespace verided::pellix::llm {
namespace {

using Opt = std::optional<std::string_view>;
// A recognisable text, so that the search through each refusal message below would find it if it
// leaked in.
constexpr std::string_view kKey = "sk-azure-secret-4f1e";

TEST(AzureOpenAiConfig, ChecksInOrder) {
  struct Case {
    // Optional views keep "not supplied" apart from "supplied but empty". For the deployment and
    // the key both end in the same "is required" message.
    Opt endpoint, deployment, version, key;
    std::string message;  // empty: accepted
  };
  // The expected texts describe a refused name by length and fingerprint: two characters for "..",
  // five for "gpt 4", whose space is what fails the check.
  const std::string dotdot = "value contains a '..' path-traversal segment (len=2, fp=" + value_fingerprint("..") + ")";
  const std::string spaced = "value failed splice-safety charset check (len=5, fp=" + value_fingerprint("gpt 4") + ")";
  // Missing values are reported in the order endpoint, deployment, version, key. The version is
  // checked for shape only, so 9999-99-99 passes while a one-digit month does not. The scheme must
  // be lower-case https followed by both slashes. The blocked hosts cover disguises of the
  // link-local range: a user part before the host, a DNS name with the address embedded,
  // upper-case letters, and an IPv4-mapped IPv6 form, where a9fe is 169 and 254 in hexadecimal.
  const Case cases[] = {
      {"https://my-res.openai.azure.com", "gpt-4o", "2024-06-01", kKey, ""},
      {"https://my-res.openai.azure.com/", "gpt-4o", "9999-99-99", kKey, ""},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "Azure endpoint is required"},
      {"https://x", std::nullopt, std::nullopt, std::nullopt, "Azure deployment name is required"},
      {"https://x", "d", std::nullopt, std::nullopt, "Azure API version is required"},
      {"https://x", "d", "2024-06-01", std::nullopt, "Azure API key is required"},
      // The endpoint is judged before the version.
      {"http://my-res.openai.azure.com", "gpt-4o", "2024-1-21", kKey, "invalid Azure endpoint: endpoint must use HTTPS"},
      {"HTTPS://my-res.openai.azure.com", "gpt-4o", "2024-06-01", kKey,
       "invalid Azure endpoint: endpoint must use HTTPS"},
      {"https:/", "gpt-4o", "2024-06-01", kKey, "invalid Azure endpoint: endpoint must use HTTPS"},
      {"https://x", "gpt-4o", "2024-1-21", kKey, "invalid Azure API version: api_version must be YYYY-MM-DD format"},
      {"https://x", "gpt-4o", "2024/06/01", kKey, "invalid Azure API version: api_version must be YYYY-MM-DD format"},
      {"https://x", "gpt-4o", "2024-06-011", kKey, "invalid Azure API version: api_version must be YYYY-MM-DD format"},
      {"https://x", "", "2024-06-01", kKey, "Azure deployment name is required"},
      {"https://x", "..", "2024-06-01", kKey, "invalid Azure deployment id: " + dotdot},
      {"https://x", "gpt 4", "2024-06-01", kKey, "invalid Azure deployment id: " + spaced},
      {"https://x", "gpt-4o", "2024-06-01", "", "Azure API key is required"},
      {"https://169.254.169.254/", "gpt-4o", "2024-06-01", kKey, "invalid Azure endpoint: endpoint blocked by SSRF policy"},
      {"https://user@169.254.0.1.nip.io/", "gpt-4o", "2024-06-01", kKey,
       "invalid Azure endpoint: endpoint blocked by SSRF policy"},
      {"https://METADATA.GOOGLE.INTERNAL/", "gpt-4o", "2024-06-01", kKey,
       "invalid Azure endpoint: endpoint blocked by SSRF policy"},
      {"https://[::ffff:a9fe:a9fe]/", "gpt-4o", "2024-06-01", kKey,
       "invalid Azure endpoint: endpoint blocked by SSRF policy"},
  };
  for (const auto& c : cases) {
    auto r = AzureOpenAiConfig::validate(c.endpoint, c.deployment, c.version, c.key);
    if (c.message.empty()) {
      ASSERT_TRUE(r) << r.error().to_string();
      // The second accepted row ends in a slash, so this also shows that validation does not trim
      // or rewrite the endpoint.
      EXPECT_EQ(r->endpoint, *c.endpoint) << "kept as given";
      EXPECT_EQ(r->deployment, *c.deployment);
      EXPECT_EQ(r->api_version, *c.version);
      EXPECT_EQ(r->api_key, *c.key);
      // Accepted rows stop here, since the checks below read an error that they do not have.
      continue;
    }
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().to_string(), c.message);
    // Run for each refused row, so a new message that quotes its input would be caught as soon as
    // that input is the key.
    EXPECT_EQ(r.error().to_string().find(kKey), std::string::npos);
  }
}

}  // namespace
}  // namespace verided::pellix::llm
