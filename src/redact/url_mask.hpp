// Masking of URLs, key/value connection settings, file-system paths and
// certificate subjects in free text, before error and log texts leave the process.
// URLs keep only scheme, host, port and path, with any credentials shown as
// "***@"; paths become "<path>" (keeping the name of a harmless configuration or
// log file). Pure functions, safe on any number of threads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace verided::redact::url_mask {

inline constexpr std::string_view UNPARSEABLE_URL_MARKER = "<unparseable-db-url>";
inline constexpr std::string_view PATH_MARKER = "<path>";
inline constexpr std::string_view MASKED_MARKER = "<masked>";
inline constexpr std::string_view CREDENTIAL_MASK = "***@";

// Rewrites every "scheme://..." URL in `text` as scheme, "://", "***@" when it
// has credentials, host, port and path (query and fragment dropped). A URL the
// parser refuses is replaced up to the next white space by "<unparseable-db-url>";
// a "://" with no scheme before it stays, its credentials are hidden, and the
// text gets " <unparseable-db-url>" once at its end. Passwords of key/value
// connection settings are masked first (see mask_dsn_passwords).
std::string mask_urls_in_text(std::string_view text);

// One URL with its whole user information (user name and password) collapsed to "***",
// as in "scheme://***@host/db"; everything else, query included, stays as given. A URL
// without user information comes back unchanged.
std::string mask_user_info(std::string_view url);

// Masks the value of every setting whose key ends in "password", "passwd" or
// "pwd" (any case), written "key=value" or "key = value" as in libpq connection
// strings, ADO-style "Password=...;" lists and query strings. A quoted value is
// masked up to its closing quote, a bare one up to white space, ";" or "&".
// nullopt when there is none.
std::optional<std::string> mask_dsn_passwords(std::string_view text);

// Masks certificate subject values (CN, OU, O, C, ST, L) and Unix, Windows drive
// and UNC paths.
std::string mask_paths(std::string_view text);

// The position of the first URL terminator (tab, line feed, form feed, carriage
// return, blank, '"', '\'', ')' or '`') at or after `start`, or the text's length.
std::size_t url_token_end(std::string_view text, std::size_t start);

// Key, certificate and credential files (".env", "id_rsa", "*.pem", ...), with
// ASCII case folding.
bool is_sensitive_file_name(std::string_view name);

// Configuration and log file extensions (".toml", ".yaml", ".json", ".log", ...),
// with ASCII case folding.
bool has_retainable_extension(std::string_view name);

}  // namespace verided::redact::url_mask
