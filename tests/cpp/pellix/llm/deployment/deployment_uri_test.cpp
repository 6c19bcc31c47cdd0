// The deployment URI: what each scheme builds from its text and variables, and the first
// failing check of each malformed or unconfigured URI, with refused names shown only by
// fingerprint and no credential in any message.
#include "pellix/llm/deployment/deployment_uri.hpp"

#include <gtest/gtest.h>

#include <string>

#include "pellix/llm/auth_strategy.hpp"
#include "pellix/llm/fingerprint.hpp"
#include "pellix/llm/model_grammar.hpp"
#include "scoped_env.hpp"
#include "support/event_capture.hpp"
#include "support/run_task.hpp"

namespace verided::pellix::llm {
namespace {

using testing::ScopedEnv;
using Kind = DeploymentEnvError::Kind;

// Applies the deployment's own auth strategy to a request for its endpoint and returns the
// resulting header, so a test checks what would be sent and not just the strategy's kind. The two
// markers keep a refused strategy apart from one that adds no header, and neither can equal a
// "Bearer ..." text.
std::string bearer_of(const LlmDeployment& d) {
  auto applied = async::testing::run_task(d.auth->apply(http::Request("POST", d.endpoint.url)));
  if (!applied) return "<refused>";
  // The header text is copied into a string while `applied` still lives, so the result does not
  // depend on the request.
  return std::string(applied->headers.get("authorization").value_or("<absent>"));
}

// One row of the refusal table. The message is compared whole, so a row fixes both which check
// fires and its exact wording.
struct Refusal {
  std::string uri;
  std::string message;
};

// The rows are built so that one URI often breaks several rules, and the expected message shows
// which check runs first. Reordering checks in the parser changes these results even if the same
// URIs are still refused.
TEST(DeploymentUri, MalformedOrUnconfiguredUrisFailAtTheFirstCheck) {
  ScopedEnv env;
  // The token keeps the bedrock rows from being refused for a missing credential, and it is also
  // the secret searched for in the messages below. EMPTY_KEY is set but empty, and its row expects
  // the same answer as a name that is not set.
  env.set("AWS_BEARER_TOKEN_BEDROCK", "bedrock-secret").set("EMPTY_KEY", "");
  const std::string grammar = "deployment URI grammar violation for scheme ";
  const Refusal cases[] = {
      {"groq", "unsupported deployment scheme: groq"},
      {"://x", "unsupported deployment scheme: "},
      {"GROQ://m", "unsupported deployment scheme: GROQ"},
      {"ftp://host/file", "unsupported deployment scheme: ftp"},
      {"vertex_anthropic://proj-123/us-central1/m", "unsupported deployment scheme: vertex_anthropic"},
      {"vertex-claude://proj-123/us-central1/m", "unsupported deployment scheme: vertex-claude"},
      {"groq://", grammar + "'groq': expected `{model}`"},
      {"groq://meta/llama", "required environment variable 'GROQ_API_KEY' is not set or empty"},
      {"openai_compatible://?api_key_env=K", grammar + "'openai_compatible': expected `{host}/{path}?api_key_env={env}`"},
      {"openai_compatible://a://b?api_key_env=K", grammar + "'openai_compatible': host/path fragment must not contain `://`"},
      {"openai_compatible://gateway.example.com/v1", grammar + "'openai_compatible': `api_key_env` query parameter is required"},
      {"openai_compatible://gateway.example.com/v1?", grammar + "'openai_compatible': query must include `api_key_env=<NAME>`"},
      {"openai_compatible://gateway.example.com/v1?x=1&api_key_env", grammar + "'openai_compatible': query must include `api_key_env=<NAME>`"},
      {"openai_compatible://gateway.example.com/v1?api_key_env=my_key",
       "api_key_env value failed regex ^[A-Z][A-Z0-9_]*$ (fingerprint " + value_fingerprint("my_key") + ")"},
      {"openai_compatible://gateway.example.com/v1?api_key_env=",
       "api_key_env value failed regex ^[A-Z][A-Z0-9_]*$ (fingerprint 84222325)"},
      {"openai_compatible://gateway.example.com/v1?api_key_env=UNSET_NAME_1",
       "api_key_env target env var is not set or empty (fingerprint " + value_fingerprint("UNSET_NAME_1") + ")"},
      {"openai_compatible://gateway.example.com/v1?api_key_env=EMPTY_KEY",
       "api_key_env target env var is not set or empty (fingerprint " + value_fingerprint("EMPTY_KEY") + ")"},
      // The host is judged before the query is looked at.
      {"openai_compatible://127.0.0.1:8080/v1?api_key_env=my_key",
       "openai_compatible host rejected by url_safety: URL points to private network"},
      {"openai_compatible://localhost/v1", "openai_compatible host rejected by url_safety: URL points to private network"},
      {"openai_compatible://metadata.google.internal/v1?api_key_env=K",
       "openai_compatible host rejected by url_safety: URL points to cloud metadata endpoint"},
      {"azure_openai://res", grammar + "'azure_openai': expected `{resource}/{deployment}`"},
      {"azure_openai:///dep", grammar + "'azure_openai': resource or deployment fragment is empty"},
      {"azure_openai://res/", grammar + "'azure_openai': resource or deployment fragment is empty"},
      // No directory configuration: reported before the malformed resource.
      {"azure_openai://Bad_Res/dep", "auth strategy 'azure_entra' has no credential configured"},
      {"bedrock_claude://us-east-1", grammar + "'bedrock_claude': expected `{region}/{model}`"},
      {"bedrock_claude:///m", grammar + "'bedrock_claude': region fragment is empty"},
      {"bedrock_claude://us-east-1/", grammar + "'bedrock_claude': model fragment is empty"},
      {"bedrock_cohere://us-west-1/command-r", "region not in allowlist: us-west-1"},
      {"vertex-anthropic://p/r", grammar + "'vertex_claude': expected `{project}/{region}/{model}`"},
      {"vertex_gemini://p//m", grammar + "'vertex_gemini': expected `{project}/{region}/{model}`"},
      {"vertex_maas://p/r/", grammar + "'vertex_maas': expected `{project}/{region}/{model}`"},
      {"vertex_endpoint://proj-123/us-central1/m",
       grammar + "'vertex_endpoint': expected `{project}/{region}/{endpoint_id}/{model}`"},
      {"vertex_endpoint://proj-123/us-central1/12a/m",
       "auth strategy 'gcp_oauth' rejected by upstream (fingerprint: " + value_fingerprint("12a") + ")"},
      {"vertex_claude://p/us-central1/m",
       "auth strategy 'gcp_oauth' rejected by upstream (fingerprint: " + value_fingerprint("p") + ")"},
      {"vertex_llama://proj-123/mars-1/m", "region not in allowlist: mars-1"},
  };
  for (const Refusal& c : cases) {
    // Created anew for each row and before the parse, so an event logged by one row cannot be
    // blamed on the next.
    testing::DiagCapture capture;
    auto d = from_env::parse_deployment_uri(c.uri);
    // This must stop the test, since the lines below read the error, which a successful parse
    // would not have.
    ASSERT_FALSE(d.has_value()) << c.uri;
    const std::string message = d.error().to_string();
    EXPECT_EQ(message, c.message) << c.uri;
    // The token is in the environment during the whole table, so this covers rows that fail after
    // credentials were read as well as those that fail on the text alone.
    EXPECT_EQ(message.find("bedrock-secret"), std::string::npos);
    EXPECT_TRUE(capture.events().empty()) << c.uri << ": a failure logs nothing";
  }
}

// Checks the kind that callers can branch on, where the test above checks the text. The same sort
// of refused name is reported under a different kind depending on the provider whose preset turned
// it down.
TEST(DeploymentUri, FailuresCarryTheirCause) {
  ScopedEnv env;
  env.set("AWS_BEARER_TOKEN_BEDROCK", "t").set("AZURE_OPENAI_API_KEY", "azure-secret");
  const struct {
    std::string uri;
    Kind kind;
  } cases[] = {
      {"bedrock_llama://us-west-1/m", Kind::Bedrock},
      {"azure_openai://ab/dep", Kind::Azure},
      {"azure_openai://my-res/../x", Kind::Azure},
      {"vertex_gemini://proj-123/europe-west5/gemini-2.0-flash", Kind::Vertex},
      {"openai_compatible://gateway.example.com/v1?api_key_env=lower", Kind::InvalidApiKeyEnv},
  };
  for (const auto& c : cases) {
    auto d = from_env::parse_deployment_uri(c.uri);
    ASSERT_FALSE(d.has_value()) << c.uri;
    EXPECT_EQ(d.error().kind(), c.kind) << c.uri;
    // Searched for in the rows of other providers too, since the key is set for the whole loop.
    EXPECT_EQ(d.error().to_string().find("azure-secret"), std::string::npos);
  }
  // The refused resource `ab` appears as its fingerprint, and the strategy is named so that the
  // reader knows which provider turned it down.
  EXPECT_EQ(from_env::parse_deployment_uri("azure_openai://ab/dep").error().to_string(),
            "auth strategy 'azure_openai' rejected by upstream (fingerprint: " + value_fingerprint("ab") + ")");

  // Credential discovery that finds nothing usable is a Credential failure.
  env.set("GOOGLE_APPLICATION_CREDENTIALS", "/nonexistent/verided-test/credentials.json");
  // Project and region are ones that other tests accept, so the unreadable credentials file is the
  // one thing that can fail here.
  auto vertex = from_env::parse_deployment_uri("vertex_claude://proj-123/us-central1/claude-x");
  ASSERT_FALSE(vertex.has_value());
  EXPECT_EQ(vertex.error().kind(), Kind::Credential);
  // The name is 'gcp_adc', not the 'gcp_oauth' used for a refused project or endpoint id, which
  // tells a failed discovery from a bad URI part.
  EXPECT_EQ(vertex.error().to_string(), "auth strategy 'gcp_adc' has no credential configured");
}

// The two schemes differ in where the key's variable name comes from: groq has a fixed one, while
// openai_compatible reads the name from its query. Both end in the same bearer strategy and chat
// grammar.
TEST(DeploymentUri, GroqAndOpenAiCompatibleCarryTheKeyAsBearer) {
  ScopedEnv env;
  // Three different values, so the bearer text shows which variable was read.
  env.set("GROQ_API_KEY", "groq-key").set("MY_KEY", "my-key").set("OTHER", "other-key");

  auto groq = from_env::parse_deployment_uri("groq://meta/llama");
  // The streamed error is evaluated only when the assertion fails, so reading it here is valid
  // although the parse is expected to succeed.
  ASSERT_TRUE(groq.has_value()) << groq.error().to_string();
  EXPECT_EQ(groq->preset_name, "groq");
  EXPECT_EQ(groq->default_model, "meta/llama");
  EXPECT_EQ(groq->wire_protocol_kind(), "openai_chat");
  EXPECT_EQ(groq->auth_strategy_kind(), "api_key_bearer");
  EXPECT_EQ(groq->grammar->name(), "openai_chat");
  EXPECT_FALSE(groq->api_version.has_value());
  EXPECT_EQ(groq->endpoint.url.path(), "/openai/v1");
  EXPECT_EQ(bearer_of(*groq), "Bearer groq-key");

  // The first api_key_env piece wins; the scheme is https whatever the text.
  auto compatible = from_env::parse_deployment_uri(
      "openai_compatible://gateway.example.com/v1?x=1&api_key_env=MY_KEY&api_key_env=OTHER");
  ASSERT_TRUE(compatible.has_value()) << compatible.error().to_string();
  EXPECT_EQ(compatible->preset_name, "openai_compatible");
  // The query serves to pick the key and is dropped from the endpoint, so the variable's name is
  // not sent to the gateway.
  EXPECT_EQ(compatible->endpoint.url.href(), "https://gateway.example.com/v1");
  // This scheme has no place for a model in its text, so there is no default to fall back on.
  EXPECT_FALSE(compatible->default_model.has_value());
  EXPECT_FALSE(compatible->api_version.has_value());
  EXPECT_EQ(compatible->grammar->name(), "openai_chat");
  EXPECT_EQ(compatible->auth_strategy_kind(), "api_key_bearer");
  EXPECT_EQ(bearer_of(*compatible), "Bearer my-key");
}

// Follows each cloud scheme from its text to the preset, wire protocol, auth strategy and model.
// The path parts are split from the left and the model takes the rest, so a model may itself
// contain slashes.
TEST(DeploymentUri, CloudSchemesBuildTheirPresetWithTheModelAsDefault) {
  ScopedEnv env;
  // No Google credentials file is named here, and the vertex rows then expect the `gcp_metadata`
  // strategy. Naming a file that does not exist, as an earlier test does, is a failure and does
  // not fall back to metadata.
  env.set("AWS_BEARER_TOKEN_BEDROCK", "bedrock-token").set("AZURE_OPENAI_API_KEY", "azure-key");
  const struct {
    std::string uri;
    std::string_view preset;
    std::string_view wire;
    std::string_view auth;
    std::optional<std::string> model;
    std::optional<std::string> api_version;
  } cases[] = {
      {"azure_openai://my-res/gpt-4o", "azure_openai", "openai_chat", "azure_entra", std::nullopt, "2024-10-21"},
      {"bedrock_claude://us-east-1/anthropic.claude-x", "bedrock_claude", "anthropic_messages", "aws_bearer_token",
       "anthropic.claude-x", std::nullopt},
      {"bedrock_llama://us-west-2/meta.llama3/with/slash", "bedrock_llama", "openai_chat", "aws_bearer_token",
       "meta.llama3/with/slash", std::nullopt},
      {"bedrock_titan://eu-west-1/titan-text-lite", "bedrock_titan", "openai_chat", "aws_bearer_token",
       "titan-text-lite", std::nullopt},
      {"bedrock_mistral://eu-west-1/mistral-large", "bedrock_mistral", "mistral_chat", "aws_bearer_token",
       "mistral-large", std::nullopt},
      {"bedrock_cohere://eu-west-1/command-r", "bedrock_cohere", "cohere_generate", "aws_bearer_token", "command-r",
       std::nullopt},
      {"vertex-anthropic://proj-123/us-east5/claude-opus-4-8", "vertex_claude", "anthropic_messages", "gcp_metadata",
       "claude-opus-4-8", std::nullopt},
      {"vertex_claude://proj-123/us-east5/claude-x", "vertex_claude", "anthropic_messages", "gcp_metadata", "claude-x",
       std::nullopt},
      {"vertex_gemini://proj-123/global/gemini-2.0-flash", "vertex_gemini", "google_generate_content", "gcp_metadata",
       "gemini-2.0-flash", std::nullopt},
      {"vertex_maas://proj-123/us-central1/meta/llama-3.3-70b-instruct-maas", "vertex_maas", "openai_chat",
       "gcp_metadata", "meta/llama-3.3-70b-instruct-maas", std::nullopt},
      {"vertex_llama://proj-123/us-central1/meta/llama", "vertex_llama", "openai_chat", "gcp_metadata", "meta/llama",
       std::nullopt},
      {"vertex_mistral://proj-123/eu/mistralai/m", "vertex_mistral", "openai_chat", "gcp_metadata", "mistralai/m",
       std::nullopt},
      {"vertex_endpoint://proj-123/us-central1/1234567890/my/model", "vertex_endpoint", "openai_chat", "gcp_metadata",
       "my/model", std::nullopt},
  };
  for (const auto& c : cases) {
    auto d = from_env::parse_deployment_uri(c.uri);
    ASSERT_TRUE(d.has_value()) << c.uri << ": " << d.error().to_string();
    EXPECT_EQ(d->preset_name, c.preset) << c.uri;
    EXPECT_EQ(d->wire_protocol_kind(), c.wire) << c.uri;
    EXPECT_EQ(d->auth_strategy_kind(), c.auth) << c.uri;
    // Both sides are optional, so a row with nullopt fails if the parser fills in a model, an
    // empty one included.
    EXPECT_EQ(d->default_model, c.model) << c.uri;
    EXPECT_EQ(d->api_version, c.api_version) << c.uri;
  }
  auto endpoint = from_env::parse_deployment_uri("vertex_endpoint://proj-123/us-central1/1234567890/m").value();
  // The path is made of project, region and numeric endpoint id; the model `m` does not appear in
  // it.
  EXPECT_EQ(endpoint.endpoint.url.path(), "/v1/projects/proj-123/locations/us-central1/endpoints/1234567890");
  EXPECT_TRUE(endpoint.grammar->is_endpoint_bound());
  // Region and model come from the URI but the token comes from the environment, so the strategy
  // must have picked it up while parsing.
  EXPECT_EQ(bearer_of(from_env::parse_deployment_uri("bedrock_claude://us-east-1/m").value()), "Bearer bedrock-token");
}

// Tests the name rule apart from the URI, including names that would be awkward to write in a
// query, such as one with a space.
TEST(DeploymentUri, ApiKeyEnvNameCheck) {
  for (std::string_view ok : {"K", "MY_KEY", "A1_B2", "X_"}) EXPECT_TRUE(from_env::check_api_key_env_name(ok)) << ok;
  // The last name ends in the UTF-8 bytes of an accented capital letter, which is refused because
  // the rule takes ASCII letters only. `_X` and `1A` use permitted characters but do not start
  // with a letter.
  for (std::string_view bad : {"", "_X", "1A", "my_key", "MY-KEY", "MY KEY", "MY\xC3\x89"}) {
    auto checked = from_env::check_api_key_env_name(bad);
    ASSERT_FALSE(checked.has_value()) << bad;
    // The error is built from the fingerprint, so the refused text is not kept in it. That matters
    // because someone may paste the key itself where its variable's name belongs.
    EXPECT_EQ(checked.error(), DeploymentEnvError::of(Kind::InvalidApiKeyEnv, value_fingerprint(bad)));
  }
}

}  // namespace
}  // namespace verided::pellix::llm
