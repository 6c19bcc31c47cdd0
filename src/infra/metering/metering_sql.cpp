#include "infra/metering/metering_sql.hpp"

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "infra/sql/sql_support.hpp"
#include "observability/diag.hpp"
#include "redact/driver_error_redact.hpp"
#include "redact/url_mask.hpp"

namespace verided::infra::metering {

namespace {

constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS _verided_metering_dedup (tenant_id TEXT NOT NULL, period_bucket TEXT NOT NULL, "
    "idempotency_key TEXT NOT NULL, PRIMARY KEY (tenant_id, period_bucket, idempotency_key))",
    "CREATE INDEX IF NOT EXISTS idx_verided_metering_dedup_period ON _verided_metering_dedup(period_bucket)",
    // A second unique index over the same key, on an expression so that it is a b-tree of its
    // own: an insert is refused as counted when either index holds the event, so one damaged
    // index (a flipped bit, a stale page) can no longer let an event be counted twice.
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_verided_metering_dedup_witness ON _verided_metering_dedup("
    "(idempotency_key || ''), period_bucket, tenant_id)",
    "CREATE TABLE IF NOT EXISTS _verided_metering_fork_totals (tenant_id TEXT NOT NULL, period_bucket TEXT NOT NULL, "
    "canon_total_minor BIGINT NOT NULL DEFAULT 0, fork_count BIGINT NOT NULL DEFAULT 0, "
    "PRIMARY KEY (tenant_id, period_bucket))",
};

// The witness index, once made; SQLite reports a table that already holds an event twice as
// a failed UNIQUE constraint, which the schema statements read as another engine's race.
constexpr std::string_view kWitness = "idx_verided_metering_dedup_witness";

std::string witness_query(bool postgres) {
  return postgres ? fmt::format("SELECT 1 FROM (SELECT to_regclass('{}') AS i) AS w WHERE i IS NOT NULL", kWitness)
                  : fmt::format("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = '{}'", kWitness);
}

// The event's row counted in the table itself, read past every index: NOT INDEXED on SQLite,
// a key expression no index is made of on PostgreSQL.
sql::Query stored_event(bool postgres, const std::string& tenant_id, const std::string& period, const std::string& key) {
  sql::Query q(postgres ? "SELECT COUNT(*) FROM _verided_metering_dedup WHERE concat(tenant_id) = $1 AND "
                          "concat(period_bucket) = $2 AND concat(idempotency_key) = $3"
                        : "SELECT COUNT(*) FROM _verided_metering_dedup NOT INDEXED WHERE tenant_id = $1 AND "
                          "period_bucket = $2 AND idempotency_key = $3");
  q.bind(tenant_id).bind(period).bind(key);
  return q;
}

std::string failure_text(const sql::SqlError& e) {
  return redact::url_mask::mask_urls_in_text(MeteringError::dedup_store_failure(redact::redact_driver_error(e)).message());
}

}  // namespace

async::Task<Result<std::shared_ptr<SqlDedupStore>, std::string>> SqlDedupStore::connect(std::string database_url,
                                                                                  std::uint32_t max_connections) {
  sql::PoolOptions options;
  options.max_connections = max_connections;
  options.min_connections = 0;
  options.acquire_timeout = std::chrono::seconds(30);
  options.idle_timeout = std::chrono::minutes(10);
  options.max_lifetime = std::chrono::minutes(30);
  options.test_before_acquire = true;
  auto connecting = sql::Pool::connect(std::move(database_url), std::move(options));
  auto pool = co_await std::move(connecting);
  if (!pool) co_return unexpected(redact::url_mask::mask_urls_in_text(pool.error().display_text()));
  bool postgres = false;
  {
    auto acquiring = pool->acquire();
    auto conn = co_await std::move(acquiring);
    if (!conn) co_return unexpected(failure_text(conn.error()));
    const std::string backend(conn->backend_name());
    postgres = is_postgres_backend_name(backend);
    observability::emit(observability::Level::Debug, "verided_metering::dedup", "metering dedup store backend detected",
                        {{"backend", backend}, {"is_postgres", postgres ? "true" : "false"}});
  }
  for (const char* statement : kSchema) {
    auto running = pool->execute(sql::Query(statement));
    auto done = co_await std::move(running);
    // Engines opened together race to create the tables; the loser finds them in place.
    if (!done && !is_schema_race_error(done.error().display_text())) co_return unexpected(failure_text(done.error()));
  }
  auto witnessed = co_await pool->fetch_optional(sql::Query(witness_query(postgres)));
  if (!witnessed) co_return unexpected(failure_text(witnessed.error()));
  if (!*witnessed) {
    co_return unexpected(MeteringError::dedup_store_failure(
                             "the count-once table _verided_metering_dedup holds an event twice, so its second "
                             "unique index cannot be made: the table is damaged")
                             .message());
  }
  co_return std::shared_ptr<SqlDedupStore>(new SqlDedupStore(std::move(*pool), postgres));
}

async::Task<Result<bool, MeteringError>> SqlDedupStore::insert_if_absent(std::string tenant_id, std::string period,
                                                                  std::string key) const {
  // The driver layer takes "$n" on every backend.
  sql::Query statement = sql::Query(
                             "INSERT INTO _verided_metering_dedup (tenant_id, period_bucket, idempotency_key) "
                             "VALUES ($1, $2, $3) ON CONFLICT DO NOTHING")
                             .bind(tenant_id)
                             .bind(period)
                             .bind(key);
  auto running = pool_.rows_affected(std::move(statement));
  auto changed = co_await std::move(running);
  if (!changed) co_return unexpected(MeteringError::dedup_store_failure(redact::redact_driver_error(changed.error())));
  if (*changed == 1) co_return true;
  // Counted already, as the indexes say; the table itself must hold the event, or an index
  // holds an entry of no row and the event would never be counted.
  auto stored = co_await pool_.fetch_one(stored_event(is_postgres_, tenant_id, period, key));
  if (!stored) co_return unexpected(MeteringError::dedup_store_failure(redact::redact_driver_error(stored.error())));
  auto count = stored->get<std::int64_t>(0);
  if (!count) co_return unexpected(MeteringError::dedup_store_failure(redact::redact_driver_error(count.error())));
  if (*count != 1) {
    co_return unexpected(MeteringError::dedup_store_failure(fmt::format(
        "the count-once table _verided_metering_dedup is damaged: its indexes hold the event, the table {} row(s) of "
        "it; rebuild its indexes (REINDEX)",
        *count)));
  }
  co_return false;
}

async::Task<Result<bool, MeteringError>> DurableMeteringEngine::record(UsageEvent event) {
  std::string key = canonical_idempotency_key(event);
  PeriodBucket bucket = PeriodBucket::from_timestamp(event.timestamp, granularity_);
  auto inserting = store_->insert_if_absent(event.tenant_id, bucket.label, std::move(key));
  VERIDED_CO_TRY(inserted, co_await std::move(inserting));
  if (!*inserted) co_return false;
  totals_.add(event.tenant_id, event.meter, bucket.label, event.quantity, event.unit);
  co_return true;
}

std::pair<PeriodBucket, std::vector<MeterTotal>> DurableMeteringEngine::rollup(std::string_view tenant_id, Timestamp at,
                                                                               Granularity granularity) const {
  PeriodBucket bucket = PeriodBucket::from_timestamp(at, granularity);
  auto rows = totals_.rows(tenant_id, bucket.label);
  return {std::move(bucket), std::move(rows)};
}

}  // namespace verided::infra::metering
