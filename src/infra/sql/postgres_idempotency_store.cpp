/*
 * Remembers node results under an idempotency key until they expire. create detects the backend
 * and makes the table and its index before it builds the store. put then writes a result with its
 * expiry, get returns it while it has not expired, and cleanup deletes what has. Expiry is judged
 * by the store's own clock and compared as text, so processes sharing the table depend on their
 * clocks agreeing.
 */
#include "infra/sql/postgres_idempotency_store.hpp"

#include <fmt/format.h>

#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "core/json/writer.hpp"
#include "observability/diag.hpp"
#include "redact/driver_error_redact.hpp"

namespace verided::infra {

namespace {

// Every driver text goes through redaction (row values, URLs, paths) like the other stores'.
IdempotencyStoreError storage(std::string_view label, const sql::SqlError& error) {
  return IdempotencyStoreError::storage(std::string(label) + redact::redact_driver_error(error));
}

}  // namespace

async::Task<Result<std::shared_ptr<PostgresIdempotencyStore>, IdempotencyStoreError>> PostgresIdempotencyStore::create(
    sql::Pool pool, core::WallClock clock) {
  auto detected = co_await detect_backend(pool);
  // A failed detection fails the whole creation, with no fallback to the URL's scheme as in
  // PostgresDlq::create: the answer decides which columns put overwrites.
  if (!detected) co_return unexpected(storage("failed to acquire connection for backend detection: ", detected.error()));
  observability::emit(observability::Level::Debug, "verided_core::idempotency", "idempotency store backend detected",
                      {{"backend", detected->backend}, {"is_postgres", detected->is_postgres ? "true" : "false"}});
  // The primary key allows one row per key, and expires_at is NOT NULL, so each row has an expiry
  // to be compared with.
  auto table = co_await pool.execute(sql::Query(
      "CREATE TABLE IF NOT EXISTS _verided_idempotency ("
      "idempotency_key TEXT PRIMARY KEY, "
      "node_id TEXT NOT NULL, "
      "workflow_hash TEXT NOT NULL, "
      "result TEXT NOT NULL, "
      "created_at TEXT NOT NULL, "
      "expires_at TEXT NOT NULL)"));
  // Two processes starting together may both try to create the table, and on PostgreSQL the loser
  // can get an error despite IF NOT EXISTS. That error is passed over because the winner is making
  // the same table; any other stops the creation.
  if (!table && !is_schema_race_error(table.error().display_text())) {
    co_return unexpected(storage("failed to create idempotency table: ", table.error()));
  }
  // Must follow the table it is built on. It serves cleanup, which selects by expires_at alone.
  auto index = co_await pool.execute(
      sql::Query("CREATE INDEX IF NOT EXISTS idx_verided_idemp_expires ON _verided_idempotency(expires_at)"));
  if (!index && !is_schema_race_error(index.error().display_text())) {
    co_return unexpected(storage("failed to create idempotency expires index: ", index.error()));
  }
  co_return std::make_shared<PostgresIdempotencyStore>(std::move(pool), detected->is_postgres, std::move(clock));
}

async::Task<Result<std::optional<core::ValueMap>, IdempotencyStoreError>> PostgresIdempotencyStore::get(std::string key) {
  // A result is only ever the one stored under the key asked for.
  static constexpr KeyLookup kByKey{"result", "_verided_idempotency", "idempotency_key", "verided_infra::idempotency",
                                    " AND expires_at >= ?"};
  std::vector<sql::Value> rest;
  // Fills the placeholder of the extra condition in kByKey. A row whose expires_at equals the
  // current time is still returned, and cleanup deletes only strictly earlier ones, so at any one
  // instant a row is either readable or due for deletion, never both.
  rest.emplace_back(core::utc_now_rfc3339(clock_));
  auto row = co_await fetch_by_key(pool_, kByKey, std::move(key), std::move(rest));
  if (!row) co_return unexpected(storage("idempotency get failed: ", row.error()));
  // A key never stored and one whose result has expired look the same to the caller: no result.
  if (!*row) co_return std::optional<core::ValueMap>();
  auto text = (*row)->get<std::string>(0);
  if (!text) co_return unexpected(storage("idempotency get failed: ", text.error()));
  auto map = core::json::read<core::ValueMap>(*text);
  // Stored text that does not parse is an error and not a miss, so the caller is not led to run
  // the node again as if nothing had been stored.
  if (!map) co_return unexpected(IdempotencyStoreError::serialization(json_error_text(map.error())));
  co_return std::optional<core::ValueMap>(std::move(*map));
}

// A key stored again gets the new result and expiry (on SQLite the whole row is replaced, as
// that store has always done). The key's row is found as
// fetch_by_key_for_write finds it and written by its place in the table: a damaged key index
// neither replaces another key's result nor makes a second row of the key.
async::Task<Result<void, IdempotencyStoreError>> PostgresIdempotencyStore::put(std::string key, std::string node_id,
                                                                        std::string workflow_hash, core::ValueMap result,
                                                                        std::uint64_t ttl_secs) {
  // Has no expiry condition, unlike the lookup in get: an expired row still occupies its key, so
  // it must be found and refreshed here, or the insert would break the primary key.
  static constexpr KeyLookup kKeyRow{"idempotency_key", "_verided_idempotency", "idempotency_key",
                                     "verided_infra::idempotency"};
  constexpr std::string_view label = "idempotency put failed: ";
  std::string result_json;
  // The JSON and both times are prepared before the transaction opens, which keeps the time it is
  // held short.
  core::json::write(result_json, result);
  const std::string created_at = core::utc_now_rfc3339(clock_);
  const std::string expires_at = core::utc_rfc3339_plus_secs(clock_, ttl_secs);
  auto tx = co_await begin_write(pool_);
  if (!tx) co_return unexpected(storage(label, tx.error()));
  auto found = co_await fetch_by_key_for_write(tx->connection(), kKeyRow, key);
  if (!found) co_return unexpected(storage(label, found.error()));
  Result<std::uint64_t, sql::SqlError> written = std::uint64_t{0};
  if (*found) {
    auto identity = row_identity(**found);
    if (!identity) co_return unexpected(storage(label, identity.error()));
    // On PostgreSQL the row keeps the node_id, workflow_hash and created_at of the first put; on
    // SQLite these are overwritten as well.
    const bool replace = !is_postgres_;
    sql::Query update(to_dollar_placeholders(fmt::format(
        "UPDATE _verided_idempotency SET result = ?, expires_at = ?{} WHERE {}",
        replace ? ", node_id = ?, workflow_hash = ?, created_at = ?" : "", row_identity_condition(pool_.backend()))));
    // The binds mirror the optional part of the statement: result and expiry, then the three extra
    // columns only when replacing, then the row's place. That makes three values on PostgreSQL and
    // six on SQLite.
    update.bind(std::move(result_json)).bind(expires_at);
    if (replace) update.bind(std::move(node_id)).bind(std::move(workflow_hash)).bind(created_at);
    update.bind(std::move(*identity));
    written = co_await tx->connection().rows_affected(std::move(update));
  } else {
    written = co_await tx->connection().rows_affected(
        sql::Query(to_dollar_placeholders("INSERT INTO _verided_idempotency (idempotency_key, node_id, workflow_hash, "
                                          "result, created_at, expires_at) VALUES (?, ?, ?, ?, ?, ?)"))
            .bind(key)
            .bind(std::move(node_id))
            .bind(std::move(workflow_hash))
            .bind(std::move(result_json))
            .bind(created_at)
            .bind(expires_at));
  }
  if (!written) {
    // Only the insert branch can mean this: the lookup found no row, yet the key is refused as a
    // duplicate.
    if (!*found && is_unique_violation(written.error())) {
      co_return unexpected(storage(label, damaged_table("_verided_idempotency",
                                                        "its key index holds a key the table does not")));
    }
    co_return unexpected(storage(label, written.error()));
  }
  // Both branches meet here, and neither the update nor the insert takes effect before this
  // commit.
  auto committed = co_await tx->commit();
  if (!committed) co_return unexpected(storage(label, committed.error()));
  co_return Result<void, IdempotencyStoreError>();
}

async::Task<Result<std::uint64_t, IdempotencyStoreError>> PostgresIdempotencyStore::cleanup() {
  // A single statement, so it needs no explicit transaction. Rows that expire exactly now stay
  // until a later call.
  sql::Query q(is_postgres_ ? "DELETE FROM _verided_idempotency WHERE expires_at < $1"
                            : to_dollar_placeholders("DELETE FROM _verided_idempotency WHERE expires_at < ?"));
  q.bind(core::utc_now_rfc3339(clock_));
  auto done = co_await pool_.execute(std::move(q));
  if (!done) co_return unexpected(storage("idempotency gc failed: ", done.error()));
  // The number of expired rows deleted, 0 when there were none.
  co_return done->rows_affected;
}

}  // namespace verided::infra
