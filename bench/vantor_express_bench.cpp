// The express API per second (create with its key and read-back, read by key with the read
// cache off and on, a 100-row list) against raw loops in the same run that send the same
// statements straight through libpq or the SQLite C API, each prepared once. Beside them,
// the same statements through the driver layer's pool alone (one task, as the express
// loops run) show how much of a gap is the framework's. Prints one line per figure:
// "<figure> <operations> <express per second> <raw per second> [<layer per second>]"
// (read_cached compares with the uncached read and has no layer figure).
// Usage: bench_vantor_express URL [OPERATIONS]
// A PostgreSQL URL gets tables of its own for the run, dropped at the end; a SQLite URL
// ("sqlite:PATH?mode=rwc") names a file that is created.
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "bench_runtime.hpp"
#include "vantor/express/express.hpp"

namespace vx = verided::vantor::express;
namespace vm = verided::vantor::model;
using verided::core::Value;
using Clock = std::chrono::steady_clock;
using verided::bench::die;
using verided::bench::per_second;
using verided::bench::run;

namespace {

constexpr long kListRows = 100;

void report(const char* figure, long n, double express, double raw, std::optional<double> layer = std::nullopt) {
  if (layer)
    std::printf("%s %ld %.1f %.1f %.1f\n", figure, n, express, raw, *layer);
  else
    std::printf("%s %ld %.1f %.1f\n", figure, n, express, raw);
  std::fflush(stdout);
}

vm::ModelDefinition bench_model(const std::string& table) {
  auto m = vm::ModelDefinition::create("Bench", table);
  if (!m) die("model");
  vm::FieldDef id = vm::FieldDef::make("id", vm::FieldType::Kind::Integer);
  id.primary_key = true;
  for (const char* name : {"title", "note"}) {
    vm::FieldDef f = vm::FieldDef::make(name, vm::FieldType::Kind::Text);
    f.classification = verided::vantor::DataClassification::Public;
    m->add_field(f);
  }
  vm::FieldDef score = vm::FieldDef::make("score", vm::FieldType::Kind::Integer);
  score.classification = verided::vantor::DataClassification::Public;
  m->add_field(id).add_field(score);
  return std::move(*m);
}

std::shared_ptr<vx::VantorExpress> open(const std::string& url, bool cache, const std::string& table) {
  auto config = vx::VantorExpress::default_config(url, false);
  config.enable_query_cache = cache;
  config.enable_pool_monitor = false;
  config.leak_detection_threshold_secs = 0;
  auto x = run(vx::VantorExpress::from_config(config));
  if (!x) die("open: " + x.error().to_string());
  if (!(*x)->add_model(bench_model(table))) die("register");
  return *x;
}

vx::Record record(long i) {
  return {{"title", Value(fmt::format("title {}", i))}, {"note", Value("n")}, {"score", Value(std::int64_t(i))}};
}

// ---- express figures ----

struct ExpressFigures {
  double create = 0, read = 0, cached = 0, list = 0;
};

// Each figure is one task that runs its operations one after another, as the raw loops do.
verided::async::Task<double> creates(std::shared_ptr<vx::VantorExpress> x, long n) {
  const auto start = Clock::now();
  for (long i = 0; i < n; ++i) {
    auto creating = x->create("Bench", record(i));
    if (!co_await std::move(creating)) die("create");
  }
  co_return per_second(n, start);
}

verided::async::Task<double> reads(std::shared_ptr<vx::VantorExpress> x, long n, long keys) {
  const auto start = Clock::now();
  for (long i = 0; i < n; ++i) {
    auto reading = x->read("Bench", Value(std::int64_t(i % keys + 1)));
    auto r = co_await std::move(reading);
    if (!r || !*r) die("read");
  }
  co_return per_second(n, start);
}

verided::async::Task<double> lists(std::shared_ptr<vx::VantorExpress> x, long n) {
  vx::ListOptions page;
  page.limit = kListRows;
  page.order_by = "id";
  const auto start = Clock::now();
  for (long i = 0; i < n; ++i) {
    auto listing = x->list("Bench", page);
    auto r = co_await std::move(listing);
    if (!r || r->size() != static_cast<std::size_t>(kListRows)) die("list");
  }
  co_return per_second(n, start);
}

ExpressFigures express_figures(const std::string& url, const std::string& table, long n) {
  ExpressFigures f;
  auto x = open(url, false, table);
  if (auto made = run(x->create_table(bench_model(table))); !made) die("table: " + made.error().to_string());
  f.create = run(creates(x, n));
  f.read = run(reads(x, n, n));
  f.list = run(lists(x, std::max(1L, n / 10)));
  run(x->close());

  auto c = open(url, true, table);
  const long keys = std::min(n, 1000L);
  (void)run(reads(c, keys, keys));  // fills the cache
  f.cached = run(reads(c, n, keys));
  run(c->close());
  return f;
}

// ---- the driver layer alone: the same statements through the engine's pool ----

namespace sql = verided::sql;

void touch(const sql::Row& row) {
  for (std::size_t k = 0; k < row.size(); ++k) (void)row.cell(k);
}

verided::async::Task<ExpressFigures> layer_loops(sql::Pool pool, std::string table, long n) {
  const std::string select = fmt::format("SELECT \"id\", \"title\", \"note\", \"score\" FROM \"{}\"", table);
  const std::string insert = fmt::format(
      "INSERT INTO \"{}\" (\"title\", \"note\", \"score\") VALUES ($1, $2, $3) RETURNING \"id\"", table);
  const std::string key = select + " WHERE \"id\" = $1";
  const std::string page = select + " ORDER BY \"id\" ASC LIMIT $1 OFFSET $2";
  ExpressFigures f;
  auto start = Clock::now();
  for (long i = 0; i < n; ++i) {
    auto inserting = pool.fetch_one(
        sql::Query(insert).bind(fmt::format("title {}", i)).bind("n").bind(sql::Value(std::int64_t(i))));
    auto row = co_await std::move(inserting);
    if (!row) die("layer insert: " + row.error().display_text());
    auto id = row->get<std::int64_t>(0);
    if (!id) die("layer insert key");
    auto reading = pool.fetch_optional(sql::Query(key).bind(sql::Value(*id)));
    auto back = co_await std::move(reading);
    if (!back || !*back) die("layer read-back");
    touch(**back);
  }
  f.create = per_second(n, start);
  start = Clock::now();
  for (long i = 0; i < n; ++i) {
    auto reading = pool.fetch_optional(sql::Query(key).bind(sql::Value(std::int64_t(i % n + 1))));
    auto back = co_await std::move(reading);
    if (!back || !*back) die("layer read");
    touch(**back);
  }
  f.read = per_second(n, start);
  const long lists = std::max(1L, n / 10);
  start = Clock::now();
  for (long i = 0; i < lists; ++i) {
    auto listing = pool.fetch_all(sql::Query(page).bind(sql::Value(std::int64_t(kListRows))).bind(sql::Value(std::int64_t(0))));
    auto rows = co_await std::move(listing);
    if (!rows || rows->size() != static_cast<std::size_t>(kListRows)) die("layer list");
    for (const auto& r : *rows) touch(r);
  }
  f.list = per_second(lists, start);
  co_return f;
}

ExpressFigures layer_figures(const std::string& url, const std::string& table, long n) {
  auto x = open(url, false, table);
  if (auto made = run(x->create_table(bench_model(table))); !made) die("table: " + made.error().to_string());
  const ExpressFigures f = run(layer_loops(x->engine()->primary_pool(), table, n));
  (void)run(x->engine()->execute_statement(fmt::format("DROP TABLE \"{}\"", table)));
  run(x->close());
  return f;
}

// ---- raw PostgreSQL: the same statements, prepared once ----

struct Pg {
  PGconn* c;
  explicit Pg(const std::string& url) : c(PQconnectdb(url.c_str())) {
    if (PQstatus(c) != CONNECTION_OK) die(std::string("raw connect: ") + PQerrorMessage(c));
  }
  ~Pg() { PQfinish(c); }
  PGresult* check(PGresult* r) {
    auto s = PQresultStatus(r);
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) die(std::string("raw: ") + PQerrorMessage(c));
    return r;
  }
  void exec(const std::string& text) { PQclear(check(PQexec(c, text.c_str()))); }
  PGresult* prepared(const char* name, std::initializer_list<std::string> args) {
    std::vector<const char*> values;
    for (const auto& a : args) values.push_back(a.c_str());
    return check(PQexecPrepared(c, name, static_cast<int>(values.size()), values.data(), nullptr, nullptr, 0));
  }
};

void touch(PGresult* r) {
  for (int i = 0; i < PQntuples(r); ++i)
    for (int k = 0; k < PQnfields(r); ++k) (void)PQgetvalue(r, i, k);
  PQclear(r);
}

ExpressFigures raw_pg(const std::string& url, const std::string& table, long n) {
  Pg pg(url);
  pg.exec(fmt::format("CREATE TABLE \"{}\" (\"id\" BIGSERIAL PRIMARY KEY, \"title\" TEXT, \"note\" TEXT, "
                      "\"score\" BIGINT NOT NULL)",
                      table));
  const std::string select = fmt::format("SELECT \"title\", \"note\", \"id\", \"score\" FROM \"{}\"", table);
  PQclear(pg.check(PQprepare(pg.c, "ins", fmt::format("INSERT INTO \"{}\" (\"title\", \"note\", \"score\") VALUES "
                                                      "($1, $2, $3) RETURNING \"id\"", table).c_str(), 0, nullptr)));
  PQclear(pg.check(PQprepare(pg.c, "key", (select + " WHERE \"id\" = $1").c_str(), 0, nullptr)));
  PQclear(pg.check(PQprepare(pg.c, "list", (select + " ORDER BY \"id\" ASC LIMIT $1 OFFSET $2").c_str(), 0, nullptr)));
  ExpressFigures f;
  auto start = Clock::now();
  for (long i = 0; i < n; ++i) {
    PGresult* r = pg.prepared("ins", {fmt::format("title {}", i), "n", std::to_string(i)});
    std::string id = PQgetvalue(r, 0, 0);
    PQclear(r);
    touch(pg.prepared("key", {id}));
  }
  f.create = per_second(n, start);
  start = Clock::now();
  for (long i = 0; i < n; ++i) touch(pg.prepared("key", {std::to_string(i % n + 1)}));
  f.read = per_second(n, start);
  const long lists = std::max(1L, n / 10);
  start = Clock::now();
  for (long i = 0; i < lists; ++i) touch(pg.prepared("list", {std::to_string(kListRows), "0"}));
  f.list = per_second(lists, start);
  pg.exec(fmt::format("DROP TABLE \"{}\"", table));
  return f;
}

// ---- raw SQLite ----

struct Lite {
  sqlite3* db = nullptr;
  explicit Lite(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
      die("raw open");
    sqlite3_busy_timeout(db, 5000);
    // The session settings the framework's SQLite connections run with.
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
  }
  ~Lite() { sqlite3_close_v2(db); }
  void exec(const std::string& text) {
    if (sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
  }
  sqlite3_stmt* prepare(const std::string& text) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, text.c_str(), -1, &st, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
    return st;
  }
  std::int64_t step(sqlite3_stmt* st) {
    std::int64_t first = 0;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      first = sqlite3_column_int64(st, 0);
      for (int k = 0; k < sqlite3_column_count(st); ++k) (void)sqlite3_column_text(st, k);
    }
    if (rc != SQLITE_DONE) die(sqlite3_errmsg(db));
    sqlite3_reset(st);
    return first;
  }
};

std::string sqlite_path(const std::string& url) {
  std::string path = url.substr(url.find(':') + 1);
  while (path.rfind("//", 0) == 0) path = path.substr(2);
  if (auto q = path.find('?'); q != std::string::npos) path.resize(q);
  return path;
}

ExpressFigures raw_sqlite(const std::string& url, const std::string& table, long n) {
  Lite lite(sqlite_path(url));
  lite.exec(fmt::format("CREATE TABLE \"{}\" (\"id\" INTEGER PRIMARY KEY, \"title\" TEXT, \"note\" TEXT, "
                        "\"score\" INTEGER NOT NULL)",
                        table));
  const std::string select = fmt::format("SELECT \"id\", \"title\", \"note\", \"score\" FROM \"{}\"", table);
  sqlite3_stmt* ins = lite.prepare(
      fmt::format("INSERT INTO \"{}\" (\"title\", \"note\", \"score\") VALUES (?, ?, ?) RETURNING \"id\"", table));
  sqlite3_stmt* key = lite.prepare(select + " WHERE \"id\" = ?");
  sqlite3_stmt* list = lite.prepare(select + " ORDER BY \"id\" ASC LIMIT ? OFFSET ?");
  ExpressFigures f;
  auto start = Clock::now();
  for (long i = 0; i < n; ++i) {
    const std::string title = fmt::format("title {}", i);
    sqlite3_bind_text(ins, 1, title.data(), static_cast<int>(title.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 2, "n", 1, SQLITE_STATIC);
    sqlite3_bind_int64(ins, 3, i);
    const std::int64_t id = lite.step(ins);
    sqlite3_bind_int64(key, 1, id);
    lite.step(key);
  }
  f.create = per_second(n, start);
  start = Clock::now();
  for (long i = 0; i < n; ++i) {
    sqlite3_bind_int64(key, 1, i % n + 1);
    lite.step(key);
  }
  f.read = per_second(n, start);
  const long lists = std::max(1L, n / 10);
  start = Clock::now();
  for (long i = 0; i < lists; ++i) {
    sqlite3_bind_int64(list, 1, kListRows);
    sqlite3_bind_int64(list, 2, 0);
    lite.step(list);
  }
  f.list = per_second(lists, start);
  for (auto* st : {ins, key, list}) sqlite3_finalize(st);
  lite.exec(fmt::format("DROP TABLE \"{}\"", table));
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: bench_vantor_express URL [OPERATIONS]");
  const std::string url = argv[1];
  const long n = argc > 2 ? std::atol(argv[2]) : 2000;
  if (n < kListRows) die("OPERATIONS must be at least 100");
  const bool pg = url.rfind("postgres", 0) == 0;
  const std::string suffix = std::to_string(getpid());
  const ExpressFigures raw = pg ? raw_pg(url, "bench_x_raw_" + suffix, n) : raw_sqlite(url, "bench_x_raw_" + suffix, n);
  const std::string table = "bench_x_" + suffix;
  const ExpressFigures express = express_figures(url, table, n);
  const ExpressFigures layer = layer_figures(url, "bench_x_layer_" + suffix, n);
  report("create", n, express.create, raw.create, layer.create);
  report("read", n, express.read, raw.read, layer.read);
  report("read_cached", n, express.cached, express.read);
  report("list100", std::max(1L, n / 10), express.list, raw.list, layer.list);
  auto x = open(url, false, table);
  (void)run(x->engine()->execute_statement(fmt::format("DROP TABLE \"{}\"", table)));
  run(x->close());
  return 0;
}
