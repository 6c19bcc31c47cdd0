#include "infra/locks/sqlx_distributed_lock.hpp"

#include <algorithm>

#include "infra/sql/sql_support.hpp"
#include "core/uuid.hpp"
#include "redact/driver_error_redact.hpp"

namespace verided::infra {

namespace {

LockError database(const sql::SqlError& error) { return LockError::database(redact::redact_driver_error(error)); }

// A time-to-live beyond MAX_TTL would carry the expiry past PostgreSQL's timestamp range;
// callers refuse it first, this only keeps a C++ caller that skipped the check from a
// database error (a lease that long is held for good either way).
std::int64_t clamp_ttl_millis(LeaseDuration ttl) {
  constexpr std::int64_t kMax = static_cast<std::int64_t>(SqlxDistributedLock::MAX_TTL_SECS) * 1000;
  return std::min(ttl.as_millis_capped(), kMax);
}

}  // namespace

async::Task<Result<std::optional<Lease>, LockError>> SqlxDistributedLock::try_acquire(std::string key, LeaseDuration ttl) {
  std::string holder = core::Uuid::new_v4().to_string();
  // One statement, so the grant stays atomic between competing processes. A fence is
  // drawn only on the path that writes: the update of an expired row draws it after the
  // row lock is taken (so it is larger than the fence of any grant that committed
  // before), and the insert runs only when the snapshot shows no row for the key. A poll
  // that finds the key held therefore draws nothing; only an insert that loses a race to
  // a concurrent insert of the same key burns the number it drew.
  sql::Query statement = sql::Query(
      "WITH taken AS (UPDATE _verided_locks SET fence = nextval('_verided_lock_fence'), holder = $2, "
      "expires_at = now() + ($3 * INTERVAL '1 millisecond') WHERE lock_key = $1 AND expires_at < now() "
      "RETURNING fence), "
      "inserted AS (INSERT INTO _verided_locks (lock_key, fence, holder, expires_at) "
      "SELECT $1, nextval('_verided_lock_fence'), $2, now() + ($3 * INTERVAL '1 millisecond') "
      "WHERE NOT EXISTS (SELECT 1 FROM _verided_locks WHERE lock_key = $1) "
      "ON CONFLICT (lock_key) DO NOTHING RETURNING fence) "
      "SELECT fence FROM taken UNION ALL SELECT fence FROM inserted")
      .bind(key)
      .bind(holder)
      .bind(sql::Value(clamp_ttl_millis(ttl)));
  auto row = co_await pool_.fetch_optional(std::move(statement));
  if (!row) co_return unexpected(database(row.error()));
  if (!*row) co_return std::optional<Lease>();
  auto fence = (*row)->get<std::int64_t>(0);
  if (!fence) co_return unexpected(database(fence.error()));
  co_return std::optional<Lease>(Lease{std::move(key), *fence, std::move(holder)});
}

async::Task<Result<Lease, LockError>> SqlxDistributedLock::extend(Lease lease, LeaseDuration ttl) {
  sql::Query statement = sql::Query("UPDATE _verided_locks SET expires_at = now() + ($1 * INTERVAL '1 millisecond') WHERE lock_key = $2 "
      "AND fence = $3 AND holder = $4")
      .bind(sql::Value(clamp_ttl_millis(ttl)))
      .bind(lease.key)
      .bind(sql::Value(lease.fence))
      .bind(lease.holder);
  auto changed = co_await pool_.rows_affected(std::move(statement));
  if (!changed) co_return unexpected(database(changed.error()));
  if (*changed == 0) co_return unexpected(LockError::stale_lease(std::move(lease.key), lease.fence));
  co_return lease;
}

async::Task<Result<void, LockError>> SqlxDistributedLock::release(Lease lease) {
  // The row is expired in place rather than deleted: once a key has a row, every later
  // grant goes through the update path, which draws its fence under the row lock. With a
  // delete, an insert that drew its fence before an acquire-and-release by another holder
  // could still land afterwards and hand out a smaller fence than the holder before it.
  // Clearing the holder makes a second release (or an extend) of the same lease stale.
  sql::Query statement = sql::Query(
      "UPDATE _verided_locks SET holder = '', expires_at = '-infinity' "
      "WHERE lock_key = $1 AND fence = $2 AND holder = $3")
      .bind(lease.key)
      .bind(sql::Value(lease.fence))
      .bind(lease.holder);
  auto changed = co_await pool_.rows_affected(std::move(statement));
  if (!changed) co_return unexpected(database(changed.error()));
  if (*changed == 0) co_return unexpected(LockError::stale_lease(std::move(lease.key), lease.fence));
  co_return Result<void, LockError>();
}

async::Task<Result<void, LockError>> SqlxDistributedLock::ensure_schema() {
  bool is_postgres = false;
  {
    auto conn = co_await pool_.acquire();
    if (!conn) {
      co_return unexpected(LockError::schema_migration("failed to acquire connection for backend detection: " +
                                                       redact::redact_driver_error(conn.error())));
    }
    is_postgres = is_postgres_backend_name(conn->backend_name());
  }  // the connection goes back to the pool here
  if (!is_postgres) {
    co_return unexpected(LockError::backend_unsupported("SqlxDistributedLock supports PostgreSQL only in v1"));
  }
  struct Step {
    const char* sql;
    const char* failure;
  };
  static constexpr Step kSteps[] = {
      {"CREATE SEQUENCE IF NOT EXISTS _verided_lock_fence", "failed to create fence sequence: "},
      {"CREATE TABLE IF NOT EXISTS _verided_locks (\n"
       "    lock_key    TEXT PRIMARY KEY,\n"
       "    fence       BIGINT NOT NULL,\n"
       "    holder      TEXT NOT NULL,\n"
       "    expires_at  TIMESTAMPTZ NOT NULL\n"
       ")",
       "failed to create locks table: "},
      {"CREATE INDEX IF NOT EXISTS idx_verided_locks_expires_at ON _verided_locks(expires_at)",
       "failed to create expires_at index: "},
  };
  for (const Step& step : kSteps) {
    sql::Query statement(step.sql);
    auto done = co_await pool_.execute(std::move(statement));
    // Processes starting together race to create the same objects; losing that race
    // leaves the schema in place, which is all this step wants.
    if (!done && !is_schema_race_error(done.error().display_text())) {
      co_return unexpected(LockError::schema_migration(step.failure + redact::redact_driver_error(done.error())));
    }
  }
  co_return Result<void, LockError>();
}

}  // namespace verided::infra
