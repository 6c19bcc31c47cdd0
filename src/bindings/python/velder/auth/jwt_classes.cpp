/*
 * Exposes JWT configuration and claims to Python. A config is built from one of several key
 * shapes, with all shape errors reported as `ValueError`; it then signs claims read from a dict
 * and verifies tokens into a new dict. Python objects are read and written only while the
 * interpreter lock is held, and the lock is released just around the signing and verifying calls.
 * Helpers that touch the C API signal failure with a null or false result and leave the Python
 * error pending, and their callers turn that into the returned error.
 */
#include "bindings/python/velder/auth/jwt_classes.hpp"

#include <fmt/format.h>

#include "bindings/python/events/domain_event.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "core/saturating.hpp"
#include "core/text_forms.hpp"

namespace verided::py::velder::auth {

namespace {

using verided::auth::JwtClaims;
using verided::auth::JwtConfig;

// ---- JwtConfig construction

std::expected<crypto::jws::Alg, ErrorValue> admitted_algorithm(std::string_view name) {
  // The name must equal one of these five exactly, with no trimming or case folding. An algorithm
  // left out of this list cannot be chosen from Python, even if the core enum has it. The error
  // text below repeats the names by hand and must follow the list.
  for (crypto::jws::Alg alg : {crypto::jws::Alg::HS256, crypto::jws::Alg::HS384, crypto::jws::Alg::HS512, crypto::jws::Alg::RS256, crypto::jws::Alg::ES256})
    if (crypto::jws::alg_name(alg) == name) return alg;
  return std::unexpected(value_error(fmt::format("unsupported JWT algorithm: {}, supported: HS256, HS384, HS512, RS256, ES256",
                                                 core::text_forms::string_debug(name))));
}

// Shared by the two places in `make_config` where an HMAC algorithm meets asymmetric key material:
// with a secret and without one. It only builds the error; the caller decides when it applies.
ErrorValue hmac_key_material(crypto::jws::Alg alg) {
  return value_error(fmt::format("`private_key`/`public_key`/`jwks` is not valid for HMAC algorithm {}; pass `secret` instead",
                                 crypto::jws::alg_name(alg)));
}

// Bridges the core's result type to the binding's. Every key-parsing failure in
// `asymmetric_config` passes through here and so becomes a `ValueError` carrying the core's text.
std::expected<JwtConfig, ErrorValue> core_result(Result<JwtConfig, verided::auth::AuthError> built) {
  if (!built) return std::unexpected(value_error(built.error().to_string()));
  return std::move(*built);
}

// The asymmetric shapes: a key set, a key pair, or a public key alone.
std::expected<JwtConfig, ErrorValue> asymmetric_config(crypto::jws::Alg alg, std::optional<std::string> private_key,
                                                       std::optional<std::string> public_key,
                                                       std::optional<std::string> jwks) {
  // A key set excludes both PEM arguments, and this is tested first. The later branches may
  // therefore assume that `jwks` is absent.
  if (jwks && (private_key || public_key))
    return std::unexpected(value_error("provide either `jwks` or `private_key`/`public_key`, not both"));
  // The algorithm is handed over with the key set, whereas the PEM branches express it by their
  // choice of factory.
  if (jwks) return core_result(JwtConfig::from_jwks(*jwks, alg));
  // A private key alone is refused even though it could sign, because the config must also be able
  // to verify what it signs.
  if (private_key && !public_key) {
    // This text was moved into this function's own parameter, which the guard in `make_config`
    // does not cover. Without this call the key would be left in freed memory on this path.
    crypto::jws::wipe(*private_key);
    return std::unexpected(value_error(
        "asymmetric sign config requires both `private_key` and `public_key` (the public key verifies what the "
        "private key signs)"));
  }
  // Only RS256 and ES256 can arrive here, since `admitted_algorithm` admits no other asymmetric
  // name. "Not ES256" therefore means RSA; a further asymmetric algorithm would silently take the
  // RSA factory unless this test and the one below are extended.
  if (private_key)
    return core_result(alg == crypto::jws::Alg::ES256 ? JwtConfig::from_ec_pem(std::move(*private_key), *public_key)
                                              : JwtConfig::from_rsa_pem(std::move(*private_key), *public_key));
  // With no private key the config can verify but not sign. The public text is passed without a
  // move and is not wiped, as it is not secret.
  if (public_key)
    return core_result(alg == crypto::jws::Alg::ES256 ? JwtConfig::from_ec_public_pem(*public_key)
                                              : JwtConfig::from_rsa_public_pem(*public_key));
  return std::unexpected(
      value_error("asymmetric algorithm requires `public_key` (verify-only) or `private_key`+`public_key` (sign)"));
}

// Picks the key shape from which arguments are present, then applies the settings common to all
// shapes. With HS256 and a secret the first branch builds the config; with RS256 and only
// `public_key` the second one builds a verify-only config; HS256 with no key at all ends in the
// last error. Presence decides, so an empty secret text counts as given.
std::expected<PyJwtConfig, ErrorValue> make_config(std::optional<std::string> secret, std::optional<std::string> secret_key,
                                                   CountArg<std::uint64_t> expiry_secs, std::string algorithm,
                                                   std::optional<std::string> issuer,
                                                   std::optional<CountArg<std::uint64_t>> max_age_secs,
                                                   std::optional<std::string> private_key,
                                                   std::optional<std::string> public_key,
                                                   std::optional<std::string> jwks) {
  // Holds a reference to the parameter and wipes it on every return, including the early refusals
  // below. After the key has been moved on to `asymmetric_config`, the optional is still engaged,
  // and the wipe then clears whatever the move left behind, such as the characters of a short text
  // stored inside the string object.
  struct WipeOnExit {
    std::optional<std::string>& text;
    ~WipeOnExit() {
      if (text) crypto::jws::wipe(*text);
    }
  } wipe_private{private_key};
  auto alg = admitted_algorithm(algorithm);
  if (!alg) return std::unexpected(std::move(alg.error()));
  if (secret && secret_key) return std::unexpected(value_error("provide either `secret` or `secret_key`, not both"));
  // A reference, not a copy, so the later wipe reaches the actual parameter. If neither was given
  // it refers to the absent `secret_key`, and the test of `chosen` fails as intended.
  std::optional<std::string>& chosen = secret ? secret : secret_key;
  // Evaluated before the arguments are moved from, and used by both HMAC branches to refuse mixed
  // shapes.
  const bool key_material = private_key || public_key || jwks;
  // The initial error is a placeholder that no caller sees: each branch below either assigns
  // `built` or returns.
  std::expected<JwtConfig, ErrorValue> built = std::unexpected(ErrorValue{});
  if (chosen) {
    // A secret with an asymmetric algorithm is refused instead of ignored, so the caller learns
    // that the secret would play no part.
    if (!crypto::jws::is_hmac(*alg))
      return std::unexpected(value_error(fmt::format(
          "`secret`/`secret_key` is not valid for asymmetric algorithm {}; pass `public_key` (verify-only), "
          "`private_key`+`public_key` (sign), or `jwks` (verify-only)",
          crypto::jws::alg_name(*alg))));
    if (key_material) return std::unexpected(hmac_key_material(*alg));
    built = JwtConfig::make(*chosen);
    // Wiped only after `make` has used the text; the other way round, the config would be built
    // from the cleared secret.
    crypto::jws::wipe(*chosen);
    // `make` is given only the secret, so the requested algorithm has to be written afterwards.
    // Without this line a request for HS512 would keep whatever algorithm `make` sets.
    built->algorithm = *alg;
  } else if (!crypto::jws::is_hmac(*alg)) {
    built = asymmetric_config(*alg, std::move(private_key), std::move(public_key), std::move(jwks));
  } else if (key_material) {
    return std::unexpected(hmac_key_material(*alg));
  } else {
    return std::unexpected(value_error("either `secret` or `secret_key` is required"));
  }
  // Only the asymmetric branch can leave an error here, for example an unreadable PEM. The test
  // must precede the writes below, which need a value.
  if (!built) return std::unexpected(std::move(built.error()));
  // These settings are common to all key shapes and so are applied once at the end. An absent
  // issuer or maximum age leaves the field as the core factory set it.
  built->expiry_secs = expiry_secs;
  if (issuer) built->issuer = std::move(*issuer);
  if (max_age_secs) built->max_age_secs = *max_age_secs;
  return PyJwtConfig{std::move(*built)};
}

// ---- JwtConfig methods

std::uint64_t config_expiry(const PyJwtConfig& self) { return self.config.expiry_secs; }
// Gives back the same name that `admitted_algorithm` compares against, so the result can be passed
// to the constructor again.
std::string config_algorithm(const PyJwtConfig& self) { return std::string(crypto::jws::alg_name(self.config.algorithm)); }
std::optional<std::string> config_issuer(const PyJwtConfig& self) { return self.config.issuer; }
std::optional<std::uint64_t> config_max_age(const PyJwtConfig& self) { return self.config.max_age_secs; }

// Shows the algorithm and lifetime only. Keep key material out of this text, since reprs tend to
// end up in logs and tracebacks.
std::string config_repr(const PyJwtConfig& self) {
  return fmt::format("JwtConfig(algorithm=\"{}\", expiry_secs={})", crypto::jws::alg_name(self.config.algorithm),
                     self.config.expiry_secs);
}

// Runs the core check on request. `make_config` does not call `check()` itself, so a config can
// exist that this method then reports with a `ValueError`.
std::expected<void, ErrorValue> config_validate(const PyJwtConfig& self) {
  if (auto ok = self.config.check(); !ok)
    return std::unexpected(value_error("JWT config validation failed: " + ok.error().to_string()));
  return {};
}

// One key of a claims dict: absent (nullptr), present (borrowed), or the failed lookup.
std::expected<PyObject*, ErrorValue> lookup_item(PyObject* dict, const char* key) {
  // The key object lives only for this call. The value returned below is borrowed from the dict,
  // so it is valid only while the dict still holds it, and callers convert it at once.
  PyRef k = PyRef::steal(PyUnicode_FromString(key));
  if (!k) return std::unexpected(pending_error());
  PyObject* v = PyDict_GetItemWithError(dict, k.get());  // borrowed
  // A null result is ambiguous: a missing key sets no error, while a failed lookup does. Asking
  // for the pending error tells them apart.
  if (v == nullptr && PyErr_Occurred()) return std::unexpected(pending_error());
  return v;
}

// Tells three outcomes apart: a missing key is an absent text, a convertible value is the text,
// and a value the loader refuses is an error. Used where a wrong type must not pass unnoticed, as
// for `sub` and everything that goes into a signed token.
std::expected<std::optional<std::string>, ErrorValue> strict_text(PyObject* dict, const char* key) {
  auto v = lookup_item(dict, key);
  if (!v) return std::unexpected(std::move(v.error()));
  if (*v == nullptr) return std::optional<std::string>();
  Loader<std::string> text;
  if (!text.load(*v)) return std::unexpected(pending_error());
  return std::optional<std::string>(std::move(text.value));
}

// A str value, or absent for a missing key or any other type (its conversion error dropped).
std::expected<std::optional<std::string>, ErrorValue> lenient_text(PyObject* dict, const char* key) {
  auto v = lookup_item(dict, key);
  if (!v) return std::unexpected(std::move(v.error()));
  if (*v == nullptr) return std::optional<std::string>();
  Loader<std::string> text;
  if (!text.load(*v)) {
    // The failed load left a Python error pending. It has to be cleared, because this function
    // goes on to report success, and an error still set would surface at some later, unrelated
    // call.
    PyErr_Clear();
    return std::optional<std::string>();
  }
  return std::optional<std::string>(std::move(text.value));
}

// Both callers need `sub` but word its absence differently, so the text is a parameter. A `sub` of
// the wrong type gives the conversion error instead of this text; an empty `sub` is accepted as
// present.
std::expected<std::string, ErrorValue> required_sub(PyObject* dict, const char* missing_text) {
  auto sub = strict_text(dict, "sub");
  if (!sub) return std::unexpected(std::move(sub.error()));
  if (!*sub) return std::unexpected(value_error(missing_text));
  return std::move(**sub);
}

// Reads everything it needs from the dict first, then signs without the lock. Claims with other
// keys are not picked up, and an `exp` or `iat` in the dict has no effect, since both are computed
// here.
std::expected<std::string, ErrorValue> create_jwt(const PyJwtConfig& self, DictArg claims_dict) {
  PyObject* d = claims_dict.dict.get();
  auto sub = required_sub(d, "claims dict must contain 'sub' key");
  if (!sub) return std::unexpected(std::move(sub.error()));
  JwtClaims claims;
  claims.sub = std::move(*sub);
  claims.iat = verided::auth::now_unix_seconds();
  // With `iat` 1,700,000,000 and a lifetime of 3,600 the result is 1,700,003,600. With a lifetime
  // near the 64-bit maximum the sum stays at that maximum; a wrapped sum would give a time in the
  // past and a token that is expired from the start.
  claims.exp = core::saturating_add(claims.iat, self.config.expiry_secs);  // a huge lifetime must not wrap
  // Pairs each dict key with the member it fills, so one loop serves all three. A missing key
  // leaves the member as it is, but a present value that is not a text ends the call: `{"sub":
  // "a", "role": 5}` raises, whereas `from_dict` would drop that role.
  for (auto [key, member] : {std::pair{"role", &JwtClaims::role}, std::pair{"tenant_id", &JwtClaims::tenant_id},
                             std::pair{"iss", &JwtClaims::iss}}) {
    auto text = strict_text(d, key);
    if (!text) return std::unexpected(std::move(text.error()));
    if (*text) claims.*member = std::move(**text);
  }
  // Declared outside the block so that it outlives the unlocked section. The error is only a
  // starting value and is overwritten by `create_token`.
  Result<std::string, verided::auth::AuthError> token = std::unexpected(verided::auth::AuthError::no_signing_key());
  {
    // No Python object may be touched until this block ends. The claims are plain C++ values by
    // now, and the error is built after the block, when the lock is held again.
    GilRelease unlocked;
    token = self.config.create_token(claims);
  }
  if (!token) return std::unexpected(runtime_error("JWT creation failed: " + token.error().to_string()));
  return std::move(*token);
}

// Accepts a null `value` as the sign of a failed conversion, so calls can be nested without a test
// in between. The dict takes its own reference, and the one passed in is released on return.
bool set_item(PyObject* dict, const char* key, PyRef value) {
  return value && PyDict_SetItemString(dict, key, value.get()) == 0;
}

// Returns null with the Python error pending if the conversion fails; `set_item` and the loop in
// `claims_dict` both test for that.
PyRef text(std::string_view s) { return PyRef::steal(ToPython<std::string_view>::convert(s)); }

// sub, exp, iat, then role and tenant_id where set: the fields both claim dicts start with.
bool set_core_claims(PyObject* d, const JwtClaims& c) {
  // The chain stops at the first failure, so no further item is set while an error is pending, and
  // the callers report the first cause. An absent role or tenant adds no key at all, not a `None`
  // value.
  bool ok = set_item(d, "sub", text(c.sub)) && set_item(d, "exp", PyRef::steal(PyLong_FromUnsignedLongLong(c.exp))) &&
            set_item(d, "iat", PyRef::steal(PyLong_FromUnsignedLongLong(c.iat)));
  if (ok && c.role) ok = set_item(d, "role", text(*c.role));
  if (ok && c.tenant_id) ok = set_item(d, "tenant_id", text(*c.tenant_id));
  return ok;
}

// The decoded claims: sub, exp, iat, role, tenant_id, iss, aud, then the extra claims in
// key order; "permissions" is left out.
std::expected<PyRef, ErrorValue> claims_dict(const JwtClaims& c) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return std::unexpected(pending_error());
  PyObject* d = dict.get();
  bool ok = set_core_claims(d, c);
  if (ok && c.iss) ok = set_item(d, "iss", text(*c.iss));
  // The audience is held as a list of texts, so a token with a single audience still yields a list
  // with one element.
  if (ok && c.aud) ok = set_item(d, "aud", PyRef::steal(ToPython<std::vector<std::string>>::convert(*c.aud)));
  // `ok` is part of the loop condition: after a failure in the fixed claims or in an earlier extra
  // one, no more items are converted and the pending error stays the original one.
  for (auto it = c.extra.begin(); ok && it != c.extra.end(); ++it) {
    PyRef key = text(it->first);
    // Skipped when the key failed, which leaves `value` null and so ends the loop through `ok`
    // without a second Python call.
    PyRef value = key ? json_value_to_py(it->second) : PyRef{};
    ok = value && PyDict_SetItem(d, key.get(), value.get()) == 0;
  }
  if (!ok) return std::unexpected(pending_error());
  return dict;
}

// Verifies first and builds the dict only from claims that passed, so a refused token gives a
// `RuntimeError` and no partial result. The token arrives as an owned C++ string, so it can be
// read without the lock.
std::expected<PyRef, ErrorValue> decode_jwt(const PyJwtConfig& self, std::string token) {
  Result<JwtClaims, verided::auth::AuthError> claims = std::unexpected(verided::auth::AuthError::no_verifying_key());
  {
    // Declared before the lock is released, so the copy is made under the lock. Locals are
    // destroyed in reverse order, so it is also destroyed after the lock has been taken back. Keep
    // these two lines in this order.
    const JwtConfig copy = self.config;
    GilRelease unlocked;
    claims = copy.validate_token(token);
  }
  if (!claims) return std::unexpected(runtime_error("JWT decode failed: " + claims.error().to_string()));
  return claims_dict(*claims);
}

// ---- JwtClaims

PyJwtClaims make_claims(std::string sub, std::optional<std::string> role, std::optional<std::string> tenant_id) {
  // `make` gets only the subject and supplies the rest of the record. Role and tenant are then
  // replaced outright, including by "absent"; an empty text counts as present.
  JwtClaims c = JwtClaims::make(std::move(sub));
  c.role = std::move(role);
  c.tenant_id = std::move(tenant_id);
  return PyJwtClaims{std::move(c)};
}

// Stricter about `sub` than about the rest: `{"sub": "a", "role": 5}` gives claims without a role,
// while `{"sub": 5}` raises. A lookup that itself fails is still reported for all three keys.
// Other keys in the dict are not read.
std::expected<PyJwtClaims, ErrorValue> claims_from_dict(DictArg d) {
  auto sub = required_sub(d.dict.get(), "dict must contain 'sub' key");
  if (!sub) return std::unexpected(std::move(sub.error()));
  auto role = lenient_text(d.dict.get(), "role");
  if (!role) return std::unexpected(std::move(role.error()));
  auto tenant = lenient_text(d.dict.get(), "tenant_id");
  if (!tenant) return std::unexpected(std::move(tenant.error()));
  JwtClaims c = JwtClaims::make(std::move(*sub));
  // The builder call gives up `c` as an rvalue, so its result has to be assigned back. `c` must
  // not be used in between.
  if (*role) c = std::move(c).with_role(std::move(**role));
  if (*tenant) c = std::move(c).with_tenant(std::move(**tenant));
  return PyJwtClaims{std::move(c)};
}

const std::string& claims_sub(const PyJwtClaims& self) { return self.claims.sub; }
std::optional<std::string> claims_role(const PyJwtClaims& self) { return self.claims.role; }
std::optional<std::string> claims_tenant(const PyJwtClaims& self) { return self.claims.tenant_id; }
std::uint64_t claims_exp(const PyJwtClaims& self) { return self.claims.exp; }
std::uint64_t claims_iat(const PyJwtClaims& self) { return self.claims.iat; }

std::expected<PyRef, ErrorValue> claims_to_dict(const PyJwtClaims& self) {
  const JwtClaims& c = self.claims;
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return std::unexpected(pending_error());
  PyObject* d = dict.get();
  bool ok = set_core_claims(d, c);
  if (!ok) return std::unexpected(pending_error());
  return dict;
}

// Shows the subject and role only, in debug form, so quotes or control characters in them cannot
// be mistaken for part of the repr. The tenant and both times are left out.
std::string claims_repr(const PyJwtClaims& self) {
  const auto& role = self.claims.role;
  return fmt::format("JwtClaims(sub={}, role={})", core::text_forms::string_debug(self.claims.sub),
                     role ? core::text_forms::some_debug(core::text_forms::string_debug(*role)) : std::string(core::text_forms::kNoneDebug));
}

// The rules on which arguments may be combined are enforced by `make_config` and
// `asymmetric_config`. A change to either belongs here as well.
constexpr const char* kJwtConfigDoc =
    "JWT authentication configuration.\n"
    "\n"
    "Two mutually-exclusive shapes (single-algorithm-per-config):\n"
    "\n"
    "- **HMAC** (``algorithm`` HS256/384/512, the default): pass ``secret``.\n"
    "  Passing ``private_key``/``public_key`` with an HMAC algorithm raises\n"
    "  ``ValueError``.\n"
    "- **Asymmetric** (``algorithm`` RS256/ES256): pass key material — either\n"
    "  PEM (both ``private_key`` and ``public_key`` to sign+verify, or\n"
    "  ``public_key`` alone for a verify-only config) OR ``jwks`` (a JSON Web\n"
    "  Key Set string, for a verify-only config whose key is selected per\n"
    "  token by the token's ``kid`` header). ``jwks`` is mutually exclusive\n"
    "  with ``private_key``/``public_key``, and passing ``secret`` with an\n"
    "  asymmetric algorithm raises ``ValueError``.\n"
    "\n"
    "Args:\n"
    "    secret: The HMAC secret key string, at least as long as the hash\n"
    "        output: 32 bytes for HS256, 48 for HS384, 64 for HS512. Alias:\n"
    "        ``secret_key`` is also accepted for backwards\n"
    "        compatibility. Mutually exclusive with\n"
    "        ``private_key``/``public_key``.\n"
    "    secret_key: Alias for ``secret``. Provide one or the other, not both.\n"
    "    expiry_secs: Token expiry in seconds (default: 3600).\n"
    "    algorithm: JWT algorithm string (default: \"HS256\"). One of HS256,\n"
    "        HS384, HS512, RS256, ES256.\n"
    "    issuer: Optional issuer claim for validation.\n"
    "    private_key: PEM-encoded RSA / EC P-256 private key (RS256 / ES256\n"
    "        only). Requires ``public_key`` as well; the private PEM is\n"
    "        zeroized after parsing. Mutually exclusive with ``secret``.\n"
    "    public_key: PEM-encoded RSA / EC P-256 public key (RS256 / ES256\n"
    "        only). Alone -> a verify-only config; with ``private_key`` ->\n"
    "        sign+verify. Mutually exclusive with ``secret`` and ``jwks``.\n"
    "    jwks: JSON Web Key Set string (RS256 / ES256 only) -> a verify-only\n"
    "        config. The verification key is selected per token by the token\n"
    "        header's ``kid``, so a key rotation is handled by re-injecting the\n"
    "        JWKS. No network fetch is performed (the JWKS is the\n"
    "        caller-supplied JSON). Mutually exclusive with ``secret`` and\n"
    "        ``private_key``/``public_key``.\n"
    "\n"
    "Example:\n"
    "    ```python\n"
    "    # HMAC: sign and verify with a shared secret.\n"
    "    config = JwtConfig(secret=\"replace-with-a-secret-of-32-bytes-min\")\n"
    "    token = config.create_jwt({\"sub\": \"alice\", \"role\": \"admin\"})\n"
    "    claims = config.decode_jwt(token)\n"
    "    assert claims[\"sub\"] == \"alice\"\n"
    "\n"
    "    # RS256: sign and verify with a PEM key pair.\n"
    "    config = JwtConfig(algorithm=\"RS256\", private_key=PRIVATE_PEM,\n"
    "                       public_key=PUBLIC_PEM)\n"
    "    claims = config.decode_jwt(config.create_jwt({\"sub\": \"alice\"}))\n"
    "\n"
    "    # JWKS: verify tokens of an identity provider by their kid.\n"
    "    config = JwtConfig(algorithm=\"RS256\", jwks=IDP_JWKS_JSON)\n"
    "    claims = config.decode_jwt(token_from_idp)\n"
    "    ```";

constexpr const char* kJwtClaimsDoc =
    "JWT token claims data class.\n"
    "\n"
    "Args:\n"
    "    sub: Subject (user ID).\n"
    "    role: Optional user role.\n"
    "    tenant_id: Optional tenant ID.\n"
    "\n"
    "Example:\n"
    "    ```python\n"
    "    claims = JwtClaims(\"user-123\", role=\"admin\")\n"
    "    d = claims.to_dict()\n"
    "    assert d[\"sub\"] == \"user-123\"\n"
    "    ```";

}  // namespace

}  // namespace verided::py::velder::auth

namespace verided::py {

// The nine names follow the parameter order of `make_config`. Several neighbours share a type,
// such as `private_key`, `public_key` and `jwks`, so swapping two names would still compile and
// send a key to the wrong parameter. `secret` comes first, and the algorithm and lifetime default
// to HS256 and 3,600 seconds.
ClassDef<velder::auth::PyJwtConfig> PyClass<velder::auth::PyJwtConfig>::define() {
  using namespace velder::auth;
  return ClassDef<PyJwtConfig>("JwtConfig", kJwtConfigDoc)
      .constructor<&make_config>({arg("secret", none), arg("secret_key", none), arg("expiry_secs", 3600),
                                  arg("algorithm", "HS256"), arg("issuer", none), arg("max_age_secs", none),
                                  arg("private_key", none), arg("public_key", none), arg("jwks", none)})
      .getter<&config_expiry>("expiry_secs", "The token expiry in seconds.")
      .getter<&config_algorithm>("algorithm", "The JWT algorithm as a string.")
      .getter<&config_issuer>("issuer", "The issuer claim (if configured).")
      .getter<&config_max_age>("max_age_secs", "Maximum absolute token age in seconds (if configured).")
      .method<&config_validate>("validate",
                                "Validate the configuration (e.g. secret strength).\n\n"
                                "Raises:\n"
                                "    ValueError: If the secret is too weak for the selected algorithm.")
      .method<&create_jwt>("create_jwt",
                           "Create a signed token from a claims dict.\n\n"
                           "Reads \"sub\" (required), \"role\", \"tenant_id\" and \"iss\"; \"exp\" and \"iat\" "
                           "come from the clock and ``expiry_secs``.",
                           {"claims"})
      .method<&decode_jwt>("decode_jwt",
                           "Verify a token and return its claims as a dict: sub, exp, iat, then role, tenant_id, "
                           "iss and aud when present, then the extra claims.",
                           {"token"})
      .repr<&config_repr>();
}

// Offers two ways to make claims: the constructor, which takes typed arguments, and `from_dict`,
// which overlooks an unusable role or tenant. The properties are bound as getters only, so this
// definition gives Python no setter for them.
ClassDef<velder::auth::PyJwtClaims> PyClass<velder::auth::PyJwtClaims>::define() {
  using namespace velder::auth;
  return ClassDef<PyJwtClaims>("JwtClaims", kJwtClaimsDoc)
      .constructor<&make_claims>({"sub", arg("role", none), arg("tenant_id", none)})
      .getter<&claims_sub>("sub", "The subject (user ID).")
      .getter<&claims_role>("role", "The user role.")
      .getter<&claims_tenant>("tenant_id", "The tenant ID.")
      .getter<&claims_exp>("exp", "The expiry timestamp (seconds since epoch).")
      .getter<&claims_iat>("iat", "The issued-at timestamp (seconds since epoch).")
      .method<&claims_to_dict>("to_dict", "Convert claims to a Python dict.")
      .static_method<&claims_from_dict>("from_dict",
                                        "Build claims from a dict: \"sub\" (required), \"role\" and \"tenant_id\" "
                                        "(taken when they are str); exp and iat come from the clock.",
                                        {"d"})
      .repr<&claims_repr>();
}

}  // namespace verided::py
