/*
 * Keeps dead-lettered runs as rows of _verided_dlq and hands them back oldest first. push counts
 * the rows through len and then inserts, while peek and list read without changing anything. pop
 * and remove both go through take, which finds one row, decodes it, deletes it by its place in the
 * table and commits, all in one write transaction. connect has to prepare the schema before it
 * hands the pool to create. Driver errors leave through dlq_failure, which redacts them and puts
 * the failing step's label in front.
 */
#include "core/result_try.hpp"
#include "core/saturating.hpp"
#include "infra/sql/postgres_dead_letter_queue.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "infra/sql/postgres_checkpoint_store.hpp"
#include "infra/sql/postgres_infra.hpp"
#include "infra/sql/internal/sql_row_columns.hpp"
#include "infra/sql/internal/store_support.hpp"
#include "core/uuid.hpp"
#include "redact/driver_error_redact.hpp"

namespace verided::infra {

namespace {

// Shared by the keyed lookup, oldest_entry and peek, so decode meets the same columns on each
// path. created_at is left out: it orders the queue but is not read back into an entry.
constexpr std::string_view kEntryColumns =
    "id, run_id, workflow_hash, error, inputs, partial_results, retry_count, failed_at";

// The label is joined on as it stands, so callers end it with ": ". Only the driver's text is
// redacted, so a label must not carry row values.
DlqError dlq_failure(std::string_view label, const sql::SqlError& error) {
  return DlqError::storage(std::string(label) + redact::redact_driver_error(error));
}

// Reports an undecodable row as a storage error, which makes peek fail as a whole and makes take
// return before its delete.
Result<DeadLetterEntry, DlqError> decode(const sql::Row& row) {
  auto entry = decode_dead_letter_row(SqlRowColumns(row));
  if (!entry) return unexpected(DlqError::storage(std::move(entry.error())));
  return std::move(*entry);
}

// Used by remove through take; the row is matched on the id column.
constexpr KeyLookup kEntryById{kEntryColumns, "_verided_dlq", "id", "verided_infra::dlq"};

// The oldest entry, read past the indexes (a damaged one would hand out an entry twice or
// never), with its place in the table; on PostgreSQL locked, skipping rows other poppers hold.
sql::Query oldest_entry(sql::Backend backend) {
  // Both forms of the row's place are cast to text, so take can carry it as a string and bind it
  // in the delete. SQLite has no row-lock clause, so there the statement ends at LIMIT 1 and the
  // write transaction alone keeps poppers apart.
  const bool postgres = backend == sql::Backend::Postgres;
  return sql::Query(fmt::format("SELECT {}, {} AS _verided_row FROM _verided_dlq ORDER BY created_at || '' ASC LIMIT 1{}",
                                kEntryColumns, postgres ? "ctid::text" : "CAST(rowid AS TEXT)",
                                postgres ? " FOR UPDATE SKIP LOCKED" : ""));
}

}  // namespace

async::Task<std::shared_ptr<PostgresDlq>> PostgresDlq::create(sql::Pool pool, std::size_t capacity, core::WallClock clock) {
  auto detected = co_await detect_is_postgres(pool);
  // Without a connection to ask, the URL's scheme still says which SQL the server speaks.
  const bool is_postgres = detected ? *detected : pool.backend() == sql::Backend::Postgres;
  // The pool is moved only here, after both the detection and the fallback have read it.
  co_return std::make_shared<PostgresDlq>(std::move(pool), capacity, is_postgres, std::move(clock));
}

async::Task<Result<std::shared_ptr<PostgresDlq>, std::string>> PostgresDlq::connect(std::string database_url,
                                                                            std::size_t capacity) {
  auto opening = durability::connect_postgres_pool(std::move(database_url));
  VERIDED_CO_TRY(pool, co_await std::move(opening));
  auto preparing = postgres_infra::ensure_schema(*pool);
  auto schema = co_await std::move(preparing);
  // The pool was opened by this call, so on a schema failure it is closed, and the close awaited,
  // before the error is returned.
  if (!schema) {
    auto closing = pool->close();
    co_await std::move(closing);
    // The queue reports schema failures in its own error's words.
    co_return unexpected(DlqError::storage("schema error: " + schema.error()).message());
  }
  // No clock is passed on, so a queue built from a URL stamps its rows with the system wall clock.
  auto creating = create(std::move(*pool), capacity);
  co_return co_await std::move(creating);
}

async::Task<Result<std::size_t, DlqError>> PostgresDlq::len() {
  auto row = co_await pool_.fetch_one(sql::Query("SELECT COUNT(*) FROM _verided_dlq"));
  if (!row) co_return unexpected(dlq_failure("count failed: ", row.error()));
  // SQL counts are signed. Clamping at 0 before the cast keeps a negative value from turning into
  // a huge size that push would take for a full queue. Rows that cannot be decoded are counted
  // too, so they use up capacity.
  auto count = row->get<std::int64_t>(0);
  if (!count) co_return unexpected(dlq_failure("count failed: ", count.error()));
  co_return static_cast<std::size_t>(std::max<std::int64_t>(*count, 0));
}

async::Task<Result<void, DlqError>> PostgresDlq::push(DeadLetterEntry entry) {
  VERIDED_CO_TRY(count, co_await len());
  // With a capacity of 1000, a count of 999 lets the push through and a count of 1000 refuses it;
  // a capacity of 0 refuses every push.
  if (*count >= capacity_) co_return unexpected(DlqError::full(capacity_));
  // remove finds entries by id, so an entry that arrives without one is given a fresh UUID; an id
  // set by the caller is kept.
  if (entry.id.empty()) entry.id = core::Uuid::new_v4().to_string();
  std::string inputs = encode_dead_letter_inputs(entry.inputs);
  std::string partial_results = encode_partial_results(entry.partial_results);
  // The count is stored as a 32-bit integer; one above 2147483647 is stored as 2147483647 instead
  // of wrapping to a negative number.
  const auto retry_count = core::saturating_narrow<std::int32_t>(entry.retry_count);
  sql::Query q(to_dollar_placeholders(
      "INSERT INTO _verided_dlq (id, run_id, workflow_hash, error, inputs, partial_results, retry_count, failed_at, "
      "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
  // The values must be bound in the order of the column list above. The last one, created_at, is
  // the time of this push and not the entry's failed_at, so the queue is ordered by arrival, not
  // by when the run failed.
  q.bind(std::move(entry.id))
      .bind(std::move(entry.run_id))
      .bind(std::move(entry.workflow_hash))
      .bind(std::move(entry.error))
      .bind(std::move(inputs))
      .bind(std::move(partial_results))
      .bind(sql::Value(retry_count))
      .bind(std::move(entry.failed_at))
      .bind(core::utc_now_rfc3339(clock_));
  auto done = co_await pool_.execute(std::move(q));
  if (!done) co_return unexpected(dlq_failure("insert failed: ", done.error()));
  co_return Result<void, DlqError>();
}

// Takes no row locks, so an entry shown here may be popped by someone else before the caller acts
// on it. One undecodable row within the limit fails the whole call, and the entries decoded before
// it are dropped.
async::Task<Result<std::vector<DeadLetterEntry>, DlqError>> PostgresDlq::peek(std::size_t limit) {
  auto rows = co_await pool_.fetch_all(
      sql::Query(to_dollar_placeholders(fmt::format(
                     "SELECT {} FROM _verided_dlq ORDER BY created_at || '' ASC LIMIT ?", kEntryColumns)))
          .bind(sql::Value(limit_i64(limit))));
  if (!rows) co_return unexpected(dlq_failure("peek failed: ", rows.error()));
  std::vector<DeadLetterEntry> out;
  out.reserve(rows->size());
  for (const sql::Row& row : *rows) {
    VERIDED_CO_TRY(entry, decode(row));
    out.push_back(std::move(*entry));
  }
  co_return out;
}

async::Task<Result<std::vector<DeadLetterEntry>, DlqError>> PostgresDlq::list(std::size_t limit) {
  co_return co_await peek(limit);
}

// No id tells take to pick the oldest entry.
async::Task<Result<std::optional<DeadLetterEntry>, DlqError>> PostgresDlq::pop() { co_return co_await take(std::nullopt); }

// The id given is always looked up, even when empty, so an empty id never falls back to popping
// the oldest entry.
async::Task<Result<std::optional<DeadLetterEntry>, DlqError>> PostgresDlq::remove(std::string id) {
  co_return co_await take(std::move(id));
}

// In one write transaction: the row (by id, read as fetch_by_key_for_write reads it, or the
// oldest), decoded, then deleted by its place in the table, so the entry returned is the one
// deleted and carries the id asked for. An undecodable row stays queued.
async::Task<Result<std::optional<DeadLetterEntry>, DlqError>> PostgresDlq::take(std::optional<std::string> id) {
  using Out = std::optional<DeadLetterEntry>;
  const std::string_view label = id ? "atomic remove failed: " : "atomic pop failed: ";
  auto tx = co_await begin_write(pool_);
  if (!tx) co_return unexpected(dlq_failure(label, tx.error()));
  // (Each branch awaits on its own: g++ 12 destroys temporaries of a conditional expression
  // inside a co_await expression twice.)
  Result<std::optional<sql::Row>, sql::SqlError> row = std::optional<sql::Row>();
  if (id) {
    row = co_await fetch_by_key_for_write(tx->connection(), kEntryById, *id);
  } else {
    row = co_await tx->connection().fetch_optional(oldest_entry(pool_.backend()));
  }
  if (!row) co_return unexpected(dlq_failure(label, row.error()));
  // No row is a normal outcome and not an error. On PostgreSQL, pop can also end here while
  // entries remain, when other poppers hold locks on them all.
  if (!*row) co_return Out();
  // Decoding comes before the delete: on failure the function returns without a commit, and the
  // row is not lost.
  VERIDED_CO_TRY(entry, decode(**row));
  auto identity = row_identity(**row);
  if (!identity) co_return unexpected(dlq_failure(label, identity.error()));
  auto deleted = co_await tx->connection().rows_affected(
      sql::Query(to_dollar_placeholders(
                     fmt::format("DELETE FROM _verided_dlq WHERE {}", row_identity_condition(pool_.backend()))))
          .bind(std::move(*identity)));
  if (!deleted) co_return unexpected(dlq_failure(label, deleted.error()));
  // Any count but one means the place read above no longer names exactly this entry, so nothing is
  // committed.
  if (*deleted != 1) co_return unexpected(dlq_failure(label, damaged_table("_verided_dlq", "the entry's row was not where it was read")));
  auto committed = co_await tx->commit();
  if (!committed) co_return unexpected(dlq_failure(label, committed.error()));
  // The entry is handed out only after the commit succeeded; a failed commit yields the error and
  // no entry.
  co_return Out(std::move(*entry));
}

}  // namespace verided::infra
