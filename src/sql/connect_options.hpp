// Connect options of the three backends and their parsing from database URLs:
// "sqlite:" (file name, ":memory:", mode, shared cache), "postgres://" or
// "postgresql://", and "mysql://" or "mariadb://". Plain values: copies may be read
// from any thread. Passwords are kept only to connect and never appear in a message.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "sql/error.hpp"
#include "core/secret_text.hpp"

namespace verided::sql {

using core::SecretText;

struct SqliteConnectOptions {
  // The file path, or the name of an in-memory database ("file:" names are SQLite URIs).
  std::string filename;
  bool in_memory = false;
  bool shared_cache = false;
  bool read_only = false;
  // Without it a missing database file is an error. A parsed file URL sets it unless
  // its mode is "ro" or "rw".
  bool create_if_missing = false;
  std::chrono::milliseconds busy_timeout{5000};

  // Parses "sqlite:PATH", "sqlite://PATH" or "sqlite::memory:" (the scheme in any letter
  // case), the file read by sqlite_url_file ("sqlite:////var/x.db" is "/var/x.db"), with
  // the query parameters mode (ro, rw, rwc, memory) and cache (shared, private); any other
  // parameter, another value or a parameter given twice is refused naming it. Every
  // "sqlite::memory:" gets a database name of its own, shared by all connections made
  // from these options. A URL or file name holding a control character (literal or
  // percent-encoded, a NUL above all: SQLite would open the name cut at it) is refused.
  static Result<SqliteConnectOptions, SqlError> parse(std::string_view url);

  // A plain path for a store that opens one connection of its own: the file (created when
  // missing), ":memory:" (a private in-memory database) or a "file:" SQLite URI, whose own
  // parameters SQLite reads. A path holding a control character is refused.
  static Result<SqliteConnectOptions, SqlError> for_path(std::string_view path);

  // The URL form: "sqlite://" + filename, then "?mode=...&cache=...".
  std::string to_url() const;
};

struct PgConnectOptions {
  // A host name or address, or a Unix socket directory; empty for libpq's default.
  std::string host;
  std::uint16_t port = 5432;
  std::string username;  // empty for libpq's default
  std::optional<SecretText> password;
  std::optional<std::string> database;
  // libpq connection keywords from the URL query, handed to libpq as they stand.
  std::vector<std::pair<std::string, std::string>> parameters;

  // Reads the URL's query options as libpq reads them: every keyword the linked libpq knows,
  // compared exactly (case-sensitive), is taken, and "ssl=true" is "sslmode=require"; any other
  // key is refused naming it and the nearest known one; a "+" is a plus sign and a piece
  // without "=" is refused, as libpq has it. Beyond libpq, "ssl-mode" is read as
  // "sslmode" and an sslmode value in any letter case is taken (lower-cased); a
  // client_encoding other than UTF8 is refused, since the connection always speaks UTF8.
  static Result<PgConnectOptions, SqlError> parse(std::string_view url);
  std::optional<std::string> parameter(std::string_view key) const;
};

enum class MySqlSslMode { Disabled, Preferred, Required, VerifyCa, VerifyIdentity };

struct MySqlConnectOptions {
  std::string host = "localhost";
  std::uint16_t port = 3306;
  std::string username = "root";
  std::optional<SecretText> password;
  std::optional<std::string> database;
  std::optional<std::string> socket;
  MySqlSslMode ssl_mode = MySqlSslMode::Preferred;
  std::optional<std::string> ssl_ca;
  std::optional<std::string> ssl_cert;
  std::optional<std::string> ssl_key;
  std::string charset = "utf8mb4";
  std::optional<std::string> collation;
  // The session time zone; UTC ("+00:00") unless the URL names one.
  std::string time_zone = "+00:00";
  // Read for compatibility; statements are not cached across calls.
  std::optional<std::size_t> statement_cache_capacity;

  // Query keys read, compared exactly: ssl-mode/sslmode/ssl_mode, ssl-ca/sslca,
  // ssl-cert/sslcert, ssl-key/sslkey, socket, charset, collation, time-zone/timezone,
  // statement-cache-capacity. Any other is refused naming it and the nearest of them.

  static Result<MySqlConnectOptions, SqlError> parse(std::string_view url);
};

class ConnectOptions {
 public:
  ConnectOptions(SqliteConnectOptions o) : value_(std::move(o)) {}
  ConnectOptions(PgConnectOptions o) : value_(std::move(o)) {}
  ConnectOptions(MySqlConnectOptions o) : value_(std::move(o)) {}

  // Chooses the backend by the URL scheme. Errors are Configuration errors whose text
  // never repeats the URL. A URL holding a control character is refused: the URL reader
  // would drop a tab or a newline and a driver would cut the text at a NUL, so the
  // database reached would not be the one written.
  static Result<ConnectOptions, SqlError> parse(std::string_view url);

  // The backend the URL's scheme names, in any letter case: "sqlite:", "postgres:" or
  // "postgresql:", "mysql:" or "mariadb:"; none for another scheme. The one reading of a
  // scheme every road shares.
  static std::optional<Backend> backend_of_url(std::string_view url);

  Backend backend() const;
  const SqliteConnectOptions* sqlite() const { return std::get_if<SqliteConnectOptions>(&value_); }
  const PgConnectOptions* postgres() const { return std::get_if<PgConnectOptions>(&value_); }
  const MySqlConnectOptions* mysql() const { return std::get_if<MySqlConnectOptions>(&value_); }

 private:
  std::variant<SqliteConnectOptions, PgConnectOptions, MySqlConnectOptions> value_;
};

}  // namespace verided::sql
