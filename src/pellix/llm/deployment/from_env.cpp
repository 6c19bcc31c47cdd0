/*
 * Builds an LLM deployment from the process environment. deployment_from_env prefers a deployment
 * URI and otherwise takes a selector word, which deployment_from_selector normalises, checks and
 * sends to the handler of its provider family. A handler reads its variables in a fixed order and
 * stops at the first one missing, so that order decides which name the error carries. Having
 * neither a URI nor a selector is a successful empty result, while one that is set but unusable is
 * an error.
 */
#include "pellix/llm/deployment/from_env.hpp"

#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/secret_text.hpp"
#include "core/setting_words.hpp"
#include "observability/diag.hpp"
#include "pellix/llm/auth_strategy.hpp"
#include "pellix/llm/azure_entra.hpp"
#include "pellix/llm/deployment/deployment_uri.hpp"
#include "pellix/llm/deployment/presets.hpp"
#include "pellix/llm/fingerprint.hpp"
#include "pellix/llm/gcp_auth.hpp"

namespace verided::pellix::llm::from_env {

namespace {

namespace diag = observability;
using Kind = DeploymentEnvError::Kind;

constexpr std::string_view kFromEnvTarget = "verided_pellix::llm::deployment::from_env";

// Carries the variable's name and no value. Returning the bare unexpected lets functions with
// different Result types pass it straight on.
unexpected<DeploymentEnvError> missing_variable(std::string_view variable) {
  return unexpected(DeploymentEnvError::of(Kind::MissingEnvVar, std::string(variable)));
}

// A required variable: its value, or MissingEnvVar naming `error_name`.
Result<core::SecretText, DeploymentEnvError> required(std::string_view name, std::string_view error_name) {
  std::optional<std::string> value = read_nonempty_env(name);
  if (!value) return missing_variable(error_name);
  return core::SecretText(std::move(*value));
}

// The primary wins when both are set, and the fallback is then not read at all.
std::optional<std::string> first_set(std::string_view primary, std::string_view fallback) {
  if (auto value = read_nonempty_env(primary)) return value;
  return read_nonempty_env(fallback);
}

// Replaces whatever auth the preset came with and leaves its other fields alone.
LlmDeployment with_bearer(LlmDeployment d, const core::SecretText& key) {
  d.auth = api_key_auth(ApiKeyKind::Bearer, key.view());
  return d;
}

using KeyedPreset = std::function<LlmDeployment(std::string_view key)>;

// A variable must end in "_API_KEY", because base_url_prefix cuts that suffix off without looking.
// Two selectors may share one variable, as huggingface and huggingface_chat do.
struct KeyedEntry {
  std::string_view selector;
  std::string_view variable;
  KeyedPreset build;
};

// For presets whose factory takes no key: the deployment is built first and its Bearer auth put on
// afterwards.
LlmDeployment bearer_on(LlmDeployment (*preset)(), std::string_view key) {
  return with_bearer(preset(), core::SecretText(key));
}

// The size is part of the type: one entry too many does not compile, and one too few leaves a
// blank entry at the end. A new selector belongs in selector_words as well; without that it
// matches only in its exact spelling and is absent from the list shown for unknown words.
const std::array<KeyedEntry, 12>& keyed_presets() {
  static const std::array<KeyedEntry, 12> table = {{
      {"openai", "OPENAI_API_KEY", [](std::string_view k) { return LlmDeployment::openai_with_key(k); }},
      {"anthropic", "ANTHROPIC_API_KEY", [](std::string_view k) { return LlmDeployment::anthropic_with_key(k); }},
      {"groq", "GROQ_API_KEY", [](std::string_view k) { return LlmDeployment::groq_with_key(k); }},
      {"together", "TOGETHER_API_KEY", [](std::string_view k) { return LlmDeployment::together_with_key(k); }},
      {"fireworks", "FIREWORKS_API_KEY", [](std::string_view k) { return LlmDeployment::fireworks_with_key(k); }},
      {"openrouter", "OPENROUTER_API_KEY", [](std::string_view k) { return LlmDeployment::openrouter_with_key(k); }},
      {"perplexity", "PERPLEXITY_API_KEY", [](std::string_view k) { return bearer_on(LlmDeployment::perplexity, k); }},
      {"deepseek", "DEEPSEEK_API_KEY", [](std::string_view k) { return bearer_on(LlmDeployment::deepseek, k); }},
      {"mistral", "MISTRAL_API_KEY", [](std::string_view k) { return bearer_on(LlmDeployment::mistral, k); }},
      {"cohere", "COHERE_API_KEY", [](std::string_view k) { return bearer_on(LlmDeployment::cohere, k); }},
      {"huggingface", "HUGGINGFACE_API_KEY",
       [](std::string_view k) { return bearer_on(LlmDeployment::huggingface, k); }},
      {"huggingface_chat", "HUGGINGFACE_API_KEY",
       [](std::string_view k) { return bearer_on(LlmDeployment::huggingface_chat, k); }},
  }};
  return table;
}

// "OPENAI" of "OPENAI_API_KEY".
std::string_view base_url_prefix(std::string_view key_variable) {
  // Drops eight characters unchecked, so the argument must be at least that long; the table above
  // guarantees it.
  key_variable.remove_suffix(std::string_view("_API_KEY").size());
  return key_variable;
}

struct VertexPlace {
  std::string project;
  std::string region;
};

// The project is looked up first, so with both missing the error names the project alone. Each
// error names the first variable of its pair, although setting the second would do as well.
Result<VertexPlace, DeploymentEnvError> vertex_place() {
  std::optional<std::string> project = first_set("GOOGLE_CLOUD_PROJECT", "GCP_PROJECT");
  if (!project) return missing_variable("GOOGLE_CLOUD_PROJECT");
  std::optional<std::string> region = first_set("VERTEX_LOCATION", "GCP_REGION");
  if (!region) return missing_variable("VERTEX_LOCATION");
  return VertexPlace{std::move(*project), std::move(*region)};
}

// The specific variable wins over VERTEX_MODEL_ID; with neither set the preset keeps its own
// default model.
LlmDeployment with_model_override(LlmDeployment d, std::string_view variable) {
  if (std::optional<std::string> model = first_set(variable, "VERTEX_MODEL_ID")) d.default_model = std::move(*model);
  return d;
}

// The name must already have passed is_vertex_selector, since any name not singled out below is
// built by vertex_maas. The plain variables are read before credential discovery, so a missing one
// is reported without starting it.
Result<LlmDeployment, DeploymentEnvError> vertex_selector(std::string_view name) {
  auto place = vertex_place();
  if (!place) return unexpected(std::move(place.error()));
  std::optional<std::string> endpoint_id;
  if (name == "vertex_endpoint") {
    endpoint_id = read_nonempty_env("VERTEX_ENDPOINT_ID");
    if (!endpoint_id) return missing_variable("VERTEX_ENDPOINT_ID");
  }
  auto credential = google::gcp_auth_from_env();
  if (!credential) return unexpected(DeploymentEnvError::credential(std::move(credential.error())));
  // The lambda may replace this name through its reference capture, so it holds its final value
  // only after the lambda has run. The value set here stays for the presets built by vertex_maas.
  std::string_view override_variable = "VERTEX_MAAS_MODEL";
  Result<LlmDeployment, PresetError> d = [&]() {
    if (name == "vertex_claude" || name == "vertex_gemini") {
      override_variable = "VERTEX_ANTHROPIC_MODEL";
      return name == "vertex_claude" ? LlmDeployment::vertex_claude(place->project, place->region, *credential)
                                     : LlmDeployment::vertex_gemini(place->project, place->region, *credential);
    }
    // Set for vertex_endpoint alone, so its presence stands in for a second comparison of the
    // name.
    if (endpoint_id) {
      override_variable = "VERTEX_ENDPOINT_MODEL";
      return LlmDeployment::vertex_endpoint(place->project, place->region, *endpoint_id, *credential);
    }
    return LlmDeployment::vertex_maas(name, place->project, place->region, *credential);
  }();
  if (!d) return unexpected(DeploymentEnvError::vertex(std::move(d.error())));
  return with_model_override(std::move(*d), override_variable);
}

// Region, token and model are all required, and the first missing one in that order is reported.
// Unlike the Vertex selectors there is no fallback to a preset's model: BEDROCK_MODEL_ID must be
// set, and it overwrites default_model once the preset is built.
Result<LlmDeployment, DeploymentEnvError> bedrock_selector(const BedrockFamily& family) {
  std::optional<std::string> region = read_nonempty_env("AWS_REGION");
  if (!region) return missing_variable("AWS_REGION");
  auto token = required("AWS_BEARER_TOKEN_BEDROCK", "AWS_BEARER_TOKEN_BEDROCK");
  if (!token) return unexpected(std::move(token.error()));
  std::optional<std::string> model = read_nonempty_env("BEDROCK_MODEL_ID");
  if (!model) return missing_variable("BEDROCK_MODEL_ID");
  auto d = LlmDeployment::bedrock(family.preset_name, family.wire, family.grammar, *region, std::move(*token));
  if (!d) return unexpected(DeploymentEnvError::bedrock(std::move(d.error())));
  d->default_model = std::move(*model);
  return std::move(*d);
}

// Both names are read before the credential, so a missing resource or deployment is reported ahead
// of any identity problem. The deployment name goes to the factory, and no model variable is read
// here.
Result<LlmDeployment, DeploymentEnvError> azure_selector() {
  std::optional<std::string> resource = read_nonempty_env("AZURE_OPENAI_RESOURCE");
  if (!resource) return missing_variable("AZURE_OPENAI_RESOURCE");
  std::optional<std::string> deployment = read_nonempty_env("AZURE_OPENAI_DEPLOYMENT");
  if (!deployment) return missing_variable("AZURE_OPENAI_DEPLOYMENT");
  auto credential = azure::azure_entra_from_env();
  if (!credential) return unexpected(DeploymentEnvError::credential(std::move(credential.error())));
  auto d = LlmDeployment::azure_openai(*resource, *deployment, std::move(*credential));
  if (!d) return unexpected(DeploymentEnvError::azure(std::move(d.error())));
  return std::move(*d);
}

// A local server's deployment, with a Bearer key when its variable is set.
LlmDeployment local_selector(LlmDeployment d, std::string_view variable) {
  // A missing key is no error here: the deployment is returned with the auth its preset gave it.
  if (std::optional<std::string> key = read_nonempty_env(variable)) return with_bearer(std::move(d), core::SecretText(std::move(*key)));
  return d;
}

// Runs after the aliases have been replaced, so the hyphenated spellings need no place here. A
// name added here also needs its own branch in vertex_selector unless vertex_maas can build it.
bool is_vertex_selector(std::string_view name) {
  for (std::string_view v :
       {"vertex_claude", "vertex_gemini", "vertex_maas", "vertex_llama", "vertex_mistral", "vertex_endpoint"}) {
    if (name == v) return true;
  }
  return false;
}

// Called only once a deployment has been built. It logs the preset's name and the source, and
// neither the URI nor a key.
void emit_configured(const LlmDeployment& d, DeploymentSource source) {
  diag::emit(diag::Level::Info, kFromEnvTarget, "llm_client.from_env.configured",
             {{"deployment_preset", std::string(d.preset_name)}, {"mode", std::string(to_string(source))}});
}

// Every word a selector may be, each also with the "_from_env" suffix.
const std::vector<std::string_view>& selector_words() {
  // Each name is followed directly by its suffixed form, so plain names sit at even indexes: 0 is
  // "openai", 1 is "openai_from_env". known_selectors steps by two and relies on this. Names that
  // cannot be selected are listed too, so that a loosely spelled one is still recognised and gets
  // its own refusal instead of the one for unknown words.
  static const std::vector<std::string> spelled = [] {
    const std::string_view names[] = {
        "openai", "anthropic", "google", "groq", "together", "fireworks", "openrouter", "perplexity", "deepseek",
        "mistral", "cohere", "huggingface", "huggingface_chat", "ollama", "docker", "docker_model_runner",
        "azure_openai", "bedrock_claude", "bedrock_llama", "bedrock_titan", "bedrock_mistral", "bedrock_cohere",
        "vertex_claude", "vertex_gemini", "vertex_maas", "vertex_llama", "vertex_mistral", "vertex_endpoint",
        "vertex-claude", "vertex-anthropic", "vertex_anthropic", "openai_compatible", "anthropic_compatible",
        "lm_studio", "llama_cpp"};
    std::vector<std::string> out;
    for (std::string_view name : names) {
      out.emplace_back(name);
      out.push_back(std::string(name) + "_from_env");
    }
    return out;
  }();
  // These views point into `spelled`, which is static and not changed after this, so a word handed
  // out by selector_word stays valid after the call.
  static const std::vector<std::string_view> words(spelled.begin(), spelled.end());
  return words;
}

// The selectable words, quoted and joined, for the refusal of an unknown one (the
// "_from_env" forms and the unselectable names left out).
std::string known_selectors() {
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < selector_words().size(); i += 2) {
    const std::string_view name = selector_words()[i];
    // The hyphen test drops the two aliases vertex-claude and vertex-anthropic; the name they
    // stand for, vertex_claude, stays in the list.
    if (name.find('-') != std::string_view::npos || name == "vertex_anthropic" || name == "openai_compatible" ||
        name == "anthropic_compatible" || name == "lm_studio" || name == "llama_cpp") {
      continue;
    }
    names.push_back(name);
  }
  return core::setting_words::known_list(names);
}

// The selector word a value reads as (case, white space around it, look-alike letters);
// any other value is kept as written, for the name check to refuse.
std::string_view selector_word(std::string_view value) {
  // The result views either the static table or the caller's own text, so in the second case it
  // lives no longer than `value` does.
  if (auto at = core::setting_words::find(value, selector_words())) return selector_words()[*at];
  return value;
}

}  // namespace

std::string_view to_string(DeploymentSource source) { return source == DeploymentSource::Uri ? "uri" : "selector"; }

// Accepts 1 to 32 characters: a lower-case letter, then lower-case letters, digits or underscores.
// The emptiness test comes first because front() on an empty view is undefined. A refusal carries
// a fingerprint in place of the value.
Result<void, DeploymentEnvError> check_preset_name(std::string_view name) {
  bool ok = !name.empty() && name.size() <= 32 && name.front() >= 'a' && name.front() <= 'z';
  for (char c : name) ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
  if (!ok) return unexpected(DeploymentEnvError::of(Kind::InvalidPresetName, value_fingerprint(name)));
  return {};
}

Result<LlmDeployment, DeploymentEnvError> deployment_from_selector(std::string_view name) {
  name = selector_word(name);
  // Must come before the name check, which refuses hyphens.
  if (name == "vertex-claude" || name == "vertex-anthropic" || name == "vertex_anthropic") name = "vertex_claude";
  if (auto checked = check_preset_name(name); !checked) return unexpected(std::move(checked.error()));
  // Stripped after the check, so the 32 characters include the suffix:
  // "docker_model_runner_from_env" has 28 and fits. The name cannot end up empty, because the
  // check demands a leading letter and so refuses a bare "_from_env".
  if (name.ends_with("_from_env")) name.remove_suffix(std::string_view("_from_env").size());

  // Kept out of the table because two variables can supply the key. The base URL prefix is GOOGLE
  // even when the key came from GEMINI_API_KEY.
  if (name == "google") {
    std::optional<std::string> key = first_set("GOOGLE_API_KEY", "GEMINI_API_KEY");
    if (!key) return missing_variable("GOOGLE_API_KEY");
    const core::SecretText held(std::move(*key));
    return apply_base_url_override(LlmDeployment::google_with_key(held.view()), "GOOGLE");
  }
  // A matching entry returns on each path, with a deployment or an error, so the tests below see
  // only names the table lacks.
  for (const KeyedEntry& entry : keyed_presets()) {
    if (entry.selector != name) continue;
    auto key = required(entry.variable, entry.variable);
    if (!key) return unexpected(std::move(key.error()));
    // The router preset has an endpoint of its own; the others follow PREFIX_BASE_URL.
    if (name == "huggingface_chat") return entry.build(key->view());
    return apply_base_url_override(entry.build(key->view()), base_url_prefix(entry.variable));
  }
  if (name == "ollama") return local_selector(LlmDeployment::ollama_default(), "OLLAMA_API_KEY");
  if (name == "docker" || name == "docker_model_runner") {
    return local_selector(LlmDeployment::docker_model_runner(), "DOCKER_MODEL_RUNNER_KEY");
  }
  if (name == "azure_openai") return azure_selector();
  if (std::optional<BedrockFamily> family = bedrock_family(name)) return bedrock_selector(*family);
  if (is_vertex_selector(name)) return vertex_selector(name);
  // These need a base URL that no variable of the selector supplies.
  for (std::string_view unselectable : {"openai_compatible", "anthropic_compatible", "lm_studio", "llama_cpp"}) {
    if (name == unselectable) return unexpected(DeploymentEnvError::of(Kind::ProviderNotSelectable, std::string(name)));
  }
  // The name can be shown as it is, because the check has limited it to 32 plain characters. It
  // appears without its suffix: "foo_from_env" is reported as "foo".
  return unexpected(DeploymentEnvError::of(Kind::UnsupportedScheme, std::string(name), known_selectors()));
}

// Callers have three outcomes to tell apart: an error, a deployment with its source, and an empty
// optional when nothing is configured.
Result<std::optional<EnvDeployment>, DeploymentEnvError> deployment_from_env() {
  // A URI that fails to parse ends the call with its error; the selector variables are not tried
  // as a fallback.
  if (std::optional<std::string> uri = read_nonempty_env("VERIDED_LLM_DEPLOYMENT")) {
    auto d = parse_deployment_uri(*uri);
    if (!d) return unexpected(std::move(d.error()));
    // Logged before the next line moves the deployment out of `d`.
    emit_configured(*d, DeploymentSource::Uri);
    return EnvDeployment{std::move(*d), DeploymentSource::Uri};
  }
  // LLM_PROVIDER takes precedence over VERIDED_LLM_PROVIDER.
  std::optional<std::string> selector = first_set("LLM_PROVIDER", "VERIDED_LLM_PROVIDER");
  // The optional is spelled out so that this is a success holding no deployment.
  if (!selector) return std::optional<EnvDeployment>{};
  auto d = deployment_from_selector(*selector);
  if (!d) return unexpected(std::move(d.error()));
  emit_configured(*d, DeploymentSource::Selector);
  return EnvDeployment{std::move(*d), DeploymentSource::Selector};
}

// Only emits the event and tests nothing itself: the caller decides when it applies, and no
// configuration is chosen or changed here.
void warn_legacy_and_deployment(std::string_view wire_protocol) {
  diag::emit(diag::Level::Warn, kFromEnvTarget, "llm_client.migration.legacy_and_deployment_both_configured",
             {{"wire_protocol", std::string(wire_protocol)}});
}

}  // namespace verided::pellix::llm::from_env
