// Google credential discovery, in the manner of application default credentials: the
// credential file named by GOOGLE_APPLICATION_CREDENTIALS, or else the metadata server of
// the cloud machine the process runs on; and the strategy a credential file's contents
// choose. Errors name the strategy "gcp_adc" and never any of the file's contents but a
// canonical `type` text. Synchronous, on the caller's thread.
#pragma once

#include <memory>
#include <string_view>

#include "core/result.hpp"
#include "pellix/llm/auth_strategy.hpp"
#include "pellix/llm/credential_error.hpp"
#include "pellix/llm/google_credentials.hpp"

namespace verided::pellix::llm::google {

// The strategy of read credentials, with the client its kind prescribes and an empty cache.
std::shared_ptr<const AuthStrategy> auth_for(Credentials credentials);

// The file's `type` chooses: "service_account" gives "gcp_oauth", "authorized_user"
// "gcp_authorized_user", "external_account" "gcp_workload_identity"; that reader's error is
// returned unchanged. An unreadable or absent type is NotConfigured for "gcp_adc", any other
// type UnsupportedCredentialType. No I/O.
Result<std::shared_ptr<const AuthStrategy>, CredentialError> gcp_auth_from_json(std::string_view bytes);

// GOOGLE_APPLICATION_CREDENTIALS when set, valid UTF-8 and not empty: gcp_auth_from_json of
// the file it names (an unreadable file is NotConfigured for "gcp_adc"); otherwise the
// "gcp_metadata" strategy, which finds out at its first mint whether a server answers.
Result<std::shared_ptr<const AuthStrategy>, CredentialError> gcp_auth_from_env();

}  // namespace verided::pellix::llm::google
