// Fuzzes JWT validation, its claims reader, JWKS documents and the JWS helpers under them.
// Any text must be taken or refused, never crash, and:
//  - a token signed here with a fuzzed header and payload is accepted only when its header
//    names the configured algorithm, and then with the claims its payload reads as;
//  - under the standard header, a payload whose claims read, expire far ahead, carry no
//    "nbf" and were not issued in the future is accepted; claims signed by create_token come back unchanged;
//  - claims that read are written to a text that reads back to the same claims, and is
//    written the same again;
//  - a JWKS document that reads has at most the key cap, each key of a known type, and
//    makes a configuration exactly when it has keys;
//  - base64url decodes what it encodes; an ECDSA signature converted from DER to the raw
//    form has the curve's width and converts back and forth to itself.
//
// Input: cut at the first two NUL bytes into a token header, a payload and a raw text; the
// raw text is validated as a token and read as a JWKS document, a base64url text, a DER
// signature, a raw signature and an algorithm name.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "auth/jwt.hpp"
#include "auth/jwt_claims.hpp"
#include "core/json/reader.hpp"
#include "crypto/jws.hpp"

using namespace verided;
namespace jws = crypto::jws;
using auth::JwtClaims;
using auth::JwtConfig;

namespace {

[[noreturn]] void fail() { std::abort(); }

std::string_view take_part(std::string_view& rest) {
  const std::size_t nul = rest.find('\0');
  const std::string_view part = rest.substr(0, nul);
  rest = nul == std::string_view::npos ? std::string_view{} : rest.substr(nul + 1);
  return part;
}

const std::string kSecret = "fuzz-secret-of-thirty-two-bytes!";
constexpr std::string_view kStandardHeader = R"({"typ":"JWT","alg":"HS256"})";
constexpr std::uint64_t kDay = 86400;

// Public keys only: tokens under them are verified, never signed.
constexpr std::string_view kJwks =
    R"({"keys":[{"kty":"EC","crv":"P-256","kid":"ec","use":"sig",)"
    R"("x":"CWMOrVDvUT_7kq23j8BSQxfcu0SyqVdfu4PZ1eDtU3I",)"
    R"("y":"xVsDvPs4pWg8isPmlXZV8uhpwV-TzQCOfJ1Kc00UXKA"},)"
    R"({"kty":"RSA","kid":"rsa","e":"AQAB","n":")"
    R"(uOOszfwXtx8i-xTDvKHbEjq4mhf4vPnQN2H9uUnFRZZHVt4XzB7CYsz64wVxHLDIdq63Z3x7rE0RCUOf)"
    R"(GpXfEJRvYkGfW3i5QHNkmvMZpQ8iN0hds1Bym-AynQDcEb6QlyKzzoD8JPJasZSraeeZ5wFa0sL8Yc62)"
    R"(ehKSrBRKFDYk7FjL7TcvWBuPHiSqvqBP0zPVMOJakhJOozaXSm4uUbWe-qztAfFo6tRGMqLumXFlY68M)"
    R"(fXDFNa_sZzf-biunI_qjUspWFm1s-0n7AJdswzGTvRoBZtJ90-KyHbgCUgooabdQ_Cv35ccrCZENrBml)"
    R"(8b78U9IGc2o59eiMEAIecw)"
    R"("}]})";

const JwtConfig& hmac_config() {
  static const JwtConfig config = JwtConfig::make(kSecret);
  return config;
}

const JwtConfig& jwks_config() {
  static const JwtConfig config = [] {
    auto made = JwtConfig::from_jwks(kJwks, jws::Alg::ES256);
    if (!made) fail();
    return std::move(*made);
  }();
  return config;
}

std::string hmac_token(std::string_view header, std::string_view payload) {
  std::string token = jws::base64url(header) + "." + jws::base64url(payload);
  auto signature = jws::sign(jws::Alg::HS256, jws::SignKey{kSecret, nullptr}, token);
  if (!signature) fail();
  return token + "." + jws::base64url(*signature);
}

bool names_hs256(std::string_view header) {
  auto doc = core::json::parse(header);
  if (!doc || !doc->is_object()) return false;
  const core::json::Json* alg = doc->find("alg");
  return alg != nullptr && alg->is_string() && alg->as_string() == "HS256";
}

void check_claims_text(std::string_view payload) {
  auto claims = auth::read_claims(payload);
  if (!claims) return;
  const std::string written = auth::write_claims(*claims);
  auto again = auth::read_claims(written);
  if (!again || !(*again == *claims)) fail();
  if (auth::write_claims(*again) != written) fail();
}

void check_signed(std::string_view header, std::string_view payload) {
  const std::uint64_t now = auth::now_unix_seconds();
  auto claims = auth::read_claims(payload);

  auto fuzzed = hmac_config().validate_token(hmac_token(header, payload));
  if (fuzzed && (!names_hs256(header) || !claims || !(*fuzzed == *claims))) fail();

  // The time rule refuses an "iat" ahead of the clock (beyond the leeway) as it does an "nbf".
  if (!claims || claims->exp < now + kDay || claims->extra.contains("nbf") || claims->iat > now) return;
  auto standard = hmac_config().validate_token(hmac_token(kStandardHeader, payload));
  if (!standard || !(*standard == *claims)) fail();

  JwtClaims far = *claims;
  far.exp = UINT64_MAX;
  auto token = hmac_config().create_token(far);
  if (!token) fail();
  auto back = hmac_config().validate_token(*token);
  if (!back || !(*back == far)) fail();
}

void check_jwks(std::string_view text) {
  auto set = auth::JwkSet::parse(text);
  auto config = JwtConfig::from_jwks(text, jws::Alg::ES256);
  if (!set) {
    if (config) fail();
    return;
  }
  if (set->keys().size() > auth::JwkSet::kMaxKeys) fail();
  for (const auto& key : set->keys())
    if (key.kty != "EC" && key.kty != "RSA" && key.kty != "oct" && key.kty != "OKP") fail();
  if (config.has_value() == set->keys().empty()) fail();
  static const std::string token = jws::base64url(R"({"alg":"ES256","kid":"ec"})") + ".e30.c2ln";
  (void)set->select(token, jws::Alg::ES256);
  (void)set->select(token, jws::Alg::RS256);
}

void check_base64url(std::string_view text) {
  auto back = jws::base64url_decode(jws::base64url(text));
  if (!back || *back != text) fail();
  auto decoded = jws::base64url_decode(text);
  if (!decoded) return;
  const std::string encoded = jws::base64url(*decoded);
  if (encoded.size() > text.size()) fail();
  auto again = jws::base64url_decode(encoded);
  if (!again || *again != *decoded) fail();
}

void check_ecdsa(std::string_view text) {
  for (const std::size_t width : {std::size_t{32}, std::size_t{48}}) {
    if (auto raw = jws::ecdsa_der_to_raw(text, width)) {
      if (raw->size() != 2 * width) fail();
      auto der = jws::ecdsa_raw_to_der(*raw, width);
      if (!der) fail();
      auto again = jws::ecdsa_der_to_raw(*der, width);
      if (!again || *again != *raw) fail();
    }
    if (auto der = jws::ecdsa_raw_to_der(text, width)) {
      auto raw = jws::ecdsa_der_to_raw(*der, width);
      if (!raw || *raw != text) fail();
    }
  }
}

void check_raw(std::string_view text) {
  if (auto claims = hmac_config().validate_token(text)) {
    const std::uint64_t now = auth::now_unix_seconds();
    if (claims->exp < now && now - claims->exp > hmac_config().leeway_secs) fail();
  }
  (void)jwks_config().validate_token(text);
  check_jwks(text);
  check_base64url(text);
  check_ecdsa(text);
  if (auto alg = jws::parse_alg(text); alg && jws::alg_name(*alg) != text) fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view header = take_part(rest);
  const std::string_view payload = take_part(rest);
  check_claims_text(payload);
  check_signed(header, payload);
  check_raw(rest);
  return 0;
}
