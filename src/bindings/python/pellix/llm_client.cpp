/*
 * Gives Python an LLM client that is built from the environment, from a deployment handle or as a
 * scripted mock, and then used for embeddings and model listing. Each way of building settles the
 * governance question first where it applies, then applies the time-out and retry limits, and last
 * freezes the client behind a shared pointer to const. The mock's queue and history are the part
 * that still changes after that, reached through `mock_of`. Network calls each start and shut down
 * a runtime of their own. Errors travel as `ErrorValue`s, or as an exception already pending in
 * the interpreter.
 */
#include "bindings/python/pellix/llm_client.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "bindings/python/frame/amount_arg.hpp"
#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/pellix/llm_exceptions.hpp"
#include "bindings/python/pellix/shared_ops.hpp"
#include "core/text_forms.hpp"
#include "governance/posture/posture.hpp"
#include "pellix/llm/embed.hpp"
#include "pellix/llm/model_listing.hpp"

namespace verided::py::pellix {

namespace llm = ::verided::pellix::llm;

// The error itself names its Python class; this maps that choice to an exception and keeps the
// full message. ValueError is Python's built-in one, the others are the package's own. A class
// without a case of its own falls to the general `LlmError`, so a newly added one stays catchable
// but loses its distinction until a case is written.
ErrorValue llm_client_error_to_py(const llm::LlmClientError& error) {
  std::string message = error.to_string();
  switch (error.python_class()) {
    case llm::LlmErrorClass::LlmApiError: return custom_error(kLlmApiError, std::move(message));
    case llm::LlmErrorClass::LlmAuthError: return custom_error(kLlmAuthError, std::move(message));
    case llm::LlmErrorClass::LlmProviderError: return custom_error(kLlmProviderError, std::move(message));
    case llm::LlmErrorClass::LlmTimeoutError: return custom_error(kLlmTimeoutError, std::move(message));
    case llm::LlmErrorClass::ValueError: return value_error(std::move(message));
    default: return custom_error(kLlmError, std::move(message));
  }
}

// Used by the constructor, which reports each environment failure as a RuntimeError with this
// prefix. `make_from_env` takes the typed exceptions instead, so the same missing key raises a
// different class there.
ErrorValue from_env_failure(const llm::LlmClientError& error) {
  return runtime_error("failed to create LLM client from env: " + error.to_string());
}

// Call this after the governance posture has been dealt with, as the last step marks the client as
// already checked at this surface. `make_client` and `make_from_env` both do so before they come
// here.
std::expected<llm::LlmClient, llm::LlmClientError> checked_env_client() {
  auto built = llm::LlmClient::from_env();
  if (!built) return std::unexpected(std::move(built.error()));
  return std::move(*built).exempt_after_surface_check();
}

namespace {

using ClientResult = std::expected<PyLlmClient, ErrorValue>;

constexpr const char kClassDoc[] =
    "LLM provider client for making API calls.\n"
    "\n"
    "By default the client reads API keys from environment variables. A built-in mock\n"
    "provider answers deterministically for tests: ``LlmClient(provider=\"mock\")`` or\n"
    "``LlmClient.mock()``.\n"
    "\n"
    "Transport budget:\n"
    "    timeout_secs: caps ONE provider HTTP request (default 60 seconds).\n"
    "    max_retries: bounds the retries after the first attempt (default 3, clamped to\n"
    "        10), so the defaults give up after 4 attempts plus backoff.\n"
    "    Both read back as properties (``max_retries`` after clamping). Neither is the\n"
    "    deadline of a whole agent run. Exceeding the per-request budget raises\n"
    "    ``LlmTimeoutError``, whose message names the budget.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: no provider is configured in the environment\n"
    "        (\"failed to create LLM client from env: ...\").\n"
    "    ValueError: an unknown provider; only one of governance / role_address, or a blank\n"
    "        role_address; ungoverned=True together with a governance pair; a bare client\n"
    "        while the governance-required posture is active; an invalid timeout_secs.";

constexpr const char kMockDoc[] =
        "A mock client answering with `responses` in order, then with `default_response`\n"
    "(\"Mock response\" unless given).\n"
    "\n"
    "Mock clients are always ungoverned: they make no network egress.";

constexpr const char kMockScriptDoc[] =
        "A mock client that plays `script` turn by turn: a str is a final answer, a\n"
    "list[ToolCallRequest] asks for those tool calls. Once the script is exhausted it answers\n"
    "with the default response.\n"
    "\n"
    "Mock clients are always ungoverned: they make no network egress.";

constexpr const char kFromEnvDoc[] =
        "A client configured from the environment alone, in this order of precedence:\n"
    "\n"
    "1. ``VERIDED_LLM_DEPLOYMENT``: a deployment URI;\n"
    "2. ``VERIDED_LLM_PROVIDER``: one of ``openai``, ``anthropic``, ``google``, ``mistral``,\n"
    "   ``perplexity``, ``cohere``, ``huggingface``, ``ollama``, ``docker_model_runner``;\n"
    "3. the legacy per-provider key variables ``OPENAI_API_KEY``, ``ANTHROPIC_API_KEY``,\n"
    "   ``GOOGLE_API_KEY``, ``MISTRAL_API_KEY``, ``COHERE_API_KEY``, ``PERPLEXITY_API_KEY``,\n"
    "   ``HUGGINGFACE_API_KEY``, and Bedrock through ``AWS_BEARER_TOKEN_BEDROCK`` +\n"
    "   ``AWS_REGION`` + ``BEDROCK_MODEL_ID``.\n"
    "\n"
    "The selector's word is read regardless of case and surrounding white space. A hosted\n"
    "provider's ``PREFIX_BASE_URL`` (``OPENAI_BASE_URL``, ``ANTHROPIC_BASE_URL``, ...) moves its\n"
    "endpoint.\n"
    "\n"
    "Raises:\n"
    "    LlmAuthError: no API keys are configured.\n"
    "    LlmError: the environment names an unusable configuration, or a ``PREFIX_BASE_URL``\n"
    "        the endpoint guard refuses (nothing is sent to the public endpoint instead).\n"
    "    ValueError: a bare client while the governance-required posture is active, or an\n"
    "        invalid timeout_secs.";

constexpr const char kFromDeploymentDoc[] =
    "A client for one ``LlmDeployment``: its wire protocol, credentials, endpoint and model\n"
    "grammar.\n"
    "\n"
    "The deployment's record is moved into the client: the handle is consumed, and its own\n"
    "accessors raise RuntimeError afterwards. A handle refused by the governance-required\n"
    "posture stays usable.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: the deployment was already consumed by an earlier call.\n"
    "    ValueError: a bare client while the governance-required posture is active, or an\n"
    "        invalid timeout_secs.";

constexpr const char kAddResponseDoc[] =
    "Queue a response for the mock (served after any script).";
constexpr const char kSetDefaultDoc[] =
    "Set the mock's reply once its queue is empty.";
constexpr const char kResetDoc[] =
    ""
    "Empty the mock's queue, script and prompt history and zero its call count; the default\n"
    "response is kept.";

std::string only_on_mock(std::string_view name) {
  return fmt::format("{} is only available on mock clients (use LlmClient(provider='mock') or LlmClient.mock())",
                     name);
}

// The pointer is borrowed from the client's core and valid while `self` keeps that core. For a
// client without a mock the error names the Python member that was called, so `name` has to match
// the registered name.
std::expected<const llm::MockLlmProvider*, ErrorValue> mock_of(const PyLlmClient& self, std::string_view name) {
  if (!self.core->mock()) return std::unexpected(runtime_error(only_on_mock(name)));
  return self.core->mock().get();
}

// A poisoned mock lock is reported as an internal fault, not as something wrong with the caller's
// arguments.
ErrorValue poisoned(const llm::MockLockPoisoned& error) { return internal_fault(std::string(error.to_string())); }

// The per-request time-out and the retry ceiling, applied to a core not shared yet.
std::expected<llm::LlmClient, ErrorValue> apply_transport_budget(llm::LlmClient core, std::optional<double> timeout,
                                                                 std::optional<std::uint32_t> retries) {
  // Without a value the core keeps the time-out it was built with.
  if (timeout) {
    const double x = *timeout;
    // NaN needs its own test because each comparison with it is false. The upper bound is 2^64
    // seconds. Zero passes here on purpose of order: it is refused below, after rounding, together
    // with values too small to count.
    if (std::isnan(x) || x < 0 || std::isinf(x) || x >= 18446744073709551616.0)
      return std::unexpected(value_error(fmt::format(
          "timeout_secs must be a finite, positive number of seconds representable as a duration (0 < "
          "timeout_secs < 1.8446744e19), got {}",
          core::text_forms::float_display(x))));
    // Rounds to whole nanoseconds: 1.5 becomes 1500000000, while 4e-10 seconds is 0.4 ns, rounds
    // to 0 and is refused although it is above zero.
    const double nanos = std::round(x * 1e9);
    if (nanos == 0)
      return std::unexpected(
          value_error(fmt::format("timeout_secs must be > 0, got {}", core::text_forms::float_display(x))));
    // A time-out past what the clock can count waits as long as it can.
    constexpr double kMaxNanos = static_cast<double>(std::numeric_limits<std::int64_t>::max());
    // As a double the int64 maximum rounds up to 2^63, which does not fit an int64, so the
    // comparison has to be `>=` for the cast to stay defined. 1e10 seconds would be 1e19 ns, past
    // the limit of about 9.22e18, and becomes the longest duration instead.
    const auto duration = nanos >= kMaxNanos ? std::chrono::nanoseconds::max()
                                             : std::chrono::nanoseconds(static_cast<std::int64_t>(nanos));
    // The setters consume the client and return the changed one, so the limits have to be applied
    // before `wrap` makes it const.
    core = std::move(core).with_timeout(duration);
  }
  // The count is passed on as given; the value in force is the one that the `max_retries` getter
  // reads back from the client.
  if (retries) core = std::move(core).with_max_retries(*retries);
  return core;
}

// From here on the core is const and may be held by several owners at once, such as a running
// task. Without a second argument the interceptor is empty and `check_embed_effect` lets each call
// through.
ClientResult wrap(llm::LlmClient core, executor::InterceptorHandle interceptor = {}) {
  return PyLlmClient{std::make_shared<const llm::LlmClient>(std::move(core)), std::move(interceptor)};
}

// The checks run from cheap to costly: governance arguments, posture, provider name, environment,
// transport limits. With several things wrong, the caller sees the first of these in that order.
ClientResult make_client(std::optional<std::string> provider, std::optional<GovernanceArg> governance,
                         std::optional<std::string> role_address, std::optional<bool> ungoverned,
                         std::optional<AmountArg> timeout_secs, std::optional<CountArg<std::uint32_t>> max_retries) {
  auto interceptor = parse_governance_args(governance ? governance->engine : nullptr, role_address);
  if (!interceptor) return std::unexpected(std::move(interceptor.error()));
  // The comparison is exact and a missing provider compares as false, so "Mock" is not the mock
  // and ends as an unknown provider.
  const bool is_mock = provider == "mock";
  if (ungoverned.value_or(false)) {
    // The contradiction is refused before the provider matters, so a mock client cannot combine
    // the two either.
    if (*interceptor)
      return std::unexpected(value_error("cannot pass both ungoverned=True and a (governance, role_address) pair"));
    // An explicit opt-out is let through with a warning; a mock is spared it, as it makes no
    // network calls.
    if (!is_mock) governance::posture::warn_explicit_opt_out(true, kClientSite);
  } else if (auto allowed = refuse_bare_client(false, *interceptor != nullptr, is_mock, kClientSite); !allowed) {
    // Reached when `ungoverned` is absent or False. The refusal depends on whether an interceptor
    // was given and on whether the client is a mock.
    return std::unexpected(std::move(allowed.error()));
  }
  std::optional<llm::LlmClient> core;
  if (is_mock) {
    core = llm::LlmClient::with_mock(std::make_shared<llm::MockLlmProvider>());
  } else if (provider) {
    // Names of real providers land here as well: the constructor knows "mock" and None, and a real
    // provider is chosen through the environment.
    return std::unexpected(value_error(fmt::format("unknown provider: {}; use \"mock\" or None (reads from env)",
                                                   core::text_forms::string_debug(*provider))));
  } else {
    auto built = checked_env_client();
    if (!built) return std::unexpected(from_env_failure(built.error()));
    core = std::move(*built);
  }
  // `core` is set by now, since each branch above either fills it or returns. The limits apply to
  // a mock too, so an invalid time-out is refused for it as well.
  auto budgeted = apply_transport_budget(std::move(*core), timeout_secs, max_retries);
  if (!budgeted) return std::unexpected(std::move(budgeted.error()));
  return wrap(std::move(*budgeted), std::move(*interceptor));
}

ClientResult make_mock(std::optional<std::vector<std::string>> responses, std::optional<std::string> default_response) {
  auto mock = std::make_shared<llm::MockLlmProvider>();
  // `value_or` returns a copy that lives as long as the loop, so its strings can be moved into the
  // mock. The order of the list is the order in which they are queued.
  for (std::string& text : responses.value_or(std::vector<std::string>{}))
    if (auto added = mock->add_response(std::move(text)); !added) return std::unexpected(poisoned(added.error()));
  // Without this argument the mock keeps the default reply it was created with.
  if (default_response)
    if (auto set = mock->set_default_response(std::move(*default_response)); !set)
      return std::unexpected(poisoned(set.error()));
  return wrap(llm::LlmClient::with_mock(std::move(mock)));
}

// Turns the script into turns first and creates the mock last, so a bad item leaves no half-filled
// mock behind. A str becomes a final answer and anything else has to be a list of tool calls; an
// empty list is accepted as a turn with no calls.
ClientResult make_mock_script(std::vector<PyRef> script) {
  std::vector<llm::ScriptedTurn> turns;
  turns.reserve(script.size());
  for (const PyRef& item : script) {
    if (PyUnicode_Check(item.get())) {
      Loader<std::string> text;
      // A failed load has left its exception in the interpreter, and `pending_error` hands that
      // one on.
      if (!text.load(item.get())) return std::unexpected(pending_error());
      turns.emplace_back(text.get());
      continue;
    }
    auto calls = extract_tool_call_requests(item.get());
    if (!calls) {
      // The extraction has already set an exception of its own. It is cleared so that the caller
      // gets the message about script items and no second exception stays pending.
      PyErr_Clear();
      return std::unexpected(type_error("mock_script items must be a str (final text) or a list[ToolCallRequest]"));
    }
    turns.emplace_back(std::move(*calls));
  }
  auto mock = std::make_shared<llm::MockLlmProvider>();
  if (auto added = mock->add_scripted_turns(std::move(turns)); !added) return std::unexpected(poisoned(added.error()));
  return wrap(llm::LlmClient::with_mock(std::move(mock)));
}

ClientResult make_from_env(std::optional<bool> ungoverned, std::optional<AmountArg> timeout_secs,
                           std::optional<CountArg<std::uint32_t>> max_retries) {
  // The posture is checked before the environment is read, so a refusal does not depend on which
  // keys are set.
  if (auto allowed = refuse_ungoverned_egress(ungoverned.value_or(false)); !allowed)
    return std::unexpected(std::move(allowed.error()));
  auto built = checked_env_client();
  // Here the typed exceptions are kept, so callers can tell a missing key from an unusable
  // configuration.
  if (!built) return std::unexpected(llm_client_error_to_py(built.error()));
  auto budgeted = apply_transport_budget(std::move(*built), timeout_secs, max_retries);
  if (!budgeted) return std::unexpected(std::move(budgeted.error()));
  return wrap(std::move(*budgeted));
}

// The posture is met before the handle is touched, so a refusal leaves it usable; from the
// take on the handle is consumed, even when the transport budget is refused after it.
ClientResult make_from_deployment(DeploymentArg deployment, std::optional<bool> ungoverned,
                                  std::optional<AmountArg> timeout_secs, std::optional<CountArg<std::uint32_t>> max_retries) {
  if (auto allowed = refuse_ungoverned_egress(ungoverned.value_or(false)); !allowed)
    return std::unexpected(std::move(allowed.error()));
  // Takes the record out of the handle's slot. A second call with the same handle finds it gone
  // and gets a RuntimeError.
  auto built = llm::client_from_slot(*deployment.slot);
  if (!built) return std::unexpected(runtime_error(std::string(llm::to_string(built.error()))));
  auto budgeted = apply_transport_budget(std::move(*built), timeout_secs, max_retries);
  if (!budgeted) return std::unexpected(std::move(budgeted.error()));
  return wrap(std::move(*budgeted));
}

// ---- Mock-only members.

std::expected<void, ErrorValue> add_response(const PyLlmClient& self, std::string response) {
  auto mock = mock_of(self, "add_response");
  if (!mock) return std::unexpected(std::move(mock.error()));
  // `mock_of` returns a pointer to const, yet the mocks made in this source are created as
  // non-const objects, so casting the const away to change one is well defined. The two setters
  // below rely on the same fact.
  auto added = const_cast<llm::MockLlmProvider*>(*mock)->add_response(std::move(response));
  if (!added) return std::unexpected(poisoned(added.error()));
  return {};
}

std::expected<void, ErrorValue> set_default_response(const PyLlmClient& self, std::string response) {
  auto mock = mock_of(self, "set_default_response");
  if (!mock) return std::unexpected(std::move(mock.error()));
  auto set = const_cast<llm::MockLlmProvider*>(*mock)->set_default_response(std::move(response));
  if (!set) return std::unexpected(poisoned(set.error()));
  return {};
}

std::expected<void, ErrorValue> reset_mock(const PyLlmClient& self) {
  auto mock = mock_of(self, "reset_mock");
  if (!mock) return std::unexpected(std::move(mock.error()));
  // Acts on the shared mock, so each holder of the same core sees the emptied queue and the zeroed
  // count.
  auto reset = const_cast<llm::MockLlmProvider*>(*mock)->reset();
  if (!reset) return std::unexpected(poisoned(reset.error()));
  return {};
}

// The count is a plain number that cannot report a poisoned lock, so the one error here is calling
// it on a client that is no mock.
std::expected<std::uint64_t, ErrorValue> call_count(const PyLlmClient& self) {
  auto mock = mock_of(self, "call_count");
  if (!mock) return std::unexpected(std::move(mock.error()));
  return (*mock)->call_count();
}

// Two kinds of absence are kept apart: a client without a mock is an error, while a mock that has
// not been asked yet gives None.
std::expected<std::optional<std::string>, ErrorValue> last_prompt(const PyLlmClient& self) {
  auto mock = mock_of(self, "last_prompt");
  if (!mock) return std::unexpected(std::move(mock.error()));
  auto prompt = (*mock)->last_prompt();
  if (!prompt) return std::unexpected(poisoned(prompt.error()));
  return std::move(*prompt);
}

std::expected<std::vector<std::string>, ErrorValue> prompt_history(const PyLlmClient& self) {
  auto mock = mock_of(self, "prompt_history");
  if (!mock) return std::unexpected(std::move(mock.error()));
  auto history = (*mock)->prompt_history();
  if (!history) return std::unexpected(poisoned(history.error()));
  return std::move(*history);
}

// ---- Every client.

bool is_mock(const PyLlmClient& self) { return self.core->mock() != nullptr; }
std::uint64_t max_retries(const PyLlmClient& self) { return self.core->max_retries(); }
// Seconds and remainder are converted apart, because a large nanosecond count turned into a double
// at once would already be rounded. 1500000000 ns gives 1 + 0.5 = 1.5. A time-out that was capped
// reads back as about 9223372036.85 and not as the number passed in.
double timeout_secs(const PyLlmClient& self) {
  const auto ns = self.core->timeout().count();
  return static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
}

// Clients without a mock share one fixed text, including those built from a deployment.
std::string client_repr(const PyLlmClient& self) {
  if (!self.core->mock()) return "LlmClient(from_env)";
  return fmt::format("LlmClient(provider='mock', call_count={})", self.core->mock()->call_count());
}

// ---- Embeddings and model listing: a runtime of their own for each call.

constexpr const char kEmbedDoc[] =
    "Embed a list of texts through the named provider.\n"
    "\n"
    "Providers: openai, anthropic, google (or gemini), mistral, cohere, ollama, huggingface\n"
    "(or hf), perplexity, docker, deepseek; the name is compared case-insensitively.\n"
    "\n"
    "Without ``model`` the provider's default embedding model is used:\n"
    "\"text-embedding-3-small\" (OpenAI), \"text-embedding-004\" (Google) and\n"
    "\"nomic-embed-text\" (Ollama).\n"
    "\n"
    "``dimensions`` is honoured by OpenAI ``text-embedding-3-*`` and Google\n"
    "``text-embedding-004`` and silently ignored by the other providers. ``user`` is an\n"
    "end-user identifier for OpenAI abuse tracking.\n"
    "\n"
    "Anthropic publishes no embeddings API, so such calls raise ``LlmProviderError``.\n"
    "\n"
    "Returns one list of floats per input text, in input order.\n"
    "\n"
    "Raises:\n"
    "    LlmAuthError: the provider's API key is missing or refused.\n"
    "    LlmProviderError: unknown provider, or a provider without embeddings.\n"
    "    LlmApiError: the provider answered with an error status.\n"
    "    LlmTimeoutError: the request exceeded the per-request timeout.\n"
    "    LlmError: any other client failure.";

constexpr const char kListModelsDoc[] =
    "List the models the configured providers offer.\n"
    "\n"
    "Each configured provider's model listing endpoint is queried (a provider with a key,\n"
    "and a local server a deployment names, keyed or not): OpenAI-compatible providers with\n"
    "``GET /models`` and Ollama with ``GET /api/tags``. Providers without a\n"
    "listing (Anthropic, Google, Cohere) are not asked. A provider that does not answer with a\n"
    "listing (an error status, a body that is not JSON or holds no list, no answer at all)\n"
    "is skipped with a ``RuntimeWarning`` naming what happened while another provider\n"
    "answers; when none of the providers asked answers, the call raises ``RuntimeError``.\n"
    "\n"
    "Returns a list of dicts with the keys \"id\", \"provider\" and \"created\" (int or None).";

// The failure is plain text, so each caller picks its exception: `embed` raises LlmError,
// `list_models` RuntimeError. Building no Python error here also lets `embed` call this without
// the interpreter lock.
std::expected<std::shared_ptr<async::Runtime>, std::string> call_runtime() {
  auto runtime = async::Runtime::create();
  if (!runtime) return std::unexpected("failed to create async runtime: " + runtime.error().message);
  return std::move(*runtime);
}

// Puts the call to the client's interceptor, when it has one: the model when given names
// the target, otherwise the provider as the caller spelled it.
std::expected<void, ErrorValue> check_embed_effect(const PyLlmClient& self, const std::string& provider,
                                                   const std::optional<std::string>& model) {
  // A client without an interceptor has no one to ask, so the call goes ahead.
  if (!self.interceptor) return {};
  const auto outcome =
      executor::outbound_effect::check(self.interceptor, executor::OutboundEffect::llm(model.value_or(provider)));
  // The outcome's error is read after a refusal alone, and reaches Python as a RuntimeError.
  if (outcome.allowed()) return {};
  return std::unexpected(runtime_error(outcome.error->to_string()));
}

// Client, texts and options are taken by value, so they stay alive in the coroutine's frame while
// it is suspended.
async::Task<Result<llm::Embeddings, llm::LlmClientError>> embed_body(std::shared_ptr<const llm::LlmClient> client,
                                                                    std::vector<std::string> texts,
                                                                    llm::EmbedOptions options) {
  auto embedding = llm::embed(std::move(client), std::move(texts), std::move(options));
  co_return co_await std::move(embedding);
}

// The provider name and the governance check come first, while the lock is held; the runtime and
// the request follow without it. An unknown name or a refusal thus costs no runtime and sends
// nothing.
std::expected<llm::Embeddings, ErrorValue> embed(const PyLlmClient& self, std::vector<std::string> texts,
                                                 std::string provider, std::optional<std::string> model,
                                                 std::optional<std::uint32_t> dimensions,
                                                 std::optional<std::string> user) {
  const std::optional<llm::LlmProvider> named = llm::embedding_provider_named(provider);
  if (!named)
    return std::unexpected(custom_error(
        kLlmProviderError,
        fmt::format("unknown provider: {}; supported: openai, anthropic, google, mistral, cohere, ollama, "
                    "huggingface, perplexity, docker, deepseek",
                    core::text_forms::string_debug(provider))));
  // Has to run before `model` is moved into the options, since the check reads it. With provider
  // "gemini" and no model the target is "gemini"; with a model, the model's name.
  if (auto checked = check_embed_effect(self, provider, model); !checked) return std::unexpected(checked.error());
  llm::EmbedOptions options;
  options.provider = *named;
  options.model = std::move(model);
  options.dimensions = dimensions;
  options.user = std::move(user);
  // Both are declared outside the unlocked block so that they outlive it and are turned into
  // Python errors after the lock is held again.
  std::expected<std::shared_ptr<async::Runtime>, std::string> runtime;
  Result<llm::Embeddings, llm::LlmClientError> result;
  {
    // Other Python threads can run while the request is out. Until the end of this block nothing
    // may touch a Python object.
    GilRelease unlocked;
    runtime = call_runtime();
    if (runtime) {
      // The runtime's own `block_on` is called because the lock is already released here;
      // `list_models` goes through the binding frame's `block_on`, which it enters with the lock
      // held.
      result = (*runtime)->block_on(embed_body(self.core, std::move(texts), std::move(options)));
      (*runtime)->shutdown();
    }
  }
  // This test has to come first: when no runtime could be created, `result` still has its initial
  // value and says nothing about a request.
  if (!runtime) return std::unexpected(custom_error(kLlmError, std::move(runtime.error())));
  if (!result) return std::unexpected(llm_client_error_to_py(result.error()));
  return std::move(*result);
}

// Holds its own share of the client, so the core stays alive until the listing is done.
async::Task<Result<llm::ModelListing, llm::LlmClientError>> listing_body(
    std::shared_ptr<const llm::LlmClient> client) {
  auto listing = llm::list_models(std::move(client));
  co_return co_await std::move(listing);
}

// Lists the models, then issues the warnings, and builds the Python list last. The runtime is shut
// down right after the call, before the outcome is examined, so failures go through the shutdown
// too.
std::expected<PyRef, ErrorValue> list_models(const PyLlmClient& self) {
  auto runtime = call_runtime();
  if (!runtime) return std::unexpected(runtime_error(std::move(runtime.error())));
  auto listed = block_on(**runtime, listing_body(self.core));
  (*runtime)->shutdown();
  if (!listed) return std::unexpected(runtime_error("list_models failed: " + listed.error().to_string()));
  // A provider that did not answer is told now, as the call's own warning.
  for (const std::string& skipped : listed->skipped) {
    // When the warning filters turn warnings into errors, `PyErr_WarnEx` returns -1 with the
    // exception set. The call then ends with that exception, and the models that were found are
    // not returned.
    const std::string text = "list_models skipped a provider that did not answer: " + skipped;
    if (PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 1) < 0) return std::unexpected(pending_error());
  }
  // `PyList_New` returns a new reference and `steal` takes it over without adding one, so the
  // early returns below free the list.
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return std::unexpected(pending_error());
  for (llm::ListedModel& model : listed->models) {
    // The strings are moved out because `listed` is not read again; a failed build gives a null
    // entry, which the next check catches.
    PyRef entry = DictBuilder()
                      .add("id", std::move(model.id))
                      .add("provider", std::move(model.provider))
                      .add("created", model.created)
                      .finish();
    // `PyList_Append` takes a reference of its own, so `entry` can drop its one at the end of each
    // round.
    if (!entry || PyList_Append(list.get(), entry.get()) < 0) return std::unexpected(pending_error());
  }
  return list;
}

// ---- ToolCallRequest.

std::expected<PyToolCallRequest, ErrorValue> make_tool_call_request(std::string id, std::string tool_name,
                                                                    PyRef arguments) {
  // The arguments are converted into native JSON at construction, so later changes to the Python
  // object do not reach the request. A failed conversion leaves its exception pending.
  auto value = json_schema_from_py(arguments.get());
  if (!value) return std::unexpected(pending_error());
  return PyToolCallRequest{llm::ToolCallRequest{std::move(id), std::move(tool_name), std::move(*value)}};
}
std::string request_id(const PyToolCallRequest& r) { return r.request.id; }
std::string request_tool_name(const PyToolCallRequest& r) { return r.request.tool_name; }
// Builds a new Python value on each read; changing it does not change the request.
PyRef request_arguments(const PyToolCallRequest& r) { return json_to_py(r.request.arguments); }
std::string request_repr(const PyToolCallRequest& r) {
  // Inserted as they stand: the form shows the two texts between single quotes, unescaped.
  return "ToolCallRequest(id='" + r.request.id + "', tool_name='" + r.request.tool_name + "')";
}

}  // namespace

// Returns the requests in the order of the sequence, or nothing with a Python exception set, which
// the caller has to pass on or clear. An empty sequence is a success with an empty vector.
std::optional<std::vector<llm::ToolCallRequest>> extract_tool_call_requests(PyObject* object) {
  // A str is itself a sequence, of its characters, and would pass the next check, so it is refused
  // first with a message of its own.
  if (PyUnicode_Check(object)) {
    type_error("Can't extract `str` to `Vec`").raise();
    return std::nullopt;
  }
  // Being iterable is not enough: sets and generators are refused here, lists and tuples pass.
  if (!PySequence_Check(object)) {
    raise_type_mismatch(object, "Sequence");
    return std::nullopt;
  }
  PyTypeObject* type = type_object<PyToolCallRequest>();
  if (type == nullptr) return std::nullopt;
  PyRef iterator = PyRef::steal(PyObject_GetIter(object));
  if (!iterator) return std::nullopt;
  std::vector<llm::ToolCallRequest> calls;
  while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
    // The borrow of each Python object lasts for one round, and the request is copied out of it. A
    // single item of another type fails the whole extraction.
    SharedRefLoader<PyToolCallRequest> request;
    if (!request.load(item.get())) return std::nullopt;
    calls.push_back(request.get().request);
  }
  // `PyIter_Next` returns null both at the end and on an error, so the pending exception is what
  // tells a complete list from an interrupted one.
  if (PyErr_Occurred()) return std::nullopt;
  return calls;
}

}  // namespace verided::py::pellix

namespace verided::py {

// The names in each list follow the parameter order of the bound function, without `self`. The
// mock-only members are registered for each client and refuse at call time through `mock_of`, so
// reading `call_count` on a real client raises instead of the attribute being absent.
ClassDef<pellix::PyLlmClient> PyClass<pellix::PyLlmClient>::define() {
  using namespace pellix;
  return ClassDef<PyLlmClient>("LlmClient", kClassDoc)
      .constructor<&make_client>({arg("provider", none), arg("governance", none), arg("role_address", none),
                                  arg("ungoverned", none), arg("timeout_secs", none), arg("max_retries", none)})
      .static_method<&make_mock>("mock", kMockDoc, {arg("responses", none), arg("default_response", none)})
      .static_method<&make_mock_script>("mock_script", kMockScriptDoc, {"script"})
      .static_method<&make_from_env>("from_env", kFromEnvDoc,
                                     {arg("ungoverned", none), arg("timeout_secs", none), arg("max_retries", none)})
      .static_method<&make_from_deployment>("from_deployment", kFromDeploymentDoc,
                                            {"deployment", arg("ungoverned", none), arg("timeout_secs", none),
                                             arg("max_retries", none)})
      .method<&add_response>("add_response", kAddResponseDoc, {"response"})
      .method<&set_default_response>("set_default_response", kSetDefaultDoc, {"response"})
      .method<&reset_mock>("reset_mock", kResetDoc)
      .method<&embed>("embed", kEmbedDoc,
                      {"texts", "provider", arg("model", none), arg("dimensions", none), arg("user", none)})
      .method<&list_models>("list_models", kListModelsDoc)
      .getter<&is_mock>("is_mock", "Whether this client is backed by a mock provider.")
      .getter<&call_count>("call_count", "Number of ``complete()`` calls made to this mock client.")
      .getter<&last_prompt>("last_prompt", "The last prompt the mock received, or None before the first.")
      .getter<&prompt_history>("prompt_history", "Every prompt the mock received, oldest first.")
      .getter<&max_retries>("max_retries",
                            "The EFFECTIVE number of retries after the first attempt, after clamping to 10.\n"
                            "\n"
                            "One completion issues at most ``max_retries + 1`` provider requests.")
      .getter<&timeout_secs>("timeout_secs",
                             "The per-request HTTP timeout, in seconds.\n"
                             "\n"
                             "Exceeding it raises ``LlmTimeoutError`` naming this number. It is independent of\n"
                             "the deadline of an agent run.")
      .repr<&client_repr>()
      .subclassable();
}

// `arguments` has no default, so a call without arguments still has to pass a value, such as an
// empty dict. There are getters but no setters, so a request stays as it was built.
ClassDef<pellix::PyToolCallRequest> PyClass<pellix::PyToolCallRequest>::define() {
  using namespace pellix;
  return ClassDef<PyToolCallRequest>("ToolCallRequest",
                                     "A tool call asked for by the model: its id, the tool's name and the arguments.")
      .constructor<&make_tool_call_request>({"id", "tool_name", "arguments"})
      .getter<&request_id>("id", "The identifier the model gave the call.")
      .getter<&request_tool_name>("tool_name", "The name of the tool to call.")
      .getter<&request_arguments>("arguments", "The call's arguments as a JSON-compatible Python value.")
      .repr<&request_repr>()
      .subclassable();
}

}  // namespace verided::py
