// Fuzzes the token manager's bearer path: the JWTs it reads back (HS256) and the texts it is
// handed as tokens. Any text must be validated or refused, never crash, and:
//  - a text not signed under the manager's secret is never valid, an invalid one always
//    says why, and once revoked it validates as revoked;
//  - a token signed here over a fuzzed header and payload is valid exactly when a second
//    reading agrees it should be (the header a JSON object naming HS256 whose "crit" passes,
//    the payload read by the claims reader with an expiry still ahead and no "iat" or "nbf"
//    ahead of the clock), and then carries the claims
//    that reading gives; its signature changed, it is never valid; revoked, it is revoked;
//  - claims issued by create_jwt validate back unchanged; only claims that are not UTF-8
//    text are refused.
//
// Input: cut at the first two NUL bytes into a token header, a payload and a raw text. The
// raw text is validated as a token; its lines are also the claims of an issued token.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/base64.hpp"
#include "core/json/reader.hpp"
#include "core/utf8.hpp"
#include "crypto/hmac.hpp"
#include "crypto/jws_header.hpp"
#include "enterprise/token/jwt_payload.hpp"
#include "enterprise/token/token_manager.hpp"

using namespace verided;
using namespace verided::enterprise::token;

namespace {

// The line of the check that broke is the caller's, named before the abort.
[[noreturn]] void fail(int line = __builtin_LINE()) {
  std::fprintf(stderr, "invariant broken at %s:%d\n", __FILE__, line);
  std::abort();
}

constexpr std::string_view kSecret = "fuzz-token-manager-secret-of-32+bytes";

TokenManager manager() {
  auto config = TokenConfig::make(kSecret);
  if (!config) fail();
  return TokenManager(std::move(*config));
}

std::string_view take_part(std::string_view& rest) {
  const std::size_t nul = rest.find('\0');
  const std::string_view part = rest.substr(0, nul);
  rest = nul == std::string_view::npos ? std::string_view{} : rest.substr(nul + 1);
  return part;
}

std::string base64url(std::string_view bytes) {
  return core::base64::encode(bytes, core::base64::Alphabet::Url, core::base64::Padding::Without);
}

std::string signed_token(std::string_view header, std::string_view payload) {
  std::string text = base64url(header) + "." + base64url(payload);
  const std::string mac = crypto::hmac(crypto::HmacHash::Sha256, kSecret, text);
  return text + "." + base64url(mac);
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void check_unsigned(std::string_view text) {
  const TokenManager tokens = manager();
  const TokenValidation v = tokens.validate(text);
  if (v.is_valid()) fail();
  if (v.status == TokenValidation::Status::Invalid && v.reason.empty()) fail();
  if (text.empty()) return;
  if (!tokens.revoke(text)) fail();
  if (tokens.validate(text).status != TokenValidation::Status::Revoked || !tokens.is_revoked(text)) fail();
}

// Whether the manager should take the token, read a second way: the header a JSON object
// that names the configured algorithm, the text "HS256", and whose "crit" passes.
bool header_acceptable(std::string_view header) {
  auto doc = core::json::parse(header);
  if (!doc || !doc->is_object()) return false;
  const core::json::Json* alg = doc->find("alg");
  return alg != nullptr && alg->is_string() && alg->as_string() == "HS256" &&
         crypto::jws::check_critical_header(*doc).has_value();
}

// "iat" and "nbf" against the clock, with a second of slack either way as for the expiry:
// started (both well behind now), or refused (either ahead of it).
bool started(const JwtPayload& claims, std::int64_t now) {
  const double before = static_cast<double>(now - 1);
  return static_cast<double>(claims.iat) < before && (!claims.nbf || *claims.nbf < before);
}
bool not_yet(const JwtPayload& claims, std::int64_t now) {
  const double after = static_cast<double>(now + 1);
  return static_cast<double>(claims.iat) > after || (claims.nbf && *claims.nbf > after);
}

void check_signed(std::string_view header, std::string_view payload) {
  const TokenManager tokens = manager();
  const std::string token = signed_token(header, payload);
  const TokenValidation v = tokens.validate(token);
  auto claims = read_jwt_payload(payload);
  const std::int64_t now = now_seconds();
  // A second of slack on either side of the expiry: the clock moves between the readings.
  const bool ahead = claims && claims->exp && *claims->exp > now + 1;
  const bool behind = claims && claims->exp && *claims->exp < now - 1;
  const bool acceptable = claims && header_acceptable(header);
  if (acceptable && ahead && started(*claims, now) && !v.is_valid()) fail();
  if (v.is_valid()) {
    if (!acceptable || behind || not_yet(*claims, now) || !claims->exp) fail();
    const TokenClaims& c = v.claims;
    if (c.subject != claims->sub || c.issuer != claims->iss || c.audience != claims->aud || c.scopes != claims->scopes ||
        !(c.custom == claims->custom) || v.iat != claims->iat || v.exp != claims->exp || v.jti != claims->jti)
      fail();
  } else if (v.status == TokenValidation::Status::Invalid && v.reason.empty()) {
    fail();
  }
  // The signature's first character carries six bits of the MAC: any other one breaks it.
  std::string forged = token;
  char& first = forged[forged.rfind('.') + 1];
  first = first == 'A' ? 'B' : 'A';
  if (tokens.validate(forged).is_valid()) fail();
  if (!tokens.revoke(token)) fail();
  if (tokens.validate(token).status != TokenValidation::Status::Revoked) fail();
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    lines.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Lines: subject, issuer, audience, then scopes; an empty issuer or audience is absent.
void check_issued(std::string_view text) {
  const std::vector<std::string> lines = lines_of(text);
  TokenClaims claims;
  claims.subject = lines[0];
  if (lines.size() > 1 && !lines[1].empty()) claims.issuer = lines[1];
  if (lines.size() > 2 && !lines[2].empty()) claims.audience = lines[2];
  for (std::size_t i = 3; i < lines.size(); ++i) claims.scopes.push_back(lines[i]);
  const TokenManager tokens = manager();
  auto issued = tokens.create_jwt(claims, {});
  // JSON holds UTF-8 text only: such claims, and only those, are refused.
  bool all_utf8 = true;
  for (const std::string& line : lines) all_utf8 = all_utf8 && core::utf8::is_valid(line);
  if (!issued) {
    if (all_utf8) fail();
    return;
  }
  if (!all_utf8) fail();
  const TokenValidation v = tokens.validate(issued->value);
  if (!v.is_valid() || !(v.claims == claims)) {
    std::fprintf(stderr, "issued token read back as %.*s: %s\n", static_cast<int>(v.status_text().size()),
                 v.status_text().data(), v.reason.c_str());
    fail();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view header = take_part(rest);
  const std::string_view payload = take_part(rest);
  const std::string_view raw = rest;
  check_unsigned(raw);
  check_signed(header, payload);
  check_issued(raw);
  return 0;
}
