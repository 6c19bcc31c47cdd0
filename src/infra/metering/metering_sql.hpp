// The durable count-once set of usage metering, in SQLite or PostgreSQL (table
// `_verided_metering_dedup`, primary key (tenant_id, period_bucket, idempotency_key)),
// and the metering engine over it. One "INSERT ... ON CONFLICT DO NOTHING" per event
// decides whether it counts, so count-once holds across the processes that share the
// database. The totals stay in memory (see metering.hpp).
//
// Thread-safe: the store and the engine are shared by reference count; every member
// may be called from any thread.
#pragma once

#include <memory>

#include "async/task.hpp"
#include "infra/metering/metering.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite_url.hpp"

namespace verided::infra::metering {

class SqlDedupStore {
 public:
  // Opens the pool (at most `max_connections`), detects the backend and creates the
  // dedup table, its period index and the fork-totals table when absent. The error is
  // the text to show: a connection failure as the driver gives it, a later failure as
  // "metering dedup store failure: ..." (redacted); every URL in it is masked.
  static async::Task<Result<std::shared_ptr<SqlDedupStore>, std::string>> connect(std::string database_url,
                                                                           std::uint32_t max_connections);

  // True when the triple was new and is now recorded.
  async::Task<Result<bool, MeteringError>> insert_if_absent(std::string tenant_id, std::string period, std::string key) const;

  bool is_postgres() const { return is_postgres_; }

 private:
  SqlDedupStore(sql::Pool pool, bool is_postgres) : pool_(std::move(pool)), is_postgres_(is_postgres) {}
  sql::Pool pool_;
  bool is_postgres_;
};

class DurableMeteringEngine {
 public:
  DurableMeteringEngine(Granularity granularity, std::shared_ptr<SqlDedupStore> store)
      : granularity_(granularity), store_(std::move(store)) {}
  Granularity granularity() const { return granularity_; }

  // True: counted; false: a duplicate. The total changes only after the store took the
  // event as new. The engine must stay alive until the task completes.
  async::Task<Result<bool, MeteringError>> record(UsageEvent event);
  std::pair<PeriodBucket, std::vector<MeterTotal>> rollup(std::string_view tenant_id, Timestamp at,
                                                          Granularity granularity) const;

 private:
  Granularity granularity_;
  std::shared_ptr<SqlDedupStore> store_;
  MeteringTotals totals_;
};

// The SQL layer's URL rewrite, so that a missing SQLite file is created.
using sql::prepare_sqlite_url;

}  // namespace verided::infra::metering
