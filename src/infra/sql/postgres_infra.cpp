#include "infra/sql/postgres_infra.hpp"

#include <chrono>

#include "core/result_try.hpp"
#include "redact/driver_error_redact.hpp"
#include "redact/url_mask.hpp"

namespace verided::infra::postgres_infra {

namespace {

// duration_us is BIGINT: a run longer than about 35 minutes overflows a 32-bit column.
constexpr std::string_view kStatements[] = {
    "CREATE TABLE IF NOT EXISTS _verided_checkpoints ("
    "checkpoint_id TEXT PRIMARY KEY, "
    "run_id TEXT NOT NULL, "
    "workflow_hash TEXT NOT NULL, "
    "data TEXT NOT NULL, "
    "current_level INTEGER NOT NULL DEFAULT 0, "
    "is_complete INTEGER NOT NULL DEFAULT 0, "
    "created_at TEXT NOT NULL, "
    "updated_at TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS idx_verided_cp_run_id ON _verided_checkpoints(run_id)",
    "CREATE INDEX IF NOT EXISTS idx_verided_cp_created_at ON _verided_checkpoints(created_at)",

    "CREATE TABLE IF NOT EXISTS _verided_executions ("
    "run_id TEXT PRIMARY KEY, "
    "workflow_hash TEXT NOT NULL, "
    "status TEXT NOT NULL, "
    "started_at TEXT NOT NULL, "
    "completed_at TEXT, "
    "duration_us BIGINT, "
    "node_count INTEGER NOT NULL, "
    "error TEXT, "
    "metadata TEXT NOT NULL DEFAULT '{}', "
    "created_at TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS idx_verided_exec_status ON _verided_executions(status)",
    "CREATE INDEX IF NOT EXISTS idx_verided_exec_started ON _verided_executions(started_at)",
    "CREATE INDEX IF NOT EXISTS idx_verided_exec_wf_hash ON _verided_executions(workflow_hash)",

    "CREATE TABLE IF NOT EXISTS _verided_dlq ("
    "id TEXT PRIMARY KEY, "
    "run_id TEXT NOT NULL, "
    "workflow_hash TEXT NOT NULL, "
    "error TEXT NOT NULL, "
    "inputs TEXT NOT NULL DEFAULT '{}', "
    "partial_results TEXT NOT NULL DEFAULT '{}', "
    "retry_count INTEGER NOT NULL DEFAULT 0, "
    "failed_at TEXT NOT NULL, "
    "created_at TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS idx_verided_dlq_created ON _verided_dlq(created_at)",
    "CREATE INDEX IF NOT EXISTS idx_verided_dlq_run_id ON _verided_dlq(run_id)",

    "CREATE TABLE IF NOT EXISTS _verided_signatures ("
    "checkpoint_id TEXT PRIMARY KEY, "
    "signature TEXT NOT NULL, "
    "signer_key TEXT NOT NULL, "
    "signed_at TEXT NOT NULL)",

    "CREATE TABLE IF NOT EXISTS _verided_sagas ("
    "saga_id TEXT PRIMARY KEY, "
    "workflow_run_id TEXT NOT NULL, "
    "status TEXT NOT NULL DEFAULT 'running', "
    "steps TEXT NOT NULL DEFAULT '[]', "
    "created_at TEXT NOT NULL, "
    "updated_at TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS idx_verided_sagas_status ON _verided_sagas(status)",
    "CREATE INDEX IF NOT EXISTS idx_verided_sagas_run_id ON _verided_sagas(workflow_run_id)",

    "CREATE TABLE IF NOT EXISTS _verided_workflow_history ("
    "run_id TEXT PRIMARY KEY, "
    "workflow_hash TEXT NOT NULL, "
    "workflow_name TEXT, "
    "status TEXT NOT NULL, "
    "started_at TEXT NOT NULL, "
    "completed_at TEXT, "
    "duration_us BIGINT, "
    "tenant_id TEXT, "
    "agent_id TEXT, "
    "error TEXT, "
    "node_count INTEGER NOT NULL DEFAULT 0, "
    "metadata TEXT NOT NULL DEFAULT '{}', "
    "classification_summary TEXT NOT NULL DEFAULT '{}', "
    "created_at TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS idx_verided_history_workflow_name ON _verided_workflow_history(workflow_name)",
    "CREATE INDEX IF NOT EXISTS idx_verided_history_workflow_hash ON _verided_workflow_history(workflow_hash)",
    "CREATE INDEX IF NOT EXISTS idx_verided_history_status ON _verided_workflow_history(status)",
    "CREATE INDEX IF NOT EXISTS idx_verided_history_tenant ON _verided_workflow_history(tenant_id)",
    "CREATE INDEX IF NOT EXISTS idx_verided_history_started_at ON _verided_workflow_history(started_at)",

    "CREATE TABLE IF NOT EXISTS _verided_workflow_node_history ("
    "run_id TEXT NOT NULL, "
    "node_id TEXT NOT NULL, "
    "node_type TEXT NOT NULL, "
    "status TEXT NOT NULL, "
    "started_at TEXT NOT NULL, "
    "completed_at TEXT, "
    "duration_us BIGINT, "
    "error TEXT, "
    "output TEXT, "
    "PRIMARY KEY (run_id, node_id), "
    "FOREIGN KEY (run_id) REFERENCES _verided_workflow_history(run_id) ON DELETE CASCADE)",
    "CREATE INDEX IF NOT EXISTS idx_verided_node_history_run ON _verided_workflow_node_history(run_id)",

    "CREATE TABLE IF NOT EXISTS _verided_infra_version ("
    "version INTEGER PRIMARY KEY, "
    "description TEXT NOT NULL, "
    "applied_at TEXT NOT NULL)",
};

constexpr std::string_view kVersionInsert =
    "INSERT INTO _verided_infra_version (version, description, applied_at) VALUES (1, 'initial schema', ?) "
    "ON CONFLICT(version) DO NOTHING";

// A checkpoint table made before rows carried a digest gets the column; its rows keep
// reading without one. SQLite has no IF NOT EXISTS here: its "duplicate column name" (a
// table that has the column, or a creator that added it meanwhile) counts as done.
async::Task<Result<void, std::string>> add_checkpoint_digest_column(sql::Pool pool) {
  const bool postgres = pool.backend() == sql::Backend::Postgres;
  auto added = co_await pool.execute(sql::Query(postgres ? "ALTER TABLE _verided_checkpoints ADD COLUMN IF NOT EXISTS digest TEXT"
                                                         : "ALTER TABLE _verided_checkpoints ADD COLUMN digest TEXT"));
  if (added) co_return Result<void, std::string>();
  std::string text = added.error().display_text();
  if (text.find("duplicate column name") != std::string::npos || is_schema_race_error(text))
    co_return Result<void, std::string>();
  co_return unexpected(redact::redact_driver_error(added.error()));
}

// A writer from before rows carried a digest replaces a row's payload (and its updated_at)
// but leaves the digest as this build wrote it, which then no longer matches: the row would
// read as damaged and drop out of every listing. Such an update clears the digest, so the
// row reads as one without (with a warning naming it). A payload changed on its own, by
// hand or by a fault, keeps the digest and is still refused.
constexpr std::string_view kUnvouchedUpdatePostgres =
    "DO $do$ BEGIN "
    "IF NOT EXISTS (SELECT 1 FROM pg_proc WHERE proname = '_verided_cp_unvouched' "
    "AND pronamespace = current_schema()::regnamespace) THEN "
    "CREATE FUNCTION _verided_cp_unvouched() RETURNS trigger LANGUAGE plpgsql AS $f$ BEGIN "
    "IF NEW.data IS DISTINCT FROM OLD.data AND NEW.digest IS NOT DISTINCT FROM OLD.digest "
    "AND NEW.updated_at IS DISTINCT FROM OLD.updated_at THEN NEW.digest := NULL; END IF; "
    "RETURN NEW; END $f$; "
    "END IF; "
    "IF NOT EXISTS (SELECT 1 FROM pg_trigger WHERE tgname = '_verided_cp_unvouched' "
    "AND tgrelid = '_verided_checkpoints'::regclass) THEN "
    "CREATE TRIGGER _verided_cp_unvouched BEFORE UPDATE ON _verided_checkpoints FOR EACH ROW "
    "EXECUTE FUNCTION _verided_cp_unvouched(); "
    "END IF; END $do$";

constexpr std::string_view kUnvouchedUpdateSqlite =
    "CREATE TRIGGER IF NOT EXISTS _verided_cp_unvouched AFTER UPDATE ON _verided_checkpoints FOR EACH ROW "
    "WHEN NEW.data IS NOT OLD.data AND NEW.digest IS OLD.digest AND NEW.updated_at IS NOT OLD.updated_at "
    "BEGIN UPDATE _verided_checkpoints SET digest = NULL WHERE rowid = NEW.rowid; END";

}  // namespace

std::span<const std::string_view> schema_statements() { return kStatements; }

async::Task<Result<void, std::string>> ensure_schema(sql::Pool pool, core::WallClock clock) {
  for (std::string_view statement : kStatements) {
    VERIDED_CO_TRY(done, co_await execute_schema_statement(pool, std::string(statement)));
  }
  VERIDED_CO_TRY(digest, co_await add_checkpoint_digest_column(pool));
  const bool postgres = pool.backend() == sql::Backend::Postgres;
  VERIDED_CO_TRY(unvouched, co_await execute_schema_statement(
                                pool, std::string(postgres ? kUnvouchedUpdatePostgres : kUnvouchedUpdateSqlite)));
  auto inserted = co_await pool.execute(
      sql::Query(to_dollar_placeholders(kVersionInsert)).bind(core::utc_now_rfc3339(clock)));
  if (!inserted) {
    std::string text = inserted.error().display_text();
    if (!is_schema_race_error(text)) co_return unexpected(redact::redact_driver_error(inserted.error()));
  }
  co_return Result<void, std::string>();
}

}  // namespace verided::infra::postgres_infra

namespace verided::infra::durability {

std::string connect_error_text(const sql::SqlError& error) {
  if (error.kind() != sql::ErrorKind::Database) return describe_connect_error(error);
  return mask_error_text(redact::redact_driver_error(error));
}

namespace {

// The driver's own text (its "error with configuration: ", "error communicating with
// database: " ... prefixes kept), with paths and URLs masked; database errors redacted.
std::string pool_error_text(const sql::SqlError& error) {
  if (error.kind() == sql::ErrorKind::Database) return connect_error_text(error);
  return mask_error_text(error);
}

}  // namespace

async::Task<Result<sql::Pool, std::string>> connect_postgres_pool(std::string database_url) {
  // The stores' statements are written for PostgreSQL and SQLite only: a MySQL/MariaDB
  // server would be sent SQLite's forms, so such a URL is refused before connecting.
  if (auto parsed = sql::ConnectOptions::parse(database_url); parsed && parsed->backend() == sql::Backend::MySql) {
    co_return unexpected(std::string(
        "error with configuration: the durability stores support PostgreSQL and SQLite URLs only; "
        "MySQL/MariaDB is not supported"));
  }
  sql::PoolOptions options;
  options.acquire_timeout = std::chrono::seconds(30);
  options.idle_timeout = std::chrono::seconds(600);
  options.max_lifetime = std::chrono::seconds(1800);
  auto pool = co_await sql::Pool::connect(std::move(database_url), options);
  if (!pool) co_return unexpected(pool_error_text(pool.error()));
  co_return std::move(*pool);
}

}  // namespace verided::infra::durability
