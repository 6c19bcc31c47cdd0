// The Google token strategies that mint with one OAuth 2.0 style exchange each:
// "gcp_metadata" asks the metadata server of the machine the process runs on,
// "gcp_authorized_user" redeems a user's refresh token, "gcp_oauth" trades an RS256 JWT
// assertion signed with a service-account key. Each runs its mint under its token cache's
// lock (token_strategy.hpp) and reports every failure as the one Rejected error with a
// fixed code naming the failure site, never the upstream's answer, status or a transport
// error text; secrets and tokens appear in no event and no error.
//
// Each production constructor builds the HTTP client its kind needs; the TokenTransport
// forms take one built by the same builder (tests reach a local server through it).
// Strategies are immutable apart from their cache; any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "http/client_config.hpp"
#include "pellix/llm/auth_strategy.hpp"
#include "pellix/llm/google_credentials.hpp"
#include "pellix/llm/token_strategy.hpp"

namespace verided::pellix::llm::google {

inline constexpr std::string_view kMetadataTokenUrl =
    "http://metadata.google.internal/computeMetadata/v1/instance/service-accounts/default/token";

// The builder of the metadata client: no resolution guard (the server is internal), the
// metadata redirect rules.
http::HttpClientConfig metadata_client_config();
// The builder of the authorized-user and service-account clients: the egress guard.
http::HttpClientConfig guarded_token_client_config();

// "gcp_metadata": GET `token_url` with Metadata-Flavor: Google. Codes: "167c372e" no
// response, "d9996830" status outside 2xx, "7283d7e7" reply unreadable.
std::shared_ptr<const AuthStrategy> gcp_metadata_auth(std::string token_url = std::string(kMetadataTokenUrl));
std::shared_ptr<const AuthStrategy> gcp_metadata_auth(std::string token_url, TokenTransport transport);

// "gcp_authorized_user": POST of the refresh-token grant to the user's token endpoint.
// Codes: "493762ec" no response, "a4e868b6" status outside 2xx, "3c571da5" reply unreadable.
std::shared_ptr<const AuthStrategy> gcp_authorized_user_auth(AuthorizedUser user);
std::shared_ptr<const AuthStrategy> gcp_authorized_user_auth(AuthorizedUser user, TokenTransport transport);

// "gcp_oauth": a fresh RS256 JWT assertion of the service account (iss, scope, aud, exp =
// iat + 3600, iat) traded under the JWT-bearer grant at the key's token endpoint. Codes:
// "abe9fbea" clock before 1970, "bf0145ab" not a PEM RSA private key, "0076bc59" assertion
// not signed, "048a6182" no response, "462d882c" status outside 2xx, "e7c34e29" reply
// unreadable (its lifetime is required).
std::shared_ptr<const AuthStrategy> gcp_oauth_auth(ServiceAccountKey key);
std::shared_ptr<const AuthStrategy> gcp_oauth_auth(ServiceAccountKey key, TokenTransport transport);

}  // namespace verided::pellix::llm::google
