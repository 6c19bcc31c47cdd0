/*
 * Opens a SQL-backed trust store and counts its blocks. connect turns away a MySQL-family URL,
 * opens the pool, runs the schema statements one after another and only then wraps the shared pool
 * in a store, so a caller gets no store unless the whole schema went through. Pool and schema
 * failures come back as text with URLs masked, while block_count returns a StoreError built from
 * the redacted driver error.
 */
#include "vrix/sqlx_store.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "redact/driver_error_redact.hpp"
#include "redact/url_mask.hpp"
#include "sql/pool.hpp"

namespace verided::vrix::store {

namespace {

// Each label is used only in the failure text. The order matters, as an index needs its table to
// exist. IF NOT EXISTS lets every connect run the list again, but it also leaves an existing table
// unchanged: a column added here would not reach a database that already has the table.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kSqlxSchema{{
    {"chain_blocks table",
     "CREATE TABLE IF NOT EXISTS trust_chain_blocks (\n"
     "    id TEXT PRIMARY KEY,\n"
     "    agent_id TEXT NOT NULL,\n"
     "    seq INTEGER NOT NULL,\n"
     "    payload_json TEXT NOT NULL,\n"
     "    created_at TEXT NOT NULL\n"
     ")"},
    {"delegation_records table",
     "CREATE TABLE IF NOT EXISTS trust_delegation_records (\n"
     "    id TEXT PRIMARY KEY,\n"
     "    delegator TEXT NOT NULL,\n"
     "    delegate TEXT NOT NULL,\n"
     "    revoked INTEGER NOT NULL DEFAULT 0,\n"
     "    payload_json TEXT NOT NULL,\n"
     "    created_at TEXT NOT NULL\n"
     ")"},
    {"chain agent index", "CREATE INDEX IF NOT EXISTS idx_chain_blocks_agent ON trust_chain_blocks(agent_id)"},
    {"delegation delegate index",
     "CREATE INDEX IF NOT EXISTS idx_delegation_delegate ON trust_delegation_records(delegate)"},
}};

bool sqlx_is_mysql(std::string_view url) { return sql::ConnectOptions::backend_of_url(url) == sql::Backend::MySql; }

std::string sqlx_masked(std::string_view text) { return redact::url_mask::mask_urls_in_text(text); }

}  // namespace

async::Task<Result<SqlxStore, std::string>> SqlxStore::connect(std::string database_url, std::uint32_t max_connections) {
  if (sqlx_is_mysql(database_url)) {
    co_return unexpected(std::string(
        "store error: the SQL trust store supports SQLite and PostgreSQL only; MySQL and MariaDB cannot index its "
        "TEXT keys"));
  }
  sql::PoolOptions options;
  options.max_connections = max_connections;
  auto connecting = sql::Pool::connect(database_url, options);
  auto pool = co_await std::move(connecting);
  if (!pool) co_return unexpected(sqlx_masked(pool.error().display_text()));
  auto shared = std::make_shared<sql::Pool>(std::move(*pool));
  for (const auto& [label, statement] : kSqlxSchema) {
    auto running = shared->execute(sql::Query(std::string(statement)));
    auto ran = co_await std::move(running);
    // The first failure ends the loop. Statements that already ran are not undone here; a later
    // connect passes over what exists.
    if (!ran) {
      const VrixError e = errors::StoreError{"failed to create " + std::string(label) + ": " +
                                             redact::redact_driver_error(ran.error())};
      co_return unexpected(sqlx_masked(e.message()));
    }
  }
  co_return SqlxStore(std::move(shared));
}

async::Task<Result<std::uint64_t, VrixError>> SqlxStore::block_count() {
  // COUNT(*) gives one row even for an empty table, so a fresh store yields 0 and a missing row is
  // an error.
  auto fetching = pool_->fetch_one(sql::Query("SELECT COUNT(*) as cnt FROM trust_chain_blocks"));
  auto row = co_await std::move(fetching);
  if (!row) {
    co_return unexpected(errors::StoreError{"failed to count blocks: " + redact::redact_driver_error(row.error())});
  }
  auto count = row->get<std::int64_t>("cnt");
  if (!count) co_return unexpected(errors::StoreError{"missing count: " + redact::redact_driver_error(count.error())});
  // A count is never negative, so the cast keeps its value.
  co_return static_cast<std::uint64_t>(*count);
}

}  // namespace verided::vrix::store
