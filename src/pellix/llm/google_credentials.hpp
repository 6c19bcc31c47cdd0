// Google Cloud credential files: the readers of the three kinds of credential file the
// Vertex deployments accept (service-account key, authorized user, external account for
// workload identity federation), the choice among them by the file's `type`, the fallback
// to the instance metadata server when no file is configured, and the extraction of an
// external account's subject token from its file or URL reply.
//
// The readers take the whole file text and are strict: a file that does not read as its
// record (syntax, duplicate member, trailing text, wrong member type, missing required
// member; null counts as missing) is refused with one CredentialError per reader, never
// with a parser message, and no message names the file, a value or a secret. Secrets are
// held as SecretText. Pure functions on the caller's thread (the environment reader reads
// one variable and one file).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "core/secret_text.hpp"
#include "pellix/llm/credential_error.hpp"

namespace verided::pellix::llm::google {

using core::SecretText;

inline constexpr std::string_view kTokenEndpoint = "https://oauth2.googleapis.com/token";
inline constexpr std::string_view kCloudPlatformScope = "https://www.googleapis.com/auth/cloud-platform";

// "service_account": signs its own token requests ("gcp_oauth").
struct ServiceAccountKey {
  std::string client_email;
  SecretText private_key;  // PEM; checked only when the first token is minted
  std::optional<std::string> private_key_id;
  std::string token_uri;  // the Google OAuth 2.0 token endpoint when the file has none
  std::vector<std::string> scopes;
};

// "authorized_user": trades its refresh token ("gcp_authorized_user"). No scope list.
struct AuthorizedUser {
  std::string client_id;
  SecretText client_secret;
  SecretText refresh_token;
  std::string token_uri;
};

struct SubjectTokenFile {
  std::string path;
};
struct SubjectTokenUrl {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent with the request
};
using SubjectTokenSource = std::variant<SubjectTokenFile, SubjectTokenUrl>;

// How the subject token is taken from the file or reply text.
struct SubjectTokenFormat {
  enum class Kind : std::uint8_t { Text, Json };
  Kind kind = Kind::Text;
  std::string field_name;  // for Json: the member holding the token
  friend bool operator==(const SubjectTokenFormat&, const SubjectTokenFormat&) = default;
};

// "external_account": exchanges a subject token ("gcp_workload_identity").
struct ExternalAccount {
  std::string audience;
  std::string subject_token_type;
  std::string token_url;
  std::vector<std::string> scopes;
  std::optional<std::string> service_account_impersonation_url;
  SubjectTokenSource source;
  SubjectTokenFormat format;
};

// No credential file: tokens come from the instance metadata server ("gcp_metadata").
struct MetadataServer {};

using Credentials = std::variant<ServiceAccountKey, AuthorizedUser, ExternalAccount, MetadataServer>;

// The kind text of the strategy the credentials become.
std::string_view auth_strategy_kind(const Credentials& credentials);

// Failures: NotConfigured for "gcp_oauth".
Result<ServiceAccountKey, CredentialError> read_service_account_key(std::string_view text);
// Failures: NotConfigured for "gcp_authorized_user".
Result<AuthorizedUser, CredentialError> read_authorized_user(std::string_view text);
// Failures: NotConfigured, or UnsupportedConfiguration for an executable source, both for
// "gcp_workload_identity".
Result<ExternalAccount, CredentialError> read_external_account(std::string_view text);

// Reads only the file's `type` and hands the text to that kind's reader. An unreadable
// type is NotConfigured for "gcp_adc"; an unknown one UnsupportedCredentialType.
Result<Credentials, CredentialError> read_credential_file(std::string_view text);

// GOOGLE_APPLICATION_CREDENTIALS when set, valid UTF-8 and not empty: that file, read
// whole (an unreadable file is NotConfigured for "gcp_adc"); otherwise the metadata server.
Result<Credentials, CredentialError> credentials_from_env();

// The subject token in the text of the token file or URL reply: the text trimmed of
// Unicode white space, or the named member's string of a JSON object, untrimmed. Refusals
// are Rejected for "gcp_workload_identity" with fixed codes: "2e189190" empty text,
// "b739c033" not JSON, "9d91a0ad" no non-empty string at the member.
Result<std::string, CredentialError> read_subject_token(std::string_view body, const SubjectTokenFormat& format);

}  // namespace verided::pellix::llm::google
