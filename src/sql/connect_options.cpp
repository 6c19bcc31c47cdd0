#include "sql/connect_options.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <span>

#include <fmt/format.h>

#include "core/control_chars.hpp"
#include "core/nearest_name.hpp"
#include "core/result_try.hpp"
#include "core/text_forms.hpp"
#include "sql/internal/pg_keywords.hpp"
#include "sql/sqlite_url.hpp"
#include "url/percent_encoding.hpp"
#include "url/url.hpp"

namespace verided::sql {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// application/x-www-form-urlencoded pairs of a query text; with `plus_is_space` false a "+"
// stays a "+", as libpq reads a PostgreSQL URL.
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query, bool plus_is_space = true) {
  std::vector<std::pair<std::string, std::string>> out;
  auto decode = [plus_is_space](std::string_view s) {
    std::string t(s);
    if (plus_is_space) std::replace(t.begin(), t.end(), '+', ' ');
    return url::percent_decode(t);
  };
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (part.empty()) continue;
    std::size_t eq = part.find('=');
    if (eq == std::string_view::npos)
      out.emplace_back(decode(part), std::string());
    else
      out.emplace_back(decode(part.substr(0, eq)), decode(part.substr(eq + 1)));
  }
  return out;
}

std::optional<std::uint16_t> parse_port(std::string_view s) {
  std::uint16_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

Result<url::Url, SqlError> parse_url(std::string_view text) {
  auto parsed = url::Url::parse(text);
  if (!parsed) return unexpected(SqlError::configuration(std::string(url::message(parsed.error()))));
  return std::move(*parsed);
}

std::string host_of(const url::Url& u) {
  std::string host = url::percent_decode(u.hostname());
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

std::optional<std::string> database_of(const url::Url& u) {
  const auto& segs = u.path_segments();
  if (segs.empty() || segs.front().empty()) return std::nullopt;
  return url::percent_decode(segs.front());
}

std::atomic<std::uint64_t> g_memory_seq{0};

// A control character in a URL reaches another database than the text says: the URL reader
// drops tabs and newlines, and every driver hands the parts on as C strings, cut at a NUL.
Result<void, SqlError> refuse_url_controls(std::string_view url) {
  if (core::utf8::has_control_or_break(url))
    return unexpected(SqlError::configuration("the database URL holds a control character"));
  if (url::percent_decode(url).find('\0') != std::string::npos)
    return unexpected(SqlError::configuration("the database URL holds an encoded NUL (%00)"));
  return {};
}

Result<void, SqlError> refuse_file_name_controls(std::string_view file) {
  if (!core::utf8::has_control_or_break(file)) return {};
  return unexpected(SqlError::configuration("the database file name holds a control character"));
}

// The query parameters of a SQLite URL, each at most once: two values of one would leave the
// reader to pick.
Result<std::vector<std::pair<std::string, std::string>>, SqlError> sqlite_query(std::string_view url) {
  const std::size_t q = url.find('?');
  auto pairs = query_pairs(q == std::string_view::npos ? std::string_view{} : url.substr(q + 1));
  for (std::size_t i = 0; i < pairs.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (pairs[i].first == pairs[j].first)
        return unexpected(SqlError::configuration(
            fmt::format("query parameter `{}` given twice while parsing connection URL", pairs[i].first)));
  return pairs;
}

template <class Options>
Result<ConnectOptions, SqlError> as_connect_options(Result<Options, SqlError> parsed) {
  if (!parsed) return unexpected(std::move(parsed.error()));
  return ConnectOptions(std::move(*parsed));
}


// The refusal of a query option no reader knows, with the nearest known one. A key is shown
// only when it reads as an option name (letters, digits, "_", "-", spaces, at most 64 bytes):
// a piece like "password%3Dsecret" decodes to a key that carries a value, which no message may
// repeat.
SqlError unknown_query_option(std::string_view key, std::span<const std::string_view> known) {
  const bool plain = key.size() <= 64 && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == ' ';
  });
  if (!plain) return SqlError::configuration("unknown query parameter (name not shown) while parsing connection URL");
  std::string text = fmt::format("unknown query parameter `{}` while parsing connection URL", key);
  if (auto near = core::nearest_names(key, known, 1); !near.empty())
    text += fmt::format(" (did you mean `{}`?)", near.front());
  return SqlError::configuration(std::move(text));
}

// The one query option of a PostgreSQL URL this package reads that libpq does not: "ssl-mode",
// the spelling of the MySQL URLs beside it, read as "sslmode".
constexpr std::string_view kOwnPgOption = "ssl-mode";

constexpr std::string_view kPgSslModes[] = {"disable", "allow", "prefer", "require", "verify-ca", "verify-full"};

// A PostgreSQL URL's query option named as libpq names them, compared exactly (libpq reads
// "SSLMODE" as no option at all); anything else is refused naming it and the nearest known
// one, never passed over, for a misspelt "sslmode" would otherwise connect in plain text.
SqlError unknown_pg_option(std::string_view key) {
  std::vector<std::string_view> known(detail::libpq_keywords().begin(), detail::libpq_keywords().end());
  known.push_back(kOwnPgOption);
  return unknown_query_option(key, known);
}

bool is_libpq_keyword(std::string_view key) {
  auto known = detail::libpq_keywords();
  return std::find(known.begin(), known.end(), key) != known.end();
}

Result<void, SqlError> read_pg_sslmode(PgConnectOptions& o, std::string_view value) {
  std::string mode = lower(value);
  if (std::find(std::begin(kPgSslModes), std::end(kPgSslModes), mode) == std::end(kPgSslModes))
    return unexpected(SqlError::configuration(
        fmt::format("unknown value {} for `sslmode`", core::text_forms::string_debug(value))));
  o.parameters.emplace_back("sslmode", std::move(mode));
  return {};
}

// Every text of the connection is read as UTF-8, so the connection always asks for it; another
// encoding named in the URL would be overridden without a word.
Result<void, SqlError> read_pg_client_encoding(std::string_view value) {
  const std::string named = lower(value);
  if (named == "utf8" || named == "utf-8") return {};
  return unexpected(SqlError::configuration(fmt::format(
      "unsupported value {} for `client_encoding`: the connection reads every text as UTF8",
      core::text_forms::string_debug(value))));
}

// libpq refuses a query piece without "=" (an empty one too, but for a trailing "&") rather
// than read it as an empty value.
Result<void, SqlError> refuse_pg_pieces_without_value(std::string_view query) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    // The piece itself is not shown: without "=" it may be a secret typed in the wrong place.
    if (piece.find('=') == std::string_view::npos)
      return unexpected(
          SqlError::configuration("a query parameter has no value (missing \"=\") while parsing connection URL"));
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
  }
  return {};
}

Result<void, SqlError> read_pg_option(PgConnectOptions& o, std::string key, std::string value) {
  if (key == "host") {
    o.host = std::move(value);
  } else if (key == "port") {
    auto port = parse_port(value);
    if (!port) return unexpected(SqlError::configuration("invalid port number"));
    o.port = *port;
  } else if (key == "user") {
    o.username = std::move(value);
  } else if (key == "password") {
    o.password = SecretText(std::move(value));
  } else if (key == "dbname") {
    o.database = std::move(value);
  } else if (key == "sslmode" || key == kOwnPgOption) {
    return read_pg_sslmode(o, value);
  } else if (key == "ssl" && value == "true") {
    // libpq's reading of the JDBC form.
    o.parameters.emplace_back("sslmode", "require");
  } else if (key == "client_encoding") {
    return read_pg_client_encoding(value);
  } else if (is_libpq_keyword(key)) {
    o.parameters.emplace_back(std::move(key), std::move(value));
  } else {
    return unexpected(unknown_pg_option(key));
  }
  return {};
}

// Every query option a MySQL URL is read for; any other is refused, since a misspelt ssl-mode
// would leave the connection on PREFERRED, which falls back to plain text.
constexpr std::string_view kMySqlOptions[] = {"ssl-mode", "sslmode",  "ssl_mode",  "ssl-ca",   "sslca",
                                              "ssl-cert", "sslcert",  "ssl-key",   "sslkey",   "charset",
                                              "collation", "time-zone", "timezone", "statement-cache-capacity",
                                              "socket"};

SqlError unknown_mysql_option(std::string_view key) { return unknown_query_option(key, kMySqlOptions); }

}  // namespace

Result<SqliteConnectOptions, SqlError> SqliteConnectOptions::parse(std::string_view url) {
  std::optional<std::string> file = sqlite_url_file(url);
  if (!file) return unexpected(SqlError::configuration("expected a URL starting with \"sqlite:\""));
  VERIDED_TRY(no_controls, refuse_url_controls(url));
  VERIDED_TRY(named, refuse_file_name_controls(*file));
  VERIDED_TRY(query, sqlite_query(url));

  SqliteConnectOptions o;
  if (*file == ":memory:") {
    o.in_memory = true;
    o.shared_cache = true;
    o.filename = fmt::format("file:verided-in-memory-{}", g_memory_seq.fetch_add(1) + 1);
  } else {
    o.filename = std::move(*file);
    // A URL naming a file that does not exist yet means a new database, as it does for
    // every other way of opening one here; "mode=rw" and "mode=ro" keep the file required.
    o.create_if_missing = true;
  }
  for (auto& [key, value] : *query) {
    if (key == "mode") {
      if (value == "ro") {
        o.read_only = true;
        o.create_if_missing = false;
      } else if (value == "rw") {
        o.read_only = false;
        o.create_if_missing = false;
      } else if (value == "rwc") {
        o.read_only = false;
        o.create_if_missing = true;
      } else if (value == "memory") {
        o.in_memory = true;
        o.shared_cache = true;
      } else {
        return unexpected(SqlError::configuration(
            fmt::format("unknown value {} for `mode`", core::text_forms::string_debug(value))));
      }
    } else if (key == "cache") {
      if (value == "shared") {
        o.shared_cache = true;
      } else if (value == "private") {
        o.shared_cache = false;
      } else {
        return unexpected(SqlError::configuration(
            fmt::format("unknown value {} for `cache`", core::text_forms::string_debug(value))));
      }
    } else {
      static constexpr std::string_view kSqliteOptions[] = {"mode", "cache"};
      return unexpected(unknown_query_option(key, kSqliteOptions));
    }
  }
  return o;
}

Result<SqliteConnectOptions, SqlError> SqliteConnectOptions::for_path(std::string_view path) {
  VERIDED_TRY(named, refuse_file_name_controls(path));
  SqliteConnectOptions o;
  o.filename = std::string(path);
  if (path == ":memory:") {
    o.in_memory = true;
  } else {
    o.create_if_missing = true;
  }
  return o;
}

std::string SqliteConnectOptions::to_url() const {
  const char* mode = in_memory ? "memory" : read_only ? "ro" : create_if_missing ? "rwc" : "rw";
  return fmt::format("sqlite://{}?mode={}&cache={}", filename, mode,
                     shared_cache ? "shared" : "private");
}

Result<PgConnectOptions, SqlError> PgConnectOptions::parse(std::string_view text) {
  auto parsed = parse_url(text);
  if (!parsed) return unexpected(parsed.error());
  const url::Url& u = *parsed;
  if (u.scheme() != "postgres" && u.scheme() != "postgresql")
    return unexpected(SqlError::configuration("expected a postgres:// or postgresql:// URL"));
  PgConnectOptions o;
  o.host = host_of(u);
  if (u.port()) o.port = *u.port();
  o.username = url::percent_decode(u.username());
  if (!u.password().empty()) o.password = SecretText(url::percent_decode(u.password()));
  o.database = database_of(u);
  if (u.query()) {
    VERIDED_TRY(separated, refuse_pg_pieces_without_value(*u.query()));
    for (auto& [key, value] : query_pairs(*u.query(), false)) {
      VERIDED_TRY(read, read_pg_option(o, std::move(key), std::move(value)));
    }
  }
  return o;
}

std::optional<std::string> PgConnectOptions::parameter(std::string_view key) const {
  for (auto it = parameters.rbegin(); it != parameters.rend(); ++it)
    if (it->first == key) return it->second;
  return std::nullopt;
}

Result<MySqlConnectOptions, SqlError> MySqlConnectOptions::parse(std::string_view text) {
  auto parsed = parse_url(text);
  if (!parsed) return unexpected(parsed.error());
  const url::Url& u = *parsed;
  if (u.scheme() != "mysql" && u.scheme() != "mariadb")
    return unexpected(SqlError::configuration("expected a mysql:// or mariadb:// URL"));
  MySqlConnectOptions o;
  if (std::string host = host_of(u); !host.empty()) o.host = host;
  if (u.port()) o.port = *u.port();
  if (!u.username().empty()) o.username = url::percent_decode(u.username());
  if (!u.password().empty()) o.password = SecretText(url::percent_decode(u.password()));
  o.database = database_of(u);
  if (u.query()) {
    for (auto& [key, value] : query_pairs(*u.query())) {
      if (key == "ssl-mode" || key == "sslmode" || key == "ssl_mode") {
        std::string mode = lower(value);
        if (mode == "disabled")
          o.ssl_mode = MySqlSslMode::Disabled;
        else if (mode == "preferred")
          o.ssl_mode = MySqlSslMode::Preferred;
        else if (mode == "required")
          o.ssl_mode = MySqlSslMode::Required;
        else if (mode == "verify_ca")
          o.ssl_mode = MySqlSslMode::VerifyCa;
        else if (mode == "verify_identity")
          o.ssl_mode = MySqlSslMode::VerifyIdentity;
        else
          return unexpected(SqlError::configuration(
              fmt::format("unknown value {} for `ssl-mode`", core::text_forms::string_debug(value))));
      } else if (key == "ssl-ca" || key == "sslca") {
        o.ssl_ca = value;
      } else if (key == "ssl-cert" || key == "sslcert") {
        o.ssl_cert = value;
      } else if (key == "ssl-key" || key == "sslkey") {
        o.ssl_key = value;
      } else if (key == "charset") {
        o.charset = value;
      } else if (key == "collation") {
        o.collation = value;
      } else if (key == "time-zone" || key == "timezone") {
        o.time_zone = value;
      } else if (key == "statement-cache-capacity") {
        std::size_t n = 0;
        auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (ec != std::errc() || p != value.data() + value.size())
          return unexpected(SqlError::configuration("invalid value for `statement-cache-capacity`"));
        o.statement_cache_capacity = n;
      } else if (key == "socket") {
        o.socket = value;
      } else {
        return unexpected(unknown_mysql_option(key));
      }
    }
  }
  return o;
}

std::optional<Backend> ConnectOptions::backend_of_url(std::string_view url) {
  if (is_sqlite_url(url)) return Backend::Sqlite;
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string scheme = lower(url.substr(0, colon));
  if (scheme == "postgres" || scheme == "postgresql") return Backend::Postgres;
  if (scheme == "mysql" || scheme == "mariadb") return Backend::MySql;
  return std::nullopt;
}

Result<ConnectOptions, SqlError> ConnectOptions::parse(std::string_view url) {
  VERIDED_TRY(no_controls, refuse_url_controls(url));
  if (const auto backend = backend_of_url(url)) {
    switch (*backend) {
      case Backend::Sqlite: return as_connect_options(SqliteConnectOptions::parse(url));
      case Backend::Postgres: return as_connect_options(PgConnectOptions::parse(url));
      case Backend::MySql: return as_connect_options(MySqlConnectOptions::parse(url));
    }
  }
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) {
    auto parsed = parse_url(url);  // gives the parser's own reason, e.g. a relative URL
    if (!parsed) return unexpected(parsed.error());
    return unexpected(SqlError::configuration("no driver found for URL scheme \"\""));
  }
  std::string scheme = lower(url.substr(0, colon));
  // The scheme is shown only when it looks like one, so a malformed URL never leaks.
  bool plain = std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
  if (!plain || scheme.size() > 32)
    return unexpected(SqlError::configuration("relative URL without a base"));
  return unexpected(
      SqlError::configuration(fmt::format("no driver found for URL scheme {}", core::text_forms::string_debug(scheme))));
}

Backend ConnectOptions::backend() const {
  switch (value_.index()) {
    case 0: return Backend::Sqlite;
    case 1: return Backend::Postgres;
    default: return Backend::MySql;
  }
}

}  // namespace verided::sql
