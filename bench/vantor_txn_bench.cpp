// A transaction of model creates per second: the database framework's transaction (begin,
// N creates of one model through VantorTransaction::create, commit) against a raw loop in
// the same run that sends the same INSERT text, prepared once, inside BEGIN ... COMMIT
// straight through libpq or the SQLite C API, on one connection kept for the run (with the
// engine's SQLite session settings). Beside them, the same statements through the driver
// layer's transaction alone. Every side gets its rows ready-made before its clock starts.
// Each side runs ROUNDS transactions, the sides taking turns at going first in a round;
// the best round counts. Prints "creates <N> <framework per second> <layer per second> <raw per second>", then
// "steps <N> <microseconds>": what one create costs the framework apart from the database.
// Usage: bench_vantor_txn URL [CREATES] [ROUNDS]
// A PostgreSQL URL gets a schema of its own for the run, dropped at the end; a SQLite URL
// ("sqlite://PATH?mode=rwc") names a file that is created.
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_runtime.hpp"
#include "vantor/classification/field_rules.hpp"
#include "vantor/connection/ddl_batch.hpp"
#include "vantor/connection/engine.hpp"
#include "vantor/connection/transaction.hpp"
#include "vantor/query/write_statements.hpp"
#include "vantor/sql_text/placeholder_translation.hpp"

namespace sql = verided::sql;
namespace vc = verided::vantor::connection;
namespace model = verided::vantor::model;
using verided::async::Task;
using verided::core::Value;
using verided::vantor::DataClassification;
using verided::vantor::Dialect;
using Clock = std::chrono::steady_clock;
using verided::bench::die;
using verided::bench::run;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string sqlite_path(const std::string& url) {
  std::string path = url.substr(url.find(':') + 1);
  while (path.rfind("//", 0) == 0) path = path.substr(2);
  if (auto q = path.find('?'); q != std::string::npos) path.resize(q);
  return path;
}

model::FieldDef field(std::string name, model::FieldType type) {
  auto f = model::FieldDef::make(std::move(name), std::move(type));
  f.classification = DataClassification::Public;
  return f;
}

// An order line: a key and five columns of the usual kinds.
model::ModelDefinition line_model() {
  auto m = model::ModelDefinition::create("BenchLine", "bench_txn_line").value();
  auto id = field("id", model::FieldType::Kind::Integer);
  id.primary_key = true;
  auto name = field("name", model::FieldType::Kind::Text);
  name.required = true;
  auto note = field("note", model::FieldType::Kind::Text);
  note.nullable = true;
  m.add_field(id).add_field(name).add_field(field("qty", model::FieldType::Kind::Integer));
  m.add_field(field("price", model::FieldType::Kind::Float)).add_field(field("active", model::FieldType::Kind::Boolean));
  m.add_field(note);
  return m;
}

vc::Record line(int i) {
  vc::Record r;
  r["id"] = Value(i);
  r["name"] = Value(fmt::format("line {}", i));
  r["qty"] = Value(i % 17);
  r["price"] = Value(i * 0.25);
  r["active"] = Value(i % 2 == 0);
  r["note"] = Value(fmt::format("note {}", i));
  return r;
}

// The text and arguments the framework sends for one create, as the raw loops send them.
struct Statement {
  std::string sql;
  std::vector<std::string> columns;
};

Statement insert_statement(const model::ModelDefinition& m, Dialect dialect) {
  auto built = verided::vantor::query::build_insert_sql(m, line(1));
  if (!built) die(built.error().to_string());
  auto text = verided::vantor::placeholder_translation::translate_statement(built->sql, dialect);
  if (!text) die(text.error().to_string());
  return {*text, {"id", "name", "qty", "price", "active", "note"}};
}

// One order line as the raw loops bind it.
struct Line {
  std::int64_t id, qty;
  std::string name, note;
  double price;
  bool active;
};

Line raw_line(int i) { return {i, i % 17, fmt::format("line {}", i), fmt::format("note {}", i), i * 0.25, i % 2 == 0}; }

// Every side gets its N rows ready-made before its clock starts, each in the form it takes
// them (the framework a record, the raw loops and the driver layer plain fields): building
// the input is the caller's work, not the transaction's.
std::vector<vc::Record> records(int n, int base) {
  std::vector<vc::Record> out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) out.push_back(line(base + i));
  return out;
}

std::vector<Line> raw_lines(int n, int base) {
  std::vector<Line> out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) out.push_back(raw_line(base + i));
  return out;
}

// ---- raw ----
// Each raw loop keeps one connection for the whole run, as the engine's pool keeps its
// own, so that round 0 warms both alike; the SQLite one runs the engine's session settings.

struct RawPg {
  PGconn* c = nullptr;

  RawPg(const std::string& url, const std::string& sql) : c(PQconnectdb(url.c_str())) {
    if (PQstatus(c) != CONNECTION_OK) die(std::string("raw connect: ") + PQerrorMessage(c));
    ok(PQprepare(c, "ins", sql.c_str(), 0, nullptr));
  }
  ~RawPg() { PQfinish(c); }
  void ok(PGresult* r) const {
    auto s = PQresultStatus(r);
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) die(std::string("raw: ") + PQerrorMessage(c));
    PQclear(r);
  }

  double round(int n, int base) const {
    const std::vector<Line> lines = raw_lines(n, base);
    auto start = Clock::now();
    ok(PQexec(c, "BEGIN"));
    for (const Line& l : lines) {
      // Numbers go as text, as the driver layer sends them.
      const std::string id = fmt::format("{}", l.id), qty = fmt::format("{}", l.qty), price = fmt::format("{}", l.price);
      const char* v[6] = {id.c_str(), l.name.c_str(), qty.c_str(), price.c_str(), l.active ? "t" : "f", l.note.c_str()};
      ok(PQexecPrepared(c, "ins", 6, v, nullptr, nullptr, 0));
    }
    ok(PQexec(c, "COMMIT"));
    return seconds_since(start);
  }
};

struct RawSqlite {
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;

  RawSqlite(const std::string& path, const std::string& sql) {
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) die("raw sqlite open");
    for (const char* setting : {"PRAGMA journal_mode=WAL", "PRAGMA busy_timeout=5000", "PRAGMA synchronous=NORMAL",
                                "PRAGMA foreign_keys=ON"})
      exec(setting);
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
  }
  ~RawSqlite() {
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
  }
  void exec(const char* text) const {
    if (sqlite3_exec(db, text, nullptr, nullptr, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
  }

  double round(int n, int base) const {
    const std::vector<Line> lines = raw_lines(n, base);
    auto start = Clock::now();
    exec("BEGIN");
    for (const Line& l : lines) {
      sqlite3_bind_int64(st, 1, l.id);
      sqlite3_bind_text(st, 2, l.name.data(), static_cast<int>(l.name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(st, 3, l.qty);
      sqlite3_bind_double(st, 4, l.price);
      sqlite3_bind_int(st, 5, l.active);
      sqlite3_bind_text(st, 6, l.note.data(), static_cast<int>(l.note.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(st) != SQLITE_DONE) die(sqlite3_errmsg(db));
      sqlite3_reset(st);
    }
    exec("COMMIT");
    return seconds_since(start);
  }
};

// ---- the framework and the driver layer ----

Task<double> framework_round(std::shared_ptr<vc::Engine> engine, model::ModelDefinition m, int n, int base) {
  std::vector<vc::Record> rows = records(n, base);
  auto start = Clock::now();
  auto opening = vc::begin(*engine);
  auto tx = co_await std::move(opening);
  if (!tx) die(tx.error().to_string());
  for (vc::Record& row : rows) {
    auto create = (*tx)->create(m, std::move(row), std::nullopt);
    auto created = co_await std::move(create);
    if (!created) die(created.error().to_string());
  }
  auto commit = (*tx)->commit();
  if (auto done = co_await std::move(commit); !done) die(done.error().to_string());
  co_return seconds_since(start);
}

Task<double> layer_round(sql::Pool pool, std::string sql, int n, int base) {
  const std::vector<Line> lines = raw_lines(n, base);
  auto start = Clock::now();
  auto opening = pool.begin();
  auto tx = co_await std::move(opening);
  if (!tx) die(tx.error().display_text());
  for (const Line& l : lines) {
    auto insert = (*tx)->execute(sql::Query(sql)
                                     .bind(sql::Value(l.id))
                                     .bind(l.name)
                                     .bind(sql::Value(l.qty))
                                     .bind(sql::Value(l.price))
                                     .bind(sql::Value(l.active))
                                     .bind(l.note));
    if (auto done = co_await std::move(insert); !done) die(done.error().display_text());
  }
  auto commit = tx->commit();
  if (auto done = co_await std::move(commit); !done) die(done.error().display_text());
  co_return seconds_since(start);
}

// What one create does besides talking to the database, for a model the transaction has
// bound and checked already (its first create does that once, and plans the INSERT of
// its record's keys): the tenant applied, the record checked against the plan, its
// values checked and bound to the plan's translated text; in microseconds per create, the
// records ready-made as in the rounds.
double steps_us(const vc::Engine& engine, const model::ModelDefinition& registered, int n, Dialect dialect) {
  model::ModelDefinition m = registered;
  verided::vantor::classification::resolve_field_classifications(m, engine.models().binding());
  if (!m.validate()) die("model check failed");
  std::vector<vc::Record> rows = records(n, 1);
  auto planned = verided::vantor::query::InsertPlan::build(m, rows.front());
  if (!planned) die(planned.error().to_string());
  auto text = verided::vantor::placeholder_translation::translate_statement(planned->statement.sql, dialect);
  if (!text) die(text.error().to_string());
  const verided::vantor::query::InsertPlan& plan = planned->plan;
  auto start = Clock::now();
  std::size_t sink = 0;
  for (vc::Record& data : rows) {
    m.tenant_binding(data, std::nullopt);
    if (!plan.fits(data)) die("record does not fit the plan");
    sql::Query q(*text);
    q.params().reserve(plan.size());
    auto written =
        plan.write_values(m, data, [&](const Value& v, std::uint8_t hint) { vc::bind_value_typed(q, v, hint); });
    if (!written) die(written.error().to_string());
    sink += q.params().size();
  }
  const double us = seconds_since(start) * 1e6 / n;
  if (sink == 0) die("nothing bound");
  return us;
}

void must(const vc::Engine& engine, const std::string& text) {
  auto done = run(engine.execute_statement(text));
  if (!done) die(done.error().to_string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s URL [CREATES] [ROUNDS]\n", argv[0]);
    return 2;
  }
  std::string url = argv[1];
  const int n = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 7;
  const bool pg = url.rfind("postgres", 0) == 0;
  const Dialect dialect = pg ? Dialect::Postgres : Dialect::Sqlite;

  std::string schema;
  std::optional<sql::Pool> admin;
  if (pg) {
    schema = fmt::format("bench_vtxn_{}", ::getpid());
    sql::PoolOptions one;
    one.max_connections = 1;
    auto connected = run(sql::Pool::connect(url, one));
    if (!connected) die(connected.error().display_text());
    admin.emplace(std::move(*connected));
    if (auto made = run(admin->execute(sql::Query("CREATE SCHEMA " + schema))); !made) die(made.error().display_text());
    url += (url.find('?') == std::string::npos ? "?" : "&") + ("options=-csearch_path%3D" + schema);
  }
  {
    vc::VantorConfig config;
    config.database_url = url;
    config.pool_size = vc::PoolSize::fixed(1);
    config.enable_pool_monitor = false;
    config.leak_detection_threshold_secs = 0;
    config.enable_lightweight_pool = false;
    auto connected = run(vc::Engine::connect(config));
    if (!connected) die(connected.error().to_string());
    std::shared_ptr<vc::Engine> engine = *connected;
    if (auto registered = engine->models().register_model(line_model()); !registered)
      die(registered.error().to_string());
    if (auto made = run(vc::create_tables(*engine)); !made) die(made.error().to_string());
    const model::ModelDefinition m = engine->models().models().front();
    const Statement statement = insert_statement(m, dialect);
    const std::string path = pg ? std::string() : sqlite_path(url);

    std::optional<RawPg> raw_pg;
    std::optional<RawSqlite> raw_sqlite;
    if (pg)
      raw_pg.emplace(url, statement.sql);
    else
      raw_sqlite.emplace(path, statement.sql);
    // The side that runs first after the previous round's writes is slower on PostgreSQL,
    // so the sides take turns at going first; each side's best round counts.
    const std::array<std::function<double()>, 3> sides = {
        [&] { return run(framework_round(engine, m, n, 1)); },
        [&] { return run(layer_round(engine->primary_pool(), statement.sql, n, 1)); },
        [&] { return pg ? raw_pg->round(n, 1) : raw_sqlite->round(n, 1); }};
    std::array<double, 3> best = {1e9, 1e9, 1e9};
    for (int round = 0; round <= rounds; ++round) {
      for (std::size_t k = 0; k < sides.size(); ++k) {
        const std::size_t side = (k + round) % sides.size();
        const double seconds = sides[side]();
        must(*engine, "DELETE FROM bench_txn_line");
        // Round 0 warms every side and is not counted.
        if (round > 0) best[side] = std::min(best[side], seconds);
      }
    }
    const double best_framework = best[0], best_layer = best[1], best_raw = best[2];
    std::printf("creates %d %.1f %.1f %.1f\n", n, n / best_framework, n / best_layer, n / best_raw);
    double best_steps = 1e9;
    for (int round = 0; round < 5; ++round) best_steps = std::min(best_steps, steps_us(*engine, m, n, dialect));
    std::printf("steps %d %.2f\n", n, best_steps);
    raw_pg.reset();
    raw_sqlite.reset();
    must(*engine, "DROP TABLE bench_txn_line");
    run(engine->close());
  }
  if (admin) {
    (void)run(admin->execute(sql::Query("DROP SCHEMA " + schema + " CASCADE")));
    run(admin->close());
  }
  return 0;
}
