#include "pellix/llm/deployment/deployment_uri.hpp"

#include <array>
#include <utility>
#include <vector>

#include "pellix/llm/auth_strategy.hpp"
#include "pellix/llm/azure_entra.hpp"
#include "pellix/llm/deployment/endpoint.hpp"
#include "pellix/llm/deployment/presets.hpp"
#include "pellix/llm/fingerprint.hpp"
#include "pellix/llm/gcp_auth.hpp"

namespace verided::pellix::llm::from_env {

namespace {

using Kind = DeploymentEnvError::Kind;

unexpected<DeploymentEnvError> grammar_violation(std::string_view scheme, std::string_view message) {
  return unexpected(DeploymentEnvError::of(Kind::GrammarViolation, std::string(scheme), std::string(message)));
}

unexpected<DeploymentEnvError> missing(std::string_view variable) {
  return unexpected(DeploymentEnvError::of(Kind::MissingEnvVar, std::string(variable)));
}

// The text split at "/" into at most `count` pieces, the last one keeping its slashes;
// nothing when there are fewer pieces or one of them is empty.
std::optional<std::vector<std::string_view>> split_segments(std::string_view rest, std::size_t count) {
  std::vector<std::string_view> pieces;
  // At most count - 1 cuts are made, so a model name may itself contain slashes: with count 3,
  // "p/r/a/b" gives "p", "r" and "a/b".
  while (pieces.size() + 1 < count) {
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) break;
    pieces.push_back(rest.substr(0, slash));
    rest.remove_prefix(slash + 1);
  }
  // This runs after an early break as well, so "p/r" with count 3 leaves two pieces and fails the
  // size test. "p//m" has the right count but is refused for its empty middle piece.
  pieces.push_back(rest);
  if (pieces.size() != count) return std::nullopt;
  for (std::string_view piece : pieces) {
    if (piece.empty()) return std::nullopt;
  }
  return pieces;
}

Result<LlmDeployment, DeploymentEnvError> parse_groq(std::string_view rest) {
  if (rest.empty()) return grammar_violation("groq", "expected `{model}`");
  std::optional<std::string> key = read_nonempty_env("GROQ_API_KEY");
  if (!key) return missing("GROQ_API_KEY");
  LlmDeployment d = LlmDeployment::groq_with_key(*key);
  // The wipe must come after the preset call, which reads the key through a view of this string.
  core::secure_wipe(*key);
  d.default_model = std::string(rest);
  return d;
}

// The value of the first "api_key_env=" piece of the query; other keys are ignored.
std::optional<std::string_view> api_key_env_of(std::string_view query) {
  // For "a=1&api_key_env=MY_KEY" the first piece is skipped and the second yields "MY_KEY".
  // Without a further "&" substr takes the whole remainder, and the npos test then ends the loop.
  // "api_key_env=" yields an empty view, not nullopt, so it is the later name check that refuses
  // it.
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (const std::size_t eq = piece.find('='); eq != std::string_view::npos && piece.substr(0, eq) == "api_key_env") {
      return piece.substr(eq + 1);
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

Result<LlmDeployment, DeploymentEnvError> parse_openai_compatible(std::string_view rest) {
  constexpr std::string_view kScheme = "openai_compatible";
  const std::size_t question = rest.find('?');
  const std::string_view host_path = rest.substr(0, question);
  if (host_path.empty()) return grammar_violation(kScheme, "expected `{host}/{path}?api_key_env={env}`");
  if (host_path.find("://") != std::string_view::npos) {
    return grammar_violation(kScheme, "host/path fragment must not contain `://`");
  }
  // Always https: the key must not travel in the clear, whatever the text says.
  const std::string base_url = "https://" + std::string(host_path);
  // The host is judged before the query is looked at, so a refused host is what gets reported even
  // if the query is missing too, and no key has been read by then.
  if (std::optional<std::string> refusal = url_guard::check_endpoint(base_url)) {
    return unexpected(DeploymentEnvError::of(Kind::HostRejected, std::move(*refusal)));
  }
  if (question == std::string_view::npos) return grammar_violation(kScheme, "`api_key_env` query parameter is required");
  const std::optional<std::string_view> variable = api_key_env_of(rest.substr(question + 1));
  if (!variable) return grammar_violation(kScheme, "query must include `api_key_env=<NAME>`");
  // The variable name comes from the text itself, so its form is checked before it is used for an
  // environment lookup.
  if (auto checked = check_api_key_env_name(*variable); !checked) return unexpected(std::move(checked.error()));
  std::optional<std::string> key = read_nonempty_env(*variable);
  // The error carries a fingerprint of the name, so a key pasted in place of a variable name is
  // not echoed.
  if (!key) return unexpected(DeploymentEnvError::of(Kind::ApiKeyEnvUnset, value_fingerprint(*variable)));
  auto d = LlmDeployment::openai_compatible(base_url, *key);
  core::secure_wipe(*key);
  if (!d) return unexpected(DeploymentEnvError::endpoint(d.error()));
  return std::move(*d);
}

// The static name of a three-segment Vertex scheme.
std::optional<std::string_view> vertex_preset(std::string_view scheme) {
  if (scheme == "vertex-anthropic") return "vertex_claude";
  for (std::string_view name : {"vertex_claude", "vertex_gemini", "vertex_maas", "vertex_llama", "vertex_mistral"}) {
    // Returns the literal and not the equal scheme view: a deployment's preset_name is a view that
    // must refer to static text, while scheme points into the caller's text.
    if (scheme == name) return name;
  }
  return std::nullopt;
}

}  // namespace

Result<void, DeploymentEnvError> check_api_key_env_name(std::string_view name) {
  // The empty test guards front(). The loop below can only turn the result false, so "MY_KEY2"
  // passes while "_KEY", "2KEY" and "my_key" fail.
  bool ok = !name.empty() && name.front() >= 'A' && name.front() <= 'Z';
  for (char c : name) ok = ok && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
  if (!ok) return unexpected(DeploymentEnvError::of(Kind::InvalidApiKeyEnv, value_fingerprint(name)));
  return {};
}

Result<LlmDeployment, DeploymentEnvError> parse_deployment_uri(std::string_view text) {
  const std::size_t separator = text.find("://");
  if (separator == std::string_view::npos) {
    return unexpected(DeploymentEnvError::of(Kind::UnsupportedScheme, std::string(text)));
  }
  const std::string_view scheme = text.substr(0, separator);
  const std::string_view rest = text.substr(separator + 3);
  if (scheme == "groq") return parse_groq(rest);
  if (scheme == "openai_compatible") return parse_openai_compatible(rest);
  if (scheme == "azure_openai") return parse_azure_openai_uri(rest);
  // The family's own preset name is passed on in place of the scheme view, and parse_bedrock_uri
  // looks the family up again from it.
  if (std::optional<BedrockFamily> family = bedrock_family(scheme)) return parse_bedrock_uri(rest, family->preset_name);
  if (std::optional<std::string_view> preset = vertex_preset(scheme)) return parse_vertex_uri(rest, *preset);
  if (scheme == "vertex_endpoint") return parse_vertex_endpoint_uri(rest);
  return unexpected(DeploymentEnvError::of(Kind::UnsupportedScheme, std::string(scheme)));
}

Result<LlmDeployment, DeploymentEnvError> parse_azure_openai_uri(std::string_view rest) {
  constexpr std::string_view kScheme = "azure_openai";
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return grammar_violation(kScheme, "expected `{resource}/{deployment}`");
  const std::string_view resource = rest.substr(0, slash);
  // Later slashes stay in the deployment: "res/a/b" gives "a/b", which the preset's deployment id
  // check refuses.
  const std::string_view deployment = rest.substr(slash + 1);
  if (resource.empty() || deployment.empty()) {
    return grammar_violation(kScheme, "resource or deployment fragment is empty");
  }
  // The credential comes first, so a missing directory configuration is what is reported
  // even for a malformed resource.
  auto credential = azure::azure_entra_from_env();
  if (!credential) return unexpected(DeploymentEnvError::credential(std::move(credential.error())));
  auto d = LlmDeployment::azure_openai(resource, deployment, std::move(*credential));
  if (!d) return unexpected(DeploymentEnvError::azure(std::move(d.error())));
  return std::move(*d);
}

Result<LlmDeployment, DeploymentEnvError> parse_bedrock_uri(std::string_view rest, std::string_view scheme) {
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return grammar_violation(scheme, "expected `{region}/{model}`");
  const std::string_view region = rest.substr(0, slash);
  const std::string_view model = rest.substr(slash + 1);
  if (region.empty()) return grammar_violation(scheme, "region fragment is empty");
  if (model.empty()) return grammar_violation(scheme, "model fragment is empty");
  // The region is checked only inside the preset, so a missing token is reported ahead of an
  // unsupported region.
  std::optional<std::string> token = read_nonempty_env("AWS_BEARER_TOKEN_BEDROCK");
  if (!token) return missing("AWS_BEARER_TOKEN_BEDROCK");
  // Precondition: the caller passes a name for which bedrock_family has a value, because the
  // result is dereferenced without a test.
  const BedrockFamily family = *bedrock_family(scheme);
  auto d = LlmDeployment::bedrock(family.preset_name, family.wire, family.grammar, region,
                                  core::SecretText(std::move(*token)));
  if (!d) return unexpected(DeploymentEnvError::bedrock(std::move(d.error())));
  d->default_model = std::string(model);
  return std::move(*d);
}

Result<LlmDeployment, DeploymentEnvError> parse_vertex_uri(std::string_view rest, std::string_view preset_name) {
  const auto pieces = split_segments(rest, 3);
  if (!pieces) return grammar_violation(preset_name, "expected `{project}/{region}/{model}`");
  const std::string_view project = (*pieces)[0];
  const std::string_view region = (*pieces)[1];
  // Project and location are checked later by the preset, so a credential failure hides a
  // malformed project.
  auto credential = google::gcp_auth_from_env();
  if (!credential) return unexpected(DeploymentEnvError::credential(std::move(credential.error())));
  // Exactly one branch runs, so the credential is moved from once. The partner names share the
  // last return, which passes the name along to tell them apart.
  Result<LlmDeployment, PresetError> d = [&]() {
    if (preset_name == "vertex_claude") return LlmDeployment::vertex_claude(project, region, std::move(*credential));
    if (preset_name == "vertex_gemini") return LlmDeployment::vertex_gemini(project, region, std::move(*credential));
    return LlmDeployment::vertex_maas(preset_name, project, region, std::move(*credential));
  }();
  if (!d) return unexpected(DeploymentEnvError::vertex(std::move(d.error())));
  d->default_model = std::string((*pieces)[2]);
  return std::move(*d);
}

Result<LlmDeployment, DeploymentEnvError> parse_vertex_endpoint_uri(std::string_view rest) {
  // The endpoint id takes a piece of its own, so "p/r/123" is refused, while "p/r/123/a/b" gives
  // endpoint id "123" and model "a/b".
  const auto pieces = split_segments(rest, 4);
  if (!pieces) return grammar_violation("vertex_endpoint", "expected `{project}/{region}/{endpoint_id}/{model}`");
  auto credential = google::gcp_auth_from_env();
  if (!credential) return unexpected(DeploymentEnvError::credential(std::move(credential.error())));
  auto d = LlmDeployment::vertex_endpoint((*pieces)[0], (*pieces)[1], (*pieces)[2], std::move(*credential));
  if (!d) return unexpected(DeploymentEnvError::vertex(std::move(d.error())));
  // The preset is not given the model; it is recorded here, once the error test has shown that a
  // deployment exists.
  d->default_model = std::string((*pieces)[3]);
  return std::move(*d);
}

}  // namespace verided::pellix::llm::from_env
