#include "infra/metering/metering_sql.hpp"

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
    "CREATE TABLE IF NOT EXISTS _verided_metering_fork_totals (tenant_id TEXT NOT NULL, period_bucket TEXT NOT NULL, "
    "canon_total_minor BIGINT NOT NULL DEFAULT 0, fork_count BIGINT NOT NULL DEFAULT 0, "
    "PRIMARY KEY (tenant_id, period_bucket))",
};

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
  co_return std::shared_ptr<SqlDedupStore>(new SqlDedupStore(std::move(*pool), postgres));
}

async::Task<Result<bool, MeteringError>> SqlDedupStore::insert_if_absent(std::string tenant_id, std::string period,
                                                                  std::string key) const {
  // The driver layer takes "$n" on every backend.
  sql::Query statement = sql::Query(
                             "INSERT INTO _verided_metering_dedup (tenant_id, period_bucket, idempotency_key) "
                             "VALUES ($1, $2, $3) ON CONFLICT DO NOTHING")
                             .bind(std::move(tenant_id))
                             .bind(std::move(period))
                             .bind(std::move(key));
  auto running = pool_.rows_affected(std::move(statement));
  auto changed = co_await std::move(running);
  if (!changed) co_return unexpected(MeteringError::dedup_store_failure(redact::redact_driver_error(changed.error())));
  co_return *changed == 1;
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
