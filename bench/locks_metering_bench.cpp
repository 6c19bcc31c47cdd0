// Lock acquire/release pairs and metering records per second on PostgreSQL, through the
// fenced lock and the durable metering engine, and through a raw libpq loop issuing the
// same statements on one connection. Prints one line per figure:
//   "<name> <operations> <seconds> <ops_per_sec>"
// Usage: bench_locks_metering PG_URL [OPERATIONS]
// The run works in a schema of its own, dropped at the end; it also prints "schema <name>"
// first so that a wrapper can run its own loop in the same schema.
#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "bench_runtime.hpp"
#include "async/runtime.hpp"
#include "infra/metering/metering_sql.hpp"
#include "infra/locks/sqlx_distributed_lock.hpp"
#include "core/uuid.hpp"

namespace core = verided::core;
namespace async = verided::async;
namespace infra = verided::infra;
namespace metering = verided::infra::metering;
namespace sql = verided::sql;

namespace {

using verided::bench::run;
using verided::bench::runtime;
// The checks below go straight on to use the value they have just tested, so they count on this
// call not returning.
constexpr auto fail = &verided::bench::die;

// Accepts only statements that return no rows: a SELECT would end in PGRES_TUPLES_OK and be
// treated as a failure.
void exec(PGconn* c, const std::string& statement) {
  PGresult* r = PQexec(c, statement.c_str());
  if (PQresultStatus(r) != PGRES_COMMAND_OK) fail(PQerrorMessage(c));
  PQclear(r);
}

std::string with_schema(const std::string& url, const std::string& schema) {
  return url + (url.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + schema;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report(const char* name, int n, double secs) { fmt::print("{} {} {:.4f} {:.1f}\n", name, n, secs, n / secs); }

// Yields one row with the new fence when the lock is granted and none when it is held. "taken"
// renews an expired row; "inserted" handles a key with no row. Both parts see the same snapshot,
// so an expired row that is being taken still blocks the insert. Losing a race to insert ends in
// DO NOTHING and thus no row. $3 is in milliseconds.
const char* kGrant =
    "WITH taken AS (UPDATE _verided_locks SET fence = nextval('_verided_lock_fence'), holder = $2, "
    "expires_at = now() + ($3 * INTERVAL '1 millisecond') WHERE lock_key = $1 AND expires_at < now() "
    "RETURNING fence), "
    "inserted AS (INSERT INTO _verided_locks (lock_key, fence, holder, expires_at) "
    "SELECT $1, nextval('_verided_lock_fence'), $2, now() + ($3 * INTERVAL '1 millisecond') "
    "WHERE NOT EXISTS (SELECT 1 FROM _verided_locks WHERE lock_key = $1) "
    "ON CONFLICT (lock_key) DO NOTHING RETURNING fence) "
    "SELECT fence FROM taken UNION ALL SELECT fence FROM inserted";
// Matching fence and holder as well as key keeps a late release from deleting a row since granted
// to someone else.
const char* kRelease = "DELETE FROM _verided_locks WHERE lock_key = $1 AND fence = $2 AND holder = $3";
const char* kDedup =
    "INSERT INTO _verided_metering_dedup (tenant_id, period_bucket, idempotency_key) VALUES ($1, $2, $3) "
    "ON CONFLICT DO NOTHING";

// Needs the lock table and fence sequence to exist and "bench-key" to be free. Each release
// deletes the row, so the next grant goes through the insert branch.
void raw_locks(PGconn* c, int n) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    const std::string holder = core::Uuid::new_v4().to_string();
    const char* grant_args[] = {"bench-key", holder.c_str(), "30000"};
    PGresult* r = PQexecParams(c, kGrant, 3, nullptr, grant_args, nullptr, nullptr, 0);
    if (PQresultStatus(r) != PGRES_TUPLES_OK || PQntuples(r) != 1) fail(PQerrorMessage(c));
    // Copied because PQgetvalue points into the result, which PQclear frees before the release
    // uses the fence.
    const std::string fence = PQgetvalue(r, 0, 0);
    PQclear(r);
    const char* release_args[] = {"bench-key", fence.c_str(), holder.c_str()};
    r = PQexecParams(c, kRelease, 3, nullptr, release_args, nullptr, nullptr, 0);
    // A DELETE that matches nothing also reports PGRES_COMMAND_OK, so the row count is what shows
    // the lock was released.
    if (PQresultStatus(r) != PGRES_COMMAND_OK || std::string(PQcmdTuples(r)) != "1") fail(PQerrorMessage(c));
    PQclear(r);
  }
  report("raw_lock_pairs", n, seconds_since(start));
}

void raw_metering(PGconn* c, int n) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    // Zero-padded to 60 digits, giving a 64-character key that differs for each i, so each
    // statement inserts a new row.
    const std::string key = fmt::format("raw-{:060}", i);
    const char* args[] = {"tenant", "2026-01-15T10", key.c_str()};
    PGresult* r = PQexecParams(c, kDedup, 3, nullptr, args, nullptr, nullptr, 0);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) fail(PQerrorMessage(c));
    PQclear(r);
  }
  report("raw_metering_records", n, seconds_since(start));
}

async::Task<void> lock_loop(std::shared_ptr<infra::SqlxDistributedLock> lock, int n) {
  for (int i = 0; i < n; ++i) {
    auto granting = lock->try_acquire("bench-key", infra::LeaseDuration{30, 0});
    auto lease = co_await std::move(granting);
    // The outer test catches an error, the inner one a call that succeeded without granting a
    // lease.
    if (!lease || !*lease) fail("grant failed");
    auto releasing = lock->release(std::move(**lease));
    auto released = co_await std::move(releasing);
    if (!released) fail(released.error().message());
  }
}

async::Task<void> metering_loop(std::shared_ptr<infra::metering::DurableMeteringEngine> engine, int n) {
  // 10:00 on 15 January 2026, the hour the raw loop writes as "2026-01-15T10"; all events carry
  // this one time.
  const auto at = std::chrono::sys_days(std::chrono::year(2026) / 1 / 15) + std::chrono::hours(10);
  for (int i = 0; i < n; ++i) {
    auto event = metering::UsageEvent::make("tenant", fmt::format("evt-{}", i), "llm.tokens", 1, "tokens",
                                            metering::Timestamp(at), {});
    auto recording = engine->record(std::move(*event));
    auto counted = co_await std::move(recording);
    // A record that comes back as not counted is fatal too, so the event ids must be new to the
    // schema; its random name sees to that.
    if (!counted || !*counted) fail("record failed");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) fail("usage: bench_locks_metering PG_URL [OPERATIONS]");
  const std::string base = argv[1];
  const int n = argc > 2 ? std::atoi(argv[2]) : 5000;
  // Eight hex digits after the prefix make a name that needs no quoting in SQL and no escaping in
  // the URL.
  const std::string schema = "bench_" + core::Uuid::new_v4().to_string().substr(0, 8);
  PGconn* admin = PQconnectdb(base.c_str());
  if (PQstatus(admin) != CONNECTION_OK) fail(PQerrorMessage(admin));
  // Drops server notices, such as the list of objects that DROP SCHEMA ... CASCADE would otherwise
  // print to stderr.
  PQsetNoticeProcessor(admin, [](void*, const char*) {}, nullptr);
  exec(admin, "CREATE SCHEMA " + schema);
  const std::string url = with_schema(base, schema);
  fmt::print("schema {}\n", schema);
  // Output to a pipe is buffered, so without the flush a wrapper would not see the schema name
  // until later.
  std::fflush(stdout);

  auto pool = run(sql::Pool::connect(url, sql::PoolOptions{}));
  if (!pool) fail(pool.error().display_text());
  auto lock = std::make_shared<infra::SqlxDistributedLock>(*pool);
  // Must come before raw_locks, whose statements use the lock table without creating it.
  if (!run(lock->ensure_schema())) fail("lock schema");
  auto store = run(metering::SqlDedupStore::connect(url, 1));
  if (!store) fail(store.error());
  auto engine = std::make_shared<infra::metering::DurableMeteringEngine>(metering::Granularity::Hour, *store);

  PGconn* raw = PQconnectdb(url.c_str());
  if (PQstatus(raw) != CONNECTION_OK) fail(PQerrorMessage(raw));
  // Warm both paths before timing.
  raw_locks(raw, 50);
  run(lock_loop(lock, 50));

  // The raw and engine loops share one lock key, so they run one after the other, never at the
  // same time.
  raw_locks(raw, n);
  auto start = std::chrono::steady_clock::now();
  run(lock_loop(lock, n));
  report("lock_pairs", n, seconds_since(start));

  raw_metering(raw, n);
  start = std::chrono::steady_clock::now();
  run(metering_loop(engine, n));
  report("metering_records", n, seconds_since(start));
  std::fflush(stdout);

  // A wrapper may time its own loop in this schema; it closes our input when done.
  if (argc > 3 && std::string(argv[3]) == "--hold") {
    char buf[16];
    // Discards input and blocks until end of file, which keeps the schema alive for the wrapper.
    while (std::fread(buf, 1, sizeof buf, stdin) > 0) {
    }
  }
  PQfinish(raw);
  run(pool->close());
  // Goes through the admin connection, opened on the base URL, after the benchmark's other
  // connections are closed.
  exec(admin, "DROP SCHEMA " + schema + " CASCADE");
  PQfinish(admin);
  return 0;
}
