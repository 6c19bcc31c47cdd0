// "azure_entra": the credential of Azure OpenAI deployments, in one of three modes. The
// api-key mode sends a static key as `api-key`; the workload mode presents the federated
// token file that the platform keeps up to date (read afresh at every mint) as a client
// assertion at the tenant's Microsoft Entra ID token endpoint; the managed mode asks the
// Azure instance metadata service of the machine. The token modes run their mint under the
// token cache's lock (token_strategy.hpp), log its start and its success or failure with
// the identity shown only as `tenant_hash`, and report every failure as the one Rejected
// error with a fixed code naming the failure site.
//
// A tenant id is spliced into the token endpoint's path, so it is accepted only as a GUID
// or a domain name. Keys and tokens are SecretText and appear in no event or error.
// Immutable apart from the token cache; any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.hpp"
#include "core/secret_text.hpp"
#include "http/client_config.hpp"
#include "pellix/llm/auth_strategy.hpp"
#include "pellix/llm/credential_error.hpp"
#include "pellix/llm/token_strategy.hpp"

namespace verided::pellix::llm::azure {

// The Azure Cognitive Services resource's default scope, in every mode.
inline constexpr std::string_view kCognitiveServicesScope = "https://cognitiveservices.azure.com/.default";
inline constexpr std::string_view kLoginAuthority = "https://login.microsoftonline.com";
inline constexpr std::string_view kImdsTokenUrl = "http://169.254.169.254/metadata/identity/oauth2/token";

struct ApiKeyMode {
  core::SecretText key;
};
struct WorkloadMode {
  std::string tenant_id;
  std::string client_id;
  std::string federated_token_file;
};
struct ManagedMode {
  std::optional<std::string> client_id;  // a user-assigned identity; none for the system one
};
using AzureEntraMode = std::variant<ApiKeyMode, WorkloadMode, ManagedMode>;

// The builder of each mode's client: the egress guard for the api-key and workload modes;
// for the managed mode no resolution guard (the service has a link-local address) and the
// metadata redirect rules.
http::HttpClientConfig entra_client_config(const AzureEntraMode& mode);

// Whether a tenant id may go into the token endpoint's path: a GUID, or a domain name of
// letters, digits and hyphens in dot-separated labels.
bool is_valid_tenant_id(std::string_view tenant_id);

// The strategy in `mode`. A workload tenant id that is not valid is refused as Rejected for
// "azure_entra" with its fingerprint, before any traffic.
// Mint codes: "f70f44be" called in api-key mode; workload "5aed73f6" token file unreadable
// or not UTF-8, "78e886ad" empty after trimming, "173cf99d" no response, "1598d8ff" status
// outside 2xx, "5fcde894" reply unreadable; managed "c2918aaf" no response, "6dbf01d1"
// status outside 2xx, "04af8148" reply unreadable.
Result<std::shared_ptr<const AuthStrategy>, CredentialError> azure_entra_auth(AzureEntraMode mode);
Result<std::shared_ptr<const AuthStrategy>, CredentialError> azure_entra_auth(AzureEntraMode mode,
                                                                              TokenTransport transport);

// The managed mode, user-assigned when a client id is given.
std::shared_ptr<const AuthStrategy> azure_managed_identity(std::optional<std::string> client_id);

// The mode from the environment, in this fail-closed precedence: AZURE_OPENAI_API_KEY;
// AZURE_CLIENT_ID with AZURE_FEDERATED_TOKEN_FILE and AZURE_TENANT_ID (workload);
// AZURE_CLIENT_ID alone (user-assigned managed identity); AZURE_USE_MANAGED_IDENTITY read as
// "1" or "true" (system-assigned), in any case and with white space around it ("0" and
// "false" are off; any other word is UnsupportedConfiguration naming the known ones). A
// variable counts when set, valid UTF-8 and not empty. Otherwise NotConfigured for
// "azure_entra".
Result<std::shared_ptr<const AuthStrategy>, CredentialError> azure_entra_from_env();

// The mode azure_entra_from_env would choose, without building the strategy.
Result<AzureEntraMode, CredentialError> azure_entra_mode_from_env();

}  // namespace verided::pellix::llm::azure
