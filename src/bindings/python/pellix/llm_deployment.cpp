/*
 * Builds the Python class `LlmDeployment`: its class methods turn Python strings into a deployment
 * record, and its accessors report on that record. A factory call runs through a small adapter,
 * most of them templates over a core factory or a label, which moves credentials into `SecretText`
 * or a strategy object, calls the core, and turns a refusal into a ValueError. Success ends in
 * `wrap_deployment`, which puts the record into a shared `DeploymentSlot`. From then on the record
 * is reached through the slot's `read`, which can fail once the deployment has been taken;
 * accessors then raise RuntimeError, while the repr prints a marker.
 */
#include "bindings/python/frame/path_arg.hpp"
#include "bindings/python/pellix/llm_deployment.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/frame/errors.hpp"
#include "core/file_read.hpp"
#include "core/secret_text.hpp"
#include "core/secure_wipe.hpp"
#include "core/text_forms.hpp"
#include "pellix/llm/auth_strategy.hpp"
#include "pellix/llm/azure_entra.hpp"
#include "pellix/llm/deployment/presets.hpp"
#include "pellix/llm/deployment_capabilities.hpp"
#include "pellix/llm/gcp_auth.hpp"

namespace verided::py::pellix {

namespace llm = ::verided::pellix::llm;

// The last step of every factory here. The record is moved into a newly allocated slot and the
// Python value holds just the shared pointer, so copies of a `PyLlmDeployment` refer to one slot,
// and a deployment taken through one copy is gone for all of them.
PyLlmDeployment wrap_deployment(llm::LlmDeployment deployment) {
  return PyLlmDeployment{std::make_shared<llm::DeploymentSlot>(std::move(deployment))};
}

namespace deployment_ops {
namespace {

using DeploymentResult = std::expected<PyLlmDeployment, ErrorValue>;

// ---- Inspection: one read of the record under the slot's lock, the Python value built
// after the lock is released.

template <class R, class Read>
std::expected<R, ErrorValue> read_slot(const PyLlmDeployment& self, Read read) {
  // `R` must be default constructible, because the slot's `read` reports only success or failure
  // and the value has to leave through this captured local. It should also own its data: a view
  // into the record would be used after the lock that protects the record is released.
  R out{};
  auto done = self.slot->read([&](const llm::LlmDeployment& record) { out = read(record); });
  // The slot gives no record, so `out` still holds its default and must not be returned; the
  // slot's error text becomes the RuntimeError message instead.
  if (!done) return std::unexpected(runtime_error(std::string(llm::to_string(done.error()))));
  return out;
}

// The label is copied into a `std::string` inside the callback, while the lock is held, so the
// text stays valid even if the deployment is consumed right after this call.
std::expected<std::string, ErrorValue> preset_name(const PyLlmDeployment& self) {
  return read_slot<std::string>(self, [](const llm::LlmDeployment& d) { return std::string(d.preset_name); });
}

// Calls the record's own `wire_protocol_kind()` under the lock and copies its text out, for the
// same lifetime reason as in `preset_name`.
std::expected<std::string, ErrorValue> wire_protocol_kind(const PyLlmDeployment& self) {
  return read_slot<std::string>(self, [](const llm::LlmDeployment& d) { return std::string(d.wire_protocol_kind()); });
}

std::expected<std::string, ErrorValue> auth_strategy_kind(const PyLlmDeployment& self) {
  return read_slot<std::string>(self, [](const llm::LlmDeployment& d) { return std::string(d.auth_strategy_kind()); });
}

// The capabilities are computed from the record under the lock and come out as a plain struct; the
// dict is built from that struct afterwards, so no Python allocation happens while the slot is
// locked. The five keys are the ones promised in `kSupportsDoc`.
std::expected<PyRef, ErrorValue> supports(const PyLlmDeployment& self) {
  auto caps = read_slot<llm::DeploymentCapabilities>(self, [](const llm::LlmDeployment& d) { return llm::supports(d); });
  if (!caps) return std::unexpected(std::move(caps.error()));
  return DictBuilder()
      .add("tools", caps->tools)
      .add("vision", caps->vision)
      .add("batch", caps->batch)
      .add("caching", caps->caching)
      .add("audio", caps->audio)
      .finish();
}

// Does not go through `read_slot`, because a repr should print something for an empty slot rather
// than raise, and it needs the error's kind and not a finished exception. All three fields are
// formatted within a single `read`, so they describe the same state of the record.
std::string deployment_repr(const PyLlmDeployment& self) {
  std::string text;
  auto done = self.slot->read([&](const llm::LlmDeployment& d) {
    text = fmt::format("LlmDeployment(preset={}, wire_protocol={}, auth={})", core::text_forms::string_debug(d.preset_name),
                       core::text_forms::string_debug(d.wire_protocol_kind()),
                       core::text_forms::string_debug(d.auth_strategy_kind()));
  });
  if (done) return text;
  // Only `Poisoned` is told apart; any other `DeploymentTakeError` prints as consumed. A new
  // enumerator would therefore show up as `<consumed>` until it gets its own case here.
  return done.error() == llm::DeploymentTakeError::Poisoned ? "LlmDeployment(<poisoned>)" : "LlmDeployment(<consumed>)";
}

// ---- Presets.

// The key moves into wiped storage at once, so no copy outlives the call.
core::SecretText secret_of(std::string&& text) { return core::SecretText(std::move(text)); }

// Returns the whole `DeploymentResult` rather than the bare exception, so callers can return it
// directly from a factory.
DeploymentResult endpoint_refusal(llm::EndpointError error) {
  return std::unexpected(value_error(std::string(llm::to_string(error))));
}

// Common ending for core factories that take a base URL and may refuse it with an `EndpointError`.
// `wrap_preset` is its twin for factories that fail with a `PresetError`.
DeploymentResult wrap_checked(Result<llm::LlmDeployment, llm::EndpointError> built) {
  if (!built) return endpoint_refusal(built.error());
  return wrap_deployment(std::move(*built));
}

// The core factory is a template argument, so each preset gets its own plain function whose
// address `class_method` can take as a template argument in turn. `Make` has no way to fail, hence
// the bare return type instead of a `DeploymentResult`. The type object is ignored, so the class
// the method was called on does not affect the result.
template <llm::LlmDeployment (*Make)()>
PyLlmDeployment fixed(PyTypeObject*) {
  return wrap_deployment(Make());
}

// An environment preset; a refused base-URL variable raises ValueError naming it.
template <llm::LlmDeployment::EnvPreset (*Make)()>
DeploymentResult from_env_preset(PyTypeObject*) {
  // `Make` runs on each Python call and nothing is cached here, so two calls with a changed
  // environment in between can give different deployments.
  auto built = Make();
  if (!built) return std::unexpected(value_error(built.error().to_string()));
  return wrap_deployment(std::move(*built));
}

// The key is taken by value so that it can be moved on into `secret`. `Make` gets only a view of
// it, which is valid until this function returns; the named local keeps it alive through the whole
// call, and the record must hold its own copy of what it needs.
template <llm::LlmDeployment (*Make)(std::string_view)>
PyLlmDeployment keyed(PyTypeObject*, std::string key) {
  const core::SecretText secret = secret_of(std::move(key));
  return wrap_deployment(Make(secret.view()));
}

// Both parameters of `Make` are string views, so the compiler would not notice them being swapped:
// the URL comes first, the key second. The key is moved into `secret` before the URL is judged, so
// a refused URL takes the same route for the key as an accepted one.
template <Result<llm::LlmDeployment, llm::EndpointError> (*Make)(std::string_view, std::string_view)>
DeploymentResult compatible(PyTypeObject*, std::string base_url, std::string api_key) {
  const core::SecretText secret = secret_of(std::move(api_key));
  return wrap_checked(Make(base_url, secret.view()));
}

// Keyless counterpart of `compatible`: the URL is the only input, and a refusal by the core
// factory reaches Python as a ValueError through `wrap_checked`.
template <Result<llm::LlmDeployment, llm::EndpointError> (*Make)(std::string_view)>
DeploymentResult local(PyTypeObject*, std::string base_url) {
  return wrap_checked(Make(base_url));
}

// ---- Bedrock: one family (label, wire protocol, grammar) by two credential forms.

DeploymentResult preset_refusal(const llm::PresetError& error) {
  return std::unexpected(value_error(error.to_string()));
}

// `Family` is a lookup key, not a display text: `bedrock_family` maps it to the preset name, wire
// protocol and grammar, and this adapter adds only region and token. Supporting another family
// thus takes a table entry and a label, not another function.
template <const char* Family>
DeploymentResult bedrock_bearer(PyTypeObject*, std::string region, std::string bearer_token) {
  core::SecretText token = secret_of(std::move(bearer_token));
  // Precondition: `Family` is a label that `bedrock_family` knows, since the optional is
  // dereferenced directly on the next line. A new label must be added to that lookup before it is
  // used as a template argument.
  std::optional<llm::BedrockFamily> family = llm::bedrock_family(Family);
  auto built = llm::LlmDeployment::bedrock(family->preset_name, family->wire, family->grammar, region, std::move(token));
  if (!built) return preset_refusal(built.error());
  return wrap_deployment(std::move(*built));
}

// Same family lookup as `bedrock_bearer`, but the credentials go into a signer first. A refusal by
// the signer is therefore reported ahead of one by the preset. The same `region` goes to the
// signer and to the deployment; they must agree, because a SigV4 signature is scoped to one
// region.
template <const char* Family>
DeploymentResult bedrock_sigv4(PyTypeObject*, std::string region, std::string access_key_id,
                               std::string secret_access_key, std::optional<std::string> session_token) {
  llm::AwsCredentials credentials{secret_of(std::move(access_key_id)), secret_of(std::move(secret_access_key)),
                                  std::nullopt};
  // Tests presence, not content: Python `None` leaves the field at `nullopt`, as for long-lived
  // AWS keys, while an empty string passed explicitly becomes a present, empty token.
  if (session_token) credentials.session_token = secret_of(std::move(*session_token));
  auto signer = llm::bedrock_sigv4_signer(region, std::move(credentials));
  if (!signer) return std::unexpected(value_error(signer.error().to_string()));
  std::optional<llm::BedrockFamily> family = llm::bedrock_family(Family);
  // The finished signer is moved into the `SigV4` alternative of `BedrockAuth`, so from here on
  // the deployment carries the signer and not the raw credential strings.
  auto built = llm::LlmDeployment::bedrock_sigv4(family->preset_name, family->wire, family->grammar, region,
                                                 llm::BedrockAuth{llm::BedrockAuth::SigV4{std::move(*signer)}});
  if (!built) return preset_refusal(built.error());
  return wrap_deployment(std::move(*built));
}

// Named arrays, because a string literal cannot be a template argument while the address of a
// constant with static storage can. Bearer and SigV4 methods of a family share one label:
// `bedrock_llama` and `bedrock_llama_sigv4` both look up "bedrock_llama" and so pass the same
// preset name to the core. The `_sigv4` suffix exists only in the Python method name.
constexpr char kBedrockLlama[] = "bedrock_llama";
constexpr char kBedrockTitan[] = "bedrock_titan";
constexpr char kBedrockMistral[] = "bedrock_mistral";
constexpr char kBedrockCohere[] = "bedrock_cohere";
constexpr char kBedrockClaude[] = "bedrock_claude";

// ---- Vertex AI: the credential source is resolved before any identifier is checked, so
// an unusable one is reported first and nothing is built unauthenticated.

using GcpStrategy = std::shared_ptr<const llm::AuthStrategy>;

// A path is read whole and dispatched on its `type`; no path means Application Default
// Credentials. The empty text is a path like any other.
std::expected<GcpStrategy, ErrorValue> resolve_gcp_auth(const std::optional<std::string>& credentials_path) {
  // The test is whether a path was given at all, so "" does not fall back to the environment; it
  // goes on to the file read below. This keeps a blank setting from silently selecting other
  // credentials.
  if (!credentials_path) {
    auto strategy = llm::google::gcp_auth_from_env();
    if (!strategy) return std::unexpected(value_error(strategy.error().to_string()));
    return std::move(*strategy);
  }
  // A failed read is reported by the kind of I/O error alone; the message does not repeat the
  // path.
  auto bytes = core::read_file_bytes(*credentials_path);
  if (!bytes) {
    return std::unexpected(
        value_error(fmt::format("vertex credentials_path unreadable ({})", core::io_error_kind_text(bytes.error()))));
  }
  auto strategy = llm::google::gcp_auth_from_json(*bytes);
  // Runs before the result is checked, so the raw file contents are wiped whether parsing
  // succeeded or failed. Moving it below the check would skip it on the error path. The strategy
  // is used after this point and so must not refer back into `bytes`.
  core::secure_wipe(*bytes);
  if (!strategy) return std::unexpected(value_error(strategy.error().to_string()));
  return std::move(*strategy);
}

// Common ending of the Vertex factories, turning a `PresetError` about an identifier into a
// ValueError. Credential errors never get here, since they return earlier.
DeploymentResult wrap_preset(Result<llm::LlmDeployment, llm::PresetError> built) {
  if (!built) return preset_refusal(built.error());
  return wrap_deployment(std::move(*built));
}

// Serves the core factories with the signature project, region, strategy; project and region are
// both string views, so their order matters and is not checked by the compiler. With a broken
// credential file and an invalid project together, the ValueError is about the file, because
// `Make` is not reached.
template <Result<llm::LlmDeployment, llm::PresetError> (*Make)(std::string_view, std::string_view, GcpStrategy)>
DeploymentResult vertex_publisher(PyTypeObject*, std::string project, std::string region,
                                  std::optional<PathArg> credentials_path) {
  auto strategy = resolve_gcp_auth(path_texts(std::move(credentials_path)));
  if (!strategy) return std::unexpected(std::move(strategy.error()));
  return wrap_preset(Make(project, region, std::move(*strategy)));
}

// Templated on a label instead of a factory: the three Python methods `vertex_maas`,
// `vertex_llama` and `vertex_mistral` call the same core function with the same arguments and
// differ only in the label passed first.
template <const char* Label>
DeploymentResult vertex_maas(PyTypeObject*, std::string project, std::string region,
                             std::optional<PathArg> credentials_path) {
  auto strategy = resolve_gcp_auth(path_texts(std::move(credentials_path)));
  if (!strategy) return std::unexpected(std::move(strategy.error()));
  return wrap_preset(llm::LlmDeployment::vertex_maas(Label, project, region, std::move(*strategy)));
}

// An ordinary function, as a single Python method uses it. It follows the credential-first order
// of the other Vertex adapters; `endpoint_id` is handed to the core along with project and region,
// and a refusal comes back through `wrap_preset`.
DeploymentResult vertex_endpoint(PyTypeObject*, std::string project, std::string region, std::string endpoint_id,
                                 std::optional<PathArg> credentials_path) {
  auto strategy = resolve_gcp_auth(path_texts(std::move(credentials_path)));
  if (!strategy) return std::unexpected(std::move(strategy.error()));
  return wrap_preset(llm::LlmDeployment::vertex_endpoint(project, region, endpoint_id, std::move(*strategy)));
}

// Labels for `vertex_maas`, kept as named arrays for the same template-argument reason as the
// Bedrock ones. Unlike those, they are passed straight to the core and not looked up in a table
// here.
constexpr char kVertexMaas[] = "vertex_maas";
constexpr char kVertexLlama[] = "vertex_llama";
constexpr char kVertexMistral[] = "vertex_mistral";

// Appended to each Vertex docstring by literal concatenation, so every docstring stays one
// static text.
#define VERIDED_VERTEX_CREDENTIALS_DOC \
    "\n\n" \
    "``credentials_path`` ``None`` uses Application Default Credentials through ``gcp_auth_from_env``:\n" \
    "the file named by ``GOOGLE_APPLICATION_CREDENTIALS``, dispatched on its JSON ``type``, or the\n" \
    "GCE/GKE metadata server when that variable is unset (the path a workload-identity pod takes).\n" \
    "A path reads that file and dispatches on its JSON ``type``, so a service-account key file, an\n" \
    "``external_account`` file or an ``authorized_user`` file all work.\n" \
    "\n" \
    "Raises ValueError on an invalid project, region or endpoint id, an unreadable or malformed\n" \
    "credential file, or an unsupported credential ``type``."


// ---- Azure OpenAI: one "azure_entra" strategy, from a key or from the environment.

DeploymentResult azure_with_strategy(const std::string& resource, const std::string& deployment,
                                     Result<std::shared_ptr<const llm::AuthStrategy>, llm::CredentialError> strategy,
                                     std::optional<std::string> api_version) {
  // The strategy arrives still wrapped in its `Result`, so both Azure entry points share this one
  // check. Coming first, it reports a credential problem before `resource` or `deployment` is
  // examined.
  if (!strategy) return std::unexpected(value_error(strategy.error().to_string()));
  auto built = llm::LlmDeployment::azure_openai(resource, deployment, std::move(*strategy));
  if (!built) return preset_refusal(built.error());
  // Overwrites the field only when a version was given; otherwise the value set by `azure_openai`
  // stays. An empty string counts as given and replaces the default too.
  if (api_version) built->api_version = std::move(*api_version);
  return wrap_deployment(std::move(*built));
}

// Wraps the key in `ApiKeyMode`, so a key and the environment modes produce the same kind of
// strategy and join in `azure_with_strategy`. Creating the strategy can itself fail; that result
// is passed on unchecked because the shared function tests it first.
DeploymentResult azure_with_api_key(PyTypeObject*, std::string resource, std::string deployment, std::string api_key,
                                    std::optional<std::string> api_version) {
  auto strategy = llm::azure::azure_entra_auth(llm::azure::ApiKeyMode{secret_of(std::move(api_key))});
  return azure_with_strategy(resource, deployment, std::move(strategy), std::move(api_version));
}

// The credential is resolved before either identifier is looked at: a missing one is
// reported first, and nothing is left unauthenticated.
DeploymentResult azure_from_env(PyTypeObject*, std::string resource, std::string deployment) {
  // The Python method has no `api_version` argument, so `nullopt` is passed and the core's default
  // version remains in the record.
  return azure_with_strategy(resource, deployment, llm::azure::azure_entra_from_env(), std::nullopt);
}

constexpr const char kAzureWithKeyDoc[] =
    "Azure OpenAI with api-key auth (most common shape).\n"
    "\n"
    "``api_version`` is the Azure ``api-version`` query appended to the chat-completions URL;\n"
    "omitted, a current generally available default is used so that a zero-configuration\n"
    "deployment works, and an explicit value pins one.\n"
    "\n"
    "Raises ValueError when ``resource`` fails the Azure subdomain pattern or ``deployment``\n"
    "fails the deployment-id pattern.";

// The precedence described here is decided inside `azure_entra_from_env`, not in this binding, so
// a change to that order has to be carried over to this text by hand.
constexpr const char kAzureDoc[] =
    "Azure OpenAI with keyless (AAD) auth resolved from the environment.\n"
    "\n"
    "Precedence: the api key ``AZURE_OPENAI_API_KEY``; then workload identity\n"
    "(``AZURE_FEDERATED_TOKEN_FILE`` + ``AZURE_TENANT_ID`` + ``AZURE_CLIENT_ID``); then managed\n"
    "identity (``AZURE_CLIENT_ID`` alone, or ``AZURE_USE_MANAGED_IDENTITY=1``).\n"
    "``auth_strategy_kind()`` reports \"azure_entra\" for every mode and ``preset_name()``\n"
    "reports \"azure_openai\".\n"
    "\n"
    "Raises ValueError when ``resource`` or ``deployment`` fail their patterns, or when no mode\n"
    "is configured (fail-closed, no unauthenticated fallback).";

// ---- Docstrings.

constexpr const char kClassDoc[] =
    "LLM deployment target — factory for every supported preset.\n"
    "\n"
    "Built only through its class methods (``LlmDeployment.openai()``,\n"
    "``LlmDeployment.groq_with_key(key)``, ``LlmDeployment.ollama(url)``, ...); it is not\n"
    "constructible by calling ``LlmDeployment()``. ``LlmClient.from_deployment(dep)`` consumes\n"
    "the handle: afterwards it holds nothing and its accessors raise ``RuntimeError``.\n"
    "\n"
    "The ``*_from_env`` presets take ``PREFIX_BASE_URL`` as their endpoint when it is set; one\n"
    "the endpoint guard refuses raises ``ValueError`` naming the variable (the key is never\n"
    "sent to the provider's public endpoint in its place).";

// The axis names repeat the keys added in `supports`; adding or renaming one means changing both
// places.
constexpr const char kSupportsDoc[] =
    "The per-preset capability matrix: a dict of ``tools``, ``vision``, ``batch``, ``caching``\n"
    "and ``audio``.\n"
    "\n"
    "Each axis reports whether the deployment's wire protocol and endpoint can carry that\n"
    "capability. Gating by model (one model of a provider supporting vision and another not)\n"
    "is the caller's responsibility. Unknown presets return all ``False``.";

}  // namespace
}  // namespace deployment_ops

}  // namespace verided::py::pellix

namespace verided::py {

// Registers the Python surface as one chained definition. The template argument decides what a
// method does, and the string after it is only its Python name, so the two must be kept in step by
// hand: `bedrock_titan_sigv4` has to be paired with `bedrock_sigv4<kBedrockTitan>`. No constructor
// is registered, which fits the class docstring's rule that instances come from the class methods.
ClassDef<pellix::PyLlmDeployment> PyClass<pellix::PyLlmDeployment>::define() {
  using namespace pellix::deployment_ops;
  using L = ::verided::pellix::llm::LlmDeployment;
  // The names in braces follow the order of the adapter's C++ parameters after the type object:
  // {"region", "bearer_token"} matches `bedrock_bearer(PyTypeObject*, region, bearer_token)`.
  // Since nearly all parameters are strings, a swapped pair would still compile and send a value
  // to the wrong place. `arg(name, none)` marks an argument that may be left out and pairs with a
  // `std::optional` parameter, which is then empty.
  return ClassDef<pellix::PyLlmDeployment>("LlmDeployment", kClassDoc)
      // Keyless presets.
      .class_method<&fixed<&L::openai>>("openai",
                                        "OpenAI chat completions, no credential attached (see ``openai_with_key``).")
      .class_method<&fixed<&L::anthropic>>(
          "anthropic", "Anthropic messages, no credential attached (see ``anthropic_with_key``).")
      .class_method<&fixed<&L::google>>(
          "google", "Google Gemini generateContent, no credential attached (see ``google_with_key``).")
      .class_method<&fixed<&L::cohere>>("cohere", "Cohere chat, no credential attached (see ``cohere_from_env``).")
      .class_method<&fixed<&L::mistral>>("mistral",
                                         "Mistral chat, no credential attached (see ``mistral_from_env``).")
      .class_method<&fixed<&L::perplexity>>("perplexity", "Perplexity (OpenAI wire), no credential attached.")
      .class_method<&fixed<&L::huggingface>>(
          "huggingface", "HuggingFace inference API, embedding-only, no credential attached.")
      .class_method<&fixed<&L::deepseek>>(
          "deepseek", "DeepSeek (OpenAI wire), no credential attached (see ``deepseek_with_key``).")
      .class_method<&fixed<&L::groq>>("groq", "Groq (OpenAI wire), no credential attached (see ``groq_with_key``).")
      .class_method<&fixed<&L::together>>(
          "together", "Together AI (OpenAI wire), no credential attached (see ``together_with_key``).")
      .class_method<&fixed<&L::fireworks>>(
          "fireworks", "Fireworks AI (OpenAI wire), no credential attached (see ``fireworks_with_key``).")
      .class_method<&fixed<&L::openrouter>>(
          "openrouter", "OpenRouter (OpenAI wire), no credential attached (see ``openrouter_with_key``).")
      // Keyed presets.
      .class_method<&keyed<&L::openai_with_key>>("openai_with_key", "OpenAI with a bearer API key.", {"key"})
      .class_method<&keyed<&L::anthropic_with_key>>("anthropic_with_key",
                                                    "Anthropic with an API key (version 2023-06-01).", {"key"})
      .class_method<&keyed<&L::google_with_key>>("google_with_key",
                                                 "Google Gemini with an x-goog-api-key API key.", {"key"})
      .class_method<&keyed<&L::deepseek_with_key>>("deepseek_with_key", "DeepSeek with a bearer API key.", {"key"})
      .class_method<&keyed<&L::groq_with_key>>("groq_with_key", "Groq with a bearer API key.", {"key"})
      .class_method<&keyed<&L::together_with_key>>("together_with_key", "Together AI with a bearer API key.",
                                                   {"key"})
      .class_method<&keyed<&L::fireworks_with_key>>("fireworks_with_key", "Fireworks AI with a bearer API key.",
                                                    {"key"})
      .class_method<&keyed<&L::openrouter_with_key>>("openrouter_with_key", "OpenRouter with a bearer API key.",
                                                     {"key"})
      // Compatible endpoints.
      .class_method<&compatible<&L::openai_compatible>>(
          "openai_compatible",
          "An OpenAI-compatible endpoint with a bearer API key.\n\n"
          "Raises ValueError when ``base_url`` fails the endpoint guard.",
          {"base_url", "api_key"})
      .class_method<&compatible<&L::anthropic_compatible>>(
          "anthropic_compatible",
          "An Anthropic-compatible endpoint with an API key (version 2023-06-01).\n\n"
          "Raises ValueError when ``base_url`` fails the endpoint guard.",
          {"base_url", "api_key"})
      // Environment presets.
      .class_method<&from_env_preset<&L::openai_from_env>>("openai_from_env",
                                                 "OpenAI from OPENAI_BASE_URL, OPENAI_API_KEY and OPENAI_MODEL.")
      .class_method<&from_env_preset<&L::anthropic_from_env>>(
          "anthropic_from_env", "Anthropic from ANTHROPIC_BASE_URL, ANTHROPIC_API_KEY and ANTHROPIC_MODEL.")
      .class_method<&from_env_preset<&L::google_from_env>>(
          "google_from_env", "Google Gemini from GOOGLE_BASE_URL, GOOGLE_API_KEY (else GEMINI_API_KEY) and "
                             "GOOGLE_MODEL.")
      .class_method<&from_env_preset<&L::cohere_from_env>>("cohere_from_env",
                                                 "Cohere from COHERE_BASE_URL, COHERE_API_KEY and COHERE_MODEL.")
      .class_method<&from_env_preset<&L::mistral_from_env>>(
          "mistral_from_env", "Mistral from MISTRAL_BASE_URL, MISTRAL_API_KEY and MISTRAL_MODEL.")
      .class_method<&from_env_preset<&L::perplexity_from_env>>(
          "perplexity_from_env", "Perplexity from PERPLEXITY_BASE_URL, PERPLEXITY_API_KEY and PERPLEXITY_MODEL.")
      .class_method<&from_env_preset<&L::huggingface_from_env>>(
          "huggingface_from_env",
          "HuggingFace from HUGGINGFACE_BASE_URL, HUGGINGFACE_API_KEY and HUGGINGFACE_MODEL.")
      .class_method<&from_env_preset<&L::deepseek_from_env>>(
          "deepseek_from_env", "DeepSeek from DEEPSEEK_BASE_URL, DEEPSEEK_API_KEY and DEEPSEEK_MODEL; an unset key "
                               "attaches no credential (\"static_none\") rather than an empty key.")
      .class_method<&from_env_preset<&L::groq_from_env>>(
          "groq_from_env", "Groq from GROQ_BASE_URL, GROQ_API_KEY and GROQ_MODEL; an unset key attaches no "
                           "credential (\"static_none\") rather than an empty key.")
      .class_method<&from_env_preset<&L::together_from_env>>(
          "together_from_env", "Together AI from TOGETHER_BASE_URL, TOGETHER_API_KEY and TOGETHER_MODEL; an unset "
                               "key attaches no credential (\"static_none\") rather than an empty key.")
      .class_method<&from_env_preset<&L::fireworks_from_env>>(
          "fireworks_from_env", "Fireworks AI from FIREWORKS_BASE_URL, FIREWORKS_API_KEY and FIREWORKS_MODEL; an "
                                "unset key attaches no credential (\"static_none\") rather than an empty key.")
      .class_method<&from_env_preset<&L::openrouter_from_env>>(
          "openrouter_from_env", "OpenRouter from OPENROUTER_BASE_URL, OPENROUTER_API_KEY and OPENROUTER_MODEL; "
                                 "an unset key attaches no credential (\"static_none\") rather than an empty key.")
      // Local servers.
      .class_method<&local<&L::ollama>>("ollama", "A local Ollama server (native wire), no credential.\n\n"
                                        "Raises ValueError when ``base_url`` fails the endpoint guard or is not on "
                                        "this machine.",
                                        {"base_url"})
      .class_method<&fixed<&L::ollama_default>>("ollama_default",
                                                "The local Ollama server at http://localhost:11434/v1.")
      .class_method<&fixed<&L::docker_model_runner>>(
          "docker_model_runner", "Docker Model Runner at http://localhost:12434/engines/llama.cpp/v1 (OpenAI wire).")
      .class_method<&local<&L::docker_model_runner_with_url>>(
          "docker_model_runner_with_url", "Docker Model Runner at a local URL (OpenAI wire), no credential.\n\n"
          "Raises ValueError when ``base_url`` fails the endpoint guard or is not on this machine.",
          {"base_url"})
      // Bedrock.
      .class_method<&bedrock_bearer<kBedrockLlama>>(
          "bedrock_llama",
          "AWS Bedrock \u2014 Llama family with bearer-token auth.\n\n"
          "Raises ValueError when ``region`` is not in the Bedrock allowlist.",
          {"region", "bearer_token"})
      .class_method<&bedrock_sigv4<kBedrockLlama>>(
          "bedrock_llama_sigv4", "AWS Bedrock \u2014 Llama family with SigV4 auth.",
          {"region", "access_key_id", "secret_access_key", arg("session_token", none)})
      .class_method<&bedrock_bearer<kBedrockTitan>>("bedrock_titan",
                                                    "AWS Bedrock \u2014 Titan family with bearer-token auth.",
                                                    {"region", "bearer_token"})
      .class_method<&bedrock_sigv4<kBedrockTitan>>(
          "bedrock_titan_sigv4", "AWS Bedrock \u2014 Titan family with SigV4 auth.",
          {"region", "access_key_id", "secret_access_key", arg("session_token", none)})
      .class_method<&bedrock_bearer<kBedrockMistral>>("bedrock_mistral",
                                                      "AWS Bedrock \u2014 Mistral family with bearer-token auth.",
                                                      {"region", "bearer_token"})
      .class_method<&bedrock_sigv4<kBedrockMistral>>(
          "bedrock_mistral_sigv4", "AWS Bedrock \u2014 Mistral family with SigV4 auth.",
          {"region", "access_key_id", "secret_access_key", arg("session_token", none)})
      .class_method<&bedrock_bearer<kBedrockCohere>>("bedrock_cohere",
                                                     "AWS Bedrock \u2014 Cohere family with bearer-token auth.",
                                                     {"region", "bearer_token"})
      .class_method<&bedrock_sigv4<kBedrockCohere>>(
          "bedrock_cohere_sigv4", "AWS Bedrock \u2014 Cohere family with SigV4 auth.",
          {"region", "access_key_id", "secret_access_key", arg("session_token", none)})
      .class_method<&bedrock_bearer<kBedrockClaude>>(
          "bedrock_claude",
          "AWS Bedrock \u2014 Claude family with bearer-token auth.\n\n"
          "Raises ValueError when ``region`` is not in the Bedrock allowlist.",
          {"region", "bearer_token"})
      .class_method<&bedrock_sigv4<kBedrockClaude>>(
          "bedrock_claude_sigv4", "AWS Bedrock \u2014 Claude family with SigV4 auth.",
          {"region", "access_key_id", "secret_access_key", arg("session_token", none)})
      // Vertex AI.
      .class_method<&vertex_publisher<&L::vertex_claude>>(
          "vertex_claude", "Vertex AI \u2014 Claude models of the publisher anthropic." VERIDED_VERTEX_CREDENTIALS_DOC,
          {"project", "region", arg("credentials_path", none)})
      .class_method<&vertex_publisher<&L::vertex_gemini>>(
          "vertex_gemini", "Vertex AI \u2014 Gemini models of the publisher google." VERIDED_VERTEX_CREDENTIALS_DOC,
          {"project", "region", arg("credentials_path", none)})
      .class_method<&vertex_maas<kVertexMaas>>(
          "vertex_maas",
          "Vertex AI \u2014 the shared OpenAI-compatible endpoint of partner models offered as a\n"
          "service; it serves every partner model, the caller naming the model per request (for\n"
          "example ``meta/llama-3.3-70b-instruct-maas``)." VERIDED_VERTEX_CREDENTIALS_DOC,
          {"project", "region", arg("credentials_path", none)})
      .class_method<&vertex_maas<kVertexLlama>>(
          "vertex_llama", "Vertex AI \u2014 ``vertex_maas`` under the label \"vertex_llama\"." VERIDED_VERTEX_CREDENTIALS_DOC,
          {"project", "region", arg("credentials_path", none)})
      .class_method<&vertex_maas<kVertexMistral>>(
          "vertex_mistral", "Vertex AI \u2014 ``vertex_maas`` under the label \"vertex_mistral\"." VERIDED_VERTEX_CREDENTIALS_DOC,
          {"project", "region", arg("credentials_path", none)})
      .class_method<&vertex_endpoint>(
          "vertex_endpoint",
          "Vertex AI \u2014 the OpenAI-compatible interface of a concrete deployed endpoint\n"
          "(``.../endpoints/{endpoint_id}/chat/completions``) instead of the shared ``openapi``\n"
          "endpoint." VERIDED_VERTEX_CREDENTIALS_DOC,
          {"project", "region", "endpoint_id", arg("credentials_path", none)})
      // Azure OpenAI.
      .class_method<&azure_with_api_key>("azure_openai_with_api_key", kAzureWithKeyDoc,
                                         {"resource", "deployment", "api_key", arg("api_version", none)})
      .class_method<&azure_from_env>("azure_openai", kAzureDoc, {"resource", "deployment"})
      // Inspection.
      .method<&preset_name>("preset_name", "The label of the preset that built this deployment.")
      .method<&wire_protocol_kind>("wire_protocol_kind", "The wire protocol spoken to the endpoint.")
      .method<&auth_strategy_kind>("auth_strategy_kind", "The kind of the credential strategy.")
      .method<&supports>("supports", kSupportsDoc)
      .repr<&deployment_repr>();
}

}  // namespace verided::py
