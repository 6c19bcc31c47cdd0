/*
 * Finds a row by key without trusting the index that led to it, and holds the placeholder, schema,
 * transaction and error-text helpers this rests on. Both fetch functions run one lookup: a query
 * through the index, a check of the key read from the row, then, if that fails, a second query
 * past the index. A writer calls begin_write, then fetch_by_key_for_write, then row_identity, and
 * puts row_identity_condition in its own statement, all in the one transaction. Errors leave as
 * text only after redaction, while tests of what went wrong read the raw text.
 */
#include "infra/sql/sql_support.hpp"

#include <fmt/format.h>

#include <limits>

#include "core/result_try.hpp"
#include "core/text_forms.hpp"
#include "observability/diag.hpp"
#include "redact/url_mask.hpp"
#include "redact/driver_error_redact.hpp"
#include "sql/text_spans.hpp"

namespace verided::infra {



// The length test comes first and keeps kPostgres[i] in range; it also means the short form
// "postgres" is not accepted. Folding by hand keeps the result independent of the locale.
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
  // Copied into a string of its own, since the connection goes back to the pool when this
  // coroutine ends.
  detected.backend = std::string(conn->backend_name());
  detected.is_postgres = is_postgres_backend_name(detected.backend);
  co_return detected;
}

async::Task<Result<bool, sql::SqlError>> detect_is_postgres(sql::Pool pool) {
  VERIDED_CO_TRY(detected, co_await detect_backend(std::move(pool)));
  co_return detected->is_postgres;
}

// Walks the statement span by span, so a question mark inside a literal is copied along with its
// span: "a = ? AND b = '?' AND c = ?" becomes "a = $1 AND b = '?' AND c = $2". Numbers follow the
// order in the text, so values must be bound in that order. The PostgreSQL lexicon is used for
// every backend.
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
  // The race test needs the driver's unredacted wording; only the text handed to the caller is
  // redacted.
  std::string text = done.error().display_text();
  if (is_schema_race_error(text)) co_return Result<void, std::string>{};
  co_return unexpected(redact::redact_driver_error(done.error()));
}

std::string mask_error_text(std::string_view display_text) {
  return redact::url_mask::mask_urls_in_text(redact::url_mask::mask_paths(display_text));
}

std::string mask_error_text(const sql::SqlError& error) { return mask_error_text(redact::redact_driver_error(error)); }

namespace {

// Column aliases added to each lookup's select list and read back by name in names_key and
// row_identity. A caller's own columns must not use them.
constexpr std::string_view kStoredKey = "_verided_stored_key";
constexpr std::string_view kRowIdentity = "_verided_row";

// The key column as the table row holds it. PostgreSQL answers a plain index scan from the
// heap tuple; SQLite reads a column the index holds from the index, so the row is read again
// by its rowid, past every index.
std::string stored_key_column(sql::Backend backend, const KeyLookup& lookup) {
  if (backend == sql::Backend::Postgres) return fmt::format("{} AS {}", lookup.key_column, kStoredKey);
  // The inner read is aliased s so that the table's own name still means the outer row;
  // lookup.table must therefore be a plain table name without an alias.
  return fmt::format("(SELECT s.{0} FROM {1} AS s NOT INDEXED WHERE s.rowid = {1}.rowid) AS {2}", lookup.key_column,
                     lookup.table, kStoredKey);
}

// The row's physical place, cast to text on both backends so that row_identity can read one type.
// PostgreSQL gives a row a new ctid when it is updated, so the value is good only while the row is
// locked.
std::string identity_column(sql::Backend backend, const KeyLookup& lookup) {
  if (backend == sql::Backend::Postgres) return fmt::format("ctid::text AS {}", kRowIdentity);
  return fmt::format("CAST({}.rowid AS TEXT) AS {}", lookup.table, kRowIdentity);
}

struct LookupForm {
  sql::Backend backend;
  bool for_write = false;
};

// Through the key's index, or past every index: on SQLite NOT INDEXED (a scan of the key's
// index, which covers the key, would read the damaged entries again), on PostgreSQL a key
// expression no index is made of.
sql::Query keyed_query(LookupForm form, const KeyLookup& lookup, bool past_indexes, const std::string& key,
                       const std::vector<sql::Value>& rest) {
  const bool postgres = form.backend == sql::Backend::Postgres;
  std::string columns = fmt::format("{}, {}", lookup.columns, stored_key_column(form.backend, lookup));
  if (form.for_write) columns += ", " + identity_column(form.backend, lookup);
  const std::string source = past_indexes && !postgres ? fmt::format("{} NOT INDEXED", lookup.table)
                                                       : std::string(lookup.table);
  // `||` binds tighter than `=`, so the PostgreSQL form compares (key || '') with the parameter.
  const std::string condition =
      past_indexes && postgres ? fmt::format("{} || '' = ?", lookup.key_column) : fmt::format("{} = ?", lookup.key_column);
  const bool lock = form.for_write && postgres;
  // Key and rest are numbered in text order: with rest_condition " AND kind = ?" the key is $1 and
  // the kind $2. A placeholder inside lookup.columns would come before the key and shift every
  // binding. rest_condition is appended as it stands, so it must bring its own leading space and
  // AND.
  sql::Query query(to_dollar_placeholders(fmt::format("SELECT {} FROM {} WHERE {}{}{}", columns, source, condition,
                                                      lookup.rest_condition, lock ? " FOR UPDATE" : "")));
  query.bind(key);
  for (const auto& value : rest) query.bind(value);
  return query;
}

// A stored key that cannot be read counts as a mismatch, which sends the lookup past the index
// instead of returning an unverified row.
bool names_key(const sql::Row& row, const std::string& key) {
  auto found = row.get<std::string>(kStoredKey);
  return found && *found == key;
}

// By the key's index; where it leads to another key's row, or to none (a damaged index does
// either), by the table read past the index, reported.
template <class Fetch>
async::Task<Result<std::optional<sql::Row>, sql::SqlError>> lookup_by_key(Fetch fetch, LookupForm form,
                                                                           const KeyLookup& lookup,
                                                                           const std::string& key,
                                                                           const std::vector<sql::Value>& rest) {
  auto indexed = co_await fetch(keyed_query(form, lookup, false, key, rest));
  if (!indexed) co_return indexed;
  // Asked for "a" and given the row of "b", this is true; given no row, it is false. Both cases go
  // on to the scan, but only a wrong row proves damage before the scan has answered.
  const bool led_elsewhere = *indexed && !names_key(**indexed, key);
  if (*indexed && !led_elsewhere) co_return indexed;
  auto scanned = co_await fetch(keyed_query(form, lookup, true, key, rest));
  if (!scanned) co_return scanned;
  if (*scanned && !names_key(**scanned, key)) {
    co_return unexpected(damaged_table(lookup.table, fmt::format("a read of {} {} past its index reached a row of "
                                                                 "another key",
                                                                 lookup.key_column, core::text_forms::string_debug(key))));
  }
  // With led_elsewhere set, an empty scan still falls through to the warning: the key is absent,
  // yet the index is damaged.
  if (!led_elsewhere && !*scanned) co_return scanned;  // no such row: the index was right
  observability::emit(observability::Level::Warn, lookup.target,
                      led_elsewhere ? "index is damaged: it led to another row; read the table without it"
                                    : "index is damaged: it missed a row the table holds; read the table without it",
                      {{"table", std::string(lookup.table)},
                       {"key_column", std::string(lookup.key_column)},
                       {"key", key},
                       {"found", *scanned ? "the row, past the index" : "no such row in the table"}});
  co_return scanned;
}

}  // namespace

async::Task<Result<std::optional<sql::Row>, sql::SqlError>> fetch_by_key(sql::Pool pool, KeyLookup lookup,
                                                                          std::string key,
                                                                          std::vector<sql::Value> rest) {
  // The lambda borrows the pool, and lookup_by_key takes its other arguments by reference; they
  // live in this coroutine's frame, which lasts until the await completes. The text behind
  // KeyLookup's views belongs to the caller and must last as long.
  auto fetch = [&pool](sql::Query query) { return pool.fetch_optional(std::move(query)); };
  co_return co_await lookup_by_key(fetch, LookupForm{pool.backend()}, lookup, key, rest);
}

async::Task<Result<std::optional<sql::Row>, sql::SqlError>> fetch_by_key_for_write(sql::Connection& connection,
                                                                                    KeyLookup lookup, std::string key,
                                                                                    std::vector<sql::Value> rest) {
  // Both reads go through the caller's connection, so the scan stays inside the same transaction
  // and its row is locked too.
  auto fetch = [&connection](sql::Query query) { return connection.fetch_optional(std::move(query)); };
  co_return co_await lookup_by_key(fetch, LookupForm{connection.backend(), true}, lookup, key, rest);
}

// Works only on rows from fetch_by_key_for_write; the plain fetch does not select this column.
Result<std::string, sql::SqlError> row_identity(const sql::Row& row) { return row.get<std::string>(kRowIdentity); }

std::string_view row_identity_condition(sql::Backend backend) {
  return backend == sql::Backend::Postgres ? "ctid = CAST(? AS tid)" : "rowid = CAST(? AS INTEGER)";
}

async::Task<Result<sql::Transaction, sql::SqlError>> begin_write(const sql::Pool& pool) {
  // SQLite's plain BEGIN takes no lock until the first statement needs one, so another writer
  // could get in between the lookup and the write that relies on it.
  std::string begin = pool.backend() == sql::Backend::Postgres ? "BEGIN" : "BEGIN IMMEDIATE";
  co_return co_await pool.begin(std::move(begin));
}

bool is_unique_violation(const sql::SqlError& error) {
  // Errors that did not come from the database carry no such info and are never unique violations.
  const auto* info = error.database_info();
  if (info == nullptr) return false;
  // SQLite's extended codes, 19 + 8 * 256 = 2067 and 19 + 6 * 256 = 1555; the bare constraint code
  // 19 would not match.
  if (info->backend == sql::Backend::Sqlite) return info->number == 2067 || info->number == 1555;
  return info->code == "23505";
}

sql::SqlError damaged_table(std::string_view table, std::string_view detail) {
  return sql::SqlError::protocol(fmt::format("table {} is damaged: {}; rebuild its indexes (REINDEX)", table, detail));
}

// Recognises the error by the fixed parts of the text damaged_table builds, so the two must be
// changed together.
bool is_damaged_table(const sql::SqlError& error) {
  const std::string& text = error.detail_text();
  return error.kind() == sql::ErrorKind::Protocol && text.starts_with("table ") &&
         text.find(" is damaged: ") != std::string::npos && text.ends_with("; rebuild its indexes (REINDEX)");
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
      // Paths are not masked separately here; durability::connect_error_text does that for
      // database errors.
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
    // Checked after each digit, so value is at most 4294967295 before the next multiplication and
    // cannot overflow 64 bits however long the text is. "4294967295" is accepted, "4294967296"
    // gives the default.
    if (value > std::numeric_limits<std::uint32_t>::max()) return kDefaultMaxConnections;
  }
  return value == 0 ? kDefaultMaxConnections : static_cast<std::uint32_t>(value);
}

std::string json_error_text(const core::json::Error& error) { return error.to_string(); }

}  // namespace verided::infra
