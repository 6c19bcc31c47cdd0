/*
 * Exposes the C++ single sign-on provider to Python as the class `SSOProvider`. A config dict is
 * checked and turned into a typed config, from which the provider is created together with a
 * runtime of its own. The synchronous methods call the provider directly and turn its results into
 * strings, tuples or session dicts, and its failures into Python exceptions. The asynchronous ones
 * pack a shared provider handle, a runtime share and their inputs into a call object that runs on
 * a worker thread. Those shared handles are also what the two setters count, so discovery and keys
 * have to be installed before awaitables are created.
 */
#include "bindings/python/enterprise_security/sso_provider.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "auth/jwt.hpp"
#include "bindings/python/enterprise_security/record_dicts.hpp"
#include "bindings/python/enterprise_security/sso_session.hpp"
#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/config_dict.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/deferred_call.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/frame/timeout_arg.hpp"
#include "enterprise/sso/oidc.hpp"

namespace verided::py::enterprise_security {

namespace sso_provider_ops {

namespace sso = verided::enterprise::sso;
using verided::enterprise::SSOError;

// Either a value or a Python error that has not been raised yet. Helpers pass the error up with
// `std::unexpected`, so nothing touches the interpreter's error state until the outermost caller
// raises it.
template <class T>
using Fallible = std::expected<T, ErrorValue>;

// ---- Configuration dict

// Every key the config dict and its attribute mapping are read for. A key outside them is
// refused, never passed over: a misspelt "issuer" would otherwise leave the issuer unchecked.
constexpr std::string_view kConfigKeys[] = {
    "protocol", "provider_name", "client_id", "client_secret", "metadata_url", "redirect_uri", "issuer",
    "idp_certificate_pem", "scopes", "allow_idp_initiated_login", "saml_state_secret", "saml_replay_capacity",
    "saml_replay_per_subject", "saml_replay_per_issuer", "saml_replay_memory_bytes", "exchange_timeout_secs",
    "attribute_mapping"};
// These are the keys of the nested dict, checked apart from the top-level ones. The names inside
// `custom` are free, since that dict is loaded as a whole and not checked against a list.
constexpr std::string_view kMappingKeys[] = {"user_id", "email", "name", "roles", "custom"};

// Takes the whole config dict, not the nested one, so that a missing `attribute_mapping` is
// reported here. `user_id` and `email` are mandatory, while `name`, `roles` and `custom` may be
// left out.
Fallible<sso::SSOAttributeMapping> mapping_from_dict(PyObject* config) {
  // The result has two layers: an error means the lookup itself failed, while a value holding a
  // null reference means the key is absent. Both have to be tested before `get()` is used.
  auto item = dict_item(config, "attribute_mapping");
  if (!item) return std::unexpected(std::move(item.error()));
  if (!*item) return std::unexpected(key_error("config dict missing 'attribute_mapping'"));
  PyObject* d = item->get();
  if (!PyDict_Check(d)) return std::unexpected(type_error("attribute_mapping must be a dict"));
  // Runs before any field is read, so a misspelt optional key such as "role" is reported instead
  // of leaving the roles silently unmapped.
  if (auto known = refuse_unknown_keys(d, "SSOProvider attribute_mapping", kMappingKeys); !known)
    return std::unexpected(std::move(known.error()));
  auto user_id = required_item<std::string>(d, "user_id", "attribute_mapping missing 'user_id'");
  if (!user_id) return std::unexpected(std::move(user_id.error()));
  auto email = required_item<std::string>(d, "email", "attribute_mapping missing 'email'");
  if (!email) return std::unexpected(std::move(email.error()));
  // The mapping can only be built here once both mandatory names are known, which is why they are
  // read first. The optional fields are then filled in on the finished object.
  sso::SSOAttributeMapping mapping(std::move(*user_id), std::move(*email));
  auto name = optional_item<std::string>(d, "name");
  if (!name) return std::unexpected(std::move(name.error()));
  // `name` is itself an optional, so one dereference strips the error layer and moves the inner
  // optional across. An absent key therefore arrives as an empty optional and not as an empty
  // string.
  mapping.name = std::move(*name);
  auto roles = optional_item<std::string>(d, "roles");
  if (!roles) return std::unexpected(std::move(roles.error()));
  mapping.roles = std::move(*roles);
  auto custom = dict_item(d, "custom");
  if (!custom) return std::unexpected(std::move(custom.error()));
  // Without a `custom` key the mapping keeps the value its constructor gave it.
  if (*custom) {
    if (!PyDict_Check(custom->get())) return std::unexpected(type_error("attribute_mapping.custom must be a dict"));
    // The dict check above covers only the container. Converting the keys and values to strings is
    // a separate step that can fail by itself, and its error is passed on unchanged.
    auto map = load_as<std::map<std::string, std::string>>(custom->get());
    if (!map) return std::unexpected(std::move(map.error()));
    mapping.custom = std::move(*map);
  }
  return mapping;
}

// Reads the dict in a fixed order and stops at the first problem, so a caller with several
// mistakes sees one at a time. This step settles presence and type; rules that span several fields
// are left to `SSOProvider::create`, which `make_provider` calls next.
Fallible<sso::SSOConfig> config_from_dict(PyObject* d) {
  if (!PyDict_Check(d)) return std::unexpected(type_error("SSOProvider config must be a dict"));
  // Unknown keys are refused before any value is read. With both a misspelt key and a bad
  // protocol, the caller hears about the key first.
  if (auto known = refuse_unknown_keys(d, "SSOProvider config", kConfigKeys); !known)
    return std::unexpected(std::move(known.error()));
  sso::SSOConfig config;
  auto protocol = required_item<std::string>(d, "protocol", "config dict missing 'protocol'");
  if (!protocol) return std::unexpected(std::move(protocol.error()));
  // The text has the right type at this point but may still name no known protocol. That is a bad
  // value and not a bad type, hence the `ValueError` carrying the parser's message.
  auto parsed = sso::parse_protocol(*protocol);
  if (!parsed) return std::unexpected(value_error(parsed.error().message()));
  config.protocol = *parsed;
  auto provider_name = required_item<std::string>(d, "provider_name", "config dict missing 'provider_name'");
  if (!provider_name) return std::unexpected(std::move(provider_name.error()));
  config.provider_name = std::move(*provider_name);
  auto client_id = required_item<std::string>(d, "client_id", "config dict missing 'client_id'");
  if (!client_id) return std::unexpected(std::move(client_id.error()));
  config.client_id = std::move(*client_id);
  auto client_secret = optional_item<std::string>(d, "client_secret");
  if (!client_secret) return std::unexpected(std::move(client_secret.error()));
  // An absent secret stays an empty optional, which is distinct from a secret given as an empty
  // string. The same holds for the metadata URL, the issuer, the certificate and the state secret
  // below.
  config.client_secret = std::move(*client_secret);
  auto metadata_url = optional_item<std::string>(d, "metadata_url");
  if (!metadata_url) return std::unexpected(std::move(metadata_url.error()));
  config.metadata_url = std::move(*metadata_url);
  auto redirect_uri = required_item<std::string>(d, "redirect_uri", "config dict missing 'redirect_uri'");
  if (!redirect_uri) return std::unexpected(std::move(redirect_uri.error()));
  config.redirect_uri = std::move(*redirect_uri);
  auto issuer = optional_item<std::string>(d, "issuer");
  if (!issuer) return std::unexpected(std::move(issuer.error()));
  config.issuer = std::move(*issuer);
  auto certificate = optional_item<std::string>(d, "idp_certificate_pem");
  if (!certificate) return std::unexpected(std::move(certificate.error()));
  config.idp_certificate_pem = std::move(*certificate);
  auto scopes = optional_item<std::vector<std::string>>(d, "scopes");
  if (!scopes) return std::unexpected(std::move(scopes.error()));
  // Unlike the optional strings, `scopes` is a plain list in the config. It is replaced only when
  // the key is present, so the defaults of `SSOConfig` survive otherwise. The first dereference
  // strips the error layer, the second the optional.
  if (*scopes) config.scopes = std::move(**scopes);
  auto idp_initiated = optional_item<bool>(d, "allow_idp_initiated_login");
  if (!idp_initiated) return std::unexpected(std::move(idp_initiated.error()));
  // Accepting logins that the IdP starts has to be asked for: an absent key is written as false
  // here, whatever default the config type has.
  config.allow_idp_initiated_login = idp_initiated->value_or(false);
  auto state_secret = optional_item<std::string>(d, "saml_state_secret");
  if (!state_secret) return std::unexpected(std::move(state_secret.error()));
  config.saml_state_secret = std::move(*state_secret);
  // Pairs each key with the address of the field it fills, so that four limits share one loop. The
  // pointers aim into the local `config`, which must therefore stay in place until the loop is
  // done.
  std::pair<const char*, std::size_t*> sizes[] = {{"saml_replay_capacity", &config.saml_replay_capacity},
                                                  {"saml_replay_per_subject", &config.saml_replay_per_subject},
                                                  {"saml_replay_per_issuer", &config.saml_replay_per_issuer},
                                                  {"saml_replay_memory_bytes", &config.saml_replay_memory_bytes}};
  for (auto& [key, slot] : sizes) {
    auto size = optional_count_item<std::uint64_t>(d, key);
    if (!size) return std::unexpected(std::move(size.error()));
    // The limit is written only when the key is given. A dict that sets just
    // `saml_replay_per_subject` to 4 changes that field and leaves the other three at the defaults
    // of `SSOConfig`.
    if (*size) *slot = static_cast<std::size_t>(**size);
  }
  // One constant serves both the lookup and the name handed to the argument check, so an error
  // message cannot name a different key from the one that was read.
  constexpr const char* kExchangeTimeoutKey = "exchange_timeout_secs";
  // `PyDict_GetItemString` gives a borrowed reference, so nothing is released here and `d` has to
  // outlive the call. It gives null for an absent key; `sso::kExchangeTimeout` is passed along as
  // the value to use when none is given.
  auto exchange_timeout =
      timeout_seconds_arg(PyDict_GetItemString(d, kExchangeTimeoutKey), kExchangeTimeoutKey, sso::kExchangeTimeout);
  if (!exchange_timeout) return std::unexpected(std::move(exchange_timeout.error()));
  config.exchange_timeout = *exchange_timeout;
  // The mapping is read last and from the same dict, so its errors show up only once every other
  // field has passed.
  auto mapping = mapping_from_dict(d);
  if (!mapping) return std::unexpected(std::move(mapping.error()));
  config.attribute_mapping = std::move(*mapping);
  return config;
}

// Turns a discovery document into its typed form, checking shape only. The issuer, the
// authorization and token endpoints and the key-set URI must be present. Whether the issuer is
// acceptable is for the provider to decide, in `set_oidc_discovery`.
Fallible<sso::OidcDiscovery> discovery_from_dict(PyObject* d) {
  // There is no check for unknown keys here, unlike for the config dict. Published discovery
  // documents commonly carry many more fields than these, and the extra ones are passed over.
  if (!PyDict_Check(d)) return std::unexpected(type_error("discovery must be a dict"));
  sso::OidcDiscovery doc;
  auto issuer = required_item<std::string>(d, "issuer", "discovery missing 'issuer'");
  if (!issuer) return std::unexpected(std::move(issuer.error()));
  doc.issuer = std::move(*issuer);
  auto authorization = required_item<std::string>(d, "authorization_endpoint",
                                                   "discovery missing 'authorization_endpoint'");
  if (!authorization) return std::unexpected(std::move(authorization.error()));
  doc.authorization_endpoint = std::move(*authorization);
  auto token = required_item<std::string>(d, "token_endpoint", "discovery missing 'token_endpoint'");
  if (!token) return std::unexpected(std::move(token.error()));
  doc.token_endpoint = std::move(*token);
  auto userinfo = optional_item<std::string>(d, "userinfo_endpoint");
  if (!userinfo) return std::unexpected(std::move(userinfo.error()));
  // An absent endpoint stays an empty optional, so later code can tell "not offered by the IdP"
  // from a URL. `end_session_endpoint` below is treated the same way.
  doc.userinfo_endpoint = std::move(*userinfo);
  auto jwks_uri = required_item<std::string>(d, "jwks_uri", "discovery missing 'jwks_uri'");
  if (!jwks_uri) return std::unexpected(std::move(jwks_uri.error()));
  doc.jwks_uri = std::move(*jwks_uri);
  auto end_session = optional_item<std::string>(d, "end_session_endpoint");
  if (!end_session) return std::unexpected(std::move(end_session.error()));
  doc.end_session_endpoint = std::move(*end_session);
  // Same scheme as the size limits in `config_from_dict`: each key is paired with the list it
  // fills inside the local `doc`, and an absent key leaves that list as the document type
  // initialised it.
  std::pair<const char*, std::vector<std::string>*> lists[] = {
      {"response_types_supported", &doc.response_types_supported},
      {"scopes_supported", &doc.scopes_supported},
      {"id_token_signing_alg_values_supported", &doc.id_token_signing_alg_values_supported}};
  for (auto& [key, slot] : lists) {
    auto items = optional_item<std::vector<std::string>>(d, key);
    if (!items) return std::unexpected(std::move(items.error()));
    if (*items) *slot = std::move(**items);
  }
  return doc;
}

// ---- Construction

Fallible<PySSOProvider> make_provider(PyRef config) {
  // The three steps go from cheap to costly: read the dict, create the provider, start the
  // runtime. A bad configuration is thus refused before any worker thread exists.
  auto read = config_from_dict(config.get());
  if (!read) return std::unexpected(std::move(read.error()));
  auto provider = sso::SSOProvider::create(std::move(*read));
  // A config that reads well can still be refused as a whole, for instance over a rule that ties
  // fields to the protocol. The caller sees a `ValueError`, as the fault lies in the arguments,
  // whereas a runtime that cannot start is a `RuntimeError`.
  if (!provider) return std::unexpected(value_error("SSOProvider configuration error: " + provider.error().message()));
  // Two workers: providers may be made per request, and each owns its runtime.
  async::RuntimeOptions options;
  // Blocking waits happen on the `asyncio.to_thread` thread and not on these workers, because
  // `block_on` is called from there.
  options.worker_threads = 2;
  options.thread_name = "verided-sso";
  auto runtime = async::Runtime::create(std::move(options));
  if (!runtime)
    return std::unexpected(
        runtime_error("cannot create the SSO provider's asynchronous runtime: " + runtime.error().message));
  // The provider handle and the guarded runtime are the whole state of the Python object. Both are
  // handed on to every awaitable it creates.
  return PySSOProvider{std::move(*provider), GuardedRuntime::wrap(std::move(*runtime))};
}

// ---- Results

template <class T>
Fallible<T> checked(Result<T, SSOError> made, const char* prefix) {
  // The provider's own error type ends here: the caller gets a `RuntimeError` whose text is the
  // prefix followed by the provider's message, so the prefix should end in a colon and a space.
  if (!made) return std::unexpected(runtime_error(prefix + made.error().message()));
  return std::move(*made);
}

// Like `checked`, but a success still has to become a Python dict. That gives two ways to fail:
// the provider refused, or building the dict failed and left a Python exception pending. It makes
// Python objects, so the interpreter lock must be held.
Fallible<PyRef> session_result(Result<sso::SSOSession, SSOError> made, const char* prefix) {
  if (!made) return std::unexpected(runtime_error(prefix + made.error().message()));
  PyRef dict = sso_session_to_py(*made);
  // A null dict means that Python has already set an exception. It is picked up as it stands and
  // not replaced by a general message, so a `MemoryError`, for example, keeps its type.
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

// The prefixes are shared so that related methods fail with the same wording. Both PKCE variants
// use the second one, the other login methods the first.
constexpr const char* kLoginFailed = "failed to generate login URL: ";
constexpr const char* kPkceFailed = "failed to generate PKCE login URL: ";
constexpr const char* kCallbackFailed = "SSO callback failed: ";

// ---- Login URLs

Fallible<std::string> login_url(const PySSOProvider& self) { return checked(self.provider->login_url(), kLoginFailed); }

// The state is used as the caller gave it and is not returned, so the caller must have stored it
// already in order to compare it at the callback.
Fallible<std::string> login_url_with_state(const PySSOProvider& self, std::string state) {
  return checked(self.provider->login_url_with_state(state), kLoginFailed);
}

// The named fields of the provider's result become a plain tuple, so their order is part of the
// Python interface: first the URL, then the state. Swapping them would still compile, since both
// are strings.
Fallible<std::tuple<std::string, std::string>> login_url_with_generated_state(const PySSOProvider& self) {
  auto made = checked(self.provider->login_url_with_generated_state(), kLoginFailed);
  if (!made) return std::unexpected(std::move(made.error()));
  return std::tuple{std::move(made->url), std::move(made->state)};
}

// The third element is the code verifier. It does not belong in the redirect: the application
// keeps it and hands it to `handle_callback_async` as `code_verifier`.
Fallible<std::tuple<std::string, std::string, std::string>> login_url_with_pkce(const PySSOProvider& self) {
  auto made = checked(self.provider->login_url_with_pkce(), kPkceFailed);
  if (!made) return std::unexpected(std::move(made.error()));
  return std::tuple{std::move(made->url), std::move(made->state), std::move(made->code_verifier)};
}

// Both strings go to the provider in the order state, nonce. They have the same type, so the
// compiler would not notice an exchange.
Fallible<std::string> login_url_with_state_and_nonce(const PySSOProvider& self, std::string state, std::string nonce) {
  return checked(self.provider->login_url_with_state_and_nonce(state, nonce), kLoginFailed);
}

// This tuple has the same type as that of `login_url_with_pkce`, yet its third element is the
// nonce and not the verifier. Code that unpacks one cannot be reused for the other.
Fallible<std::tuple<std::string, std::string, std::string>> login_url_with_generated_state_and_nonce(
    const PySSOProvider& self) {
  auto made = checked(self.provider->login_url_with_generated_state_and_nonce(), kLoginFailed);
  if (!made) return std::unexpected(std::move(made.error()));
  return std::tuple{std::move(made->url), std::move(made->state), std::move(made->nonce)};
}

// The nonce comes last, so the first three elements line up with `login_url_with_pkce` and only
// the fourth is new.
Fallible<std::tuple<std::string, std::string, std::string, std::string>> login_url_with_pkce_and_nonce(
    const PySSOProvider& self) {
  auto made = checked(self.provider->login_url_with_pkce_and_nonce(), kPkceFailed);
  if (!made) return std::unexpected(std::move(made.error()));
  return std::tuple{std::move(made->url), std::move(made->state), std::move(made->code_verifier),
                    std::move(made->nonce)};
}

// ---- Callbacks and sessions

Fallible<PyRef> handle_callback(const PySSOProvider& self, std::string callback_data,
                                std::optional<std::string> expected_state) {
  // An absent `expected_state` is passed on as an empty optional, not as an empty string. The
  // provider can thus tell "no state kept" from a state that fails to match.
  return session_result(self.provider->handle_callback(callback_data, expected_state), kCallbackFailed);
}

// Here the state is a mandatory string, so a caller cannot leave the comparison out by forgetting
// the argument. Only the nonce may be omitted.
Fallible<PyRef> handle_callback_with_state(const PySSOProvider& self, std::string callback_data,
                                           std::string expected_state, std::optional<std::string> expected_nonce) {
  return session_result(self.provider->handle_callback_with_state(callback_data, expected_state, expected_nonce),
                        kCallbackFailed);
}

// There are two kinds of negative answer. A dict that cannot be read as a session raises the
// reader's error, while one that reads well but is no longer valid gives False.
Fallible<bool> validate_session(const PySSOProvider& self, PyRef session) {
  auto read = sso_session_from_py(session.get());
  if (!read) return std::unexpected(std::move(read.error()));
  return self.provider->validate_session(*read);
}

// An empty optional is a normal answer meaning that there is no logout URL. It is not an error, so
// callers have to handle it before redirecting.
Fallible<std::optional<std::string>> logout_url(const PySSOProvider& self, PyRef session) {
  auto read = sso_session_from_py(session.get());
  if (!read) return std::unexpected(std::move(read.error()));
  return self.provider->logout_url(*read);
}

// The refreshed session comes back as a newly built dict. The caller has to store that one in
// place of the dict it passed in, which is only read.
Fallible<PyRef> refresh_session(const PySSOProvider& self, PyRef session) {
  auto read = sso_session_from_py(session.get());
  if (!read) return std::unexpected(std::move(read.error()));
  return session_result(self.provider->refresh_session(*read), "session refresh failed: ");
}

// The protocol text is copied into an owned string, so the value returned to Python does not
// depend on the provider's lifetime.
std::string protocol(const PySSOProvider& self) { return std::string(sso::protocol_text(self.provider->protocol())); }
std::string provider_name(const PySSOProvider& self) { return self.provider->provider_name(); }

// Builds a fresh dict on each call, so changing it does not alter the provider. It is a report and
// not an input: it lacks `attribute_mapping` and holds `has_client_secret`, which is not a known
// config key, so the constructor would refuse it.
Fallible<PyRef> config(const PySSOProvider& self) {
  const sso::SSOConfig& c = self.provider->config();
  PyRef dict = DictBuilder()
                   .add("protocol", sso::protocol_text(c.protocol))
                   .add("provider_name", c.provider_name)
                   .add("client_id", c.client_id)
                   .add("redirect_uri", c.redirect_uri)
                   .add("metadata_url", c.metadata_url)
                   .add("issuer", c.issuer)
                   .add("scopes", c.scopes)
                   .add("has_client_secret", c.has_client_secret())
                   .add("allow_idp_initiated_login", c.allow_idp_initiated_login)
                   .finish();
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

// Metadata exists for SAML only; for another protocol the provider's refusal reaches the caller as
// a `RuntimeError` with this prefix.
Fallible<std::string> saml_metadata(const PySSOProvider& self) {
  return checked(self.provider->saml_metadata(), "failed to build SP metadata: ");
}

// ---- Setters

// Awaitables in flight read the provider without the interpreter lock: it changes only
// while this object holds the sole handle.
Fallible<void> mutation_guard(const PySSOProvider& self) {
  // Each awaitable call object holds a copy of the handle. With one outstanding the count is 2 and
  // the change is refused; once that object is destroyed the count is back to 1 and the setter
  // works again. An awaitable that was created but has not run yet counts as well.
  if (self.provider.use_count() != 1)
    return std::unexpected(runtime_error(
        "cannot mutate SSOProvider configuration while an async callback is in flight; configure discovery/JWKS "
        "before calling handle_callback_async"));
  return {};
}

// The dict is parsed first, then the guard is checked, then the provider is changed. A malformed
// document is therefore reported as such even while an awaitable is outstanding, and no other step
// comes between the guard and the write it protects.
Fallible<void> set_oidc_discovery(PySSOProvider& self, PyRef discovery) {
  auto doc = discovery_from_dict(discovery.get());
  if (!doc) return std::unexpected(std::move(doc.error()));
  auto guard = mutation_guard(self);
  if (!guard) return guard;
  // The provider may still refuse a well-formed document, for example when its issuer is not the
  // configured one. This is a `ValueError`, while the guard's refusal is a `RuntimeError`, so
  // callers can tell a bad document from bad timing.
  if (auto set = self.provider->set_oidc_discovery(std::move(*doc)); !set)
    return std::unexpected(value_error("SSOProvider discovery refused: " + set.error().message()));
  return {};
}

// Follows the same order as `set_oidc_discovery`: parse, guard, write. It takes JSON text and not
// a dict, because the key-set parser works on text.
Fallible<void> set_oidc_jwks(PySSOProvider& self, std::string jwks_json) {
  auto keys = auth::JwkSet::parse(jwks_json);
  // Text that does not parse leaves any keys installed earlier untouched, since the provider has
  // not been reached yet.
  if (!keys) return std::unexpected(value_error("failed to parse JWKS: " + keys.error().to_string()));
  auto guard = mutation_guard(self);
  if (!guard) return guard;
  self.provider->set_oidc_jwks(std::move(*keys));
  return {};
}

// ---- Awaitables

// A worker for `asyncio.to_thread`: it owns its inputs and both handles, so the Python
// object may go while the work runs; every run uses the same inputs again.
struct CallbackCall {
  // The pointer is to const, so a running call can only read the provider. Holding it raises the
  // use count that `mutation_guard` looks at, so dropping this member would let a setter change
  // the provider under a running exchange.
  std::shared_ptr<const sso::SSOProvider> provider;
  // A share of the provider's runtime and not a new one, so several awaitables of one provider run
  // on the same two workers.
  GuardedRuntime runtime;
  std::string callback_data;
  // A plain string, unlike the nonce and the verifier: the asynchronous path has no variant
  // without a state.
  std::string expected_state;
  std::optional<std::string> expected_nonce;
  std::optional<std::string> code_verifier;

  // Follows the Python convention for failure: an empty reference is returned with an exception
  // set. Each early exit must therefore raise first, as an empty result without an exception would
  // be an error of its own.
  PyRef run() {
    // Access is asked for at each run and not when the call object is made, because the runtime
    // may have become unavailable in between. In that case no exchange is started.
    auto handle = runtime.access();
    if (!handle) {
      handle.error().raise();
      return {};
    }
    // The members are passed as they are and not moved, since moving them would leave a second run
    // without its inputs. The thread waits here until the provider's work has finished.
    auto done = block_on(**handle, sso::SSOProvider::handle_callback_async(provider, callback_data, expected_state,
                                                                          expected_nonce, code_verifier));
    return awaited(std::move(done), "SSO async callback failed: ");
  }

  // Static and free of members, so that `RefreshCall` can use it too; only the prefix differs. It
  // comes after the wait because building the session dict needs the interpreter lock.
  static PyRef awaited(Result<sso::SSOSession, SSOError> done, const char* prefix) {
    auto dict = session_result(std::move(done), prefix);
    if (!dict) {
      // At this level there is no `Fallible` to return any more, so the stored error is turned
      // into a real Python exception here.
      dict.error().raise();
      return {};
    }
    return std::move(*dict);
  }
};

// The counterpart of `CallbackCall` for refreshing. It keeps the same two handles and so blocks
// the setters in the same way while it exists.
struct RefreshCall {
  std::shared_ptr<const sso::SSOProvider> provider;
  GuardedRuntime runtime;
  // Held as a C++ value, already converted from the Python dict. The worker needs no Python object
  // for its input, and later changes to the caller's dict do not affect the refresh.
  sso::SSOSession session;

  PyRef run() {
    auto handle = runtime.access();
    if (!handle) {
      handle.error().raise();
      return {};
    }
    // As in `CallbackCall::run`, the session is not moved, so it is still whole if the call is run
    // again.
    auto done = block_on(**handle, sso::SSOProvider::refresh_session_async(provider, session));
    return CallbackCall::awaited(std::move(done), "SSO async session refresh failed: ");
  }
};

template <class Call>
Fallible<PyRef> awaitable(std::unique_ptr<Call> call) {
  // Ownership of the call object passes on here, and with it the provider handle and the runtime
  // share. If no coroutine could be made, Python has an exception pending, which is handed up as
  // it is.
  PyRef coroutine = to_thread_awaitable(std::move(call));
  if (!coroutine) return std::unexpected(pending_error());
  return coroutine;
}

Fallible<PyRef> handle_callback_async(const PySSOProvider& self, std::string callback_data,
                                      std::string expected_state, std::optional<std::string> expected_nonce,
                                      std::optional<std::string> code_verifier) {
  // Nothing is checked at this point: a wrong state or nonce shows up when the result is awaited
  // and not when this method is called. The handles are copied while the strings are moved, so the
  // provider object stays usable.
  return awaitable(std::make_unique<CallbackCall>(CallbackCall{self.provider, self.runtime.share(),
                                                               std::move(callback_data), std::move(expected_state),
                                                               std::move(expected_nonce), std::move(code_verifier)}));
}

Fallible<PyRef> refresh_session_async(const PySSOProvider& self, PyRef session) {
  // The session is converted before the awaitable exists. A malformed dict thus raises at the call
  // itself, and only failures of the refresh wait for the await.
  auto read = sso_session_from_py(session.get());
  if (!read) return std::unexpected(std::move(read.error()));
  return awaitable(std::make_unique<RefreshCall>(RefreshCall{self.provider, self.runtime.share(), std::move(*read)}));
}

// Shows just the protocol and the provider name, which keeps the client id and the secrets out of
// logs that print the object. With `provider_name` "example-idp" the text ends in
// `provider=example-idp)`.
std::string provider_repr(const PySSOProvider& self) {
  return fmt::format("SSOProvider(protocol={}, provider={})", sso::protocol_text(self.provider->protocol()),
                     self.provider->provider_name());
}

// ---- Docstrings

constexpr const char* kClassDoc =
    "Single Sign-On (SSO) provider supporting OIDC and SAML 2.0 protocols.\n\n"
    "One API for the sign-on flows: login URL generation, callback handling, session\n"
    "validation and logout. Sessions stay on the server: a session dict handed in by a client\n"
    "is never proof of sign-on.\n\n"
    "    provider = SSOProvider({\n"
    "        \"protocol\": \"oidc\",\n"
    "        \"provider_name\": \"example-idp\",\n"
    "        \"client_id\": \"my-client\",\n"
    "        \"client_secret\": \"my-secret\",\n"
    "        \"redirect_uri\": \"https://app.example.com/callback\",\n"
    "        \"metadata_url\": \"https://idp.example.com/.well-known/openid-configuration\",\n"
    "        \"issuer\": \"https://idp.example.com\",\n"
    "        \"attribute_mapping\": {\"user_id\": \"sub\", \"email\": \"email\"},\n"
    "    })\n"
    "    print(provider.login_url())\n\n"
    "Any key the config dict or its ``attribute_mapping`` does not read is refused, naming the\n"
    "nearest known key.\n\n"
    "OIDC: ``issuer`` is required; the discovery document given to ``set_oidc_discovery`` must\n"
    "name the same issuer, and every ID token's ``iss`` must equal it.\n"
    "``exchange_timeout_secs`` (int or float seconds, default 10) bounds each exchange\n"
    "with the IdP (the code or refresh exchange at the token endpoint, the key-set download);\n"
    "zero, negatives, NaN, the infinities and bools raise ``ValueError``.\n\n"
    "SAML 2.0 (``\"protocol\": \"saml\"``): ``client_id`` is the SP entity id, ``redirect_uri``\n"
    "the assertion consumer service URL, ``metadata_url`` the IdP sign-on URL and\n"
    "``idp_certificate_pem`` the IdP's signing certificate, the only trust anchor. A response\n"
    "signs a user in only when its status is Success, its assertion is signed by that\n"
    "certificate, restricted to the SP entity id (``AudienceRestriction``) and within its\n"
    "validity, its bearer ``SubjectConfirmationData`` names the ACS URL as ``Recipient`` and has\n"
    "a ``NotOnOrAfter``, and it answers the request of the browser that started the login:\n"
    "``login_url_with_generated_state`` returns ``(url, state)``, the application keeps ``state``\n"
    "in that user's session (it is also the request id and the URL's ``RelayState``, valid 15\n"
    "minutes, authenticated by the provider's key) and hands it back with the response to\n"
    "``handle_callback_with_state``; a response whose ``InResponseTo`` names any other request is\n"
    "refused. Nothing of a pending login is stored in the provider. ``saml_state_secret`` (str,\n"
    "32 bytes at least; default: random per provider object) is the key of the states; give\n"
    "every worker behind one ACS URL the same. ``allow_idp_initiated_login`` (bool, default\n"
    "False) also accepts unsolicited responses, which carry no ``InResponseTo``, through\n"
    "``handle_callback`` without a state; leave it off unless the IdP starts logins. The user\n"
    "id is always the assertion's Subject ``NameID`` (``attribute_mapping.user_id`` is read for\n"
    "OIDC only; claim ``nameId`` is the NameID, never an attribute of that name). The request\n"
    "answered is read from signed data only: the assertion's ``SubjectConfirmationData``, or the\n"
    "response's ``InResponseTo`` when the response itself is signed; an assertion that answers\n"
    "no request is unsolicited whatever the response around it says. Each assertion and each\n"
    "request is accepted once: an assertion is kept until it expires, a request until its state\n"
    "could no longer be handed back (15 minutes), each as a digest and an expiry. At most\n"
    "``saml_replay_per_subject`` (default 16) logins per subject (issuer and NameID; for a\n"
    "transient NameID the account its email attribute names, else its IdP session), past which\n"
    "that subject's next login is refused, ``saml_replay_per_issuer`` (default 250,000) per\n"
    "issuer, and ``saml_replay_capacity`` (default 1,000,000) and ``saml_replay_memory_bytes``\n"
    "(default 64 MiB) in all, past which new assertions are refused rather than an entry\n"
    "forgotten. A login counts against these shares only once it is accepted: one the\n"
    "attribute mapping refuses keeps its assertion used (within a quarter of the store) and\n"
    "takes no subject's or issuer's room.\n\n"
    "The replay cache belongs to this provider object. Several processes or workers behind one\n"
    "assertion consumer service URL each know only their own: give each its own front-end\n"
    "affinity (the response must reach the worker that made the login URL) or share one store\n"
    "between them.";

constexpr const char* kLoginUrlDoc =
    "Generate the login URL for IdP redirect.\n\n"
    "OIDC gives the authorization endpoint URL with its query parameters; SAML the IdP sign-on\n"
    "URL carrying a SAML request. A SAML login needs its state back at the callback: use\n"
    "``login_url_with_generated_state``, or read the URL's ``RelayState``.";
constexpr const char* kLoginWithStateDoc =
    "Generate the login URL with a caller-supplied ``state`` (OIDC CSRF binding).\n\n"
    "Persist ``state`` on the server and pass it back as ``expected_state`` at callback time.\n"
    "SAML takes ``state`` as the request id and RelayState; it must be unpredictable.";
constexpr const char* kLoginGeneratedStateDoc =
    "Generate the login URL together with its generated ``state``.\n\n"
    "Returns ``(url, state)``; persist ``state`` on the server for session-bound CSRF validation.\n"
    "For SAML the state names the AuthnRequest, is valid 15 minutes and is the only record of\n"
    "the pending login.";
// The tuple order given here has to match the one built in `login_url_with_pkce`, as callers
// unpack it by position.
constexpr const char* kLoginPkceDoc =
    "Generate an OIDC login URL with PKCE (RFC 7636).\n\n"
    "Returns ``(url, state, code_verifier)``; persist ``state`` and ``code_verifier`` on the\n"
    "server and pass ``code_verifier`` to the token exchange. PKCE is OIDC-only: a SAML\n"
    "provider raises.";
constexpr const char* kLoginStateNonceDoc =
    "Generate an OIDC login URL with caller-supplied ``state`` and ``nonce``.\n\n"
    "The nonce-hardened sibling of ``login_url_with_state``: persist both and pass them back at\n"
    "callback time. The nonce is OIDC-only: a SAML provider raises.";
constexpr const char* kLoginGeneratedStateNonceDoc =
    "Generate an OIDC login URL with generated ``state`` and ``nonce``.\n\n"
    "The nonce-hardened sibling of ``login_url_with_generated_state``: returns\n"
    "``(url, state, nonce)``. The nonce is OIDC-only: a SAML provider raises.";
// Four strings in a row are easy to mix up, so this order must follow
// `login_url_with_pkce_and_nonce` exactly.
constexpr const char* kLoginPkceNonceDoc =
    "Generate an OIDC login URL with PKCE and a per-login ``nonce``.\n\n"
    "The nonce-hardened sibling of ``login_url_with_pkce``: returns\n"
    "``(url, state, code_verifier, nonce)``. OIDC-only: a SAML provider raises.";
constexpr const char* kCallbackDoc =
    "Process the IdP callback after authentication.\n\n"
    "``callback_data``: for OIDC, JSON text (``{\"code\": \"...\", \"state\": \"...\"}`` or a\n"
    "pre-fetched token response; a ``code`` needs ``handle_callback_async``); for SAML, the\n"
    "XML response, its base64 form or the HTTP-POST form body (``SAMLResponse`` and\n"
    "``RelayState``, application/x-www-form-urlencoded). ``expected_state``: the state kept for\n"
    "this browser's login, checked as ``handle_callback_with_state`` does; without it a SAML\n"
    "response that answers a request is refused, and only an unsolicited one is accepted (when\n"
    "``allow_idp_initiated_login``). Returns the session dict with the keys ``user``,\n"
    "``token``, ``expires_at``, ``idp_session_id``, ``refresh_token`` and ``tokens``.";
constexpr const char* kCallbackWithStateDoc =
    "Process the IdP callback, validating the returned ``state`` against ``expected_state``.\n\n"
    "The OAuth2/OIDC CSRF defence: the comparison is constant-time and happens before any token\n"
    "or claim is looked at. ``expected_nonce`` adds the OIDC ``nonce`` check of a pre-fetched\n"
    "token response and is skipped when None.\n\n"
    "SAML: ``callback_data`` as for ``handle_callback``. A ``RelayState`` in the form must equal\n"
    "``expected_state``, a state the provider issued must verify and be current, and the\n"
    "response's ``InResponseTo`` must name the request of ``expected_state``: an answer to\n"
    "another login, posted from this browser, is refused. The nonce is not used.";
// A field added to the dict in `config` has to keep the promise made here: for a secret, report
// that it is set and not its value.
constexpr const char* kConfigDoc =
    "The non-secret provider configuration as a dict.\n\n"
    "Secrets are omitted; ``has_client_secret`` tells whether one is configured.";
constexpr const char* kMetadataDoc =
    "Return the SAML 2.0 Service Provider (SP) metadata XML.\n\n"
    "The document carries the SP entity id (``client_id``) and the assertion consumer service\n"
    "URL (``redirect_uri``). SAML-only.";
constexpr const char* kJwksDoc =
    "Install the IdP key set for RS256/ES256 ID-token verification.\n\n"
    "OIDC callbacks carrying RSA- or ECDSA-signed ID tokens need it and fail closed without it.\n"
    "Expects the ``{\"keys\": [...]}`` shape of a JSON Web Key Set.";
// The two setters named at the end must come before the awaitable is created, since
// `mutation_guard` refuses them afterwards.
constexpr const char* kCallbackAsyncDoc =
    "Process the IdP callback asynchronously, performing the OAuth2 authorization-code to token\n"
    "exchange and the JWKS-backed RS256 ID-token verification inside the library.\n\n"
    "The awaitable counterpart of ``handle_callback_with_state``: ``state`` is validated against\n"
    "``expected_state`` first (constant-time, so a forged or replayed callback is refused before\n"
    "any exchange), then a ``code`` is exchanged at the discovery ``token_endpoint`` and the ID\n"
    "token validated against the fetched or installed JWKS. The result has the shape of\n"
    "``handle_callback``. Configure discovery (``set_oidc_discovery``) and, for RS256 tokens,\n"
    "the JWKS (``set_oidc_jwks``) beforehand.\n\n"
    "Offline path: ``callback_data`` carrying a pre-fetched token response (``id_token``,\n"
    "``access_token``, ``state`` and no ``code``) resolves without network traffic, while the\n"
    "``state``, ``nonce`` and ID-token signature checks (JWKS for RS256/ES256, the client secret\n"
    "for HS256) still run.\n\n"
    "``expected_nonce``: the per-login OIDC nonce; when given the ID token's ``nonce`` claim must\n"
    "match, when None only the ``state`` check runs.\n"
    "``code_verifier``: the PKCE verifier of a public client, sent at the token exchange; needed\n"
    "when the login URL came from ``login_url_with_pkce`` or ``login_url_with_pkce_and_nonce``;\n"
    "when None the exchange runs as a confidential client.\n\n"
    "Awaitable although ``asyncio.iscoroutinefunction`` reports False. Raises ``RuntimeError`` on\n"
    "a state or nonce mismatch, a token-exchange transport failure or an ID-token verification\n"
    "failure.";
constexpr const char* kRefreshAsyncDoc =
    "Refresh an SSO session against the IdP token endpoint asynchronously (the real\n"
    "``grant_type=refresh_token`` exchange).\n\n"
    "Unlike ``refresh_session`` it calls the ``token_endpoint`` with the session's\n"
    "``refresh_token``, re-verifies any new ID token with the same fail-closed sequence and keeps\n"
    "the previous refresh token when the response omits one (RFC 6749 section 6). Raises\n"
    "``RuntimeError`` when the session has no refresh token, on a transport or verification\n"
    "failure, and for SAML.";

}  // namespace sso_provider_ops

}  // namespace verided::py::enterprise_security

namespace verided::py {

// Ties each Python name to its C++ function, docstring and argument names. The function is a
// template argument, so its signature decides how values are converted, and a wrong name in the
// text is not caught by the compiler.
ClassDef<enterprise_security::PySSOProvider> PyClass<enterprise_security::PySSOProvider>::define() {
  using namespace enterprise_security::sso_provider_ops;
  using enterprise_security::PySSOProvider;
  // The argument lists leave out `self` and follow the order of the C++ parameters. Those marked
  // `none` may be omitted and match the `std::optional` parameters: `handle_callback(data)`
  // reaches the function with an empty `expected_state`, while `handle_callback_with_state(data)`
  // lacks a required argument.
  return ClassDef<PySSOProvider>("SSOProvider", kClassDoc)
      .constructor<&make_provider>({"config"})
      .method<&login_url>("login_url", kLoginUrlDoc)
      .method<&login_url_with_state>("login_url_with_state", kLoginWithStateDoc, {"state"})
      .method<&login_url_with_generated_state>("login_url_with_generated_state", kLoginGeneratedStateDoc)
      .method<&login_url_with_pkce>("login_url_with_pkce", kLoginPkceDoc)
      .method<&login_url_with_state_and_nonce>("login_url_with_state_and_nonce", kLoginStateNonceDoc,
                                               {"state", "nonce"})
      .method<&login_url_with_generated_state_and_nonce>("login_url_with_generated_state_and_nonce",
                                                         kLoginGeneratedStateNonceDoc)
      .method<&login_url_with_pkce_and_nonce>("login_url_with_pkce_and_nonce", kLoginPkceNonceDoc)
      .method<&handle_callback>("handle_callback", kCallbackDoc, {"callback_data", arg("expected_state", none)})
      .method<&handle_callback_with_state>("handle_callback_with_state", kCallbackWithStateDoc,
                                           {"callback_data", "expected_state", arg("expected_nonce", none)})
      .method<&validate_session>("validate_session", "Validate whether an SSO session is still valid.", {"session"})
      .method<&logout_url>("logout_url", "Generate the IdP logout URL if supported.", {"session"})
      .method<&refresh_session>("refresh_session", "Refresh an SSO session (OIDC only, requires refresh token).",
                                {"session"})
      .method<&protocol>("protocol", "The SSO protocol used by this provider.")
      .method<&provider_name>("provider_name", "The human-readable provider name.")
      .method<&config>("config", kConfigDoc)
      .method<&saml_metadata>("saml_metadata", kMetadataDoc)
      .method<&set_oidc_discovery>("set_oidc_discovery",
                                   "Set the OIDC discovery document (for testing or pre-fetched discovery).",
                                   {"discovery"})
      .method<&set_oidc_jwks>("set_oidc_jwks", kJwksDoc, {"jwks_json"})
      .method<&handle_callback_async>("handle_callback_async", kCallbackAsyncDoc,
                                      {"callback_data", "expected_state", arg("expected_nonce", none),
                                       arg("code_verifier", none)})
      .method<&refresh_session_async>("refresh_session_async", kRefreshAsyncDoc, {"session"})
      .repr<&provider_repr>();
}

}  // namespace verided::py
