// The client side of OAuth 2.0's authorization-code grant with PKCE (RFC 6749, RFC 7636):
// the S256 challenge of a verifier, the authorization URL, the token request's form, and
// the fields of a token response. The form encoding of query pairs lives here too. Pure
// functions; any thread. Sending the token request is the caller's: it chooses the client
// and its egress rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"

namespace verided::identity::oauth2 {

// Why a URL could not be built: the URL parser's text.
struct OAuth2Error {
  std::string message;
};

// application/x-www-form-urlencoded pairs, in order (a space becomes "+").
using QueryPairs = std::vector<std::pair<std::string, std::string>>;
std::string form_urlencode(const QueryPairs& pairs);
// The URL with the pairs appended after any query it has, its fragment kept.
Result<std::string, OAuth2Error> append_query_pairs(std::string_view url, const QueryPairs& pairs);

// `bytes` bytes from the operating system's random source in unpadded base64url (32 bytes give
// the 43 characters of a PKCE verifier or a state value); the source's failure, not an abort.
Result<std::string, OAuth2Error> random_urlsafe_token(std::size_t bytes = 32);

// The RFC 7636 S256 challenge of a verifier: base64url(SHA-256(verifier)), unpadded.
std::string pkce_s256_challenge(std::string_view verifier);

struct AuthorizationRequest {
  std::string client_id;
  std::string redirect_uri;
  std::string state;
  std::string code_verifier;
  std::vector<std::string> scopes;  // joined by spaces; none sends no scope
};

// The authorization endpoint's URL with response_type, client_id, redirect_uri, state,
// code_challenge and code_challenge_method=S256, then the scope when there is one.
Result<std::string, OAuth2Error> authorization_url(std::string_view endpoint,
                                                   const AuthorizationRequest& request);

struct TokenRequest {
  std::string code;
  std::string redirect_uri;
  std::string client_id;
  std::string client_secret;  // empty for a public client
  std::string code_verifier;
};

// The form body of the code's redemption at the token endpoint.
std::string token_request_body(const TokenRequest& request);

// What a token endpoint's JSON answer grants; members of other kinds are left out.
struct TokenResponse {
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> token_type;
  std::optional<std::int64_t> expires_in;
};
TokenResponse token_response_of(const core::json::Json& document);

}  // namespace verided::identity::oauth2
