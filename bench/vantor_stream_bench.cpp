// A streaming read awaited directly: STREAMS streams of the 1,000 rows of one table, in
// batches of 100, each opened, read to its end batch by batch and closed, one after another
// inside one task on the bench runtime (no blocking bridge). Prints one line:
// "stream <streams> <rows per second>".
// Usage: bench_vantor_stream URL [STREAMS]
// A PostgreSQL URL gets a schema of its own for the run, dropped at the end; a SQLite URL
// ("sqlite://PATH?mode=rwc") names a file that is created.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "bench_runtime.hpp"
#include "vantor/connection/raw_sql.hpp"
#include "vantor/connection/stream.hpp"

namespace sql = verided::sql;
namespace connection = verided::vantor::connection;
using verided::vantor::Dialect;
using Clock = std::chrono::steady_clock;
using verided::bench::die;
using verided::bench::per_second;
using verided::bench::run;

namespace {

constexpr std::uint32_t kBatch = 100;
constexpr long kRows = 1000;

void must(const sql::Pool& pool, const std::string& text) {
  auto done = run(pool.execute(sql::Query(text)));
  if (!done) die(done.error().display_text());
}

verided::async::Task<double> read_streams(connection::RawTarget target, long streams) {
  const auto start = Clock::now();
  for (long s = 0; s < streams; ++s) {
    auto opening = connection::RowStream::open(target, "SELECT id, status FROM bench_stream", {}, kBatch);
    auto opened = co_await std::move(opening);
    if (!opened) die("open: " + opened.error().to_string());
    long rows = 0;
    for (;;) {
      auto reading = opened->next_table();
      auto batch = co_await std::move(reading);
      if (!batch) die("batch: " + batch.error().to_string());
      if (!*batch) break;
      rows += static_cast<long>((*batch)->rows);
    }
    if (rows != kRows) die(fmt::format("stream read {} rows, not {}", rows, kRows));
    auto closing = opened->close();
    if (auto closed = co_await std::move(closing); !closed) die("close: " + closed.error().to_string());
  }
  co_return per_second(streams * kRows, start);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: bench_vantor_stream URL [STREAMS]");
  std::string url = argv[1];
  const long streams = argc > 2 ? std::atol(argv[2]) : 300;
  const bool pg = url.rfind("postgres", 0) == 0;
  std::string schema;
  std::optional<sql::Pool> admin;
  sql::PoolOptions one;
  one.max_connections = 1;
  if (pg) {
    schema = fmt::format("bench_vstream_{}", ::getpid());
    auto connected = run(sql::Pool::connect(url, one));
    if (!connected) die(connected.error().display_text());
    admin.emplace(std::move(*connected));
    must(*admin, "CREATE SCHEMA " + schema);
    url += (url.find('?') == std::string::npos ? "?" : "&") + ("options=-csearch_path%3D" + schema);
  }
  {
    auto pool = run(sql::Pool::connect(url, one));
    if (!pool) die(pool.error().display_text());
    must(*pool, "CREATE TABLE bench_stream (id BIGINT PRIMARY KEY, status TEXT NOT NULL)");
    must(*pool, pg ? "INSERT INTO bench_stream SELECT g, 'open' FROM generate_series(1, 1000) g"
                   : "WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g WHERE i < 1000) "
                     "INSERT INTO bench_stream SELECT i, 'open' FROM g");
    connection::RawTarget target{*pool, std::nullopt, pg ? Dialect::Postgres : Dialect::Sqlite, std::nullopt};
    run(read_streams(target, streams / 10 + 1));  // warm-up: statements prepared, pages cached
    const double rate = run(read_streams(target, streams));
    std::printf("stream %ld %.1f\n", streams, rate);
    run(pool->close());
  }
  if (admin) {
    must(*admin, "DROP SCHEMA " + schema + " CASCADE");
    run(admin->close());
  }
  return 0;
}
