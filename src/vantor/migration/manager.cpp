/*
 * Keeps the database schema in step with the models through recorded migrations.
 * generate_migration_at turns the difference between models and live schema into up and down
 * statements without running them; apply runs the up statements and then records the migration in
 * the tracking table; rollback runs the recorded down statements and then deletes that row. Since
 * the row is written or deleted last, it changes only after a batch has succeeded. Statement lists
 * are stored as one text, joined and split at kStatementSeparator, and the functions that use the
 * tracking table create it first if needed.
 */
#include "vantor/migration/manager.hpp"

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "vantor/connection/ddl_batch.hpp"

namespace verided::vantor::migration {

namespace {

using connection::Record;
using connection::Records;
using core::Value;

async::Task<Result<Records, VantorError>> run_tracking(RawTarget target, std::string sql, std::vector<Value> params) {
  auto task = connection::execute_raw(std::move(target), std::move(sql), std::move(params));
  co_return co_await std::move(task);
}

// A NULL is not a string and therefore fails here as well, with its debug form in the message.
Result<std::string, VantorError> tracking_row_text(const Record& row, std::string_view column) {
  const Value* v = row.find(column);
  if (v == nullptr)
    return unexpected(VantorError::Migration{fmt::format("missing column {} in migration tracking table row", column)});
  if (!v->is_string())
    return unexpected(VantorError::Migration{fmt::format("expected string for column {}, got {}", column, v->debug())});
  return std::string(v->as_string().view());
}

Result<Migration, VantorError> migration_of(const Record& row) {
  std::string texts[6];
  // The order is tied to the indexes used for Migration below: 3 and 4 are the up and down texts,
  // and 2, the checksum, goes in after them.
  constexpr std::string_view kColumns[] = {"version", "description", "checksum", "up_sql", "down_sql", "applied_at"};
  for (std::size_t i = 0; i < 6; ++i) {
    VERIDED_TRY(t, tracking_row_text(row, kColumns[i]));
    texts[i] = std::move(*t);
  }
  Migration m{texts[0], texts[1], split_statements(texts[3]), split_statements(texts[4]), texts[2], std::nullopt};
  // A time that cannot be parsed leaves applied_at empty and does not fail the row, unlike a
  // missing column.
  if (auto at = core::parse_rfc3339(texts[5])) m.applied_at = *at;
  return m;
}

// Where a DDL batch stopped: the failed statement and its error's text.
struct BatchFailure {
  std::string statement;
  std::string error;
};

// One connection, one statement after another, no transaction, stopping at the first
// failure; the statements before it stay applied.
async::Task<std::optional<BatchFailure>> run_ddl_batch(RawTarget target, std::vector<std::string> statements) {
  // An empty list counts as success without using the pool.
  if (statements.empty()) co_return std::nullopt;
  auto running = connection::execute_ddl_batch(target.pool, std::move(statements));
  auto results = co_await std::move(running);
  // The batch failed as a whole, so there is no statement to name and the text stays empty.
  if (!results) co_return BatchFailure{"", results.error().to_string()};
  // Results are searched in order, so the first failed statement is the one reported.
  for (auto& result : *results)
    if (!result.success) co_return BatchFailure{std::move(result.sql), result.error.value_or("unknown error")};
  co_return std::nullopt;
}

std::string now_rfc3339() {
  return core::rfc3339_utc(core::UtcTime::from(std::chrono::time_point_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now())));
}

}  // namespace

// split_statements gives the same list back as long as no statement is blank or contains the
// separator itself. An empty list becomes an empty text, which splits into an empty list again.
std::string join_statements(const std::vector<std::string>& statements) {
  std::string out;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    if (i > 0) out += kStatementSeparator;
    out += statements[i];
  }
  return out;
}

std::vector<std::string> split_statements(std::string_view stored) {
  std::vector<std::string> out;
  // Blank pieces are dropped, but a kept piece is not trimmed. With S as the separator, "aS Sb"
  // gives "a" and "b".
  auto keep = [&](std::string_view piece) {
    if (piece.find_first_not_of(" \t\n\r\f\v") != std::string_view::npos) out.emplace_back(piece);
  };
  while (true) {
    auto at = stored.find(kStatementSeparator);
    // Without a further separator at is npos, and substr takes the whole rest as the last piece.
    keep(stored.substr(0, at));
    if (at == std::string_view::npos) break;
    stored.remove_prefix(at + kStatementSeparator.size());
  }
  return out;
}

// IF NOT EXISTS makes repeated calls harmless, so callers run it at the start of each operation
// and need no setup step.
async::Task<Result<void, VantorError>> ensure_tracking_table(RawTarget target) {
  // MariaDB refuses a TEXT key (1170): its version key is VARCHAR(255).
  const std::string_view key_type = target.dialect == Dialect::MySql ? "VARCHAR(255)" : "TEXT";
  auto task = connection::execute_statement(
      std::move(target), fmt::format("CREATE TABLE IF NOT EXISTS {} (version {} PRIMARY KEY, description TEXT NOT "
                                     "NULL, checksum TEXT NOT NULL, up_sql TEXT NOT NULL, down_sql TEXT NOT NULL, "
                                     "applied_at TEXT NOT NULL)",
                                     kTrackingTable, key_type));
  co_return co_await std::move(task);
}

// The order is that of the version text, not of applied_at; status relies on it for the last
// entry. One unreadable row fails the whole list.
async::Task<Result<std::vector<Migration>, VantorError>> list_applied(RawTarget target) {
  auto ensure_task = ensure_tracking_table(target);
  if (auto ok = co_await std::move(ensure_task); !ok) co_return unexpected(std::move(ok.error()));
  auto rows_task = run_tracking(target,
                       fmt::format("SELECT version, description, checksum, up_sql, down_sql, applied_at FROM {} "
                                   "ORDER BY version ASC",
                                   kTrackingTable),
                       {});
  VERIDED_CO_TRY(rows, co_await std::move(rows_task));
  std::vector<Migration> out;
  for (const auto& row : *rows) {
    VERIDED_CO_TRY(m, migration_of(row));
    out.push_back(std::move(*m));
  }
  co_return out;
}

async::Task<Result<Migration, VantorError>> generate_migration_at(RawTarget target, std::vector<ModelDefinition> models,
                                                                   core::UtcTime now) {
  // Saved because target is moved into compute_diff on the next line. The models are passed on as
  // a copy, since generate_statements needs them again.
  const Dialect dialect = target.dialect;
  auto diff_task = compute_diff(std::move(target), models);
  VERIDED_CO_TRY(diff, co_await std::move(diff_task));
  // No difference is an error here, so a caller never receives a migration without changes.
  if (diff->change_count() == 0)
    co_return unexpected(VantorError::Migration{"no schema differences found — nothing to migrate"});
  VERIDED_CO_TRY(statements, generate_statements(*diff, dialect, models));
  Migration m;
  m.version = generate_version(*diff, now);
  m.description = describe_diff(*diff);
  // Must be computed before the up statements are moved out below. The down statements are not
  // part of the checksum.
  m.checksum = checksum_statements(statements->up);
  m.up_sql = std::move(statements->up);
  m.down_sql = std::move(statements->down);
  co_return m;
}

async::Task<Result<Migration, VantorError>> generate_migration(RawTarget target, std::vector<ModelDefinition> models) {
  auto now = core::UtcTime::from(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
  auto task = generate_migration_at(std::move(target), std::move(models), now);
  co_return co_await std::move(task);
}

async::Task<Result<void, VantorError>> apply(RawTarget target, Migration migration) {
  auto ensure_task = ensure_tracking_table(target);
  if (auto ok = co_await std::move(ensure_task); !ok) co_return unexpected(std::move(ok.error()));
  // version is the primary key, so the count is 0 or 1. The test comes before the batch so that a
  // recorded migration does not run its statements a second time.
  auto seen_task = run_tracking(target, fmt::format("SELECT COUNT(*) as cnt FROM {} WHERE version = ?", kTrackingTable),
                       {Value(migration.version)});
  VERIDED_CO_TRY(seen, co_await std::move(seen_task));
  if (!seen->empty())
    if (const Value* cnt = seen->front().find("cnt"); cnt && cnt->is_integer() && cnt->as_integer() >= 1)
      co_return unexpected(
          VantorError::Migration{fmt::format("migration version {} has already been applied", migration.version)});
  auto batch_task = run_ddl_batch(target, migration.up_sql);
  // Returning here leaves no tracking row, so the version still counts as not applied, while
  // statements before the failed one remain in effect.
  if (auto failed = co_await std::move(batch_task))
    co_return unexpected(VantorError::Migration{fmt::format("failed to apply migration {} at statement {}: {}",
                                                            migration.version, failed->statement, failed->error)});
  // The down statements are stored with the row, so rollback needs only the version. The recorded
  // time is taken now; migration.applied_at is not used.
  auto insert_task = run_tracking(target,
                         fmt::format("INSERT INTO {} (version, description, checksum, up_sql, down_sql, applied_at) "
                                     "VALUES (?, ?, ?, ?, ?, ?)",
                                     kTrackingTable),
                         {Value(migration.version), Value(migration.description), Value(migration.checksum),
                          Value(join_statements(migration.up_sql)), Value(join_statements(migration.down_sql)),
                          Value(now_rfc3339())});
  // Only the error matters: a failed insert is returned even though the schema has already
  // changed.
  VERIDED_CO_TRY(inserted, co_await std::move(insert_task));
  co_return Result<void, VantorError>{};
}

// Works from the stored down_sql, not from the current models, and so undoes what was recorded at
// apply time.
async::Task<Result<void, VantorError>> rollback(RawTarget target, std::string version) {
  auto ensure_task = ensure_tracking_table(target);
  if (auto ok = co_await std::move(ensure_task); !ok) co_return unexpected(std::move(ok.error()));
  auto rows_task =
      run_tracking(target, fmt::format("SELECT down_sql FROM {} WHERE version = ?", kTrackingTable), {Value(version)});
  VERIDED_CO_TRY(rows, co_await std::move(rows_task));
  if (rows->empty())
    co_return unexpected(
        VantorError::Migration{fmt::format("migration version {} not found in tracking table", version)});
  const Value* down = rows->front().find("down_sql");
  if (down == nullptr || !down->is_string())
    co_return unexpected(VantorError::Migration{"down_sql column is missing or not a string"});
  // If nothing but blanks is stored, the batch is empty and succeeds, and the row is deleted
  // without a schema change.
  auto batch_task = run_ddl_batch(target, split_statements(down->as_string().view()));
  if (auto failed = co_await std::move(batch_task))
    co_return unexpected(VantorError::Migration{
        fmt::format("failed to rollback migration {} at statement {}: {}", version, failed->statement, failed->error)});
  // Reached only when all down statements succeeded; after a failure the row stays and the version
  // still counts as applied.
  auto delete_task =
      run_tracking(target, fmt::format("DELETE FROM {} WHERE version = ?", kTrackingTable), {Value(version)});
  VERIDED_CO_TRY(deleted, co_await std::move(delete_task));
  co_return Result<void, VantorError>{};
}

async::Task<Result<MigrationStatus, VantorError>> status(RawTarget target, std::vector<ModelDefinition> models) {
  auto applied_task = list_applied(target);
  VERIDED_CO_TRY(applied, co_await std::move(applied_task));
  auto diff_task = compute_diff(std::move(target), std::move(models));
  VERIDED_CO_TRY(diff, co_await std::move(diff_task));
  MigrationStatus s;
  s.applied_count = applied->size();
  // This is the highest version in text order, which need not be the one applied most recently.
  if (!applied->empty()) s.last_applied_version = applied->back().version;
  // Counts schema differences, not migrations: three differences give 3, although
  // generate_migration would put them into a single migration.
  s.pending_count = diff->change_count();
  s.has_pending = s.pending_count != 0;
  co_return s;
}

}  // namespace verided::vantor::migration
