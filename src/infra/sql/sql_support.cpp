#include "infra/sql/sql_support.hpp"

#include <fmt/format.h>

#include <limits>

#include "core/result_try.hpp"
#include "observability/diag.hpp"
#include "redact/url_mask.hpp"
#include "redact/driver_error_redact.hpp"
#include "sql/text_spans.hpp"

namespace verided::infra {



bool is_postgres_backend_name(std::string_view name) {
  constexpr std::string_view kPostgres = "postgresql";
  if (name.size() != kPostgres.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kPostgres[i]) return false;
  }
  return true;
}

async::Task<Result<DetectedBackend, sql::SqlError>> detect_backend(sql::Pool pool) {
  VERIDED_CO_TRY(conn, co_await pool.acquire());
  DetectedBackend detected;
  detected.backend = std::string(conn->backend_name());
  detected.is_postgres = is_postgres_backend_name(detected.backend);
  co_return detected;
}

async::Task<Result<bool, sql::SqlError>> detect_is_postgres(sql::Pool pool) {
  VERIDED_CO_TRY(detected, co_await detect_backend(std::move(pool)));
  co_return detected->is_postgres;
}

std::string to_dollar_placeholders(std::string_view statement) {
  static const sql::text_spans::Lexicon kPostgres = sql::text_spans::lexicon(sql::Backend::Postgres);
  std::string out;
  out.reserve(statement.size() + 16);
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < statement.size();) {
    const sql::text_spans::Span span = sql::text_spans::span_at(statement, i, kPostgres);
    if (span.kind == sql::text_spans::SpanKind::Code && statement[i] == '?') {
      out.push_back('$');
      out += std::to_string(++n);
    } else {
      out.append(statement.substr(i, span.end - i));
    }
    i = span.end;
  }
  return out;
}

bool is_schema_race_error(std::string_view message) {
  return message.find("already exists") != std::string_view::npos ||
         message.find("duplicate key") != std::string_view::npos ||
         message.find("UNIQUE constraint failed") != std::string_view::npos;
}

async::Task<Result<void, std::string>> execute_schema_statement(sql::Pool pool, std::string statement) {
  auto done = co_await pool.execute(sql::Query(std::move(statement)));
  if (done) co_return Result<void, std::string>{};
  std::string text = done.error().display_text();
  if (is_schema_race_error(text)) co_return Result<void, std::string>{};
  co_return unexpected(redact::redact_driver_error(done.error()));
}

std::string mask_error_text(std::string_view display_text) {
  return redact::url_mask::mask_urls_in_text(redact::url_mask::mask_paths(display_text));
}

std::string mask_error_text(const sql::SqlError& error) { return mask_error_text(redact::redact_driver_error(error)); }

namespace {

constexpr std::string_view kStoredKey = "_verided_stored_key";

// The key column as the table row holds it. PostgreSQL answers a plain index scan from the
// heap tuple; SQLite reads a column the index holds from the index, so the row is read again
// by its rowid, past every index.
std::string stored_key_column(const sql::Pool& pool, const KeyLookup& lookup) {
  if (pool.backend() == sql::Backend::Postgres) return fmt::format("{} AS {}", lookup.key_column, kStoredKey);
  return fmt::format("(SELECT s.{0} FROM {1} AS s NOT INDEXED WHERE s.rowid = {1}.rowid) AS {2}", lookup.key_column,
                     lookup.table, kStoredKey);
}

async::Task<Result<std::optional<sql::Row>, sql::SqlError>> fetch_where(const sql::Pool& pool, const KeyLookup& lookup,
                                                                         std::string_view condition,
                                                                         const std::string& key,
                                                                         const std::vector<sql::Value>& rest) {
  sql::Query query(to_dollar_placeholders(fmt::format("SELECT {}, {} FROM {} WHERE {}{}", lookup.columns,
                                                      stored_key_column(pool, lookup), lookup.table, condition,
                                                      lookup.rest_condition)));
  query.bind(key);
  for (const auto& value : rest) query.bind(value);
  co_return co_await pool.fetch_optional(std::move(query));
}

bool names_key(const sql::Row& row, const std::string& key) {
  auto found = row.get<std::string>(kStoredKey);
  return found && *found == key;
}

}  // namespace

async::Task<Result<std::optional<sql::Row>, sql::SqlError>> fetch_by_key(sql::Pool pool, KeyLookup lookup,
                                                                          std::string key,
                                                                          std::vector<sql::Value> rest) {
  const std::string indexed_condition = fmt::format("{} = ?", lookup.key_column);
  auto indexed = co_await fetch_where(pool, lookup, indexed_condition, key, rest);
  if (!indexed || !*indexed || names_key(**indexed, key)) co_return indexed;
  const std::string scan_condition = fmt::format("{} || '' = ?", lookup.key_column);
  auto scanned = co_await fetch_where(pool, lookup, scan_condition, key, rest);
  if (!scanned) co_return scanned;
  observability::emit(observability::Level::Warn, lookup.target,
                      "index is damaged: it led to another row; read the table without it",
                      {{"table", std::string(lookup.table)},
                       {"key_column", std::string(lookup.key_column)},
                       {"key", key},
                       {"found", *scanned ? "the row, past the index" : "no such row in the table"}});
  co_return scanned;
}

std::string describe_connect_error(const sql::SqlError& error) {
  switch (error.kind()) {
    case sql::ErrorKind::Configuration:
      return "database connection configuration error: " + mask_error_text(error.detail_text());
    case sql::ErrorKind::Io:
      return "database I/O error: " + mask_error_text(error.detail_text());
    case sql::ErrorKind::Tls:
      return "database TLS error: " + mask_error_text(error.detail_text());
    default:
      return redact::redact_driver_error(error);
  }
}

std::uint32_t max_connections_from_text(const char* text) {
  if (text == nullptr) return kDefaultMaxConnections;
  std::string_view digits(text);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return kDefaultMaxConnections;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return kDefaultMaxConnections;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return kDefaultMaxConnections;
  }
  return value == 0 ? kDefaultMaxConnections : static_cast<std::uint32_t>(value);
}

std::string json_error_text(const core::json::Error& error) { return error.to_string(); }

}  // namespace verided::infra
