// The identity provider's key set for asymmetric ID tokens when the caller installed none:
// answered from the handler's cache while it is under 300 seconds old, else downloaded from
// the discovery document's jwks_uri under the egress guard (https only, no cloud-metadata
// markers, no private or loopback host, names resolved to public addresses only, no
// redirect followed, 1 MiB and the exchange time-out at most). The cache lock is held only
// to copy or replace the slot, never across the download.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "async/task.hpp"
#include "auth/jwt.hpp"
#include "core/result.hpp"
#include "enterprise/enterprise_error.hpp"
#include "enterprise/sso/oidc.hpp"
#include "http/client_config.hpp"
#include "http/http_error.hpp"

namespace verided::enterprise::sso {

inline constexpr std::chrono::seconds kJwksFreshness{300};

// The handler must outlive the task (the provider that owns it is held by the caller).
async::Task<Result<std::shared_ptr<const auth::JwkSet>, SSOError>> obtain_jwks(const OidcHandler* handler,
                                                                              std::chrono::milliseconds timeout);

Result<void, SSOError> check_jwks_uri(std::string_view jwks_uri);
// The production configuration of the download client.
http::HttpClientConfig jwks_client_config(std::chrono::milliseconds timeout);
Result<http::HttpClient, SSOError> build_jwks_client(const OidcTransport& transport, std::chrono::milliseconds timeout);
// Refuses every redirect, naming what the egress guard thinks of it.
http::RedirectDecision jwks_redirect_policy(const http::RedirectAttempt& attempt);
std::string describe_jwks_fetch_error(std::string_view jwks_uri, const http::HttpError& error);

// Reads a response body piece by piece, refusing it before the piece that would take it past
// the cap. The error is the one `too_large` or `read_failed` gives.
struct CappedBody {
  enum class Failure { TooLarge, Read };
  Failure failure;
  std::string detail;  // the reader's error text on Read
};
async::Task<Result<std::string, CappedBody>> read_capped_body(http::ResponseStream* stream, std::size_t cap);

// "404 Not Found", or the number and "<unknown status code>".
std::string status_with_reason(int status);

}  // namespace verided::enterprise::sso
