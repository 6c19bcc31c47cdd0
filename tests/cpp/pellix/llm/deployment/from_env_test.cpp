// Deployment selection from the environment: the URI before the selector, LLM_PROVIDER
// before VERIDED_LLM_PROVIDER, each selector's variables and the first one missing, the
// name checks, the events of a choice, and the legacy provider binding of a deployment.
#include "pellix/llm/deployment/from_env.hpp"
#include "pellix/llm/deployment/deployment_uri.hpp"

#include <gtest/gtest.h>

#include <string>

#include "pellix/llm/auth_strategy.hpp"
#include "pellix/llm/fingerprint.hpp"
#include "pellix/llm/llm_client.hpp"
#include "pellix/llm/model_grammar.hpp"
#include "scoped_env.hpp"
#include "support/event_capture.hpp"

namespace verided::pellix::llm {
namespace {

using testing::DiagCapture;
using testing::ScopedEnv;
using Kind = DeploymentEnvError::Kind;
constexpr std::string_view kFromEnvTarget = "verided_pellix::llm::deployment::from_env";

// Returns the first field of that name, or a marker if there is none, so an absent field shows up
// as a failed comparison with readable text.
std::string event_field(const observability::Event& e, std::string_view name) {
  for (const auto& f : e.fields) {
    if (f.name == name) return f.value;
  }
  return "<absent>";
}

// One environment is built up step by step and later steps depend on earlier settings. Each new
// variable outranks those already there, so the older ones stay set as the losing candidates.
TEST(DeploymentFromEnv, UriWinsOverSelectorAndLlmProviderOverVeridedProvider) {
  ScopedEnv env;
  {
    DiagCapture capture;
    auto none = from_env::deployment_from_env();
    // Two layers are checked: the outer value means that no error occurred, and the empty inner
    // one that nothing was configured. Callers must not treat an empty environment as a failure.
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    EXPECT_TRUE(capture.events_for(kFromEnvTarget).empty());
  }
  // Both keys are present from here on, so the choice between groq and openai depends on the
  // selectors and not on which key exists.
  env.set("GROQ_API_KEY", "g").set("OPENAI_API_KEY", "o");
  // An empty URI counts as unset and lets the selector decide.
  env.set("VERIDED_LLM_DEPLOYMENT", "").set("VERIDED_LLM_PROVIDER", "groq");
  {
    DiagCapture capture;
    auto chosen = from_env::deployment_from_env();
    ASSERT_TRUE(chosen.has_value() && chosen->has_value());
    EXPECT_EQ((*chosen)->deployment.preset_name, "groq");
    EXPECT_EQ((*chosen)->source, from_env::DeploymentSource::Selector);
    const auto events = capture.events_for(kFromEnvTarget);
    // A choice logs exactly one event from this target, and its mode field tells whether the URI
    // or the selector made it.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, observability::Level::Info);
    EXPECT_EQ(events[0].message, "llm_client.from_env.configured");
    EXPECT_EQ(event_field(events[0], "deployment_preset"), "groq");
    EXPECT_EQ(event_field(events[0], "mode"), "selector");
  }
  env.set("LLM_PROVIDER", "openai");
  // VERIDED_LLM_PROVIDER still says groq, so the result shows that LLM_PROVIDER wins when both are
  // set.
  EXPECT_EQ(from_env::deployment_from_env().value()->deployment.preset_name, "openai");
  env.set("VERIDED_LLM_DEPLOYMENT", "groq://llama-3.3-70b");
  {
    DiagCapture capture;
    auto chosen = from_env::deployment_from_env().value();
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->source, from_env::DeploymentSource::Uri);
    // The model comes from the URI, which also proves that the deployment was not built from
    // either selector.
    EXPECT_EQ(chosen->deployment.default_model, "llama-3.3-70b");
    EXPECT_EQ(event_field(capture.events_for(kFromEnvTarget).at(0), "mode"), "uri");
  }
  // A malformed URI is final: the selector is not consulted, nothing is logged.
  env.set("VERIDED_LLM_DEPLOYMENT", "groq");
  DiagCapture capture;
  auto failed = from_env::deployment_from_env();
  // Both selectors are still set and their keys present, so falling back would have built a
  // deployment and hidden the malformed URI.
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(), "unsupported deployment scheme: groq");
  EXPECT_TRUE(capture.events_for(kFromEnvTarget).empty());
}

TEST(DeploymentFromEnv, InvalidUtf8CountsAsUnset) {
  ScopedEnv env;
  // The byte ff cannot occur in UTF-8, and c3 begins a two-byte sequence that is cut short. Had
  // the first been read as text, the URI would be final and fail as an unknown scheme.
  env.set("OPENAI_API_KEY", "o").set("VERIDED_LLM_DEPLOYMENT", "groq\xff://m").set("LLM_PROVIDER", "\xc3");
  env.set("VERIDED_LLM_PROVIDER", "openai");
  auto chosen = from_env::deployment_from_env().value();
  ASSERT_TRUE(chosen.has_value());
  // Both invalid values are passed over and the lookup reaches the third variable,
  // VERIDED_LLM_PROVIDER.
  EXPECT_EQ(chosen->deployment.preset_name, "openai");
}

// An unknown selector is refused with the words a selector may be.
const std::string kKnownSelectors =
    "; the known selectors are \"openai\", \"anthropic\", \"google\", \"groq\", \"together\", "
    "\"fireworks\", \"openrouter\", \"perplexity\", \"deepseek\", \"mistral\", \"cohere\", "
    "\"huggingface\", \"huggingface_chat\", \"ollama\", \"docker\", \"docker_model_runner\", "
    "\"azure_openai\", \"bedrock_claude\", \"bedrock_llama\", \"bedrock_titan\", \"bedrock_mistral\", "
    "\"bedrock_cohere\", \"vertex_claude\", \"vertex_gemini\", \"vertex_maas\", \"vertex_llama\", "
    "\"vertex_mistral\", \"vertex_endpoint\"";

// Follows a selector through its steps: tidying of case and spaces, the name pattern, removal of a
// `_from_env` ending, then the lookup. No provider variable is set, so for a known name the
// missing-key message is the proof that it was recognised.
TEST(DeploymentFromEnv, SelectorNamesAreCheckedAliasedAndLookedUp) {
  ScopedEnv env;
  // One character over the limit, since the pattern allows a first letter and at most 31 more.
  const std::string long_name(33, 'a');
  // The refused names that pass the pattern are quoted in clear, while those that fail it appear
  // as a fingerprint of the text as given. `vertex_anthropic` is accepted as an alias in a later
  // test, but `vertex_anthropic_from_env` is not: the alias is matched on the full name and not
  // again once the ending is cut. The recognised names that cannot be selected get their own
  // message, which points to construction in code.
  const struct {
    std::string name;
    std::string message;
  } cases[] = {
      // Read as people read it: case and white space around the word do not matter.
      {"Groq", "required environment variable 'GROQ_API_KEY' is not set or empty"},
      {" GROQ\n", "required environment variable 'GROQ_API_KEY' is not set or empty"},
      // Its parts written apart or together name it too, as every setting word reads.
      {"Gr oq", "required environment variable 'GROQ_API_KEY' is not set or empty"},
      {"Gr*oq", "preset name failed regex ^[a-z][a-z0-9_]{0,31}$ (fingerprint " + value_fingerprint("Gr*oq") + ")"},
      {long_name, "preset name failed regex ^[a-z][a-z0-9_]{0,31}$ (fingerprint " + value_fingerprint(long_name) + ")"},
      {"vertex-claude_from_env",
       "preset name failed regex ^[a-z][a-z0-9_]{0,31}$ (fingerprint " + value_fingerprint("vertex-claude_from_env") +
           ")"},
      {"vertex_anthropic_from_env", "unsupported deployment scheme: vertex_anthropic" + kKnownSelectors},
      {"openai_compatible_from_env",
       "provider 'openai_compatible' is not selectable via VERIDED_LLM_PROVIDER; construct it via "
       "LlmClient.from_deployment(...)"},
      {"llama_cpp",
       "provider 'llama_cpp' is not selectable via VERIDED_LLM_PROVIDER; construct it via "
       "LlmClient.from_deployment(...)"},
      {"anthropic_compatible", "provider 'anthropic_compatible' is not selectable via VERIDED_LLM_PROVIDER; construct "
                               "it via LlmClient.from_deployment(...)"},
      {"lm_studio", "provider 'lm_studio' is not selectable via VERIDED_LLM_PROVIDER; construct it via "
                    "LlmClient.from_deployment(...)"},
      {"foo_from_env", "unsupported deployment scheme: foo" + kKnownSelectors},
      {"groq_from_env", "required environment variable 'GROQ_API_KEY' is not set or empty"},
  };
  for (const auto& c : cases) {
    auto d = from_env::deployment_from_selector(c.name);
    ASSERT_FALSE(d.has_value()) << c.name;
    EXPECT_EQ(d.error().to_string(), c.message) << c.name;
  }
  // Exactly 32 characters is the longest name that passes.
  EXPECT_TRUE(from_env::check_preset_name(std::string(32, 'a')));
  EXPECT_FALSE(from_env::check_preset_name(""));
  EXPECT_FALSE(from_env::check_preset_name("_a"));
}

// What a selector should produce, held apart from the variable that it needs.
struct Built {
  std::string preset;
  std::string wire;
  std::string auth;
};

// Each selector is tried twice, without and then with its key, so a row proves both that the
// variable is required and that it is the one read.
TEST(DeploymentFromEnv, HostedSelectorsNeedTheirKey) {
  const struct {
    std::string selector;
    std::string variable;  // set to build; "" for the keyless local servers
    Built built;
  } cases[] = {
      {"openai", "OPENAI_API_KEY", {"openai", "openai_chat", "api_key_bearer"}},
      {"anthropic", "ANTHROPIC_API_KEY", {"anthropic", "anthropic_messages", "anthropic_api_key"}},
      {"google", "GOOGLE_API_KEY", {"google", "google_generate_content", "api_key_x_goog_api_key"}},
      {"groq", "GROQ_API_KEY", {"groq", "openai_chat", "api_key_bearer"}},
      {"together_from_env", "TOGETHER_API_KEY", {"together", "openai_chat", "api_key_bearer"}},
      {"fireworks", "FIREWORKS_API_KEY", {"fireworks", "openai_chat", "api_key_bearer"}},
      {"openrouter", "OPENROUTER_API_KEY", {"openrouter", "openai_chat", "api_key_bearer"}},
      {"perplexity", "PERPLEXITY_API_KEY", {"perplexity", "openai_chat", "api_key_bearer"}},
      {"deepseek", "DEEPSEEK_API_KEY", {"deepseek", "openai_chat", "api_key_bearer"}},
      {"mistral", "MISTRAL_API_KEY", {"mistral", "mistral_chat", "api_key_bearer"}},
      {"cohere", "COHERE_API_KEY", {"cohere", "cohere_generate", "api_key_bearer"}},
      {"huggingface", "HUGGINGFACE_API_KEY", {"huggingface", "huggingface_inference", "api_key_bearer"}},
      {"huggingface_chat", "HUGGINGFACE_API_KEY", {"huggingface_chat", "openai_chat", "api_key_bearer"}},
  };
  for (const auto& c : cases) {
    // A fresh environment for each row. The two huggingface rows share one variable, so a key left
    // over from the first would let the second build where a refusal is expected.
    ScopedEnv env;
    auto refused = from_env::deployment_from_selector(c.selector);
    ASSERT_FALSE(refused.has_value()) << c.selector;
    // The error carries the variable's name in clear, as the user needs it to fix the setup and it
    // is not a secret.
    EXPECT_EQ(refused.error(), DeploymentEnvError::of(Kind::MissingEnvVar, c.variable)) << c.selector;
    // The value includes the selector, so a key taken from any other source would not match below.
    env.set(c.variable, "key-" + c.selector);
    auto d = from_env::deployment_from_selector(c.selector);
    ASSERT_TRUE(d.has_value()) << c.selector << ": " << d.error().to_string();
    // For `together_from_env` the preset is plain `together`, without the ending.
    EXPECT_EQ(d->preset_name, c.built.preset);
    EXPECT_EQ(d->wire_protocol_kind(), c.built.wire) << c.selector;
    EXPECT_EQ(d->auth_strategy_kind(), c.built.auth) << c.selector;
    EXPECT_EQ(d->auth->api_key(), "key-" + c.selector) << c.selector;
  }
  ScopedEnv env;
  env.set("GEMINI_API_KEY", "gemini-key");
  // GEMINI_API_KEY serves in place of GOOGLE_API_KEY, although the refusal above names just the
  // latter.
  EXPECT_EQ(from_env::deployment_from_selector("google").value().auth->api_key(), "gemini-key");
}

// With no key set these selectors still build and use the strategy that sends no credential.
// Setting the key changes the strategy, not the preset.
TEST(DeploymentFromEnv, LocalServersTakeAnOptionalKey) {
  ScopedEnv env;
  for (std::string_view selector : {"ollama", "docker", "docker_model_runner"}) {
    auto d = from_env::deployment_from_selector(selector);
    ASSERT_TRUE(d.has_value()) << selector;
    EXPECT_EQ(d->auth_strategy_kind(), "static_none") << selector;
  }
  env.set("OLLAMA_API_KEY", "o").set("DOCKER_MODEL_RUNNER_KEY", "d");
  auto ollama = from_env::deployment_from_selector("ollama").value();
  EXPECT_EQ(ollama.preset_name, "ollama");
  EXPECT_EQ(ollama.wire_protocol_kind(), "ollama_native");
  EXPECT_EQ(ollama.auth_strategy_kind(), "api_key_bearer");
  auto docker = from_env::deployment_from_selector("docker").value();
  // `docker` is a short form, and the preset has the longer name whichever of the two was given.
  EXPECT_EQ(docker.preset_name, "docker_model_runner");
  EXPECT_EQ(docker.auth->api_key(), "d");
}

// Variables are added one at a time and the error after each step names the next one missing,
// which fixes the order of reading. Settings pile up in one environment, so moving a block changes
// what later blocks see.
TEST(DeploymentFromEnv, CloudSelectorsReadTheirVariablesInOrder) {
  ScopedEnv env;
  // Gives a fixed marker when the deployment builds after all, so a wrong success appears as a
  // text mismatch and no error is read from a value.
  const auto error_of = [](std::string_view selector) {
    auto d = from_env::deployment_from_selector(selector);
    return d ? std::string("<built>") : d.error().to_string();
  };
  const auto missing = [](std::string_view name) {
    return "required environment variable '" + std::string(name) + "' is not set or empty";
  };
  EXPECT_EQ(error_of("azure_openai"), missing("AZURE_OPENAI_RESOURCE"));
  env.set("AZURE_OPENAI_RESOURCE", "my-res");
  EXPECT_EQ(error_of("azure_openai"), missing("AZURE_OPENAI_DEPLOYMENT"));
  env.set("AZURE_OPENAI_DEPLOYMENT", "gpt-4o");
  // Resource and deployment are now present, so what is missing is a credential. There are several
  // ways to supply one, and the message therefore names the strategy and not a variable.
  EXPECT_EQ(error_of("azure_openai"), "auth strategy 'azure_entra' has no credential configured");
  env.set("AZURE_OPENAI_API_KEY", "azure-key");
  auto azure = from_env::deployment_from_selector("azure_openai").value();
  EXPECT_EQ(azure.auth_strategy_kind(), "azure_entra");
  EXPECT_EQ(azure.api_version, "2024-10-21");
  // Too short a resource passes the presence check and is refused by the preset, which moves the
  // error from a missing variable to the Azure kind.
  env.set("AZURE_OPENAI_RESOURCE", "ab");
  EXPECT_EQ(from_env::deployment_from_selector("azure_openai").error().kind(), Kind::Azure);

  EXPECT_EQ(error_of("bedrock_titan"), missing("AWS_REGION"));
  env.set("AWS_REGION", "us-east-1");
  EXPECT_EQ(error_of("bedrock_titan"), missing("AWS_BEARER_TOKEN_BEDROCK"));
  env.set("AWS_BEARER_TOKEN_BEDROCK", "bedrock-token");
  // Asked with the `_from_env` ending to show that it leads to the same variables.
  EXPECT_EQ(error_of("bedrock_titan_from_env"), missing("BEDROCK_MODEL_ID"));
  env.set("BEDROCK_MODEL_ID", "amazon.titan-text-express-v1");
  auto titan = from_env::deployment_from_selector("bedrock_titan").value();
  EXPECT_EQ(titan.preset_name, "bedrock_titan");
  EXPECT_EQ(titan.default_model, "amazon.titan-text-express-v1");
  EXPECT_EQ(titan.auth_strategy_kind(), "aws_bearer_token");
  // The bedrock selectors share region, token and model variables; the wire protocol is what
  // differs here.
  EXPECT_EQ(from_env::deployment_from_selector("bedrock_cohere").value().wire_protocol_kind(), "cohere_generate");
  env.set("AWS_REGION", "us-west-1");
  auto refused = from_env::deployment_from_selector("bedrock_claude");
  // The region is reported in clear, unlike refused resources and ids, which appear as
  // fingerprints.
  EXPECT_EQ(refused.error(), DeploymentEnvError::bedrock(PresetError{CredentialError::region_not_allowed("us-west-1")}));

  EXPECT_EQ(error_of("vertex_gemini"), missing("GOOGLE_CLOUD_PROJECT"));
  // GCP_PROJECT stands in for GOOGLE_CLOUD_PROJECT, the name used in the error; GCP_REGION does
  // the same for VERTEX_LOCATION below.
  env.set("GCP_PROJECT", "proj-123");
  EXPECT_EQ(error_of("vertex_gemini"), missing("VERTEX_LOCATION"));
  env.set("GCP_REGION", "us-central1");
  auto gemini = from_env::deployment_from_selector("vertex_gemini").value();
  EXPECT_EQ(gemini.preset_name, "vertex_gemini");
  EXPECT_EQ(gemini.auth_strategy_kind(), "gcp_metadata");
  // A vertex model is optional, whereas the bedrock selector above refuses to build without one.
  EXPECT_FALSE(gemini.default_model.has_value());
  env.set("VERTEX_MODEL_ID", "fallback-model");
  EXPECT_EQ(from_env::deployment_from_selector("vertex_gemini").value().default_model, "fallback-model");
  // VERTEX_MODEL_ID is still set to `fallback-model`, so the next result shows that this more
  // specific variable is read first, for the gemini selector too.
  env.set("VERTEX_ANTHROPIC_MODEL", "gemini-2.0-flash");
  EXPECT_EQ(from_env::deployment_from_selector("vertex_gemini").value().default_model, "gemini-2.0-flash");
  EXPECT_EQ(from_env::deployment_from_selector("vertex-claude").value().preset_name, "vertex_claude");
  EXPECT_EQ(from_env::deployment_from_selector("vertex_anthropic").value().default_model, "gemini-2.0-flash");

  env.set("VERTEX_MAAS_MODEL", "meta/llama-maas");
  auto llama = from_env::deployment_from_selector("vertex_llama").value();
  EXPECT_EQ(llama.preset_name, "vertex_llama");
  // Both other model variables are still set, so VERTEX_MAAS_MODEL comes before them for this
  // selector.
  EXPECT_EQ(llama.default_model, "meta/llama-maas");

  // Project and region are already present, leaving the endpoint id as the first thing missing.
  EXPECT_EQ(error_of("vertex_endpoint"), missing("VERTEX_ENDPOINT_ID"));
  env.set("VERTEX_ENDPOINT_ID", "12a");
  EXPECT_EQ(from_env::deployment_from_selector("vertex_endpoint").error(),
            DeploymentEnvError::vertex(PresetError{CredentialError::rejected("gcp_oauth", value_fingerprint("12a"))}));
  // The id must be numeric: `123` builds where `12a` was refused just above. The endpoint selector
  // has a model variable of its own, which wins over those set earlier.
  env.set("VERTEX_ENDPOINT_ID", "123").set("VERTEX_ENDPOINT_MODEL", "my-model");
  auto endpoint = from_env::deployment_from_selector("vertex_endpoint").value();
  EXPECT_EQ(endpoint.endpoint.url.path(), "/v1/projects/proj-123/locations/us-central1/endpoints/123");
  EXPECT_EQ(endpoint.default_model, "my-model");

  // GCP_PROJECT still holds the valid `proj-123`, so the refusal proves that GOOGLE_CLOUD_PROJECT
  // is read first and that a bad value there does not fall through to the other.
  env.set("GOOGLE_CLOUD_PROJECT", "Bad_Project");
  EXPECT_EQ(from_env::deployment_from_selector("vertex_maas").error().kind(), Kind::Vertex);
  env.set("GOOGLE_APPLICATION_CREDENTIALS", "/nonexistent/verided-test/credentials.json");
  // The bad project is still in place, yet the kind changes from Vertex to Credential, so
  // credentials are sought before the project's form is judged.
  EXPECT_EQ(from_env::deployment_from_selector("vertex_maas").error().kind(), Kind::Credential);
}

// The warning is called directly, so the test needs no environment. It passes on the wire
// protocol's name and no key or URL.
TEST(DeploymentFromEnv, MigrationWarningNamesTheWireProtocol) {
  DiagCapture capture;
  from_env::warn_legacy_and_deployment("openai_chat");
  const auto events = capture.events_for(kFromEnvTarget);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, observability::Level::Warn);
  EXPECT_EQ(events[0].message, "llm_client.migration.legacy_and_deployment_both_configured");
  EXPECT_EQ(event_field(events[0], "wire_protocol"), "openai_chat");
}

// The older provider interface takes a provider, a base URL and a key, so a deployment can be
// bound to it only if those three describe it in full.
TEST(DeploymentFromEnv, LegacyProviderBindingOfDeployments) {
  ScopedEnv env;
  auto with_v1 = LlmDeployment::anthropic_compatible("https://gateway.example.com/v1/", "k").value();
  // The trailing slash goes and an existing `/v1` is not doubled, whereas the base ending in
  // `/api` below gains one.
  EXPECT_EQ(provider_binding(with_v1)->base_url, "https://gateway.example.com/v1");
  auto bare = LlmDeployment::anthropic_compatible("https://gateway.example.com/api", "k").value();
  EXPECT_EQ(provider_binding(bare)->base_url, "https://gateway.example.com/api/v1");
  EXPECT_EQ(provider_binding(bare)->provider, LlmProvider::Anthropic);
  env.set("K", "compat-key");
  auto compatible = from_env::parse_deployment_uri("openai_compatible://gateway.example.com/v1?api_key_env=K").value();
  auto binding = provider_binding(compatible);
  ASSERT_TRUE(binding.has_value());
  EXPECT_EQ(binding->provider, LlmProvider::OpenAI);
  ASSERT_TRUE(binding->api_key.has_value());
  // The key read through the URI's `api_key_env` reaches the binding, so the older path can
  // authenticate without reading the environment again.
  EXPECT_EQ(binding->api_key->view(), "compat-key");
  // Credentials are set so that the URIs below build; otherwise `value()` would fail before the
  // binding is tried.
  env.set("AZURE_OPENAI_API_KEY", "a").set("AWS_BEARER_TOKEN_BEDROCK", "t");
  for (std::string_view uri : {"vertex_claude://proj-123/us-east5/claude-x", "azure_openai://my-res/gpt-4o",
                               "bedrock_claude://us-east-1/m"}) {
    // An empty binding is the expected answer and not an error: these cloud deployments have no
    // counterpart in the older interface, and a caller must handle that case.
    EXPECT_FALSE(provider_binding(from_env::parse_deployment_uri(uri).value()).has_value()) << uri;
  }
}

}  // namespace
}  // namespace verided::pellix::llm
