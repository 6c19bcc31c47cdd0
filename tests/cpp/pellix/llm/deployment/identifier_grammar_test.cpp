// The identifier grammars of cloud deployments: which names, ids and regions pass, and
// that a refusal names the value by fingerprint (regions excepted), never by its text.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "pellix/llm/deployment/azure.hpp"
#include "pellix/llm/deployment/bedrock.hpp"
#include "pellix/llm/deployment/vertex.hpp"
#include "pellix/llm/fingerprint.hpp"
#include "pellix/llm/model_grammar.hpp"

namespace verided::pellix::llm {
namespace {

using Check = std::function<Result<void, CredentialError>(std::string_view)>;

// One row of the table. The value is an owned string, because rows such as std::string(25, 'r')
// build it on the spot and a view would dangle. The check name is a view of a literal and doubles
// as the strategy name expected in the refusal.
struct IdCase {
  std::string_view check_name;
  Check check;
  std::string value;
  bool accepted;
};

// The four checkers are wrapped in one function type, so a single table and loop can drive them.
// Resource and deployment refusals both carry "azure_openai", and project and endpoint refusals
// both carry "gcp_oauth", so the error does not tell which identifier was wrong.
TEST(IdentifierGrammars, FingerprintedIdentifiers) {
  const Check resource = azure::check_resource;
  const Check deployment = azure::check_deployment_id;
  const Check project = vertex::check_project;
  const Check endpoint = vertex::check_endpoint_id;
  // Rows sit in pairs on each side of a length limit. A resource passes at 3 and 24 characters and
  // fails at 2 and 25. A deployment passes at 64 and fails at 65. A project of "a" plus 29 zeros
  // is 30 long and passes, while one more zero fails. An endpoint passes at 20 digits and fails at
  // 21.
  const IdCase cases[] = {
      {"azure_openai", resource, "abc", true},
      {"azure_openai", resource, "my-res-01", true},
      {"azure_openai", resource, "0res", true},
      {"azure_openai", resource, std::string(24, 'r'), true},
      {"azure_openai", resource, std::string(25, 'r'), false},
      {"azure_openai", resource, "ab", false},
      {"azure_openai", resource, "my-resource-", false},
      {"azure_openai", resource, "-abc", false},
      {"azure_openai", resource, "My-res", false},
      {"azure_openai", resource, "my.res", false},
      {"azure_openai", deployment, "gpt-4o.mini_v2", true},
      {"azure_openai", deployment, std::string(64, 'd'), true},
      {"azure_openai", deployment, std::string(65, 'd'), false},
      {"azure_openai", deployment, "..", false},
      {"azure_openai", deployment, "", false},
      {"azure_openai", deployment, "gpt/4", false},
      {"azure_openai", deployment, "gpt 4", false},
      {"gcp_oauth", project, "my-proj", true},
      {"gcp_oauth", project, "a" + std::string(29, '0'), true},
      {"gcp_oauth", project, "a" + std::string(30, '0'), false},
      {"gcp_oauth", project, "my-p", false},
      {"gcp_oauth", project, "1project", false},
      {"gcp_oauth", project, "My-project", false},
      {"gcp_oauth", project, "my_project", false},
      {"gcp_oauth", endpoint, "1234567890", true},
      {"gcp_oauth", endpoint, std::string(20, '9'), true},
      {"gcp_oauth", endpoint, std::string(21, '9'), false},
      {"gcp_oauth", endpoint, "", false},
      {"gcp_oauth", endpoint, "12a", false},
  };
  for (const auto& c : cases) {
    const auto r = c.check(c.value);
    EXPECT_EQ(r.has_value(), c.accepted) << c.value;
    // An accepted value has no error to read, so the refusal checks below must not run for it.
    if (r) continue;
    EXPECT_EQ(r.error(), CredentialError::rejected(std::string(c.check_name), value_fingerprint(c.value)));
    // The wording is compared apart from the error object, since equal objects say nothing about
    // the text a user sees.
    EXPECT_EQ(r.error().to_string(), "auth strategy '" + std::string(c.check_name) +
                                         "' rejected by upstream (fingerprint: " + value_fingerprint(c.value) + ")");
  }
}

// One table serves both clouds, which spell regions differently: "us-east-1" passes for Bedrock
// and fails for Vertex, and "us-central1" does the reverse.
TEST(IdentifierGrammars, RegionAllowLists) {
  struct Case {
    bool vertex;
    std::string_view region;
    bool accepted;
  };
  // The match is exact. "US" fails where "us" passes, and "us-central1 " fails for its trailing
  // space, so callers must trim and lower the case themselves.
  const Case cases[] = {
      {true, "us-central1", true},     {true, "me-west1", true},      {true, "europe-west12", true},
      {true, "us", true},              {true, "eu", true},            {true, "global", true},
      {true, "europe-west5", false},   {true, "", false},             {true, "US", false},
      {true, "us-central1 ", false},   {true, "us-east-1", false},    {false, "us-east-1", true},
      {false, "us-gov-west-1", true},  {false, "ap-southeast-5", true}, {false, "ap-northeast-3", true},
      {false, "us-west-1", false},     {false, "ap-south-2", false},  {false, "", false},
      {false, "us-central1", false},   {false, "global", false},
  };
  for (const auto& c : cases) {
    const auto r = c.vertex ? vertex::is_known_region(c.region) : bedrock::is_supported_region(c.region);
    EXPECT_EQ(r.has_value(), c.accepted) << c.region;
    if (r) continue;
    EXPECT_EQ(r.error().kind(), CredentialError::Kind::RegionNotAllowed);
    // The region stands in the message as given. For the empty region the text therefore ends
    // right after the colon and space.
    EXPECT_EQ(r.error().to_string(), "region not in allowlist: " + std::string(c.region));
  }
}

// Three shapes of host are covered: the global one without a region prefix, "eu" whose concrete
// region differs from its location, and the prefixed regional form.
TEST(IdentifierGrammars, VertexHostsPerRegion) {
  const auto global = vertex::regional_host("global");
  // The extra parentheses are needed: the preprocessor would otherwise split the braced list at
  // its commas into separate macro arguments.
  EXPECT_EQ(global, (vertex::RegionalHost{"aiplatform.googleapis.com", "global", "global"}));
  const auto eu = vertex::regional_host("eu");
  EXPECT_EQ(eu.location, "eu");
  EXPECT_EQ(eu.concrete_region, "europe-west3");
  EXPECT_NE(eu.host, global.host);
  // "us" is not special: it takes the hyphenated regional form like a single region.
  EXPECT_EQ(vertex::regional_host("us"), (vertex::RegionalHost{"us-aiplatform.googleapis.com", "us", "us"}));
  EXPECT_EQ(vertex::regional_host("europe-west4"),
            (vertex::RegionalHost{"europe-west4-aiplatform.googleapis.com", "europe-west4", "europe-west4"}));
}

TEST(IdentifierGrammars, OpenAiChatModelGrammar) {
  const auto grammar = wire_grammar(WireProtocol::OpenAiChat);
  EXPECT_EQ(grammar->name(), "openai_chat");
  EXPECT_FALSE(grammar->is_endpoint_bound());
  // Slashes, dots, "@", ":" and "_" pass, and the name comes back unchanged as the model id.
  for (std::string_view ok : {"meta/llama-3.3-70b-instruct-maas", "a/../b", "gpt-4o@2024:x_y"}) {
    auto r = grammar->resolve_model(ok);
    ASSERT_TRUE(r) << ok;
    EXPECT_EQ(r->model_id, ok);
    EXPECT_EQ(r->temperature_floor, std::nullopt);
    EXPECT_EQ(r->reasoning_mode, 2) << "the o-series choice is left to the request builder";
  }
  // The error here is plain text, not a typed error. "gpt 4o" is reported with length 6, and the
  // empty name is refused with length 0.
  for (const std::string bad : {std::string("gpt 4o"), std::string(257, 'm'), std::string()}) {
    auto r = grammar->resolve_model(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "caller_model failed validation (length " + std::to_string(bad.size()) +
                             ", fingerprint " + value_fingerprint(bad) + ")");
  }
}

// The name must start with o1, o3 or o4 in lower case and then end or go on with a hyphen. So
// "o3-mini" passes, while "o1mini" and "gpt-o1" do not.
TEST(IdentifierGrammars, OSeriesNames) {
  for (std::string_view yes : {"o1", "o3", "o4", "o3-mini", "o4-mini", "o1-preview-2024"}) {
    EXPECT_TRUE(is_o_series_model(yes)) << yes;
  }
  for (std::string_view no : {"o2", "o1x", "o1mini", "O1", "", "o", "gpt-o1", "o5-mini"}) {
    EXPECT_FALSE(is_o_series_model(no)) << no;
  }
}

// Other tests compute the expected fingerprint with the same function, so these fixed values are
// what notices a changed hash. Without zero padding "abc" would give the seven characters
// "541574b".
TEST(IdentifierGrammars, FingerprintsKeepLeadingZeros) {
  EXPECT_EQ(value_fingerprint("abc"), "0541574b");
  EXPECT_EQ(value_fingerprint(""), "84222325");
}

}  // namespace
}  // namespace verided::pellix::llm
