#include "core/result_try.hpp"
#include "core/saturating.hpp"
#include "infra/sql/postgres_checkpoint_store.hpp"

#include <limits>

#include <fmt/format.h>

#include "infra/sql/postgres_infra.hpp"
#include "infra/sql/internal/checkpoint_rows.hpp"
#include "infra/sql/internal/store_support.hpp"

namespace verided::infra {

namespace {

// The columns every read selects: the payload, what the digest covers, and the columns a
// lookup selects and orders rows by, which are held against the payload.
constexpr std::string_view kRowColumns = "data, checkpoint_id, digest, run_id, created_at, current_level";

constexpr std::string_view kStore = "postgres";

std::string row_id(const sql::Row& row) { return row.get<std::string>("checkpoint_id").value_or(""); }

template <class T>
Result<T, StoreError> column(const sql::Row& row, const char* name) {
  auto value = row.get<T>(name);
  if (!value) return unexpected(StoreError::storage("column read failed: " + value.error().display_text()));
  return std::move(*value);
}

// How a read selected its rows: by id alone (covered by the digest), or by the run, the
// level and the time, whose columns must then say what the record says.
enum class SelectedBy { Id, RunLevelAndTime };

Result<WorkflowCheckpoint, StoreError> decode_row(const sql::Row& row, SelectedBy selected_by = SelectedBy::Id) {
  VERIDED_TRY(data, column<std::string>(row, "data"));
  VERIDED_TRY(digest, column<std::optional<std::string>>(row, "digest"));
  std::optional<std::string_view> stored;
  if (*digest) stored = **digest;
  if (selected_by == SelectedBy::Id) return decode_checkpoint_row(kStore, row_id(row), *data, stored);
  VERIDED_TRY(run_id, column<std::string>(row, "run_id"));
  VERIDED_TRY(created_at, column<std::string>(row, "created_at"));
  VERIDED_TRY(level, column<std::int64_t>(row, "current_level"));
  return decode_checkpoint_row(kStore, row_id(row), *data, stored, CheckpointRowKeys{*run_id, *created_at, *level});
}

std::string select_rows(std::string_view rest) { return fmt::format("SELECT {} FROM _verided_checkpoints {}", kRowColumns, rest); }

// A row a lookup of a run's latest checkpoint weighs: its columns as stored, its record held
// against the digest. A key column that does not read is the row's error.
LatestCandidate latest_candidate(const sql::Row& row) {
  auto run_id = column<std::string>(row, "run_id");
  auto created_at = column<std::string>(row, "created_at");
  auto level = column<std::int64_t>(row, "current_level");
  LatestCandidate candidate{row_id(row), run_id.value_or(""), created_at.value_or(""), level.value_or(0),
                            std::nullopt, decode_row(row)};
  if (candidate.record && !(run_id && created_at && level)) {
    candidate.record = unexpected(!run_id ? run_id.error() : !created_at ? created_at.error() : level.error());
  }
  return candidate;
}

// Deletes the rows `condition` (on a column outside the digest, one text argument) selects,
// but only those whose records agree with their columns, each by its id and the condition
// again: a row that disagrees or does not decode is kept and reported, so an edited run_id
// or time never deletes another run's checkpoints.
async::Task<Result<std::uint64_t, StoreError>> delete_verified(const sql::Pool& pool, std::string_view operation,
                                                               std::string_view condition, std::string arg) {
  auto rows = co_await pool.fetch_all(
      sql::Query(to_dollar_placeholders(select_rows(fmt::format("WHERE {}", condition)))).bind(arg));
  if (!rows) co_return unexpected(store_failure(operation, rows.error()));
  std::uint64_t removed = 0;
  for (const sql::Row& row : *rows) {
    auto record = decode_row(row, SelectedBy::RunLevelAndTime);
    if (!record) {
      report_skipped_checkpoint_row(kStore, row_id(row), record.error());
      continue;
    }
    auto done = co_await pool.execute(
        sql::Query(to_dollar_placeholders(
                       fmt::format("DELETE FROM _verided_checkpoints WHERE checkpoint_id = ? AND {}", condition)))
            .bind(record->checkpoint_id)
            .bind(arg));
    if (!done) co_return unexpected(store_failure(operation, done.error()));
    removed += done->rows_affected;
  }
  co_return removed;
}

}  // namespace

async::Task<Result<sql::Pool, std::string>> open_prepared_pool(std::string database_url) {
  VERIDED_CO_TRY(pool, co_await durability::connect_postgres_pool(std::move(database_url)));
  auto schema = co_await postgres_infra::ensure_schema(*pool);
  if (!schema) {
    co_await pool->close();
    co_return unexpected(StoreError::storage("schema error: " + schema.error()).message());
  }
  co_return std::move(*pool);
}

async::Task<Result<std::shared_ptr<PostgresCheckpointStore>, std::string>> PostgresCheckpointStore::connect(
    std::string database_url) {
  VERIDED_CO_TRY(pool, co_await open_prepared_pool(std::move(database_url)));
  co_return std::make_shared<PostgresCheckpointStore>(std::move(*pool));
}

async::Task<Result<std::string, StoreError>> PostgresCheckpointStore::save(WorkflowCheckpoint checkpoint) {
  std::string data = encode_checkpoint(checkpoint);
  std::string digest = checkpoint_row_digest(checkpoint.checkpoint_id, data);
  const std::string updated_at = core::utc_now_rfc3339(clock_);
  sql::Query q(to_dollar_placeholders(
      "INSERT INTO _verided_checkpoints (checkpoint_id, run_id, workflow_hash, data, current_level, is_complete, "
      "created_at, updated_at, digest) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(checkpoint_id) DO UPDATE SET "
      "run_id = excluded.run_id, workflow_hash = excluded.workflow_hash, data = excluded.data, "
      "current_level = excluded.current_level, is_complete = excluded.is_complete, created_at = excluded.created_at, "
      "updated_at = excluded.updated_at, digest = excluded.digest"));
  q.bind(checkpoint.checkpoint_id)
      .bind(checkpoint.run_id)
      .bind(checkpoint.workflow_hash)
      .bind(std::move(data))
      .bind(sql::Value(core::saturating_narrow<std::int64_t>(checkpoint.current_level)))
      .bind(sql::Value(std::int32_t{checkpoint.pending_node_ids.empty() ? 1 : 0}))
      .bind(checkpoint.created_at)
      .bind(updated_at)
      .bind(std::move(digest));
  auto done = co_await pool_.execute(std::move(q));
  if (!done) co_return unexpected(store_failure("save", done.error()));
  co_return std::move(checkpoint.checkpoint_id);
}

async::Task<Result<std::optional<WorkflowCheckpoint>, StoreError>> PostgresCheckpointStore::load(
    std::string checkpoint_id) {
  // By the primary-key index; where it misses the row or leads to another (a damaged index
  // does either), by the table itself: `|| ''` keeps the planner off the index.
  auto indexed = co_await load_where("checkpoint_id = ?", checkpoint_id);
  const bool led_elsewhere = indexed && *indexed && (*indexed)->checkpoint_id != checkpoint_id;
  if (indexed && *indexed && !led_elsewhere) co_return std::move(*indexed);
  auto scanned = co_await load_where("checkpoint_id || '' = ?", checkpoint_id);
  if (!scanned) co_return unexpected(std::move(scanned.error()));
  if (*scanned || led_elsewhere || !indexed) report_damaged_id_index(kStore, checkpoint_id, scanned->has_value());
  co_return std::move(*scanned);
}

async::Task<Result<std::optional<WorkflowCheckpoint>, StoreError>> PostgresCheckpointStore::load_where(
    std::string_view condition, std::string checkpoint_id) {
  auto row = co_await pool_.fetch_optional(
      sql::Query(to_dollar_placeholders(select_rows(fmt::format("WHERE {}", condition)))).bind(std::move(checkpoint_id)));
  if (!row) co_return unexpected(store_failure("load", row.error()));
  if (!*row) co_return std::optional<WorkflowCheckpoint>();
  VERIDED_CO_TRY(record, decode_row(**row));
  co_return std::optional<WorkflowCheckpoint>(std::move(*record));
}

async::Task<Result<std::optional<WorkflowCheckpoint>, StoreError>> PostgresCheckpointStore::load_latest(std::string run_id) {
  // The rows the run_id column names and those whose payload names the run (a run_id column
  // changed or damaged), newest first by the columns; choose_latest holds each against its
  // record. The times are whole seconds, and the per-node checkpoints of one level often
  // share them; the row written last then decides: SQLite's rowid, PostgreSQL's inserting or
  // updating transaction (its age is wraparound-safe, unlike a plain xmin comparison).
  const bool postgres = pool_.backend() == sql::Backend::Postgres;
  const auto markers = run_id_markers(run_id);
  auto rows = co_await pool_.fetch_all(
      sql::Query(to_dollar_placeholders(select_rows(postgres ? "WHERE run_id = ? OR strpos(data, ?) > 0 OR strpos(data, ?) > 0 "
                                                               "ORDER BY current_level DESC, created_at DESC, "
                                                               "updated_at DESC, age(xmin) ASC"
                                                             : "WHERE run_id = ? OR instr(data, ?) > 0 OR instr(data, ?) > 0 "
                                                               "ORDER BY current_level DESC, created_at DESC, "
                                                               "updated_at DESC, rowid DESC")))
          .bind(run_id)
          .bind(markers[0])
          .bind(markers[1]));
  if (!rows) co_return unexpected(store_failure("load_latest", rows.error()));
  std::vector<LatestCandidate> candidates;
  candidates.reserve(rows->size());
  for (const sql::Row& row : *rows) candidates.push_back(latest_candidate(row));
  co_return choose_latest(kStore, run_id, std::move(candidates));
}

async::Task<Result<std::vector<WorkflowCheckpoint>, StoreError>> PostgresCheckpointStore::list_incomplete() {
  // Every row is read, not only those whose is_complete column says 0, and the order is the
  // records' own: neither column is covered by the digest, and an edited flag or time must
  // not drop a row from the listing or move it.
  auto rows = co_await pool_.fetch_all(sql::Query(select_rows("ORDER BY created_at DESC")));
  if (!rows) co_return unexpected(store_failure("list_incomplete", rows.error()));
  std::vector<WorkflowCheckpoint> out;
  for (const sql::Row& row : *rows) {
    auto record = decode_row(row);
    // One damaged row costs the listing that row, reported, not every other checkpoint.
    if (!record) {
      report_skipped_checkpoint_row(kStore, row_id(row), record.error());
      continue;
    }
    if (!record->pending_node_ids.empty()) out.push_back(std::move(*record));
  }
  sort_newest_first(out);
  co_return out;
}

async::Task<Result<void, StoreError>> PostgresCheckpointStore::remove(std::string checkpoint_id) {
  auto done = co_await pool_.execute(
      sql::Query(to_dollar_placeholders("DELETE FROM _verided_checkpoints WHERE checkpoint_id = ?"))
          .bind(std::move(checkpoint_id)));
  if (!done) co_return unexpected(store_failure("delete", done.error()));
  co_return Result<void, StoreError>();
}

async::Task<Result<std::uint64_t, StoreError>> PostgresCheckpointStore::delete_run(std::string run_id) {
  co_return co_await delete_verified(pool_, "delete_run", "run_id = ?", std::move(run_id));
}

async::Task<Result<std::uint64_t, StoreError>> PostgresCheckpointStore::gc(std::uint64_t max_age_secs) {
  co_return co_await delete_verified(pool_, "gc", "created_at < ?", core::utc_rfc3339_minus_secs(clock_, max_age_secs));
}

}  // namespace verided::infra
