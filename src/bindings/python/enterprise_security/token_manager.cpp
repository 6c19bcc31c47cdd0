/*
 * Binds the core's token manager to Python: a config dict becomes a manager, and the methods turn
 * Python arguments into core calls and token records into dicts. Construction runs in stages, each
 * starting only if the one before succeeded: unknown keys are refused, key material is gathered
 * and matched to the algorithm, options are laid over the resulting config, and an optional Python
 * store is attached. The three create methods share one body. Core refusals raise ValueError
 * during construction and RuntimeError from create, refresh and revoke, while validate reports a
 * bad token in its result.
 */
#include "bindings/python/enterprise_security/token_manager.hpp"

#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "bindings/python/enterprise_security/python_token_store.hpp"
#include "bindings/python/enterprise_security/record_dicts.hpp"
#include "bindings/python/enterprise_security/token_dicts.hpp"
#include "bindings/python/frame/config_dict.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "core/text_forms.hpp"

namespace verided::py::enterprise_security {

namespace token_manager_ops {

namespace tok = verided::enterprise::token;

template <class T>
using Fallible = std::expected<T, ErrorValue>;

// The largest lifetime a duration of signed 64-bit milliseconds holds, in whole seconds.
constexpr std::int64_t kMaxTtlSecs = 9223372036854775;

// The key fields as given, before any check of how they combine. The optionals record whether a
// key was passed, which is what hmac_config and asymmetric_config decide by; HS256 stands when no
// algorithm is named.
struct KeyMaterial {
  std::string algorithm = "HS256";
  std::optional<std::string> secret, private_key, public_key, jwks;
};

Fallible<KeyMaterial> key_material(PyObject* config) {
  KeyMaterial keys;
  auto algorithm = optional_item<std::string>(config, "algorithm");
  if (!algorithm) return std::unexpected(std::move(algorithm.error()));
  if (*algorithm) keys.algorithm = std::move(**algorithm);
  // Pairs each dict key with the field it fills, so all four are read the same way. The pointers
  // lead into keys, which outlives the table; a further key field needs an entry here and in
  // kConfigKeys.
  std::pair<const char*, std::optional<std::string>*> texts[] = {
      {"secret", &keys.secret}, {"private_key", &keys.private_key}, {"public_key", &keys.public_key},
      {"jwks", &keys.jwks}};
  for (auto& [key, slot] : texts) {
    auto text = optional_item<std::string>(config, key);
    if (!text) return std::unexpected(std::move(text.error()));
    *slot = std::move(*text);
  }
  return keys;
}

Fallible<tok::TokenConfig> built(Result<tok::TokenConfig, verided::enterprise::EnterpriseError> made) {
  if (!made) return std::unexpected(value_error(made.error().message()));
  return std::move(*made);
}

Fallible<tok::TokenConfig> hmac_config(const KeyMaterial& keys) {
  // Foreign keys are refused before a missing secret, so a config with only public_key and no
  // algorithm hears that the key does not fit HS256, not that secret is missing.
  if (keys.private_key || keys.public_key || keys.jwks)
    return std::unexpected(value_error(
        "`private_key`/`public_key`/`jwks` is not valid for HMAC algorithm HS256; pass `secret` instead"));
  if (!keys.secret) return std::unexpected(key_error("config dict missing required key 'secret'"));
  // An empty secret is refused by the core: it would make every token forgeable.
  return built(tok::TokenConfig::make(*keys.secret));
}

// The order of the checks settles the case: a secret is refused outright, jwks must stand alone, a
// private key needs its public key, and a public key alone gives a verify-only config. With none
// of them the last return answers.
Fallible<tok::TokenConfig> asymmetric_config(const KeyMaterial& keys, tok::Algorithm alg) {
  // A two-way choice: in the raw-key branches whatever is not RS256 is built as ES256. That holds
  // because base_config passes just these two; a third algorithm added there needs its own branch
  // here.
  const bool rs = alg == tok::Algorithm::RS256;
  if (keys.secret)
    return std::unexpected(value_error(fmt::format(
        "`secret` is not valid for asymmetric algorithm {}; pass `jwks` or `public_key` (verify-only) or "
        "`private_key`+`public_key` (sign)",
        keys.algorithm)));
  if (keys.jwks) {
    if (keys.private_key || keys.public_key)
      return std::unexpected(value_error(
          "`jwks` is mutually exclusive with `private_key`/`public_key`; pass `jwks` alone for verify-only JWKS, or "
          "the PEM keys for a raw-key config"));
    return built(tok::TokenConfig::from_jwks(*keys.jwks, alg));
  }
  if (keys.private_key) {
    if (!keys.public_key)
      return std::unexpected(value_error(
          "asymmetric sign config requires both `private_key` and `public_key` (the public key verifies what the "
          "private key signs)"));
    return built(rs ? tok::TokenConfig::rs256_signing(*keys.private_key, *keys.public_key)
                    : tok::TokenConfig::es256_signing(*keys.private_key, *keys.public_key));
  }
  if (keys.public_key)
    return built(rs ? tok::TokenConfig::rs256_verify_only(*keys.public_key)
                    : tok::TokenConfig::es256_verify_only(*keys.public_key));
  return std::unexpected(value_error(fmt::format(
      "asymmetric algorithm {} requires `jwks` or `public_key` (verify-only) or `private_key`+`public_key` (sign)",
      keys.algorithm)));
}

// The names are compared exactly, so "hs256" is unsupported. The algorithm decides which keys are
// allowed, never the reverse: an RS256 config with a secret is refused and does not fall back to
// HS256.
Fallible<tok::TokenConfig> base_config(const KeyMaterial& keys) {
  if (keys.algorithm == "HS256") return hmac_config(keys);
  if (keys.algorithm == "RS256") return asymmetric_config(keys, tok::Algorithm::RS256);
  if (keys.algorithm == "ES256") return asymmetric_config(keys, tok::Algorithm::ES256);
  return std::unexpected(value_error("unsupported TokenManager algorithm: " +
                                     core::text_forms::string_debug(keys.algorithm) + ", supported: HS256, RS256, ES256"));
}

Fallible<std::int64_t> ttl_secs(std::int64_t secs, const char* key) {
  // The limit is 9223372036854775807 milliseconds divided by 1000, rounded down: 9223372036854775
  // seconds passes and 9223372036854776 is refused, as its milliseconds would not fit. The lower
  // limit mirrors it.
  if (secs > kMaxTtlSecs || secs < -kMaxTtlSecs)
    return std::unexpected(value_error(fmt::format("{} must lie within ±{} seconds, got {}", key, kMaxTtlSecs, secs)));
  return secs;
}

Fallible<tok::TokenConfig> apply_options(PyObject* config, tok::TokenConfig base) {
  // Each option is applied only when present, so an absent one keeps what base already holds. The
  // with_ steps consume base and hand back the changed config, hence the reassignments; an error
  // partway returns no config at all.
  auto default_ttl = optional_count_item<std::int64_t>(config, "default_ttl_secs");
  if (!default_ttl) return std::unexpected(std::move(default_ttl.error()));
  if (*default_ttl) {
    auto secs = ttl_secs(**default_ttl, "default_ttl_secs");
    if (!secs) return std::unexpected(std::move(secs.error()));
    base = std::move(base).with_default_ttl(*secs);
  }
  auto refresh_ttl = optional_count_item<std::int64_t>(config, "refresh_ttl_secs");
  if (!refresh_ttl) return std::unexpected(std::move(refresh_ttl.error()));
  if (*refresh_ttl) {
    auto secs = ttl_secs(**refresh_ttl, "refresh_ttl_secs");
    if (!secs) return std::unexpected(std::move(secs.error()));
    base = std::move(base).with_refresh_ttl(*secs);
  }
  auto prefix = optional_item<std::string>(config, "api_key_prefix");
  if (!prefix) return std::unexpected(std::move(prefix.error()));
  if (*prefix) base = std::move(base).with_api_key_prefix(std::move(**prefix));
  auto rotation = optional_item<std::string>(config, "rotation_policy");
  if (!rotation) return std::unexpected(std::move(rotation.error()));
  if (*rotation) {
    auto policy = tok::parse_rotation_policy(**rotation);
    if (!policy)
      return std::unexpected(value_error("rotation_policy must be 'none' or 'on_refresh', got " +
                                         core::text_forms::string_debug(**rotation)));
    base.rotation_policy = *policy;
  }
  auto issuer = optional_item<std::string>(config, "issuer");
  if (!issuer) return std::unexpected(std::move(issuer.error()));
  if (*issuer) base = std::move(base).with_issuer(std::move(**issuer));
  return base;
}

// The keys the config dict and a claims dict are read for; any other is refused, since a
// misspelt "issuer" or "audience" would leave it out of every token without a word.
constexpr std::string_view kConfigKeys[] = {"algorithm",        "secret",          "private_key",    "public_key",
                                            "jwks",             "default_ttl_secs", "refresh_ttl_secs", "api_key_prefix",
                                            "rotation_policy",  "issuer",          "store"};
// ttl_secs and exp are settings of one call and not fields of TokenClaims, but they arrive in the
// same dict and must be listed. A key that claims_from_dict or claims_request reads but this list
// lacks would be refused before it is read.
constexpr std::string_view kClaimsKeys[] = {"subject", "issuer", "audience", "scopes", "custom", "ttl_secs", "exp"};

Fallible<PyTokenManager> make_manager(PyRef config) {
  PyObject* d = config.get();
  if (!PyDict_Check(d)) return std::unexpected(type_error("config must be a dict"));
  if (auto known = refuse_unknown_keys(d, "TokenManager config", kConfigKeys); !known)
    return std::unexpected(std::move(known.error()));
  auto keys = key_material(d);
  if (!keys) return std::unexpected(std::move(keys.error()));
  auto base = base_config(*keys);
  if (!base) return std::unexpected(std::move(base.error()));
  auto full = apply_options(d, std::move(*base));
  if (!full) return std::unexpected(std::move(full.error()));
  // Read last, once the config has been accepted. Without the key the manager is made from the
  // config alone; otherwise the reference moves into a PythonTokenStore handed over by shared
  // pointer.
  auto store = dict_item(d, "store");
  if (!store) return std::unexpected(std::move(store.error()));
  if (!*store) return PyTokenManager{tok::TokenManager(std::move(*full))};
  return PyTokenManager{
      tok::TokenManager(std::move(*full), std::make_shared<PythonTokenStore>(std::move(*store)))};
}

struct ClaimsRequest {
  tok::TokenClaims claims;
  tok::IssueOptions options;
};

Fallible<ClaimsRequest> claims_request(PyObject* d) {
  // An object that is not a dict skips the key check, so that claims_from_dict refuses it with the
  // text meant for the create methods.
  if (PyDict_Check(d))
    if (auto known = refuse_unknown_keys(d, "TokenManager claims", kClaimsKeys); !known)
      return std::unexpected(std::move(known.error()));
  auto claims = claims_from_dict(d, kCreateClaimsTexts);
  if (!claims) return std::unexpected(std::move(claims.error()));
  ClaimsRequest request{std::move(*claims), {}};
  auto ttl = optional_count_item<std::int64_t>(d, "ttl_secs");
  if (!ttl) return std::unexpected(std::move(ttl.error()));
  if (*ttl) {
    auto secs = ttl_secs(**ttl, "ttl_secs");
    if (!secs) return std::unexpected(std::move(secs.error()));
    request.options.ttl_secs = *secs;
  }
  auto exp = optional_count_item<std::int64_t>(d, "exp");
  if (!exp) return std::unexpected(std::move(exp.error()));
  // exp is a point in time and not a length, so the ttl_secs bound is not applied to it. When both
  // are given both are passed on, and the core settles which counts.
  request.options.exp = *exp;
  return request;
}

Fallible<PyRef> token_result(Result<tok::TokenRecord, verided::enterprise::EnterpriseError> made) {
  if (!made) return std::unexpected(runtime_error(made.error().message()));
  PyRef dict = token_to_py(*made);
  // An empty reference means that building the dict failed in Python; pending_error hands on the
  // exception already set.
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

using CreateOp = Result<tok::TokenRecord, verided::enterprise::EnterpriseError> (tok::TokenManager::*)(
    const tok::TokenClaims&, const tok::IssueOptions&) const;

// One body for the three create methods: the core member function is a template argument, so each
// instantiation calls its own. A function has to match CreateOp, const included, to be usable
// here.
template <CreateOp Op>
Fallible<PyRef> create(const PyTokenManager& self, PyRef claims) {
  auto request = claims_request(claims.get());
  if (!request) return std::unexpected(std::move(request.error()));
  return token_result((self.manager.*Op)(request->claims, request->options));
}

PyRef validation_to_py(const tok::TokenValidation& v) {
  // The keys depend on the status: a valid token gives status, claims and iat, with jti and exp
  // when set; an invalid one gives status and reason; any other gives status alone. A caller
  // therefore has to look at status before reaching for claims.
  DictBuilder out;
  out.add("status", v.status_text());
  if (v.status == tok::TokenValidation::Status::Invalid) out.add("reason", v.reason);
  if (v.status != tok::TokenValidation::Status::Valid) return out.finish();
  PyRef claims = claims_to_py(v.claims);
  if (!claims) return {};
  out.add("claims", std::move(claims));
  if (v.jti) out.add("jti", *v.jti);
  out.add("iat", v.iat);
  if (v.exp) out.add("exp", *v.exp);
  return out.finish();
}

Fallible<PyRef> validate(const PyTokenManager& self, std::string token_value) {
  // Named, so that it lasts until the function returns and spans the validate call; an unnamed
  // temporary would be gone at the end of this line.
  PresentedToken presented(token_value);
  PyRef dict = validation_to_py(self.manager.validate(token_value));
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

Fallible<PyRef> refresh(const PyTokenManager& self, std::string token_value) {
  PresentedToken presented(token_value);
  return token_result(self.manager.refresh(token_value));
}

Fallible<void> revoke(const PyTokenManager& self, std::string token_value) {
  auto done = self.manager.revoke(token_value);
  if (!done) return std::unexpected(runtime_error(done.error().message()));
  return {};
}

bool is_revoked(const PyTokenManager& self, std::string token_value) { return self.manager.is_revoked(token_value); }

Fallible<PyRef> list_active(const PyTokenManager& self) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return std::unexpected(pending_error());
  for (const tok::TokenRecord& token : self.manager.list_active()) {
    // PyList_Append takes a reference of its own, so dict can give up its one at the end of each
    // round while the item lives on in the list. On failure the partly filled list is released and
    // the exception passed on.
    PyRef dict = token_to_py(token);
    if (!dict || PyList_Append(list.get(), dict.get()) < 0) return std::unexpected(pending_error());
  }
  return list;
}

std::string manager_repr(const PyTokenManager& self) {
  // Fetches the active records just to count them, so a repr costs a full list_active call in the
  // core. The text shows the number and no token value.
  return fmt::format("TokenManager(active_tokens={})", self.manager.list_active().size());
}

constexpr const char* kClassDoc =
    "Token lifecycle manager supporting JWT, opaque, and API key tokens.\n\n"
    "Provides creation, validation, refresh and revocation of tokens with pluggable rotation\n"
    "policies.\n\n"
    "An HS256 ``secret`` must be at least 32 bytes long.\n\n"
    "```python\n"
    "import secrets\n\n"
    "from verided import TokenManager\n\n"
    "manager = TokenManager({\"secret\": secrets.token_urlsafe(32), \"default_ttl_secs\": 3600,\n"
    "                        \"api_key_prefix\": \"app_\"})\n"
    "token = manager.create_jwt({\"subject\": \"alice\", \"scopes\": [\"read\"]})\n"
    "assert manager.validate(token[\"value\"])[\"status\"] == \"valid\"\n"
    "```";

constexpr const char* kCreateJwtDoc =
    "Creates a JWT token.\n\n"
    "Per-call lifetime overrides are read from the claims dict: ``ttl_secs`` (an int of relative\n"
    "seconds) and ``exp`` (an int of absolute Unix seconds, which takes precedence over\n"
    "``ttl_secs``). When both are absent the configuration's default TTL applies.";

constexpr const char* kCreateOpaqueDoc =
    "Creates an opaque token.\n\n"
    "Honours the same per-call ``ttl_secs`` and ``exp`` as ``create_jwt``.";

constexpr const char* kCreateApiKeyDoc =
    "Creates an API key with the configured prefix.\n\n"
    "Honours the same per-call ``ttl_secs`` and ``exp`` as ``create_jwt``.";

constexpr const char* kRefreshDoc =
    "Refreshes a token according to the configured ``rotation_policy``.\n\n"
    "JWTs need the rotation policy ``\"on_refresh\"``: a JWT's expiry lives inside its signed\n"
    "payload, so under the default policy ``\"none\"`` a JWT refresh raises ``RuntimeError``\n"
    "instead of returning a token that ``validate`` would still report as expired. Opaque\n"
    "tokens and API keys are store-backed and get a new expiry in place.";

}  // namespace token_manager_ops

}  // namespace verided::py::enterprise_security

namespace verided::py {

ClassDef<enterprise_security::PyTokenManager> PyClass<enterprise_security::PyTokenManager>::define() {
  using namespace enterprise_security::token_manager_ops;
  using enterprise_security::PyTokenManager;
  namespace tok = verided::enterprise::token;
  // Each create instantiation goes through claims_request, so the three accept the same claim keys
  // and lifetime settings.
  return ClassDef<PyTokenManager>("TokenManager", kClassDoc)
      .constructor<&make_manager>({"config"})
      .method<&create<&tok::TokenManager::create_jwt>>("create_jwt", kCreateJwtDoc, {"claims"})
      .method<&create<&tok::TokenManager::create_opaque>>("create_opaque", kCreateOpaqueDoc, {"claims"})
      .method<&create<&tok::TokenManager::create_api_key>>("create_api_key", kCreateApiKeyDoc, {"claims"})
      .method<&validate>("validate", "Validates a token string.", {"token_value"})
      .method<&refresh>("refresh", kRefreshDoc, {"token_value"})
      .method<&revoke>("revoke", "Revokes a token.", {"token_value"})
      .method<&is_revoked>("is_revoked", "Returns True if the token has been revoked.", {"token_value"})
      .method<&list_active>("list_active",
                            "Returns all active (non-revoked, non-expired) tokens as a list of dicts.")
      .repr<&manager_repr>();
}

}  // namespace verided::py
