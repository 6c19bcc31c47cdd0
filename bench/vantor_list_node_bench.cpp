// The generated List node per second, each run a one-node workflow on the engine that
// reads a filtered page of 20 rows and its total, against a raw loop in the same run that
// sends the same two statements (page, then count) straight through libpq or the SQLite C
// API, each prepared once; beside them the node's execute awaited alone, without the engine.
// Prints one line: "list_node <runs> <workflow runs per second> <execute alone per second>
// <raw per second>".
// Usage: bench_vantor_list_node URL [RUNS]
// A PostgreSQL URL gets a schema of its own for the run, dropped at the end; a SQLite URL
// ("sqlite://PATH?mode=rwc") names a file that is created.
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "bench_runtime.hpp"
#include "engine/runtime.hpp"
#include "vantor/nodes/registration.hpp"
#include "workflow/node_registry.hpp"
#include "workflow/workflow_builder.hpp"

namespace sql = verided::sql;
namespace vm = verided::vantor::model;
using verided::core::Value;
using verided::core::ValueMap;
using verided::vantor::Dialect;
using Clock = std::chrono::steady_clock;
using verided::bench::die;
using verided::bench::per_second;
using verided::bench::run;

namespace {

// Both values of the page window are parameters, so the text stays the same for each page and one
// prepared statement serves the whole loop. The count below repeats the filter without the window:
// on the seeded table the page has 20 rows and the count says 500.
constexpr const char* kPageSql = "SELECT \"id\", \"status\", \"amount\" FROM \"bench_list\" WHERE \"status\" = $1 LIMIT $2 OFFSET $3";
constexpr const char* kCountSql = "SELECT COUNT(*) as count FROM \"bench_list\" WHERE \"status\" = $1";
// Plain ? marks are numbered from left to right: status is 1, the limit 2 and the offset 3, the
// indexes raw_sqlite binds.
constexpr const char* kLitePageSql = "SELECT \"id\", \"status\", \"amount\" FROM \"bench_list\" WHERE \"status\" = ? LIMIT ? OFFSET ?";
constexpr const char* kLiteCountSql = "SELECT COUNT(*) as count FROM \"bench_list\" WHERE \"status\" = ?";

std::string sqlite_path(const std::string& url) {
  std::string path = url.substr(url.find(':') + 1);
  while (path.rfind("//", 0) == 0) path = path.substr(2);
  // A plain path is not read as a URI, so "?mode=rwc" would become part of the file name.
  if (auto q = path.find('?'); q != std::string::npos) path.resize(q);
  return path;
}

// Opens its own connection from the URL main has already extended with the search path, so
// bench_list resolves to this run's schema. Connecting and preparing happen before the clock
// starts.
double raw_pg(const std::string& url, int n) {
  PGconn* c = PQconnectdb(url.c_str());
  if (PQstatus(c) != CONNECTION_OK) die(std::string("raw connect: ") + PQerrorMessage(c));
  // Hands the result back so that calls can be nested inside it. A prepare reports
  // PGRES_COMMAND_OK and a SELECT reports PGRES_TUPLES_OK, so both count as success.
  auto check = [&](PGresult* r) {
    auto s = PQresultStatus(r);
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) die(std::string("raw: ") + PQerrorMessage(c));
    return r;
  };
  // With no parameter types given, the server infers them from the statement: text for the status,
  // bigint for LIMIT and OFFSET.
  PQclear(check(PQprepare(c, "page", kPageSql, 0, nullptr)));
  PQclear(check(PQprepare(c, "count", kCountSql, 0, nullptr)));
  auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    // Parameters travel as text. The null length and format arrays mean zero-terminated text, and
    // the last 0 asks for text results too.
    const char* page[] = {"open", "20", "0"};
    PGresult* r = check(PQexecPrepared(c, "page", 3, page, nullptr, nullptr, 0));
    for (int row = 0; row < PQntuples(r); ++row)
      for (int k = 0; k < PQnfields(r); ++k) (void)PQgetvalue(r, row, k);
    // PQgetvalue returns pointers into the result, so they end here; without this call each run
    // would leak its page.
    PQclear(r);
    const char* count[] = {"open"};
    PGresult* total = check(PQexecPrepared(c, "count", 1, count, nullptr, nullptr, 0));
    (void)PQgetvalue(total, 0, 0);
    PQclear(total);
  }
  // The rate is taken before PQfinish, so that closing the connection is not counted.
  const double rate = per_second(n, start);
  PQfinish(c);
  return rate;
}

// Opens without the create flag: the file and its table must already be there, which main sees to
// by filling the table through the pool first.
double raw_sqlite(const std::string& path, int n) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) die("raw sqlite open");
  sqlite3_stmt* page = nullptr;
  sqlite3_stmt* count = nullptr;
  if (sqlite3_prepare_v2(db, kLitePageSql, -1, &page, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db, kLiteCountSql, -1, &count, nullptr) != SQLITE_OK)
    die(sqlite3_errmsg(db));
  auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    // SQLITE_STATIC lets SQLite keep the pointer without a copy, which holds because a string
    // literal lives as long as the program.
    sqlite3_bind_text(page, 1, "open", 4, SQLITE_STATIC);
    sqlite3_bind_int64(page, 2, 20);
    sqlite3_bind_int64(page, 3, 0);
    while (sqlite3_step(page) == SQLITE_ROW) {
      (void)sqlite3_column_int64(page, 0);
      (void)sqlite3_column_text(page, 1);
      (void)sqlite3_column_int64(page, 2);
    }
    // A statement that has been stepped must be reset before it can be bound again in the next
    // pass.
    sqlite3_reset(page);
    sqlite3_bind_text(count, 1, "open", 4, SQLITE_STATIC);
    // COUNT without GROUP BY gives one row even when nothing matches, so any other return code is
    // an error.
    if (sqlite3_step(count) != SQLITE_ROW) die("raw count: no row");
    (void)sqlite3_column_int64(count, 0);
    sqlite3_reset(count);
  }
  const double rate = per_second(n, start);
  sqlite3_finalize(page);
  sqlite3_finalize(count);
  sqlite3_close_v2(db);
  return rate;
}

// Describes the table main creates, so names and types here must change together with that CREATE
// TABLE. The model name is also the tail of the node type "ListBenchItem" used below.
vm::ModelDefinition list_model(Dialect dialect) {
  auto m = vm::ModelDefinition::create("BenchItem", "bench_list").value();
  vm::FieldDef id = vm::FieldDef::make("id", vm::FieldType::Kind::Integer);
  id.primary_key = true;
  m.add_field(id);
  m.add_field(vm::FieldDef::make("status", vm::FieldType::Kind::Text));
  m.add_field(vm::FieldDef::make("amount", vm::FieldType::Kind::Integer));
  m.dialect = dialect;
  return m;
}

// The node's execute alone (entry and body), awaited on the bench runtime: the share of
// the workflow run that is the node's own.
double node_bodies(const verided::workflow::NodeRegistry& registry, int n) {
  // The same filter and limit as the workflow's node in node_runs, so that both figures cover the
  // same work.
  const ValueMap config{{"filter", Value(ValueMap{{"status", "open"}})}, {"limit", 20}};
  auto node = registry.create("ListBenchItem", config);
  if (!node) die(node.error().message());
  verided::workflow::ExecutionContext ctx;
  ctx.workflow_inputs = std::make_shared<const ValueMap>();
  auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    auto out = run((*node)->execute(config, ctx));
    // "count" is the number of rows on the page, not the total: 500 rows match the filter, but the
    // limit cuts the page to 20.
    if (!out || out->find("count")->as_integer() != 20) die("node body: short page");
  }
  return per_second(n, start);
}

// Node runs per second as whole workflows, and as the node's execute alone.
std::pair<double, double> node_runs(const sql::Pool& pool, Dialect dialect, int n) {
  auto registry = std::make_shared<verided::workflow::NodeRegistry>();
  auto model = std::make_shared<const vm::ModelDefinition>(list_model(dialect));
  // Must come before the builder and the engine use the registry, since this is what makes
  // "ListBenchItem" known to it.
  if (auto ok = verided::vantor::nodes::register_model_nodes(*registry, model, pool, std::nullopt, {}); !ok)
    die(ok.error().to_string());
  verided::workflow::WorkflowBuilder builder;
  builder.add_node("ListBenchItem", "list", ValueMap{{"filter", Value(ValueMap{{"status", "open"}})}, {"limit", 20}});
  auto wf = std::move(builder).build(*registry);
  if (!wf) die(wf.error().message());
  // The engine gets a runtime of its own, apart from the bench runtime that run uses.
  auto async = verided::async::Runtime::create({verided::async::RuntimeFlavour::MultiThread, 4, "bench-list"});
  if (!async) die("async runtime");
  auto engine = verided::engine::Runtime::create(verided::engine::RuntimeConfig::defaults(), registry, *async);
  if (!engine) die("engine runtime");
  auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    auto result = (*engine)->run(*wf, {});
    if (!result) die(result.error().message());
    // "list" is the id given to add_node; at throws if the two no longer match.
    if (result->results.at("list").find("count")->as_integer() != 20) die("node: short page");
  }
  // Fixed before node_bodies starts, so that the second loop's time does not count against the
  // workflows.
  const double workflows = per_second(n, start);
  return {workflows, node_bodies(*registry, n)};
}

void must(const sql::Pool& pool, const std::string& text) {
  auto done = run(pool.execute(sql::Query(text)));
  if (!done) die(done.error().display_text());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s URL [RUNS]\n", argv[0]);
    return 2;
  }
  std::string url = argv[1];
  const int n = argc > 2 ? std::atoi(argv[2]) : 3000;
  // The prefix matches both "postgres:" and "postgresql:"; any other URL is taken as SQLite.
  const bool pg = url.rfind("postgres", 0) == 0;
  std::string schema;
  std::optional<sql::Pool> admin;
  if (pg) {
    // The process id keeps two runs on the same database out of each other's tables.
    schema = fmt::format("bench_vlist_{}", ::getpid());
    sql::PoolOptions one;
    one.max_connections = 1;
    auto connected = run(sql::Pool::connect(url, one));
    if (!connected) die(connected.error().display_text());
    admin.emplace(std::move(*connected));
    must(*admin, "CREATE SCHEMA " + schema);
    // %3D is an encoded "=", needed inside a query value. For process 42 the URL gains
    // "?options=-csearch_path%3Dbench_vlist_42", or the same after "&" if it already has a query.
    // The admin pool connected before this and therefore names the schema in full.
    url += (url.find('?') == std::string::npos ? "?" : "&") + ("options=-csearch_path%3D" + schema);
  }
  {
    // One connection, to match the single one of the raw loop.
    sql::PoolOptions options;
    options.max_connections = 1;
    auto pool = run(sql::Pool::connect(url, options));
    if (!pool) die(pool.error().display_text());
    // There is no IF NOT EXISTS, so a SQLite file left from an earlier run stops the program here;
    // each run needs a fresh path.
    must(*pool, "CREATE TABLE bench_list (id BIGINT PRIMARY KEY, status TEXT NOT NULL, amount BIGINT NOT NULL)");
    // Ids 1 to 1000, the even ones "open": 500 rows match, enough for a full page of 20.
    must(*pool, pg ? "INSERT INTO bench_list SELECT g, CASE WHEN g % 2 = 0 THEN 'open' ELSE 'closed' END, g "
                     "FROM generate_series(1, 1000) g"
                   : "WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g WHERE i < 1000) "
                     "INSERT INTO bench_list SELECT i, CASE WHEN i % 2 = 0 THEN 'open' ELSE 'closed' END, i FROM g");
    if (pg) must(*pool, "ANALYZE");
    const Dialect dialect = pg ? Dialect::Postgres : Dialect::Sqlite;
    const double raw = pg ? raw_pg(url, n) : raw_sqlite(sqlite_path(url), n);
    const auto [workflows, bodies] = node_runs(*pool, dialect, n);
    std::printf("list_node %d %.1f %.1f %.1f\n", n, workflows, bodies, raw);
    run(pool->close());
  }
  // Runs after the inner block has closed the measuring pool; CASCADE takes the table along with
  // the schema.
  if (admin) {
    must(*admin, "DROP SCHEMA " + schema + " CASCADE");
    run(admin->close());
  }
  return 0;
}
