// "gcp_workload_identity": Google workload identity federation. A workload outside Google
// Cloud reads the subject token its own identity provider issued (from a file, read afresh
// at every mint, or a URL), trades it at the security token service for a federated access
// token (OAuth 2.0 token exchange) and, when the credential file names a service account to
// impersonate, trades that once more for the account's token. The strategy logs its mint's
// start, success and failure; every failure is the one Rejected error with a fixed code
// naming the failure site; the subject and exchanged tokens are wiped on every path.
//
// The client has no resolution guard (the credential file names the endpoints, loopback
// ones included) but keeps the credentialed redirect rules: no redirect leaves the origin a
// subject token was sent to. Immutable apart from its token cache; any thread.
#pragma once

#include <memory>

#include "http/client_config.hpp"
#include "pellix/llm/auth_strategy.hpp"
#include "pellix/llm/google_credentials.hpp"
#include "pellix/llm/token_strategy.hpp"

namespace verided::pellix::llm::google {

// Codes: subject token "840f8e13" file unreadable or not UTF-8, "851d0733" URL request not
// built or sent, "96771f3d" URL status outside 2xx, "402a4772" URL body not text, then the
// extraction codes of read_subject_token; exchange "6672808f" not sent, "2ca878b1" status,
// "23bb851a" reply unreadable; impersonation "9a1ae357" not sent, "00d98509" status,
// "092538d2" reply unreadable.
http::HttpClientConfig workload_identity_client_config();
std::shared_ptr<const AuthStrategy> gcp_workload_identity_auth(ExternalAccount account);
std::shared_ptr<const AuthStrategy> gcp_workload_identity_auth(ExternalAccount account, TokenTransport transport);

}  // namespace verided::pellix::llm::google
