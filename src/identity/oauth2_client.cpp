/*
 * Builds the URLs and form bodies of the authorization-code flow and reads the token answer.
 * `form_urlencode` is the shared encoder: `append_query_pairs` uses it for the authorization URL
 * and `token_request_body` for the redemption. The same verifier must serve both steps, since
 * `authorization_url` sends only its S256 challenge and the token request later sends the verifier
 * itself. Nothing is stored between calls, so the caller keeps the state and verifier.
 */
#include "identity/oauth2_client.hpp"

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/digest.hpp"
#include "core/secure_wipe.hpp"
#include "crypto/random.hpp"
#include "url/percent_encoding.hpp"
#include "url/url.hpp"

namespace verided::identity::oauth2 {

namespace {

// Encodes each run between spaces separately and joins the runs with "+", so "a b" becomes "a+b".
// The loop runs one step past the last character to flush the final run.
void append_form_text(std::string& out, std::string_view text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ' ') {
      url::percent_encode_append(out, text.substr(start, i - start),
                                 url::EncodeSet::FormUrlencoded);
      if (i < text.size()) out.push_back('+');
      start = i + 1;
    }
  }
}

std::unexpected<OAuth2Error> parse_failure(url::ParseError error) {
  return std::unexpected(OAuth2Error{std::string(url::message(error))});
}

}  // namespace

std::string form_urlencode(const QueryPairs& pairs) {
  std::string out;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out.push_back('&');
    append_form_text(out, pairs[i].first);
    out.push_back('=');
    append_form_text(out, pairs[i].second);
  }
  return out;
}

// Parses twice: first to split off the fragment, then to validate and normalise the joined text.
// With the pair a=b, a URL ending in "?x=1#top" ends in "?x=1&a=b#top".
Result<std::string, OAuth2Error> append_query_pairs(std::string_view input,
                                                    const QueryPairs& pairs) {
  auto parsed = url::Url::parse(input);
  if (!parsed) return parse_failure(parsed.error());
  std::string text(parsed->href_without_fragment());
  const std::optional<std::string>& query = parsed->query();
  // A query that is present but empty needs no separator, because the text already ends in "?".
  if (!query) {
    text.push_back('?');
  } else if (!query->empty()) {
    text.push_back('&');
  }
  text += form_urlencode(pairs);
  if (parsed->fragment()) text += "#" + *parsed->fragment();
  auto rebuilt = url::Url::parse(text);
  if (!rebuilt) return parse_failure(rebuilt.error());
  return rebuilt->href();
}

// The raw bytes are wiped once encoded; the returned token is the caller's to protect. 16 bytes
// give 22 characters.
Result<std::string, OAuth2Error> random_urlsafe_token(std::size_t bytes) {
  auto drawn = crypto::os_random_bytes(bytes);
  if (!drawn) return std::unexpected(OAuth2Error{drawn.error().message});
  std::string token = core::base64::encode(*drawn, core::base64::Alphabet::Url, core::base64::Padding::Without);
  core::secure_wipe(*drawn);
  return token;
}

// Encodes the 32 raw digest bytes, not their hex text, which gives 43 characters; a server
// comparing S256 challenges would refuse the hex form.
std::string pkce_s256_challenge(std::string_view verifier) {
  const auto digest = core::sha256(verifier);
  const std::string_view bytes(reinterpret_cast<const char*>(digest.data()), digest.size());
  return core::base64::encode(bytes, core::base64::Alphabet::Url, core::base64::Padding::Without);
}

Result<std::string, OAuth2Error> authorization_url(std::string_view endpoint,
                                                   const AuthorizationRequest& request) {
  QueryPairs pairs{{"response_type", "code"},
                   {"client_id", request.client_id},
                   {"redirect_uri", request.redirect_uri},
                   {"state", request.state},
                   {"code_challenge", pkce_s256_challenge(request.code_verifier)},
                   {"code_challenge_method", "S256"}};
  // The joining spaces turn into "+" in the form encoding, so the scopes read and write are sent
  // as scope=read+write.
  if (!request.scopes.empty())
    pairs.emplace_back("scope", fmt::format("{}", fmt::join(request.scopes, " ")));
  return append_query_pairs(endpoint, pairs);
}

std::string token_request_body(const TokenRequest& request) {
  return form_urlencode({{"grant_type", "authorization_code"},
                         {"code", request.code},
                         {"redirect_uri", request.redirect_uri},
                         {"client_id", request.client_id},
                         {"client_secret", request.client_secret},
                         {"code_verifier", request.code_verifier}});
}

// Never fails: a document that is not an object leaves every field unset, so the caller must check
// `access_token` before using the result.
TokenResponse token_response_of(const core::json::Json& document) {
  TokenResponse out;
  const auto* object = document.if_object();
  if (object == nullptr) return out;
  const auto text = [object](const char* key) -> std::optional<std::string> {
    const auto* v = object->find(key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return std::string(v->as_string());
  };
  out.access_token = text("access_token");
  out.refresh_token = text("refresh_token");
  out.token_type = text("token_type");
  // Only a JSON integer is taken; a lifetime sent as the string "3600" stays unset.
  if (const auto* v = object->find("expires_in"); v != nullptr && v->if_int() != nullptr)
    out.expires_in = *v->if_int();
  return out;
}

}  // namespace verided::identity::oauth2
