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

constexpr std::string_view kEntryColumns =
    "id, run_id, workflow_hash, error, inputs, partial_results, retry_count, failed_at";

DlqError dlq_failure(std::string_view label, const sql::SqlError& error) {
  return DlqError::storage(std::string(label) + redact::redact_driver_error(error));
}

Result<DeadLetterEntry, DlqError> decode(const sql::Row& row) {
  auto entry = decode_dead_letter_row(SqlRowColumns(row));
  if (!entry) return unexpected(DlqError::storage(std::move(entry.error())));
  return std::move(*entry);
}

// How take() finds and removes one row, inside one transaction.
struct TakeSteps {
  std::string begin;
  sql::Query find;
  std::string_view find_label;
  std::string_view finish_label;
  bool delete_after_find = false;
};

// The delete runs inside a transaction that commits only once the row decoded: a row that
// cannot be read stays queued, and its lock keeps other poppers off it meanwhile.
TakeSteps postgres_take(std::optional<std::string> id) {
  const std::string_view label = id ? "atomic remove failed: " : "atomic pop failed: ";
  sql::Query q(id ? fmt::format("DELETE FROM _verided_dlq WHERE id = $1 RETURNING {}", kEntryColumns)
                  : fmt::format("DELETE FROM _verided_dlq WHERE id = (SELECT id FROM _verided_dlq ORDER BY "
                                "created_at ASC LIMIT 1 FOR UPDATE SKIP LOCKED) RETURNING {}",
                                kEntryColumns));
  if (id) q.bind(std::move(*id));
  return TakeSteps{"BEGIN", std::move(q), label, label, false};
}

// An immediate transaction holds the write lock from the select to the commit, so no other
// connection can select the same row in between.
TakeSteps sqlite_take(std::optional<std::string> id) {
  sql::Query q(id ? fmt::format("SELECT {} FROM _verided_dlq WHERE id = $1", kEntryColumns)
                  : fmt::format("SELECT {} FROM _verided_dlq ORDER BY created_at ASC LIMIT 1", kEntryColumns));
  if (id) q.bind(std::move(*id));
  return TakeSteps{"BEGIN IMMEDIATE", std::move(q), "select failed: ", "delete failed: ", true};
}

}  // namespace

async::Task<std::shared_ptr<PostgresDlq>> PostgresDlq::create(sql::Pool pool, std::size_t capacity, core::WallClock clock) {
  auto detected = co_await detect_is_postgres(pool);
  // Without a connection to ask, the URL's scheme still says which SQL the server speaks.
  const bool is_postgres = detected ? *detected : pool.backend() == sql::Backend::Postgres;
  co_return std::make_shared<PostgresDlq>(std::move(pool), capacity, is_postgres, std::move(clock));
}

async::Task<Result<std::shared_ptr<PostgresDlq>, std::string>> PostgresDlq::connect(std::string database_url,
                                                                            std::size_t capacity) {
  auto opening = durability::connect_postgres_pool(std::move(database_url));
  VERIDED_CO_TRY(pool, co_await std::move(opening));
  auto preparing = postgres_infra::ensure_schema(*pool);
  auto schema = co_await std::move(preparing);
  if (!schema) {
    auto closing = pool->close();
    co_await std::move(closing);
    // The queue reports schema failures in its own error's words.
    co_return unexpected(DlqError::storage("schema error: " + schema.error()).message());
  }
  auto creating = create(std::move(*pool), capacity);
  co_return co_await std::move(creating);
}

async::Task<Result<std::size_t, DlqError>> PostgresDlq::len() {
  auto row = co_await pool_.fetch_one(sql::Query("SELECT COUNT(*) FROM _verided_dlq"));
  if (!row) co_return unexpected(dlq_failure("count failed: ", row.error()));
  auto count = row->get<std::int64_t>(0);
  if (!count) co_return unexpected(dlq_failure("count failed: ", count.error()));
  co_return static_cast<std::size_t>(std::max<std::int64_t>(*count, 0));
}

async::Task<Result<void, DlqError>> PostgresDlq::push(DeadLetterEntry entry) {
  VERIDED_CO_TRY(count, co_await len());
  if (*count >= capacity_) co_return unexpected(DlqError::full(capacity_));
  if (entry.id.empty()) entry.id = core::Uuid::new_v4().to_string();
  std::string inputs = encode_dead_letter_inputs(entry.inputs);
  std::string partial_results = encode_partial_results(entry.partial_results);
  const auto retry_count = core::saturating_narrow<std::int32_t>(entry.retry_count);
  sql::Query q(to_dollar_placeholders(
      "INSERT INTO _verided_dlq (id, run_id, workflow_hash, error, inputs, partial_results, retry_count, failed_at, "
      "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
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

async::Task<Result<std::vector<DeadLetterEntry>, DlqError>> PostgresDlq::peek(std::size_t limit) {
  auto rows = co_await pool_.fetch_all(
      sql::Query(to_dollar_placeholders(fmt::format(
                     "SELECT {} FROM _verided_dlq ORDER BY created_at ASC LIMIT ?", kEntryColumns)))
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

async::Task<Result<std::optional<DeadLetterEntry>, DlqError>> PostgresDlq::pop() { co_return co_await take(std::nullopt); }

async::Task<Result<std::optional<DeadLetterEntry>, DlqError>> PostgresDlq::remove(std::string id) {
  co_return co_await take(std::move(id));
}

async::Task<Result<std::optional<DeadLetterEntry>, DlqError>> PostgresDlq::take(std::optional<std::string> id) {
  using Out = std::optional<DeadLetterEntry>;
  TakeSteps steps = is_postgres_ ? postgres_take(std::move(id)) : sqlite_take(std::move(id));
  auto begin = pool_.begin(std::move(steps.begin));
  auto tx = co_await std::move(begin);
  if (!tx) co_return unexpected(dlq_failure(steps.find_label, tx.error()));
  auto fetch = tx->connection().fetch_optional(std::move(steps.find));
  auto row = co_await std::move(fetch);
  if (!row) co_return unexpected(dlq_failure(steps.find_label, row.error()));
  if (!*row) {
    auto rollback = tx->rollback();
    (void)co_await std::move(rollback);
    co_return Out();
  }
  auto entry = decode(**row);
  if (!entry) {
    auto rollback = tx->rollback();
    (void)co_await std::move(rollback);
    co_return unexpected(std::move(entry.error()));
  }
  if (steps.delete_after_find) {
    auto remove = tx->connection().execute(
        sql::Query(to_dollar_placeholders("DELETE FROM _verided_dlq WHERE id = ?")).bind(entry->id));
    auto deleted = co_await std::move(remove);
    if (!deleted) co_return unexpected(dlq_failure(steps.finish_label, deleted.error()));
  }
  auto commit = tx->commit();
  auto committed = co_await std::move(commit);
  if (!committed) co_return unexpected(dlq_failure(steps.finish_label, committed.error()));
  co_return Out(std::move(*entry));
}

}  // namespace verided::infra
