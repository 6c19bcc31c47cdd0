/*
 * Turns the text of a Google Cloud credential file into one alternative of Credentials.
 * credentials_from_env finds and loads the file, read_credential_file looks at its type, and the
 * reader for that type parses the same text again into a Raw record, checks the required members
 * and moves the values into the public struct. Raw records live for one reader call, and those
 * that hold secrets wipe them on destruction. read_subject_token is a separate step: it applies
 * the format that read_external_account chose to the text obtained from the account's source.
 */
#include "pellix/llm/google_credentials.hpp"

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "core/utf8.hpp"

namespace verided::pellix::llm::google {

namespace {

namespace json = core::json;

// The first three kind texts serve both auth_strategy_kind and the readers' errors, so a refusal
// carries the same name as the strategy the file would have become.
constexpr std::string_view kOauth = "gcp_oauth";
constexpr std::string_view kAuthorizedUser = "gcp_authorized_user";
constexpr std::string_view kWorkloadIdentity = "gcp_workload_identity";
// Labels the failures that arise before a reader is chosen: an unreadable file, a missing type or
// an unknown one.
constexpr std::string_view kAdc = "gcp_adc";
constexpr std::string_view kCredentialsEnv = "GOOGLE_APPLICATION_CREDENTIALS";

// The records as the files hold them. Every member is optional here so that null reads as
// missing; required members are checked once the record has been read. The array form
// must hold every member (an optional one given explicitly).
struct RawKey {
  std::optional<std::string> client_email;
  std::optional<std::string> private_key;
  std::optional<std::string> private_key_id;
  std::optional<std::string> token_uri;
  ~RawKey() {
    // Runs on the refusal paths too, for example when client_email is missing but the key was
    // read. Once the key has been moved out the optional is still engaged, so this then acts on a
    // valid moved-from string. Declaring a destructor also suppresses the implicit move
    // operations: moving a RawKey copies it, and each copy wipes its own text.
    if (private_key) core::secure_wipe(*private_key);
  }
  static constexpr auto json_record() {
    // Ties a JSON key to the member it fills. A key misspelled here would leave its member empty,
    // and for a required member the reader would then refuse the file.
    return json::record<RawKey>("RawKey", json::optional_member("client_email", &RawKey::client_email),
                                json::optional_member("private_key", &RawKey::private_key),
                                json::optional_member("private_key_id", &RawKey::private_key_id),
                                json::optional_member("token_uri", &RawKey::token_uri));
  }
};

struct RawAuthorizedUser {
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret;
  std::optional<std::string> refresh_token;
  std::optional<std::string> token_uri;
  ~RawAuthorizedUser() {
    // As in RawKey, both secrets are wiped whether or not the reader accepts the record.
    if (client_secret) core::secure_wipe(*client_secret);
    if (refresh_token) core::secure_wipe(*refresh_token);
  }
  static constexpr auto json_record() {
    using R = RawAuthorizedUser;
    return json::record<R>("RawAuthorizedUser", json::optional_member("client_id", &R::client_id),
                           json::optional_member("client_secret", &R::client_secret),
                           json::optional_member("refresh_token", &R::refresh_token),
                           json::optional_member("token_uri", &R::token_uri));
  }
};

struct RawFormat {
  std::optional<std::string> type;
  std::optional<std::string> subject_token_field_name;
  static constexpr auto json_record() {
    return json::record<RawFormat>("RawFormat", json::optional_member("type", &RawFormat::type),
                                   json::optional_member("subject_token_field_name",
                                                         &RawFormat::subject_token_field_name));
  }
};

struct RawCredSource {
  std::optional<std::string> file;
  std::optional<std::string> url;
  // A map keeps the names unique and in ascending order, which is the order they take in the
  // header list of SubjectTokenUrl.
  std::optional<std::map<std::string, std::string>> headers;
  std::optional<RawFormat> format;
  std::optional<json::Json> executable;  // only its presence matters
  static constexpr auto json_record() {
    using R = RawCredSource;
    return json::record<R>("RawCredSource", json::optional_member("file", &R::file),
                           json::optional_member("url", &R::url), json::optional_member("headers", &R::headers),
                           json::optional_member("format", &R::format),
                           json::optional_member("executable", &R::executable));
  }
};

struct RawExternal {
  std::optional<std::string> audience;
  std::optional<std::string> subject_token_type;
  std::optional<std::string> token_url;
  std::optional<std::string> service_account_impersonation_url;
  std::optional<RawCredSource> credential_source;
  static constexpr auto json_record() {
    using R = RawExternal;
    return json::record<R>("RawExternal", json::optional_member("audience", &R::audience),
                           json::optional_member("subject_token_type", &R::subject_token_type),
                           json::optional_member("token_url", &R::token_url),
                           json::optional_member("service_account_impersonation_url",
                                                 &R::service_account_impersonation_url),
                           json::optional_member("credential_source", &R::credential_source));
  }
};

struct TypePeek {
  std::optional<std::string> type;
  static constexpr auto json_record() {
    return json::record<TypePeek>("TypePeek", json::optional_member("type", &TypePeek::type));
  }
};

// Takes nothing but the strategy name, so neither the parser's reason nor the file's content can
// reach the error.
CredentialError not_configured(std::string_view strategy) { return CredentialError::not_configured(std::string(strategy)); }

CredentialError rejected_subject_token(std::string_view code) {
  return CredentialError::rejected(std::string(kWorkloadIdentity), std::string(code));
}

std::optional<std::string> env_nonempty(std::string_view name) {
  // A string_view need not end in a null character, so getenv gets a temporary string that lives
  // until the call returns.
  const char* value = std::getenv(std::string(name).c_str());
  // The null test must come first, since the other two read through the pointer. Invalid UTF-8
  // counts as unset, which sends credentials_from_env to the metadata server instead of to an
  // error.
  if (value == nullptr || *value == '\0' || !core::utf8::is_valid(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  // An empty file sets the fail bit on the output stream, not on the input, so it comes back as an
  // empty string and is refused later by the parser.
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  // Calling str() on an rvalue takes over the stream's buffer instead of making another copy of
  // text that may hold secrets.
  return std::move(text).str();
}

// A missing subject_token_field_name falls back to "access_token". So {"type":"json"} gives Json
// with "access_token", while {"type":"text"} or a format without a type gives the default Text
// kind with no field name.
SubjectTokenFormat format_of(const std::optional<RawFormat>& format) {
  // Only the exact type "json" selects JSON extraction; anything else, or none, is text.
  if (!format || format->type != "json") return {};
  return {SubjectTokenFormat::Kind::Json, format->subject_token_field_name.value_or("access_token")};
}

}  // namespace

std::string_view auth_strategy_kind(const Credentials& credentials) {
  // The case numbers follow the order of alternatives in the Credentials variant. Reordering that
  // variant would still compile but return the wrong kind, so change both together.
  switch (credentials.index()) {
    case 0: return kOauth;
    case 1: return kAuthorizedUser;
    case 2: return kWorkloadIdentity;
    default: return "gcp_metadata";
  }
}

Result<ServiceAccountKey, CredentialError> read_service_account_key(std::string_view text) {
  auto raw = json::read<RawKey>(text);
  // A parse failure and a missing member end in the same error. Presence alone is tested here; the
  // content of the e-mail and the key is not examined.
  if (!raw || !raw->client_email || !raw->private_key) return unexpected(not_configured(kOauth));
  ServiceAccountKey key;
  key.client_email = std::move(*raw->client_email);
  key.private_key = SecretText(std::move(*raw->private_key));
  key.private_key_id = std::move(raw->private_key_id);
  // A null token_uri was read as missing, so it takes the default endpoint as well.
  key.token_uri = raw->token_uri.value_or(std::string(kTokenEndpoint));
  key.scopes = {std::string(kCloudPlatformScope)};
  return key;
}

Result<AuthorizedUser, CredentialError> read_authorized_user(std::string_view text) {
  auto raw = json::read<RawAuthorizedUser>(text);
  if (!raw || !raw->client_id || !raw->client_secret || !raw->refresh_token) {
    return unexpected(not_configured(kAuthorizedUser));
  }
  AuthorizedUser user;
  user.client_id = std::move(*raw->client_id);
  user.client_secret = SecretText(std::move(*raw->client_secret));
  user.refresh_token = SecretText(std::move(*raw->refresh_token));
  user.token_uri = raw->token_uri.value_or(std::string(kTokenEndpoint));
  return user;
}

Result<ExternalAccount, CredentialError> read_external_account(std::string_view text) {
  auto raw = json::read<RawExternal>(text);
  // All four members are required before the source is looked at, so an incomplete file is
  // NotConfigured even if its source is executable.
  if (!raw || !raw->audience || !raw->subject_token_type || !raw->token_url || !raw->credential_source) {
    return unexpected(not_configured(kWorkloadIdentity));
  }
  RawCredSource& source = *raw->credential_source;
  // Tested ahead of file and url, so a source that names an executable beside one of them is still
  // refused.
  if (source.executable) {
    return unexpected(CredentialError::unsupported_configuration(std::string(kWorkloadIdentity),
                                                                 "executable credential source not supported"));
  }
  ExternalAccount account;
  account.format = format_of(source.format);
  // A file wins over a url when both are present; the url and its headers are then ignored.
  if (source.file) {
    account.source = SubjectTokenFile{std::move(*source.file)};
  } else if (source.url) {
    SubjectTokenUrl url{std::move(*source.url), {}};
    if (source.headers) {
      // Map keys are const, so the name is copied and the value alone can be moved.
      for (auto& [name, value] : *source.headers) url.headers.emplace_back(name, std::move(value));
    }
    account.source = std::move(url);
  } else {
    return unexpected(not_configured(kWorkloadIdentity));
  }
  account.audience = std::move(*raw->audience);
  account.subject_token_type = std::move(*raw->subject_token_type);
  account.token_url = std::move(*raw->token_url);
  account.service_account_impersonation_url = std::move(raw->service_account_impersonation_url);
  account.scopes = {std::string(kCloudPlatformScope)};
  return account;
}

Result<Credentials, CredentialError> read_credential_file(std::string_view text) {
  // A first parse for the type; the chosen reader parses the whole text again and applies its own
  // checks.
  auto peek = json::read<TypePeek>(text);
  if (!peek || !peek->type) return unexpected(not_configured(kAdc));
  // Refers into peek, which has to stay alive until the last comparison and the error below.
  const std::string& type = *peek->type;
  if (type == "service_account") {
    auto key = read_service_account_key(text);
    if (!key) return unexpected(std::move(key.error()));
    return Credentials(std::move(*key));
  }
  if (type == "authorized_user") {
    auto user = read_authorized_user(text);
    if (!user) return unexpected(std::move(user.error()));
    return Credentials(std::move(*user));
  }
  if (type == "external_account") {
    auto account = read_external_account(text);
    if (!account) return unexpected(std::move(account.error()));
    return Credentials(std::move(*account));
  }
  return unexpected(CredentialError::unsupported_credential_type(type, std::string(kAdc)));
}

Result<Credentials, CredentialError> credentials_from_env() {
  const auto path = env_nonempty(kCredentialsEnv);
  if (!path) return Credentials(MetadataServer{});
  auto text = read_whole_file(*path);
  if (!text) return unexpected(not_configured(kAdc));
  auto credentials = read_credential_file(*text);
  // Wiped after success and failure alike. This works because the credentials own their strings; a
  // result that held views into the text would be ruined here.
  core::secure_wipe(*text);
  return credentials;
}

Result<std::string, CredentialError> read_subject_token(std::string_view body, const SubjectTokenFormat& format) {
  if (format.kind == SubjectTokenFormat::Kind::Text) {
    // The text "  abc\n" yields "abc". White space alone trims to nothing and is refused.
    const std::string_view token = core::utf8::trim_white_space(body);
    if (token.empty()) return unexpected(rejected_subject_token("2e189190"));
    return std::string(token);
  }
  auto doc = json::parse(body);
  if (!doc) return unexpected(rejected_subject_token("b739c033"));
  // A document that is not an object leaves the pointer null, so an array or a bare string gets
  // the same code as a missing member.
  const json::Json* member = doc->is_object() ? doc->find(format.field_name) : nullptr;
  if (!member || !member->is_string() || member->as_string().empty()) {
    return unexpected(rejected_subject_token("9d91a0ad"));
  }
  // Returned as a copy, because the member belongs to doc, which ends with this call.
  return member->as_string();
}

}  // namespace verided::pellix::llm::google
