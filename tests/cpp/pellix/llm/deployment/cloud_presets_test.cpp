// The Azure OpenAI, Bedrock and Vertex presets: the record each builds (endpoint, region,
// wire, grammar, credential, API version), the order of their checks, the construction
// events, and that a failure logs nothing and never shows a refused identifier.
#include "pellix/llm/deployment/presets.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "observability/diag.hpp"
#include "pellix/llm/auth_strategy.hpp"
#include "pellix/llm/aws_sigv4.hpp"
#include "pellix/llm/azure_entra.hpp"
#include "pellix/llm/fingerprint.hpp"
#include "pellix/llm/gcp_auth.hpp"
#include "pellix/llm/llm_client.hpp"
#include "pellix/llm/model_grammar.hpp"
#include "pellix/llm/routing.hpp"
#include "support/posture_guard.hpp"
#include "support/event_capture.hpp"
#include "support/run_task.hpp"

namespace verided::pellix::llm {
namespace {

using testing::DiagCapture;
// Log target used to pick out the presets' own events, so that events from other targets do not
// disturb the counts. It is a plain string, spelled differently from the C++ namespace, and has to
// match what the presets log under.
constexpr std::string_view kPresetsTarget = "verided_pellix::llm::deployment::presets";

// Uses the API key mode, though the strategy still reports its kind as "azure_entra". The
// construction test searches the event fields for this literal key, so the two strings must stay
// the same.
std::shared_ptr<const AuthStrategy> entra_key() {
  return azure::azure_entra_auth(azure::ApiKeyMode{core::SecretText("azure-secret")}).value();
}

// A Google strategy that mints nothing until asked: the metadata-server one.
std::shared_ptr<const AuthStrategy> gcp_metadata() {
  return google::auth_for(google::Credentials{google::MetadataServer{}});
}

// Returns the first field with the given name. The marker for a missing field lets a test assert
// absence with an ordinary string comparison and keeps a missing field apart from one that is
// present but empty.
std::string field(const observability::Event& e, std::string_view name) {
  for (const auto& f : e.fields) {
    if (f.name == name) return f.value;
  }
  return "<absent>";
}

std::string text_of(const PresetError& e) { return e.to_string(); }

// The resource becomes the first label of the host and the deployment becomes a path segment. The
// API version is kept in its own field and not in the URL, which is why the query must be absent
// here; the routing test at the end shows it being added to the request URL.
TEST(AzurePreset, BuildsTheDeploymentPathAndOneEvent) {
  // The capture has to exist before the preset is built, because the event is emitted during
  // construction.
  DiagCapture capture;
  auto d = LlmDeployment::azure_openai("my-resource", "gpt-4o", entra_key());
  ASSERT_TRUE(d.has_value()) << text_of(d.error());
  EXPECT_EQ(d->preset_name, "azure_openai");
  EXPECT_EQ(d->wire_protocol_kind(), "openai_chat");
  EXPECT_EQ(d->auth_strategy_kind(), "azure_entra");
  EXPECT_EQ(d->api_version, "2024-10-21");
  EXPECT_FALSE(d->default_model.has_value());
  // A null region marks a platform without one; the Bedrock and Vertex tests require a non-null
  // pointer before they read it.
  EXPECT_EQ(d->endpoint.region, nullptr);
  EXPECT_EQ(d->endpoint.url.scheme(), "https");
  EXPECT_TRUE(d->endpoint.url.hostname().starts_with("my-resource."));
  EXPECT_EQ(d->endpoint.url.path(), "/openai/deployments/gpt-4o/");
  EXPECT_FALSE(d->endpoint.url.query().has_value());
  EXPECT_EQ(d->grammar->name(), "azure_openai");
  EXPECT_EQ(d->route_family().kind, RouteFamily::Kind::Plain);

  const auto events = capture.events_for(kPresetsTarget);
  // Stops the test unless there is exactly one event, which also keeps `events[0]` below from
  // indexing an empty list.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, observability::Level::Info);
  EXPECT_EQ(events[0].message, "llm.deployment.azure_openai.constructed");
  EXPECT_EQ(field(events[0], "deployment_preset"), "azure_openai");
  EXPECT_EQ(field(events[0], "resource"), "my-resource");
  EXPECT_EQ(field(events[0], "deployment"), "gpt-4o");
  EXPECT_EQ(field(events[0], "auth_strategy_kind"), "azure_entra");
  // Looks through every field, not only the expected ones, so a field added later that carries the
  // key would also fail.
  for (const auto& f : events[0].fields) EXPECT_EQ(f.value.find("azure-secret"), std::string::npos);
}

// Both names are checked before anything is logged, and the error holds only a fingerprint of the
// refused one. The row with "abc-" and ".." has two bad names and expects the fingerprint of
// "abc-", which proves the order.
TEST(AzurePreset, RefusesNamesByFingerprintResourceFirst) {
  const struct {
    std::string resource;
    std::string deployment;
    // Whichever of the two names the preset is expected to reject; its fingerprint goes into the
    // expected error.
    std::string refused;
  } cases[] = {
      {"", "gpt-4o", ""},
      {"ab", "gpt-4o", "ab"},
      {"abc-", "gpt-4o", "abc-"},
      {"Upper", "gpt-4o", "Upper"},
      {"abc-", "..", "abc-"},  // the resource is examined first
      {"my-resource", "..", ".."},
      {"my-resource", "a/b", "a/b"},
      {"my-resource", std::string(65, 'd'), std::string(65, 'd')},
  };
  for (const auto& c : cases) {
    DiagCapture capture;
    auto d = LlmDeployment::azure_openai(c.resource, c.deployment, entra_key());
    ASSERT_FALSE(d.has_value()) << c.resource << "/" << c.deployment;
    EXPECT_EQ(d.error(), PresetError{CredentialError::rejected("azure_openai", value_fingerprint(c.refused))});
    EXPECT_TRUE(capture.events_for(kPresetsTarget).empty());
  }
  // The loop above computes expected and actual fingerprints with the same function, so it would
  // not notice a change in the function itself. These literal values would.
  EXPECT_EQ(value_fingerprint(""), "84222325");
  EXPECT_EQ(text_of(LlmDeployment::azure_openai("abc-", "d", entra_key()).error()),
            "auth strategy 'azure_openai' rejected by upstream (fingerprint: ee078252)");
  EXPECT_EQ(value_fingerprint(".."), "b4a03f2d");
  // With "ab" refused above, accepting "abc" puts the shortest allowed resource name at three
  // characters.
  EXPECT_TRUE(LlmDeployment::azure_openai("abc", ".", entra_key()).has_value());
}

// The version is a field that callers may overwrite after construction. Since the base URL never
// contained it, replacing it cannot leave a stale version behind in the URL.
TEST(AzurePreset, ApiVersionReplacedAfterwardsLeavesTheBaseUrl) {
  auto d = LlmDeployment::azure_openai("r1x", "d1", entra_key()).value();
  // Copied into a string so that the later comparison is against the URL as it was before the
  // change.
  const std::string before = d.endpoint.url.href();
  d.api_version = "2025-01-01-preview";
  EXPECT_EQ(d.endpoint.url.href(), before);
  EXPECT_EQ(d.endpoint.url.path(), "/openai/deployments/d1/");
}

// One row per family that takes a region and a bearer token. The SigV4 preset takes other
// arguments and has its own test below.
struct BedrockCase {
  std::function<Result<LlmDeployment, PresetError>(std::string_view, core::SecretText)> make;
  std::string_view preset;
  std::string_view wire;
  std::string_view grammar;
};

// In each row the preset and the grammar share a name, but the wire protocol does not follow from
// it: Llama and Titan both speak "openai_chat", while the other three have their own formats.
TEST(BedrockPresets, FamiliesFixPresetWireAndGrammar) {
  const BedrockCase cases[] = {
      {LlmDeployment::bedrock_claude, "bedrock_claude", "anthropic_messages", "bedrock_claude"},
      {LlmDeployment::bedrock_llama_bearer, "bedrock_llama", "openai_chat", "bedrock_llama"},
      {LlmDeployment::bedrock_titan_bearer, "bedrock_titan", "openai_chat", "bedrock_titan"},
      {LlmDeployment::bedrock_mistral, "bedrock_mistral", "mistral_chat", "bedrock_mistral"},
      {LlmDeployment::bedrock_cohere, "bedrock_cohere", "cohere_generate", "bedrock_cohere"},
  };
  for (const auto& c : cases) {
    // A fresh capture for each row keeps the count of one event per construction from adding up
    // across families.
    DiagCapture capture;
    auto d = c.make("us-east-1", core::SecretText("bedrock-token"));
    ASSERT_TRUE(d.has_value()) << c.preset;
    EXPECT_EQ(d->preset_name, c.preset);
    EXPECT_EQ(d->wire_protocol_kind(), c.wire);
    EXPECT_EQ(d->grammar->name(), c.grammar);
    EXPECT_EQ(d->auth_strategy_kind(), "aws_bearer_token");
    ASSERT_NE(d->endpoint.region, nullptr);
    EXPECT_EQ(*d->endpoint.region, "us-east-1");
    EXPECT_EQ(d->endpoint.url.scheme(), "https");
    // The dots on both sides require the region to be a whole label of the host name, as in
    // "bedrock-runtime.us-east-1.amazonaws.com", not just part of a longer one.
    EXPECT_NE(d->endpoint.url.hostname().find(".us-east-1."), std::string::npos);
    EXPECT_EQ(d->endpoint.url.path(), "/");
    EXPECT_FALSE(d->api_version.has_value());
    EXPECT_FALSE(d->default_model.has_value());
    EXPECT_EQ(d->route_family().kind, RouteFamily::Kind::Bedrock);
    const auto events = capture.events_for(kPresetsTarget);
    ASSERT_EQ(events.size(), 1u);
    // The message is the same for all the Bedrock families, so a log reader has to use the
    // `deployment_preset` field to tell them apart.
    EXPECT_EQ(events[0].message, "llm.deployment.bedrock.constructed");
    EXPECT_EQ(field(events[0], "deployment_preset"), c.preset);
    EXPECT_EQ(field(events[0], "region"), "us-east-1");
    EXPECT_EQ(field(events[0], "auth_strategy_kind"), "aws_bearer_token");
    EXPECT_EQ(field(events[0], "project"), "<absent>");
  }
}

// The preset does not inspect the token; the strategy turns it into a header when `apply` runs.
// `apply` takes the request by value and returns the altered one, so the header is read from the
// result and not from the moved-from request.
TEST(BedrockPresets, BearerTokenIsSentAsAuthorization) {
  auto d = LlmDeployment::bedrock_claude("eu-west-1", core::SecretText("tok-123")).value();
  http::Request request("POST", d.endpoint.url);
  auto applied = async::testing::run_task(d.auth->apply(std::move(request)));
  ASSERT_TRUE(applied.has_value());
  EXPECT_EQ(applied->headers.get("authorization").value_or(""), "Bearer tok-123");

  // A token that cannot be a header value is accepted here and refused when applied.
  auto spaced = LlmDeployment::bedrock_claude("eu-west-1", core::SecretText("tok 123"));
  ASSERT_TRUE(spaced.has_value());
  auto refused = async::testing::run_task(spaced->auth->apply(http::Request("POST", spaced->endpoint.url)));
  ASSERT_FALSE(refused.has_value());
  // The space inside "tok 123" is what makes the token unusable. The error surfaces only now, so
  // code that builds a deployment cannot take success as proof that its token is usable.
  EXPECT_EQ(refused.error().kind(), CredentialError::Kind::InvalidApiKey);
}

// The region must match an entry as a whole and in the same case. "us-east-1.evil.example" starts
// with an allowed region and is still refused; since the region becomes part of the host name, a
// prefix match would let the extra text into the host.
TEST(BedrockPresets, RegionAllowListIsExact) {
  for (std::string_view region : {"us-west-2", "us-gov-west-1", "ap-southeast-5"}) {
    EXPECT_TRUE(LlmDeployment::bedrock_titan_bearer(region, core::SecretText("t")).has_value()) << region;
  }
  for (std::string_view region : {"us-west-1", "US-EAST-1", "", "ap-south-2", "us-east-1.evil.example"}) {
    DiagCapture capture;
    auto d = LlmDeployment::bedrock_llama_bearer(region, core::SecretText("t"));
    ASSERT_FALSE(d.has_value()) << region;
    // Unlike the Azure names, a refused region is shown in full. For the empty region the message
    // simply ends after the colon and space.
    EXPECT_EQ(text_of(d.error()), "region not in allowlist: " + std::string(region));
    // Checks events from all targets, which is stricter than filtering by the presets' own target.
    EXPECT_TRUE(capture.events().empty());
  }
}

// With SigV4 the signer is built first and then handed to the preset, and the region is given to
// both steps. The signer applies the region list itself, so a bad region fails before any
// deployment exists.
TEST(BedrockPresets, SigV4SignerChecksTheRegionFirstAndSignsRequests) {
  auto refused = bedrock_sigv4_signer("us-west-1", AwsCredentials{core::SecretText("AKID"), core::SecretText("s")});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), CredentialError::region_not_allowed("us-west-1"));

  auto signer = bedrock_sigv4_signer("us-east-1", AwsCredentials{core::SecretText("AKIDEXAMPLE"),
                                                                 core::SecretText("secret"), std::nullopt});
  ASSERT_TRUE(signer.has_value());
  // The lookup turns a preset name into the same preset name, wire and grammar that the bearer
  // preset uses, so the two ways of signing in differ only in the credential.
  const BedrockFamily family = bedrock_family("bedrock_mistral").value();
  DiagCapture capture;
  auto d = LlmDeployment::bedrock_sigv4(family.preset_name, family.wire, family.grammar, "us-east-1",
                                        BedrockAuth{BedrockAuth::SigV4{*signer}});
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->auth_strategy_kind(), "aws_sigv4");
  EXPECT_EQ(d->preset_name, "bedrock_mistral");
  ASSERT_EQ(capture.with_message("llm.deployment.bedrock.constructed").size(), 1u);
  EXPECT_EQ(field(capture.with_message("llm.deployment.bedrock.constructed")[0], "auth_strategy_kind"), "aws_sigv4");

  // The base URL ends in "/", so appending "model/m/invoke" without a leading slash gives the path
  // "/model/m/invoke".
  http::Request request("POST", url::Url::parse(d->endpoint.url.href() + "model/m/invoke").value());
  // SigV4 signs a hash of the body, so the body has to be in place before `apply` runs.
  request.body = "{}";
  auto signed_request = async::testing::run_task(d->auth->apply(std::move(request)));
  ASSERT_TRUE(signed_request.has_value());
  const std::string authorization(signed_request->headers.get("authorization").value_or(""));
  // The credential scope has the signing date between the access key and the region. Checking the
  // parts before and after it separately keeps the test independent of the clock.
  EXPECT_TRUE(authorization.starts_with("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/")) << authorization;
  EXPECT_NE(authorization.find("/us-east-1/bedrock/aws4_request"), std::string::npos) << authorization;

  // An unknown family name yields no value instead of falling back to some default.
  EXPECT_FALSE(bedrock_family("bedrock_jurassic").has_value());
}

// `make` takes only project and location; the lambdas in the table supply the credential and,
// where needed, the preset name or endpoint id, so that presets with different parameters fit one
// signature.
struct VertexCase {
  std::function<Result<LlmDeployment, PresetError>(std::string_view, std::string_view)> make;
  std::string_view preset;
  std::string_view wire;
  std::string_view grammar;
  std::string_view event;
  // What follows the location in the URL path; the part before it is the same for all kinds.
  std::string_view path_tail;
};

// The MaaS preset is built under three names. Each name is kept as `preset_name`, but all three
// share the "vertex_maas" grammar and the same event message, so only the `deployment_preset`
// field separates them in the log.
TEST(VertexPresets, KindsBuildTheirPathsAndEvents) {
  const VertexCase cases[] = {
      {[](auto p, auto l) { return LlmDeployment::vertex_claude(p, l, gcp_metadata()); }, "vertex_claude",
       "anthropic_messages", "vertex_claude", "llm.deployment.vertex_claude.constructed",
       "/publishers/anthropic/models/"},
      {[](auto p, auto l) { return LlmDeployment::vertex_gemini(p, l, gcp_metadata()); }, "vertex_gemini",
       "google_generate_content", "vertex_gemini", "llm.deployment.vertex_gemini.constructed",
       "/publishers/google/models/"},
      {[](auto p, auto l) { return LlmDeployment::vertex_maas("vertex_maas", p, l, gcp_metadata()); }, "vertex_maas",
       "openai_chat", "vertex_maas", "llm.deployment.vertex_maas.constructed", "/endpoints/openapi"},
      {[](auto p, auto l) { return LlmDeployment::vertex_maas("vertex_llama", p, l, gcp_metadata()); },
       "vertex_llama", "openai_chat", "vertex_maas", "llm.deployment.vertex_maas.constructed", "/endpoints/openapi"},
      {[](auto p, auto l) { return LlmDeployment::vertex_maas("vertex_mistral", p, l, gcp_metadata()); },
       "vertex_mistral", "openai_chat", "vertex_maas", "llm.deployment.vertex_maas.constructed",
       "/endpoints/openapi"},
      {[](auto p, auto l) { return LlmDeployment::vertex_endpoint(p, l, "1234567890", gcp_metadata()); },
       "vertex_endpoint", "openai_chat", "vertex_endpoint", "llm.deployment.vertex_endpoint.constructed",
       "/endpoints/1234567890"},
  };
  for (const auto& c : cases) {
    DiagCapture capture;
    auto d = c.make("my-project", "us-central1");
    ASSERT_TRUE(d.has_value()) << c.preset << ": " << text_of(d.error());
    EXPECT_EQ(d->preset_name, c.preset);
    EXPECT_EQ(d->wire_protocol_kind(), c.wire);
    EXPECT_EQ(d->grammar->name(), c.grammar);
    EXPECT_EQ(d->grammar->is_endpoint_bound(), c.preset == "vertex_endpoint");
    EXPECT_EQ(d->auth_strategy_kind(), "gcp_metadata");
    EXPECT_EQ(d->endpoint.url.path(),
              "/v1/projects/my-project/locations/us-central1" + std::string(c.path_tail));
    // "us-central1-" is 12 characters long, so this compares exactly the start of the host, where
    // a regional location comes first.
    EXPECT_EQ(d->endpoint.url.hostname().substr(0, 12), "us-central1-");
    ASSERT_NE(d->endpoint.region, nullptr);
    EXPECT_EQ(*d->endpoint.region, "us-central1");
    EXPECT_FALSE(d->api_version.has_value());
    // Requires only that Vertex deployments are not routed as plain ones, without fixing which
    // other kind each one gets.
    EXPECT_NE(d->route_family().kind, RouteFamily::Kind::Plain);
    const auto events = capture.events_for(kPresetsTarget);
    ASSERT_EQ(events.size(), 1u) << c.preset;
    EXPECT_EQ(events[0].message, c.event);
    EXPECT_EQ(field(events[0], "deployment_preset"), c.preset);
    EXPECT_EQ(field(events[0], "project"), "my-project");
    EXPECT_EQ(field(events[0], "region"), "us-central1");
    EXPECT_EQ(field(events[0], "auth_strategy_kind"), "gcp_metadata");
    // The id is kept out of the event even for the `vertex_endpoint` row, which was built with
    // "1234567890".
    EXPECT_EQ(field(events[0], "endpoint_id"), "<absent>");
  }
}

// One location feeds three places that may differ. For "eu" the path keeps "eu", the recorded
// region becomes "europe-west3", and the host does not start with "eu-". "us" is treated like an
// ordinary region: it stays "us" and leads the host.
TEST(VertexPresets, LocationsMapToHostsAndRegions) {
  const struct {
    std::string_view location;
    std::string_view url_location;
    std::string_view region;
    bool regional_host;  // the location leads the host's first label
  } cases[] = {
      {"eu", "eu", "europe-west3", false},
      {"global", "global", "global", false},
      {"us", "us", "us", true},
      {"europe-west4", "europe-west4", "europe-west4", true},
  };
  for (const auto& c : cases) {
    DiagCapture capture;
    auto d = LlmDeployment::vertex_gemini("my-project", c.location, gcp_metadata());
    ASSERT_TRUE(d.has_value()) << c.location;
    EXPECT_EQ(d->endpoint.url.path(), "/v1/projects/my-project/locations/" + std::string(c.url_location) +
                                          "/publishers/google/models/");
    EXPECT_EQ(*d->endpoint.region, c.region);
    EXPECT_EQ(d->endpoint.url.hostname().starts_with(std::string(c.location) + "-"), c.regional_host) << c.location;
    // The event logs the location as the caller gave it, so "eu" is logged even though the
    // deployment's region is "europe-west3". `at(0)` throws if no event was captured, instead of
    // reading past the end.
    EXPECT_EQ(field(capture.events_for(kPresetsTarget).at(0), "region"), c.location);
  }
}

// The row with "us-west2" and "12a" is wrong in two places and expects the region error, which
// shows that the location is checked before the endpoint id. A refused project or id is reported
// by fingerprint under "gcp_oauth", even though the strategy passed in is the metadata one; a
// refused location is shown as given.
TEST(VertexPresets, ChecksProjectThenLocationThenEndpointId) {
  const struct {
    std::string project;
    std::string location;
    std::string endpoint_id;
    PresetError error;
  } cases[] = {
      {"abcde", "us-central1", "1", {CredentialError::rejected("gcp_oauth", value_fingerprint("abcde"))}},
      {"", "us-central1", "1", {CredentialError::rejected("gcp_oauth", "84222325")}},
      {"1project", "us-central1", "1", {CredentialError::rejected("gcp_oauth", value_fingerprint("1project"))}},
      {"My-project", "us-central1", "1", {CredentialError::rejected("gcp_oauth", value_fingerprint("My-project"))}},
      {"my_project", "us-central1", "1", {CredentialError::rejected("gcp_oauth", value_fingerprint("my_project"))}},
      {"abcdef", "us-west2", "12a", {CredentialError::region_not_allowed("us-west2")}},
      {"abcdef", "", "1", {CredentialError::region_not_allowed("")}},
      {"abcdef", "us-central1", "12a", {CredentialError::rejected("gcp_oauth", value_fingerprint("12a"))}},
      {"abcdef", "us-central1", "", {CredentialError::rejected("gcp_oauth", value_fingerprint(""))}},
      {"abcdef", "us-central1", std::string(21, '9'),
       {CredentialError::rejected("gcp_oauth", value_fingerprint(std::string(21, '9')))}},
  };
  for (const auto& c : cases) {
    DiagCapture capture;
    auto d = LlmDeployment::vertex_endpoint(c.project, c.location, c.endpoint_id, gcp_metadata());
    ASSERT_FALSE(d.has_value()) << c.project << " " << c.location << " " << c.endpoint_id;
    EXPECT_EQ(d.error(), c.error) << c.project << " " << c.location << " " << c.endpoint_id;
    EXPECT_TRUE(capture.events().empty());
  }
  // Six characters is the shortest project accepted, since "abcde" with five is refused above.
  EXPECT_TRUE(LlmDeployment::vertex_claude("abcdef", "us-central1", gcp_metadata()).has_value());
}

// What the request path makes of each built deployment: the model resolved by the family's
// grammar and spliced into the platform's URL form.
TEST(CloudPresetsRoute, RequestUrlsOfTheBuiltDeployments) {
  // The guard lives until the test body ends, so its setting covers every `route_request` call in
  // the loop.
  testing::PostureGuard posture(false);
  const struct {
    std::function<LlmDeployment()> make;
    std::string model;
    // The full expected URL. Bedrock and the Vertex publisher presets put the resolved model in
    // the path, after alias expansion. Azure uses the deployment name there and adds the API
    // version as a query, and the MaaS URL contains no model at all.
    std::string url;
  } cases[] = {
      {[] { return LlmDeployment::azure_openai("my-resource", "gpt-4o", entra_key()).value(); }, "gpt-4o",
       "https://my-resource.openai.azure.com/openai/deployments/gpt-4o/chat/completions?api-version=2024-10-21"},
      {[] { return LlmDeployment::bedrock_claude("us-east-1", core::SecretText("t")).value(); }, "claude-sonnet-4-6",
       "https://bedrock-runtime.us-east-1.amazonaws.com/model/anthropic.claude-sonnet-4-6-v1:0/invoke"},
      {[] { return LlmDeployment::bedrock_cohere("eu-west-1", core::SecretText("t")).value(); }, "command-r",
       "https://bedrock-runtime.eu-west-1.amazonaws.com/model/cohere.command-r-v1:0/invoke"},
      {[] { return LlmDeployment::vertex_gemini("my-project", "us-central1", gcp_metadata()).value(); },
       "gemini-2.0-flash",
       "https://us-central1-aiplatform.googleapis.com/v1/projects/my-project/locations/us-central1/publishers/google/"
       "models/gemini-2.0-flash-001:generateContent"},
      {[] { return LlmDeployment::vertex_claude("my-project", "global", gcp_metadata()).value(); }, "claude-x",
       "https://aiplatform.googleapis.com/v1/projects/my-project/locations/global/publishers/anthropic/models/"
       "claude-x:rawPredict"},
      {[] { return LlmDeployment::vertex_maas("vertex_llama", "my-project", "us-central1", gcp_metadata()).value(); },
       "meta/llama-3.3-70b-instruct-maas",
       "https://us-central1-aiplatform.googleapis.com/v1/projects/my-project/locations/us-central1/endpoints/openapi/"
       "chat/completions"},
  };
  for (const auto& c : cases) {
    LlmClient client = LlmClient().with_deployment(c.make());
    LlmRequest request;
    request.model = c.model;
    auto route = route_request(client, request);
    ASSERT_TRUE(route.has_value()) << c.model << ": " << route.error().to_string();
    // A route can hold one of several types, and `get_if` returns null when it holds another one,
    // so the assertion below must come before `road` is used.
    const auto* road = std::get_if<DeploymentRoute>(&*route);
    ASSERT_NE(road, nullptr) << c.model;
    EXPECT_EQ(road->url, c.url);
  }
}

}  // namespace
}  // namespace verided::pellix::llm
