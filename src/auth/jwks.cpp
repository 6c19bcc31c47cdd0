/*
 * Reads a JSON Web Key Set and picks from it the key a token asks for. Parsing is strict about
 * form: one malformed entry rejects the whole set. It is lenient about content: an entry whose
 * parameters make no key is kept without one, and the error appears only if a token selects it.
 * Selection reads the key id from the token's still unverified header, finds the entry, then
 * checks its use, type and size against the configured algorithm before handing out the key.
 */
#include "auth/jwk.hpp"
#include "auth/jwt.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/json/reader.hpp"

namespace verided::auth {

namespace json = core::json;

namespace {

constexpr std::string_view kParseFailed = "failed to parse JWKS JSON";

// Returns whether the member is acceptable, not whether it is there: absent is fine and leaves out
// untouched, while any other type, JSON null included, makes the key malformed.
bool optional_string(const json::Json& key, std::string_view name, std::optional<std::string>& out) {
  const json::Json* v = key.find(name);
  if (v == nullptr) return true;
  if (!v->is_string()) return false;
  out = v->as_string();
  return true;
}

// Checks form only; the values are not kept, so key_ops has no influence on selection.
bool optional_string_list(const json::Json& key, std::string_view name) {
  const json::Json* v = key.find(name);
  if (v == nullptr) return true;
  if (!v->is_array()) return false;
  for (const json::Json& item : v->as_array())
    if (!item.is_string()) return false;
  return true;
}

// Null both for an absent member and for one that is not a string; callers treat the two alike as
// a missing required parameter.
const std::string* member(const json::Json& key, std::string_view name) {
  const json::Json* v = key.find(name);
  return v != nullptr ? v->if_string() : nullptr;
}

// One key as RFC 7517 reads it; nullopt when it is not a well-formed key.
std::optional<Jwk> read_key(const json::Json& key) {
  if (!key.is_object()) return std::nullopt;
  Jwk out;
  const std::string* kty = member(key, "kty");
  if (kty == nullptr) return std::nullopt;
  out.kty = *kty;
  // Takes the x5u, x5t and x5t#S256 texts, which are checked for type and then dropped.
  std::optional<std::string> ignored;
  if (!optional_string(key, "use", out.use) || !optional_string(key, "alg", out.alg) ||
      !optional_string(key, "kid", out.kid) || !optional_string(key, "x5u", ignored) ||
      !optional_string(key, "x5t", ignored) || !optional_string(key, "x5t#S256", ignored) ||
      !optional_string_list(key, "key_ops") || !optional_string_list(key, "x5c"))
    return std::nullopt;
  if (out.kty == "EC") {
    const std::string *crv = member(key, "crv"), *x = member(key, "x"), *y = member(key, "y");
    if (crv == nullptr || x == nullptr || y == nullptr) return std::nullopt;
    // The result may be empty, for instance for a curve other than P-256 and P-384. The entry
    // still counts as well-formed, so one unsupported key does not spoil the set.
    out.key = jwk::ec_from_jwk(*crv, *x, *y);
  } else if (out.kty == "RSA") {
    const std::string *n = member(key, "n"), *e = member(key, "e");
    if (n == nullptr || e == nullptr) return std::nullopt;
    out.key = jwk::rsa_from_jwk(*n, *e);
  } else if (out.kty == "oct") {
    // Symmetric and OKP entries are checked for their required members but get no key; type_fits
    // refuses them if a token selects one.
    if (member(key, "k") == nullptr) return std::nullopt;
  } else if (out.kty == "OKP") {
    if (member(key, "crv") == nullptr || member(key, "x") == nullptr) return std::nullopt;
  } else {
    return std::nullopt;
  }
  return out;
}

// Compares families, not exact algorithms: an RSA key fits both the PKCS #1 and the PSS family, an
// EC key any algorithm of the EC family.
bool type_fits(const Jwk& key, crypto::jws::Alg alg) {
  const crypto::jws::Family f = crypto::jws::family(alg);
  if (key.kty == "EC") return f == crypto::jws::Family::Ec;
  if (key.kty == "RSA") return f == crypto::jws::Family::Rsa || f == crypto::jws::Family::RsaPss;
  return false;
}

struct Header {
  std::optional<std::string> kid;
};

// The JWS header of a token: the segment before the second-to-last full stop.
std::optional<Header> token_header(std::string_view token) {
  // For "h.p.s" last is 3 and before is 1, so the header is "h". A full stop at position 0 is
  // refused first, because last - 1 would wrap around to npos and restart the search from the end.
  const std::size_t last = token.rfind('.');
  if (last == std::string_view::npos || last == 0) return std::nullopt;
  const std::size_t before = token.rfind('.', last - 1);
  if (before == std::string_view::npos) return std::nullopt;
  auto bytes = crypto::jws::base64url_decode(token.substr(0, before));
  if (!bytes) return std::nullopt;
  auto doc = json::parse(*bytes);
  if (!doc || !doc->is_object()) return std::nullopt;
  const json::Json* alg = doc->find("alg");
  if (alg == nullptr || !alg->is_string() || !crypto::jws::parse_alg(alg->as_string())) return std::nullopt;
  Header h;
  if (const json::Json* kid = doc->find("kid"); kid != nullptr) {
    // A null kid counts as absent, unlike in a key set entry, where null makes the entry
    // malformed. Select then reports the missing kid, not a header that does not parse.
    if (kid->is_null()) return h;
    if (!kid->is_string()) return std::nullopt;
    h.kid = kid->as_string();
  }
  return h;
}

}  // namespace

Result<JwkSet, AuthError> JwkSet::parse(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc || !doc->is_object()) return std::unexpected(AuthError::jwks(std::string(kParseFailed)));
  const json::Json* keys = doc->find("keys");
  if (keys == nullptr || !keys->is_array()) return std::unexpected(AuthError::jwks(std::string(kParseFailed)));
  JwkSet set;
  // The reservation is capped so that a huge array does not claim its memory up front; the vector
  // still grows past it if the entries are read.
  set.keys_.reserve(std::min(keys->as_array().size(), kMaxKeys + 1));
  for (const json::Json& k : keys->as_array()) {
    auto key = read_key(k);
    if (!key) return std::unexpected(AuthError::jwks(std::string(kParseFailed)));
    set.keys_.push_back(std::move(*key));
  }
  // Checked after reading all entries, so the message carries the real count; a malformed entry in
  // an oversized set is therefore reported as a parse failure.
  if (set.keys_.size() > kMaxKeys)
    return std::unexpected(AuthError::jwks(
        fmt::format("JWKS carries {} keys, exceeding the {}-key cap", set.keys_.size(), kMaxKeys)));
  return set;
}

namespace jwks {

Result<void, AuthError> check_key_use(const Jwk& key, crypto::jws::Alg alg) {
  // A key without "use" is accepted; only an explicit value other than "sig" is refused.
  if (key.use && *key.use != "sig")
    return std::unexpected(
        AuthError::jwks("JWKS key selected by kid is not marked for signature use ('use' != 'sig')"));
  if (!type_fits(key, alg))
    return std::unexpected(AuthError::jwks(
        fmt::format("JWKS key type is incompatible with token header algorithm {}", crypto::jws::alg_name(alg))));
  // A short modulus can be factored; a key set may carry one beside good keys.
  if (key.kty == "RSA" && key.key) {
    // Keys that could not be built have no size and skip this test; select reports them
    // afterwards.
    const int bits = EVP_PKEY_get_bits(key.key->get());
    if (bits < static_cast<int>(jwk::kRsaMinBits))
      return std::unexpected(AuthError::jwks(
          fmt::format("JWKS RSA key of {} bits is below the {}-bit floor", bits, jwk::kRsaMinBits)));
  }
  return {};
}

}  // namespace jwks

// The token contributes only its key id. The algorithm is the configured one, and validate_token
// separately compares it with the token's own.
Result<crypto::jws::Key, AuthError> JwkSet::select(std::string_view token, crypto::jws::Alg configured) const {
  auto header = token_header(token);
  if (!header) return std::unexpected(AuthError::jwks("token header parse failed"));
  if (!header->kid)
    return std::unexpected(AuthError::jwks("token header has no 'kid'; cannot select a JWKS verification key"));
  const std::string& kid = *header->kid;
  const Jwk* found = nullptr;
  // With duplicate ids the first entry in the set's order wins, and if that one turns out unusable
  // no later one is tried.
  for (const Jwk& k : keys_)
    if (k.kid && *k.kid == kid) {
      found = &k;
      break;
    }
  if (found == nullptr)
    return std::unexpected(
        AuthError::jwks(fmt::format("no JWKS key matches kid '{}' (key rotation? re-fetch the JWKS and retry)", kid)));
  // Runs before the test for a missing key, so an "oct" entry is reported as an incompatible type
  // and not as a key that failed to build.
  if (auto usable = jwks::check_key_use(*found, configured); !usable) return std::unexpected(usable.error());
  if (!found->key)
    return std::unexpected(AuthError::jwks(fmt::format("failed to build decoding key from JWK '{}'", kid)));
  return *found->key;
}

}  // namespace verided::auth
