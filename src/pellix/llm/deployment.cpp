/*
 * Builds LlmDeployment values, each tying an endpoint URL to a wire protocol, its grammar and an
 * auth strategy. Each preset is put together by assemble(), and the paths to it differ in how the
 * URL is checked: a built-in URL that fails stops the process, while a caller's or an environment
 * URL that fails comes back as an error. Local model servers go through a loopback check of their
 * own. The environment path reads the base URL, then the key, then the model, and ends early when
 * the base URL is refused. Nothing is cached here, so each call reads the environment afresh.
 */
#include "pellix/llm/deployment.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "core/secure_wipe.hpp"
#include "core/utf8.hpp"
#include "observability/diag.hpp"
#include "pellix/llm/auth_strategy.hpp"
#include "pellix/llm/deployment/endpoint.hpp"
#include "pellix/llm/model_grammar.hpp"

namespace verided::pellix::llm {

namespace {

namespace diag = observability;

constexpr std::string_view kPresetsTarget = "verided_pellix::llm::deployment::presets";
// Handed to anthropic_key_auth by the keyed, the compatible and the environment preset alike, so a
// change here reaches all three.
constexpr std::string_view kAnthropicVersion = "2023-06-01";
// Used where only a URL is at hand and no Hosted entry with its own message.
constexpr std::string_view kCanonicalBroken = "hardcoded canonical from_env endpoint must pass SSRF guard";

// A preset's built-in endpoint: its label, dialect, URL and the message a broken build
// stops with.
struct Hosted {
  std::string_view name;
  WireProtocol wire;
  // Also the fallback of the matching environment preset, where there is one, when its base URL
  // variable is unset or empty.
  std::string_view url;
  std::string_view broken;
};

constexpr Hosted kOpenAi{"openai", WireProtocol::OpenAiChat, "https://api.openai.com/v1",
                         "hardcoded OpenAI endpoint must pass SSRF guard"};
constexpr Hosted kAnthropic{"anthropic", WireProtocol::AnthropicMessages, "https://api.anthropic.com",
                            "hardcoded Anthropic endpoint must pass SSRF guard"};
constexpr Hosted kGoogle{"google", WireProtocol::GoogleGenerateContent,
                         "https://generativelanguage.googleapis.com/v1beta",
                         "hardcoded Google endpoint must pass SSRF guard"};
constexpr Hosted kCohere{"cohere", WireProtocol::CohereGenerate, "https://api.cohere.com/v2",
                         "hardcoded Cohere endpoint must pass SSRF guard"};
constexpr Hosted kMistral{"mistral", WireProtocol::MistralChat, "https://api.mistral.ai/v1",
                          "hardcoded Mistral endpoint must pass SSRF guard"};
constexpr Hosted kPerplexity{"perplexity", WireProtocol::OpenAiChat, "https://api.perplexity.ai",
                             "hardcoded Perplexity endpoint must pass SSRF guard"};
constexpr Hosted kHuggingFace{"huggingface", WireProtocol::HuggingFaceInference,
                              "https://api-inference.huggingface.co",
                              "hardcoded HuggingFace endpoint must pass SSRF guard"};
// Hugging Face has two entries because the router speaks the OpenAI chat dialect and the inference
// host its own; only the latter has an environment preset.
constexpr Hosted kHuggingFaceChat{"huggingface_chat", WireProtocol::OpenAiChat, "https://router.huggingface.co/v1",
                                  "hardcoded HuggingFace router endpoint must pass SSRF guard"};
constexpr Hosted kGroq{"groq", WireProtocol::OpenAiChat, "https://api.groq.com/openai/v1",
                       "hardcoded Groq endpoint must pass SSRF guard"};
constexpr Hosted kTogether{"together", WireProtocol::OpenAiChat, "https://api.together.xyz/v1",
                           "hardcoded Together endpoint must pass SSRF guard"};
constexpr Hosted kFireworks{"fireworks", WireProtocol::OpenAiChat, "https://api.fireworks.ai/inference/v1",
                            "hardcoded Fireworks endpoint must pass SSRF guard"};
constexpr Hosted kOpenRouter{"openrouter", WireProtocol::OpenAiChat, "https://openrouter.ai/api/v1",
                             "hardcoded OpenRouter endpoint must pass SSRF guard"};
constexpr Hosted kDeepSeek{"deepseek", WireProtocol::OpenAiChat, "https://api.deepseek.com/v1",
                           "hardcoded DeepSeek endpoint must pass SSRF guard"};
// Plain http on localhost, so both local URLs go through the loopback check and not through
// checked_public_url.
constexpr std::string_view kOllamaUrl = "http://localhost:11434/v1";
constexpr std::string_view kDockerUrl = "http://localhost:12434/engines/llama.cpp/v1";

// The built-in data is wrong: not an input error, so the build stops.
[[noreturn]] void broken_build(std::string_view message) {
  // A string_view need not end in a zero byte, so the length is passed as the precision.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

// A variable's value when it is set and valid UTF-8 (an empty value included).
std::optional<std::string> env_value(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // Text that is not UTF-8 is treated as unset, so callers cannot tell the two apart.
  if (value == nullptr || !core::utf8::is_valid(value)) return std::nullopt;
  // Copied at once, since a later change to the environment may invalidate the pointer from
  // getenv.
  return std::string(value);
}

std::optional<std::string> env_nonempty(const std::string& name) { return from_env::read_nonempty_env(name); }

url::Url checked_public_url(std::string_view text, std::string_view broken) {
  if (url_guard::check_endpoint(text)) broken_build(broken);
  auto parsed = url::Url::parse(text);
  if (!parsed) broken_build(broken);
  return std::move(*parsed);
}

// Does no checking of its own: the URL must already have passed the guard that fits the preset,
// and auth must be set, because auth_strategy_kind() dereferences it.
LlmDeployment assemble(url::Url url, std::string_view preset_name, WireProtocol wire,
                       std::shared_ptr<const AuthStrategy> auth) {
  LlmDeployment d{.endpoint = {std::move(url), nullptr}};
  d.preset_name = preset_name;
  d.auth = std::move(auth);
  // Derived from the protocol and not passed in, so the two agree from the start.
  d.grammar = wire_grammar(wire);
  d.wire_protocol = wire;
  return d;
}

LlmDeployment fixed(const Hosted& preset, std::shared_ptr<const AuthStrategy> auth) {
  return assemble(checked_public_url(preset.url, preset.broken), preset.name, preset.wire, std::move(auth));
}

LlmDeployment fixed(const Hosted& preset) { return fixed(preset, static_none_auth()); }

LlmDeployment with_bearer(const Hosted& preset, std::string_view key) {
  return fixed(preset, api_key_auth(ApiKeyKind::Bearer, key));
}

// The auth strategy is built by the caller before the URL is looked at, and is released unused
// when the URL is refused.
Result<LlmDeployment, EndpointError> compatible(std::string_view base_url, std::string_view preset_name,
                                                     WireProtocol wire, std::shared_ptr<const AuthStrategy> auth) {
  auto parsed = url_guard::checked_endpoint_url(base_url);
  if (!parsed) return unexpected(parsed.error());
  return assemble(std::move(*parsed), preset_name, wire, std::move(auth));
}

// Local servers get no credential, and a URL that the loopback check refuses is not tried against
// the public check.
Result<LlmDeployment, EndpointError> local(std::string_view base_url, std::string_view preset_name,
                                                WireProtocol wire) {
  auto url = url_guard::loopback_endpoint_url(base_url);
  if (!url) return unexpected(url.error());
  return assemble(std::move(*url), preset_name, wire, static_none_auth());
}

enum class KeyRule : std::uint8_t { Bearer, Anthropic, Google };

// A missing key is not an error: it gives a warning and a deployment without a credential, so a
// caller who needs one must look at auth_strategy_kind().
std::shared_ptr<const AuthStrategy> env_auth(std::string_view prefix, KeyRule rule) {
  std::optional<std::string> key = from_env::read_api_key(prefix);
  // An empty GOOGLE_API_KEY counts as missing, so a GEMINI_API_KEY with a value is then used. When
  // both are set, GOOGLE_API_KEY wins and the other is not read.
  if (!key && rule == KeyRule::Google) key = from_env::read_api_key("GEMINI");
  if (!key) {
    from_env::warn_api_key_unset(prefix);
    return static_none_auth();
  }
  std::shared_ptr<const AuthStrategy> auth;
  switch (rule) {
    case KeyRule::Bearer: auth = api_key_auth(ApiKeyKind::Bearer, *key); break;
    case KeyRule::Anthropic: auth = anthropic_key_auth(*key, kAnthropicVersion); break;
    case KeyRule::Google: auth = api_key_auth(ApiKeyKind::XGoogApiKey, *key); break;
  }
  // Wiped only after the strategy is built, which needs the text; this clears the local copy
  // alone.
  core::secure_wipe(*key);
  return auth;
}

// Base URL, then key, then model: the order in which the variables are read and the two
// possible events given.
LlmDeployment::EnvPreset env_preset(std::string_view preset_name, std::string_view prefix, std::string_view canonical,
                                    WireProtocol wire, KeyRule rule) {
  auto url = from_env::resolve_base_url(prefix, canonical);
  // Returning before env_auth() means that a refused base URL leaves the key unread and gives no
  // missing-key warning.
  if (!url) return unexpected(std::move(url.error()));
  auto auth = env_auth(prefix, rule);
  return from_env::apply_model_override(assemble(std::move(*url), preset_name, wire, std::move(auth)), prefix);
}

}  // namespace

// Matches exact, case-sensitive names and treats each unknown one as Plain, so a new Vertex or
// Bedrock preset must be added here or it counts as Plain. For example, vertex_claude gives
// VertexPublisher with "anthropic", bedrock_llama gives Bedrock with an empty second member, and
// openai gives Plain.
RouteFamily route_family_of(std::string_view name) {
  using K = RouteFamily::Kind;
  if (name == "vertex_claude") return {K::VertexPublisher, "anthropic"};
  if (name == "vertex_gemini") return {K::VertexPublisher, "google"};
  if (name == "vertex_maas" || name == "vertex_llama" || name == "vertex_mistral" || name == "vertex_endpoint") {
    return {K::VertexOpenAi, {}};
  }
  if (name == "bedrock_llama" || name == "bedrock_titan" || name == "bedrock_cohere" || name == "bedrock_claude" ||
      name == "bedrock_mistral") {
    return {K::Bedrock, {}};
  }
  return {K::Plain, {}};
}

std::string_view LlmDeployment::auth_strategy_kind() const { return auth->auth_strategy_kind(); }

// The hosted presets without a key argument carry static_none_auth(); they do not look for a key
// in the environment.
LlmDeployment LlmDeployment::openai() { return fixed(kOpenAi); }
LlmDeployment LlmDeployment::openai_with_key(std::string_view key) { return with_bearer(kOpenAi, key); }
LlmDeployment LlmDeployment::anthropic() { return fixed(kAnthropic); }
LlmDeployment LlmDeployment::anthropic_with_key(std::string_view key) {
  return fixed(kAnthropic, anthropic_key_auth(key, kAnthropicVersion));
}
LlmDeployment LlmDeployment::google() { return fixed(kGoogle); }
LlmDeployment LlmDeployment::google_with_key(std::string_view key) {
  return fixed(kGoogle, api_key_auth(ApiKeyKind::XGoogApiKey, key));
}
LlmDeployment LlmDeployment::cohere() { return fixed(kCohere); }
LlmDeployment LlmDeployment::mistral() { return fixed(kMistral); }
LlmDeployment LlmDeployment::perplexity() { return fixed(kPerplexity); }
LlmDeployment LlmDeployment::huggingface() { return fixed(kHuggingFace); }
LlmDeployment LlmDeployment::huggingface_chat() { return fixed(kHuggingFaceChat); }
LlmDeployment LlmDeployment::groq() { return fixed(kGroq); }
LlmDeployment LlmDeployment::groq_with_key(std::string_view key) { return with_bearer(kGroq, key); }
LlmDeployment LlmDeployment::together() { return fixed(kTogether); }
LlmDeployment LlmDeployment::together_with_key(std::string_view key) { return with_bearer(kTogether, key); }
LlmDeployment LlmDeployment::fireworks() { return fixed(kFireworks); }
LlmDeployment LlmDeployment::fireworks_with_key(std::string_view key) { return with_bearer(kFireworks, key); }
LlmDeployment LlmDeployment::openrouter() { return fixed(kOpenRouter); }
LlmDeployment LlmDeployment::openrouter_with_key(std::string_view key) { return with_bearer(kOpenRouter, key); }
LlmDeployment LlmDeployment::deepseek() { return fixed(kDeepSeek); }
LlmDeployment LlmDeployment::deepseek_with_key(std::string_view key) { return with_bearer(kDeepSeek, key); }

// Runs the default through the same check as a caller's URL. A refusal there can only mean a wrong
// constant, so it aborts and the return type needs no error.
LlmDeployment LlmDeployment::ollama_default() {
  auto d = ollama(kOllamaUrl);
  if (!d) broken_build("hardcoded Ollama default URL must pass loopback SSRF guard");
  return std::move(*d);
}

LlmDeployment LlmDeployment::docker_model_runner() {
  auto d = docker_model_runner_with_url(kDockerUrl);
  if (!d) broken_build("hardcoded Docker Model Runner URL must pass loopback SSRF guard");
  return std::move(*d);
}

Result<LlmDeployment, EndpointError> LlmDeployment::ollama(std::string_view base_url) {
  return local(base_url, "ollama", WireProtocol::OllamaNative);
}

Result<LlmDeployment, EndpointError> LlmDeployment::docker_model_runner_with_url(std::string_view base_url) {
  return local(base_url, "docker_model_runner", WireProtocol::OpenAiChat);
}

Result<LlmDeployment, EndpointError> LlmDeployment::openai_compatible(std::string_view base_url,
                                                                          std::string_view api_key) {
  return compatible(base_url, "openai_compatible", WireProtocol::OpenAiChat, api_key_auth(ApiKeyKind::Bearer, api_key));
}

Result<LlmDeployment, EndpointError> LlmDeployment::anthropic_compatible(std::string_view base_url,
                                                                             std::string_view api_key) {
  return compatible(base_url, "anthropic_compatible", WireProtocol::AnthropicMessages,
                    anthropic_key_auth(api_key, kAnthropicVersion));
}

// The environment presets for OpenAI-dialect hosts share this. canonical_url must pass the public
// endpoint check: it is used when PREFIX_BASE_URL is unset or empty, and a refusal then aborts the
// process and returns no error.
LlmDeployment::EnvPreset LlmDeployment::openai_compatible_from_env(std::string_view preset_name,
                                                                   std::string_view canonical_url,
                                                                   std::string_view prefix) {
  return env_preset(preset_name, prefix, canonical_url, WireProtocol::OpenAiChat, KeyRule::Bearer);
}

// With OPENAI_BASE_URL unset, OPENAI_API_KEY set and OPENAI_MODEL set to "m", the result has the
// built-in URL, a bearer strategy and default_model "m".
LlmDeployment::EnvPreset LlmDeployment::openai_from_env() {
  return openai_compatible_from_env("openai_from_env", kOpenAi.url, "OPENAI");
}
// Calls env_preset directly because the shared helper above fixes both the OpenAI dialect and the
// bearer rule.
LlmDeployment::EnvPreset LlmDeployment::anthropic_from_env() {
  return env_preset("anthropic_from_env", "ANTHROPIC", kAnthropic.url, WireProtocol::AnthropicMessages,
                    KeyRule::Anthropic);
}
LlmDeployment::EnvPreset LlmDeployment::google_from_env() {
  return env_preset("google_from_env", "GOOGLE", kGoogle.url, WireProtocol::GoogleGenerateContent, KeyRule::Google);
}
LlmDeployment::EnvPreset LlmDeployment::cohere_from_env() {
  return env_preset("cohere_from_env", "COHERE", kCohere.url, WireProtocol::CohereGenerate, KeyRule::Bearer);
}
LlmDeployment::EnvPreset LlmDeployment::mistral_from_env() {
  return env_preset("mistral_from_env", "MISTRAL", kMistral.url, WireProtocol::MistralChat, KeyRule::Bearer);
}
LlmDeployment::EnvPreset LlmDeployment::huggingface_from_env() {
  return env_preset("huggingface_from_env", "HUGGINGFACE", kHuggingFace.url, WireProtocol::HuggingFaceInference,
                    KeyRule::Bearer);
}
LlmDeployment::EnvPreset LlmDeployment::perplexity_from_env() {
  return openai_compatible_from_env("perplexity_from_env", kPerplexity.url, "PERPLEXITY");
}
LlmDeployment::EnvPreset LlmDeployment::deepseek_from_env() {
  return openai_compatible_from_env("deepseek_from_env", kDeepSeek.url, "DEEPSEEK");
}
LlmDeployment::EnvPreset LlmDeployment::groq_from_env() {
  return openai_compatible_from_env("groq_from_env", kGroq.url, "GROQ");
}
LlmDeployment::EnvPreset LlmDeployment::together_from_env() {
  return openai_compatible_from_env("together_from_env", kTogether.url, "TOGETHER");
}
LlmDeployment::EnvPreset LlmDeployment::fireworks_from_env() {
  return openai_compatible_from_env("fireworks_from_env", kFireworks.url, "FIREWORKS");
}
LlmDeployment::EnvPreset LlmDeployment::openrouter_from_env() {
  return openai_compatible_from_env("openrouter_from_env", kOpenRouter.url, "OPENROUTER");
}

// Applies the loopback check that ollama() uses, not the one for public endpoints, and gives back
// the parsed URL.
Result<url::Url, EndpointError> LlmDeployment::check_endpoint_url(std::string_view text) {
  return url_guard::loopback_endpoint_url(text);
}

namespace from_env {

// An empty variable counts as unset, so exporting a name with no value does not override a
// default.
std::optional<std::string> read_nonempty_env(std::string_view name) {
  auto value = env_value(std::string(name));
  if (!value || value->empty()) return std::nullopt;
  return value;
}

std::optional<std::string> read_api_key(std::string_view prefix) {
  return env_nonempty(std::string(prefix) + "_API_KEY");
}

// Fixed to the bearer rule: prefix GOOGLE here gives a bearer strategy and does not fall back to
// GEMINI_API_KEY.
std::shared_ptr<const AuthStrategy> api_key_credential(std::string_view prefix) {
  return env_auth(prefix, KeyRule::Bearer);
}

void warn_api_key_unset(std::string_view prefix) {
  diag::emit(diag::Level::Warn, kPresetsTarget,
             fmt::format("llm.deployment.from_env.api_key_unset: {}_API_KEY unset; deployment built with no "
                         "credential (static_none)",
                         prefix),
             {{"env_prefix", std::string(prefix)}});
}

// Gives the override when PREFIX_BASE_URL holds one, else the canonical URL. The two differ on
// refusal: an override comes back as an error, while a canonical URL aborts the process, so
// canonical_url must not be unchecked input.
Result<url::Url, DeploymentEnvError> resolve_base_url(std::string_view prefix, std::string_view canonical_url) {
  const std::string variable = std::string(prefix) + "_BASE_URL";
  if (auto value = env_nonempty(variable)) {
    // A refused override ends here: sending the key to the canonical endpoint instead
    // would reach a host the caller did not choose.
    auto url = url_guard::checked_endpoint_url(*value);
    // Wiped before either return, since a URL can carry a user name and password; the error names
    // only the variable.
    core::secure_wipe(*value);
    if (!url) return unexpected(DeploymentEnvError::base_url_rejected(variable, url.error()));
    return std::move(*url);
  }
  return checked_public_url(canonical_url, kCanonicalBroken);
}

Result<LlmDeployment, DeploymentEnvError> apply_base_url_override(LlmDeployment deployment, std::string_view prefix) {
  // The present endpoint plays the canonical URL, so with the variable unset it is checked and
  // parsed again, and it must pass the public check. A refused override drops the deployment and
  // returns the error alone.
  auto url = resolve_base_url(prefix, deployment.endpoint.url.href());
  if (!url) return unexpected(std::move(url.error()));
  deployment.endpoint.url = std::move(*url);
  return deployment;
}

LlmDeployment apply_model_override(LlmDeployment deployment, std::string_view prefix) {
  if (auto model = env_nonempty(std::string(prefix) + "_MODEL")) deployment.default_model = std::move(*model);
  return deployment;
}

}  // namespace from_env

// The configured model wins over the variable: model "a" with the variable set to "b" gives "a",
// and an empty configured model is skipped like a missing one. The error text names the variable,
// so the user can see which one to set.
Result<std::string, std::string> resolve_configured_model(const std::optional<std::string>& model,
                                                          std::string_view env_var) {
  if (model && !model->empty()) return *model;
  if (auto value = env_value(std::string(env_var))) return std::move(*value);
  return unexpected(fmt::format("model not configured: set {} in .env or provide config.model", env_var));
}

}  // namespace verided::pellix::llm
