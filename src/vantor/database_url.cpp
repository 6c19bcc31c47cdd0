/*
 * Classifies a database URL by its text alone, without connecting, and reads the MySQL TLS choice
 * from the environment, both compared without regard to ASCII case.
 */
#include "vantor/database_url.hpp"

#include <cstdlib>
#include <string>

#include "core/utf8.hpp"
#include "observability/diag.hpp"

namespace verided::vantor {

namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

Result<Dialect, VantorError> validate_database_url(std::string_view url) {
  // Only ASCII letters matter to the prefixes and suffixes compared below.
  const std::string lower = ascii_lower(url);
  const std::string_view u = lower;
  if (u.starts_with("postgres://") || u.starts_with("postgresql://")) return Dialect::Postgres;
  if (u.starts_with("mysql://") || u.starts_with("mariadb://")) return Dialect::MySql;
  if (u.starts_with("sqlite:") || u.find(":memory:") != std::string_view::npos || u.ends_with(".db") ||
      u.ends_with(".sqlite") || u.ends_with(".sqlite3"))
    return Dialect::Sqlite;
  return unexpected(VantorError::Config{
      "unrecognized database URL scheme. Expected postgres://, postgresql://, mysql://, mariadb://, or sqlite:"});
}

bool mysql_ssl_policy_from_env(bool default_require_tls) {
  const char* raw = std::getenv("VANTOR_MYSQL_SSL_POLICY");
  if (raw == nullptr) return default_require_tls;
  std::string_view text(raw);
  // The raw bytes are checked before trimming. One malformed sequence makes the variable count as
  // unset, which gives the default without a warning.
  for (std::size_t i = 0; i < text.size();) {
    auto seq = core::utf8::next(text, i);
    if (!seq.valid) return default_require_tls;  // not valid Unicode
    i += seq.length;
  }
  // Trimming, lower-casing and the underscore swap below turn " Require_TLS " into "require-tls",
  // so one spelling of each policy is enough in the comparisons.
  std::string value = ascii_lower(core::utf8::trim_white_space(text));
  if (value.empty()) return default_require_tls;
  for (char& c : value)
    if (c == '_') c = '-';
  if (value == "require-tls") return true;
  if (value == "allow-plaintext" || value == "driver-default") return false;
  observability::emit(observability::Level::Warn, "verided_vantor::connection",
                      "mysql.connection.ssl_policy.unrecognised: falling back to the strictest policy (require-tls); "
                      "expected `require-tls` or `allow-plaintext`",
                      {{"policy", value}, {"env", "VANTOR_MYSQL_SSL_POLICY"}});
  // The strict answer holds even when default_require_tls is false, so a misspelt policy cannot
  // switch the TLS requirement off.
  return true;
}

}  // namespace verided::vantor
