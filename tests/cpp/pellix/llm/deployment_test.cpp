// The deployment presets: what each fixed, URL-argument and environment preset builds
// (endpoint, wire, credential, grammar), the credential each one applies to a request, the
// refusals of the endpoint checks, and the events of the environment presets, with no key
// ever in an error or an event.
#include "pellix/llm/deployment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "observability/diag.hpp"
#include "pellix/llm/auth_strategy.hpp"
#include "pellix/llm/fingerprint.hpp"
#include "pellix/llm/model_grammar.hpp"
#include "support/run_task.hpp"

namespace verided::pellix::llm {
namespace {

namespace diag = observability;
// EnvCapture::messages() filters by this target, so events from other parts of the program do not
// disturb the counts.
constexpr std::string_view kPresetsTarget = "verided_pellix::llm::deployment::presets";

// Sets variables for one test and puts the earlier values back.
class ScopedEnv {
 public:
  // A null value removes the variable and "" sets it to an empty string, a difference the tests
  // below depend on. Name each variable once per list: a second entry would save the value just
  // set, and restoring in list order would end on that one.
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> vars) {
    for (const auto& [name, value] : vars) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value) {
        ::setenv(name, value, 1);
      } else {
        ::unsetenv(name);
      }
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, old] : saved_) {
      // No saved value means the variable was absent before, so it is removed and not left behind
      // as an empty string.
      if (old) {
        ::setenv(name.c_str(), old->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The request starts with no headers, so whatever is found after a strategy has run was put there
// by that strategy.
http::Request blank_request() { return http::Request("POST", url::Url::parse("https://x.example/v1").value()); }

// apply() gives an asynchronous task. Running it to its end here lets the tests read the finished
// request, or the refusal, as an ordinary result.
Result<http::Request, CredentialError> applied(const LlmDeployment& d) {
  return async::testing::run_task(d.auth->apply(blank_request()));
}

// The marker keeps a missing header apart from one with an empty value. The text is returned as a
// copy, so the helper can be used on a temporary request.
std::string header(const http::Request& r, std::string_view name) {
  auto v = r.headers.get(name);
  return v ? std::string(*v) : std::string("<absent>");
}

TEST(DeploymentPresets, FixedPresetsDescribeTheirEndpoint) {
  struct Case {
    // A std::function holds both kinds of row: the presets without arguments directly, and the
    // keyed ones through a lambda that supplies the key.
    std::function<LlmDeployment()> make;
    std::string_view preset;
    std::string_view wire;
    std::string_view auth;
    // The expected location in the form built by the loop: scheme, then host and port if the URL
    // has a port, then path. Ollama gives "http localhost:11434 /v1", OpenAI "https /v1".
    std::string_view scheme_port_path;
  };
  // Where a preset has a keyed form, the two rows differ in the auth column alone. Adding a key
  // must not change the name, the wire or the endpoint.
  const Case cases[] = {
      {LlmDeployment::openai, "openai", "openai_chat", "static_none", "https /v1"},
      {[] { return LlmDeployment::openai_with_key("sk-1"); }, "openai", "openai_chat", "api_key_bearer", "https /v1"},
      {LlmDeployment::anthropic, "anthropic", "anthropic_messages", "static_none", "https /"},
      {[] { return LlmDeployment::anthropic_with_key("k"); }, "anthropic", "anthropic_messages", "anthropic_api_key",
       "https /"},
      {LlmDeployment::google, "google", "google_generate_content", "static_none", "https /v1beta"},
      {[] { return LlmDeployment::google_with_key("k"); }, "google", "google_generate_content",
       "api_key_x_goog_api_key", "https /v1beta"},
      {LlmDeployment::cohere, "cohere", "cohere_generate", "static_none", "https /v2"},
      {LlmDeployment::mistral, "mistral", "mistral_chat", "static_none", "https /v1"},
      {LlmDeployment::perplexity, "perplexity", "openai_chat", "static_none", "https /"},
      {LlmDeployment::huggingface, "huggingface", "huggingface_inference", "static_none", "https /"},
      {LlmDeployment::huggingface_chat, "huggingface_chat", "openai_chat", "static_none", "https /v1"},
      {LlmDeployment::groq, "groq", "openai_chat", "static_none", "https /openai/v1"},
      {[] { return LlmDeployment::groq_with_key("k"); }, "groq", "openai_chat", "api_key_bearer", "https /openai/v1"},
      {LlmDeployment::together, "together", "openai_chat", "static_none", "https /v1"},
      {[] { return LlmDeployment::together_with_key("k"); }, "together", "openai_chat", "api_key_bearer",
       "https /v1"},
      {LlmDeployment::fireworks, "fireworks", "openai_chat", "static_none", "https /inference/v1"},
      {[] { return LlmDeployment::fireworks_with_key("k"); }, "fireworks", "openai_chat", "api_key_bearer",
       "https /inference/v1"},
      {LlmDeployment::openrouter, "openrouter", "openai_chat", "static_none", "https /api/v1"},
      {[] { return LlmDeployment::openrouter_with_key("k"); }, "openrouter", "openai_chat", "api_key_bearer",
       "https /api/v1"},
      {LlmDeployment::deepseek, "deepseek", "openai_chat", "static_none", "https /v1"},
      {[] { return LlmDeployment::deepseek_with_key("k"); }, "deepseek", "openai_chat", "api_key_bearer",
       "https /v1"},
      {LlmDeployment::ollama_default, "ollama", "ollama_native", "static_none", "http localhost:11434 /v1"},
      {LlmDeployment::docker_model_runner, "docker_model_runner", "openai_chat", "static_none",
       "http localhost:12434 /engines/llama.cpp/v1"},
  };
  for (const auto& c : cases) {
    const LlmDeployment d = c.make();
    EXPECT_EQ(d.preset_name, c.preset);
    EXPECT_EQ(d.wire_protocol_kind(), c.wire) << c.preset;
    EXPECT_EQ(d.auth_strategy_kind(), c.auth) << c.preset;
    std::string where = d.endpoint.url.scheme();
    // The host is added only together with a port. A preset that leaves the port to its scheme is
    // compared by scheme and path, so a wrong host name in it would not show up in this test.
    if (d.endpoint.url.port()) where += " " + d.endpoint.url.host()->serialize() + ":" + std::to_string(*d.endpoint.url.port());
    where += " " + d.endpoint.url.path();
    EXPECT_EQ(where, c.scheme_port_path) << c.preset;
    // The grammar carries the same name as the wire protocol, which ties each preset to the
    // grammar of its own wire.
    EXPECT_EQ(d.grammar->name(), c.wire) << c.preset;
    EXPECT_FALSE(d.grammar->is_endpoint_bound());
    // A fixed preset leaves these optional settings empty. A default that slipped into one of them
    // would fail here for the preset named in the message.
    EXPECT_FALSE(d.model_allowlist || d.default_model || d.api_version || d.endpoint.region) << c.preset;
    EXPECT_EQ(d.route_family().kind, RouteFamily::Kind::Plain);
    // The retry and timeout values are the same for every row, so a preset that needs its own
    // policy has to leave this table.
    EXPECT_EQ(d.retry_policy.base_delay, std::chrono::milliseconds(500));
    EXPECT_EQ(d.retry_policy.max_delay, std::chrono::seconds(60));
    EXPECT_EQ(d.retry_policy.max_retries, 3u);
    EXPECT_EQ(d.request_timeout, std::chrono::seconds(60));
  }
}

// The first half follows a usable key into its header, and the second half follows unusable keys
// to the refusal. Both go through applied(), because building a deployment with a key returns no
// error in either case.
TEST(DeploymentPresets, KeyedStrategiesSetTheirHeadersAndRefuseUnsendableKeys) {
  auto bearer = applied(LlmDeployment::openai_with_key("sk-abc"));
  ASSERT_TRUE(bearer);
  EXPECT_EQ(header(*bearer, "authorization"), "Bearer sk-abc");
  auto goog = applied(LlmDeployment::google_with_key("AIza1"));
  ASSERT_TRUE(goog);
  EXPECT_EQ(header(*goog, "x-goog-api-key"), "AIza1");
  // The Google key travels in its own header alone; a bearer header beside it would be a second
  // copy of the credential.
  EXPECT_EQ(header(*goog, "authorization"), "<absent>");
  auto anthropic = applied(LlmDeployment::anthropic_with_key("ak"));
  ASSERT_TRUE(anthropic);
  EXPECT_EQ(header(*anthropic, "x-api-key"), "ak");
  // The version header is set by the strategy along with the key, so a request that gets its
  // credential this way also gets its version.
  EXPECT_EQ(header(*anthropic, "anthropic-version"), "2023-06-01");
  auto none = applied(LlmDeployment::openai());
  ASSERT_TRUE(none);
  // Without a credential the request passes through with no header added, not even an empty one.
  EXPECT_TRUE(none->headers.empty());

  // No preset checks a key when it is built; one that cannot be sent as a header value
  // stops the request when it is applied, named by its length only.
  const std::string secret = "sk-SECRET\r\nX-Injected: 1";
  struct Case {
    LlmDeployment deployment;
    std::string message;
  };
  // Lengths count bytes. The secret has 9 bytes before the line break, 2 for the break and 13
  // after it, which makes 24. In the Google key the accented letter takes two bytes, so k, C3, A9
  // and y make 4. The line break matters because in HTTP/1.1 it would end the header and begin
  // another.
  const Case cases[] = {
      {LlmDeployment::openai_with_key(secret),
       "auth strategy 'api_key_bearer' api_key contains a control character or non-ASCII byte (len=24)"},
      {LlmDeployment::anthropic_with_key(secret),
       "auth strategy 'anthropic_api_key' api_key contains a control character or non-ASCII byte (len=24)"},
      {LlmDeployment::google_with_key("k\xC3\xA9y"),
       "auth strategy 'api_key_x_goog_api_key' api_key contains a control character or non-ASCII byte (len=4)"},
  };
  for (const auto& c : cases) {
    // The strategy is attached even though its key cannot be sent, which shows that the refusal
    // comes from apply() and not from the preset.
    EXPECT_EQ(c.deployment.auth_strategy_kind().empty(), false);
    auto r = applied(c.deployment);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.message);
    // The accessor gives nothing for an unsendable key, so code that reads the key directly cannot
    // pass it on either. A caller has to treat an empty answer as "no usable key", not as "no key
    // given".
    EXPECT_EQ(c.deployment.auth->api_key(), std::nullopt);
  }
  EXPECT_EQ(LlmDeployment::openai_with_key("sk-abc").auth->api_key(), "sk-abc");
  // The empty key is attached as given: it has no byte outside the printable range.
  const auto empty = LlmDeployment::openai_with_key("");
  EXPECT_EQ(empty.auth_strategy_kind(), "api_key_bearer");
  // The value keeps the space after "Bearer", so an empty key still produces a header, unlike the
  // preset without a credential.
  EXPECT_EQ(header(applied(empty).value(), "authorization"), "Bearer ");
  EXPECT_EQ(LlmDeployment::openai().auth->api_key(), std::nullopt);
}

TEST(DeploymentPresets, UrlArgumentPresetsCheckTheCallersUrl) {
  using R = Result<LlmDeployment, EndpointError>;
  struct Case {
    std::function<R()> make;
    std::optional<EndpointError> refusal;
  };
  // The ftp row uses a loopback address on purpose: the address would pass, so the scheme alone
  // must cause the refusal. LOCALHOST in capitals shows that the host comparison ignores case.
  const Case cases[] = {
      {[] { return LlmDeployment::ollama("http://127.0.0.1:11434/v1"); }, std::nullopt},
      {[] { return LlmDeployment::ollama("http://[::1]:11434/v1"); }, std::nullopt},
      {[] { return LlmDeployment::ollama("http://LOCALHOST:11434/v1"); }, std::nullopt},
      {[] { return LlmDeployment::ollama("http://10.0.0.5:11434/v1"); }, EndpointError::NotThisMachine},
      {[] { return LlmDeployment::ollama("ftp://127.0.0.1/v1"); }, EndpointError::SchemeNotAllowed},
      {[] { return LlmDeployment::ollama("http://ollama.example.com/v1"); }, EndpointError::NotThisMachine},
      {[] { return LlmDeployment::ollama("http://metadata.google.internal/"); }, EndpointError::NotThisMachine},
      {[] { return LlmDeployment::ollama("::"); }, EndpointError::InvalidUrl},
      {[] { return LlmDeployment::docker_model_runner_with_url("http://127.0.0.1:12434/engines/v1"); }, std::nullopt},
      {[] { return LlmDeployment::openai_compatible("https://llm.example.org/v1", "k"); }, std::nullopt},
      {[] { return LlmDeployment::openai_compatible("http://127.0.0.1:8000/v1", "k"); },
       EndpointError::PrivateNetwork},
      {[] { return LlmDeployment::openai_compatible("http://localhost:8000/v1", "k"); },
       EndpointError::PrivateNetwork},
      {[] { return LlmDeployment::anthropic_compatible("https://claude.example.org", "k"); }, std::nullopt},
      {[] { return LlmDeployment::anthropic_compatible("gopher://claude.example.org", "k"); },
       EndpointError::SchemeNotAllowed},
  };
  for (const auto& c : cases) {
    R r = c.make();
    if (c.refusal) {
      // The text after << is evaluated only when the assertion fails, and then r does hold a
      // deployment. The success branch reads r.error() under the same rule.
      ASSERT_FALSE(r) << r->endpoint.url.href();
      EXPECT_EQ(r.error(), *c.refusal) << to_string(r.error());
    } else {
      EXPECT_TRUE(r) << to_string(r.error());
    }
  }
  auto compatible = LlmDeployment::openai_compatible("https://llm.example.org/v1", "sk-x").value();
  EXPECT_EQ(compatible.preset_name, "openai_compatible");
  EXPECT_EQ(compatible.auth_strategy_kind(), "api_key_bearer");
  auto anthropic = LlmDeployment::anthropic_compatible("https://claude.example.org", "ak").value();
  EXPECT_EQ(anthropic.preset_name, "anthropic_compatible");
  // The compatible preset sends the same version header as the fixed Anthropic one, although the
  // URL is the caller's.
  EXPECT_EQ(header(applied(anthropic).value(), "anthropic-version"), "2023-06-01");
  EXPECT_EQ(LlmDeployment::ollama("http://127.0.0.1:11434/v1")->wire_protocol_kind(), "ollama_native");
}

// The sink is installed when the object is created, so it must be declared before the preset call
// whose events it should see. The destructor uninstalls it, which keeps one block's events out of
// the next.
struct EnvCapture {
  std::shared_ptr<diag::CaptureSink> sink = diag::CaptureSink::install();
  ~EnvCapture() { sink->uninstall(); }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& e : sink->events_for(kPresetsTarget)) {
      // The level is checked while collecting, so each test that asks for the messages also
      // confirms that they are warnings.
      EXPECT_EQ(e.level, diag::Level::Warn);
      // The prefix is appended in brackets, as in "... [OPENAI]". An event without that field
      // shows "[?]", so a comparison fails with readable text instead of reading an absent value.
      out.push_back(e.message + " [" + (e.field("env_prefix") ? *e.field("env_prefix") : "?") + "]");
    }
    return out;
  }
};

constexpr const char* kUnset = nullptr;

// Each block has its own environment and capture, both undone at its closing brace, so no block
// depends on the one before.
TEST(EnvironmentPresets, KeyVariablesCountOnlyWhenSetAndNotEmpty) {
  {
    // An empty key variable acts like a missing one: the preset still succeeds, but with no
    // credential and a warning.
    ScopedEnv env{{"OPENAI_API_KEY", ""}, {"OPENAI_BASE_URL", kUnset}, {"OPENAI_MODEL", kUnset}};
    EnvCapture capture;
    const auto d = LlmDeployment::openai_from_env().value();
    EXPECT_EQ(d.preset_name, "openai_from_env");
    EXPECT_EQ(d.auth_strategy_kind(), "static_none");
    // Comparing the whole list also proves that exactly one event was sent.
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"llm.deployment.from_env.api_key_unset: OPENAI_API_KEY "
                                                           "unset; deployment built with no credential (static_none) "
                                                           "[OPENAI]"});
  }
  {
    // An empty GOOGLE_API_KEY does not block the fallback to GEMINI_API_KEY. The second key is
    // used and no warning is sent.
    ScopedEnv env{{"GOOGLE_API_KEY", ""}, {"GEMINI_API_KEY", "gem-key"}, {"GOOGLE_BASE_URL", kUnset}};
    EnvCapture capture;
    const auto d = LlmDeployment::google_from_env().value();
    EXPECT_EQ(d.auth_strategy_kind(), "api_key_x_goog_api_key");
    EXPECT_EQ(header(applied(d).value(), "x-goog-api-key"), "gem-key");
    EXPECT_TRUE(capture.messages().empty());
  }
  {
    ScopedEnv env{{"GOOGLE_API_KEY", kUnset}, {"GEMINI_API_KEY", kUnset}, {"GOOGLE_BASE_URL", kUnset}};
    EnvCapture capture;
    EXPECT_EQ(LlmDeployment::google_from_env().value().auth_strategy_kind(), "static_none");
    // With both variables missing there is still one warning, and it names GOOGLE_API_KEY. The
    // size is asserted first because the next line reads element 0.
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_NE(capture.messages()[0].find("GOOGLE_API_KEY unset"), std::string::npos);
  }
  {
    ScopedEnv env{{"ANTHROPIC_API_KEY", "ant-key"}, {"ANTHROPIC_BASE_URL", kUnset}};
    const auto d = LlmDeployment::anthropic_from_env().value();
    EXPECT_EQ(d.auth_strategy_kind(), "anthropic_api_key");
    EXPECT_EQ(d.wire_protocol_kind(), "anthropic_messages");
  }
  {
    ScopedEnv env{{"HUGGINGFACE_API_KEY", "hf"}, {"HUGGINGFACE_BASE_URL", kUnset}};
    const auto d = LlmDeployment::huggingface_from_env().value();
    EXPECT_EQ(d.auth_strategy_kind(), "api_key_bearer");
    EXPECT_EQ(d.wire_protocol_kind(), "huggingface_inference");
  }
}

// A rejected override is an error and never falls back to the usual endpoint. Falling back would
// send the key to a host the user had meant to replace.
TEST(EnvironmentPresets, BaseUrlOverridesPassThePublicCheckOrFail) {
  struct Case {
    const char* base_url;
    std::optional<std::string_view> href;  // none: refused
    // Read only for refused rows, so the accepted ones can leave it empty.
    std::string_view refusal = {};
  };
  // Empty and unset both mean "no override" and give the preset's own URL; any other text must
  // pass the check.
  const Case cases[] = {
      {"http://10.1.2.3/v1", std::nullopt, "endpoint targets a private network address"},
      {"http://127.0.0.1:9000/v1", std::nullopt, "endpoint targets a private network address"},
      {"ftp://example.com/v1", std::nullopt, "endpoint scheme must be http or https"},
      {"not a url", std::nullopt, "endpoint URL is not a valid URL"},
      {"", "https://api.groq.com/openai/v1"},
      {kUnset, "https://api.groq.com/openai/v1"},
      {"https://groq-proxy.example.net/v1", "https://groq-proxy.example.net/v1"},
  };
  for (const auto& c : cases) {
    ScopedEnv env{{"GROQ_BASE_URL", c.base_url}, {"GROQ_API_KEY", "gsk-SECRET-1"}, {"GROQ_MODEL", kUnset}};
    EnvCapture capture;
    const auto d = LlmDeployment::groq_from_env();
    const char* label = c.base_url ? c.base_url : "<unset>";
    if (!c.href) {
      ASSERT_FALSE(d.has_value()) << label;
      EXPECT_EQ(d.error().kind(), DeploymentEnvError::Kind::BaseUrlRejected);
      // The complete text is compared, so neither the rejected URL nor the key can appear in it.
      EXPECT_EQ(d.error().to_string(), "GROQ_BASE_URL failed the SSRF guard: " + std::string(c.refusal) +
                                           "; nothing is sent to the canonical endpoint instead (unset the "
                                           "variable to use it)")
          << label;
    } else {
      ASSERT_TRUE(d.has_value()) << label;
      EXPECT_EQ(d->endpoint.url.href(), *c.href) << label;
      EXPECT_EQ(d->preset_name, "groq_from_env");
    }
    // The key is set in every row, so no missing-key warning is due. For the refused rows this
    // also shows that the refusal is reported through the returned error alone.
    EXPECT_TRUE(capture.messages().empty()) << label;
  }
}

TEST(EnvironmentPresets, VariablesAreReadBaseUrlThenKeyThenModel) {
  {
    // A missing key does not stop the other variables from counting: the custom URL and the model
    // both reach the deployment, with one warning.
    ScopedEnv env{{"DEEPSEEK_BASE_URL", "https://deepseek-proxy.example.net/"}, {"DEEPSEEK_API_KEY", kUnset},
                  {"DEEPSEEK_MODEL", "deepseek-chat"}};
    EnvCapture capture;
    const auto d = LlmDeployment::deepseek_from_env().value();
    EXPECT_EQ(d.default_model, "deepseek-chat");
    EXPECT_EQ(d.endpoint.url.href(), "https://deepseek-proxy.example.net/");
    const auto messages = capture.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].starts_with("llm.deployment.from_env.api_key_unset"));
  }
  {
    ScopedEnv env{{"DEEPSEEK_MODEL", ""}, {"DEEPSEEK_API_KEY", "k"}, {"DEEPSEEK_BASE_URL", kUnset}};
    // An empty model variable leaves the default model absent. An empty string there would look
    // like a chosen model.
    EXPECT_EQ(LlmDeployment::deepseek_from_env().value().default_model, std::nullopt);
  }
  // These presets share one result type, so one table can hold them. Only the wire and the name
  // suffix are checked.
  const std::pair<std::function<LlmDeployment::EnvPreset()>, std::string_view> wires[] = {
      {LlmDeployment::cohere_from_env, "cohere_generate"},     {LlmDeployment::mistral_from_env, "mistral_chat"},
      {LlmDeployment::perplexity_from_env, "openai_chat"},     {LlmDeployment::together_from_env, "openai_chat"},
      {LlmDeployment::fireworks_from_env, "openai_chat"},      {LlmDeployment::openrouter_from_env, "openai_chat"},
  };
  for (const auto& [make, wire] : wires) {
    const auto d = make().value();
    EXPECT_EQ(d.wire_protocol_kind(), wire) << d.preset_name;
    EXPECT_TRUE(d.preset_name.ends_with("_from_env"));
  }
}

TEST(DeploymentRecord, RouteFamilyComesFromThePresetName) {
  using K = RouteFamily::Kind;
  // The vertex prefix alone does not decide the family. vertex_claude and vertex_gemini carry a
  // publisher, while the other vertex names use the OpenAI form with an empty one. Case counts, so
  // "Bedrock_claude" is plain.
  const std::pair<std::string_view, RouteFamily> cases[] = {
      {"vertex_claude", {K::VertexPublisher, "anthropic"}}, {"vertex_gemini", {K::VertexPublisher, "google"}},
      {"vertex_maas", {K::VertexOpenAi, {}}},               {"vertex_endpoint", {K::VertexOpenAi, {}}},
      {"vertex_llama", {K::VertexOpenAi, {}}},              {"vertex_mistral", {K::VertexOpenAi, {}}},
      {"bedrock_claude", {K::Bedrock, {}}},                 {"bedrock_titan", {K::Bedrock, {}}},
      {"bedrock_llama", {K::Bedrock, {}}},                  {"bedrock_cohere", {K::Bedrock, {}}},
      {"bedrock_mistral", {K::Bedrock, {}}},                {"Bedrock_claude", {K::Plain, {}}},
      {"openai", {K::Plain, {}}},                           {"azure_openai", {K::Plain, {}}},
  };
  for (const auto& [name, family] : cases) EXPECT_EQ(route_family_of(name), family) << name;
}

TEST(ModelGrammars, SharedPatternAndTheOpusTemperatureFloor) {
  const auto openai = wire_grammar(WireProtocol::OpenAiChat);
  auto ok = openai->resolve_model("gpt-4o-mini");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->model_id, "gpt-4o-mini");
  EXPECT_TRUE(ok->extra_headers.empty());
  EXPECT_EQ(ok->reasoning_mode, 2);
  EXPECT_FALSE(ok->max_completion_tokens);
  EXPECT_FALSE(ok->temperature_floor);
  // The wire grammars take ".." segments: only the URL-path splice check refuses them.
  EXPECT_TRUE(openai->resolve_model("a/../b"));
  // The last name holds a key-like text of 15 characters in all. The message gives that length and
  // a fingerprint, so a key pasted into the model field is not echoed.
  for (std::string_view bad : {std::string_view(""), std::string_view("gpt 4"), std::string_view("m?key=sk-SECRET")}) {
    auto r = openai->resolve_model(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "caller_model failed validation (length " + std::to_string(bad.size()) + ", fingerprint " +
                             value_fingerprint(bad) + ")");
  }
  EXPECT_FALSE(openai->resolve_model(std::string(257, 'a')));

  const auto anthropic = wire_grammar(WireProtocol::AnthropicMessages);
  // The floor is an optional that holds 0.0 here, which is not the same as having none. The checks
  // below test for absence, not for zero.
  EXPECT_EQ(anthropic->resolve_model("claude-opus-4-8-20260101")->temperature_floor, 0.0);
  EXPECT_FALSE(anthropic->resolve_model("claude-sonnet-4")->temperature_floor);
  // The match is anchored at the start of the name, and the next check shows that the OpenAI
  // grammar sets no floor for the same model.
  EXPECT_FALSE(anthropic->resolve_model("x-claude-opus-4-8")->temperature_floor);
  EXPECT_FALSE(openai->resolve_model("claude-opus-4-8")->temperature_floor);
  // Two calls give equal pointers, so a wire's grammar is one shared object and not built anew for
  // each deployment.
  EXPECT_EQ(wire_grammar(WireProtocol::OllamaNative), wire_grammar(WireProtocol::OllamaNative));
}

// An empty explicit model falls through to the variable, but an empty variable is returned as it
// stands. Callers can therefore get "" as a success and must not take a value to mean a usable
// name; only an absent variable is an error.
TEST(ConfiguredModel, ExplicitModelThenVariableThenError) {
  ScopedEnv env{{"PLANNER_MODEL", "env-model"}, {"EMPTY_MODEL", ""}, {"MISSING_MODEL", kUnset}};
  EXPECT_EQ(resolve_configured_model("explicit", "PLANNER_MODEL").value(), "explicit");
  EXPECT_EQ(resolve_configured_model(std::string(), "PLANNER_MODEL").value(), "env-model");
  EXPECT_EQ(resolve_configured_model(std::nullopt, "EMPTY_MODEL").value(), "");
  EXPECT_EQ(resolve_configured_model(std::nullopt, "MISSING_MODEL").error(),
            "model not configured: set MISSING_MODEL in .env or provide config.model");
}

}  // namespace
}  // namespace verided::pellix::llm
