// The express API per second (create with its key and read-back, read by key with the read
// cache off and on, a 100-row list) against raw loops in the same run that send the same
// statements straight through libpq or the SQLite C API, each prepared once. Beside them,
// the same statements through the driver layer's pool alone (one task, as the express
// loops run) show how much of a gap is the framework's. Each figure is the best of ROUNDS
// loops per side, the sides taking turns at going first. Prints one line per figure:
// "<figure> <operations> <express per second> <raw per second> [<layer per second>]"
// (read_cached compares with the uncached read and has no layer figure).
// Usage: bench_vantor_express URL [OPERATIONS] [ROUNDS]
// A PostgreSQL URL gets tables of its own for the run, dropped at the end; a SQLite URL
// ("sqlite:PATH?mode=rwc") names a file that is created.
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_runtime.hpp"
#include "vantor/express/express.hpp"

namespace vx = verided::vantor::express;
namespace vm = verided::vantor::model;
using verided::core::Value;
using Clock = std::chrono::steady_clock;
using verided::bench::die;
using verided::bench::best_of;
using verided::bench::per_second;
using verided::bench::run;

namespace {

// Both the page size requested and, on the express and layer sides, the row count required back,
// so the table must hold at least this many rows before any list figure runs.
constexpr long kListRows = 100;

void report(const char* figure, long n, double express, double raw, std::optional<double> layer = std::nullopt) {
  // Without a layer figure the line has one column fewer, which readers of the output must allow
  // for.
  if (layer)
    std::printf("%s %ld %.1f %.1f %.1f\n", figure, n, express, raw, *layer);
  else
    std::printf("%s %ld %.1f %.1f\n", figure, n, express, raw);
  std::fflush(stdout);
}

vm::ModelDefinition bench_model(const std::string& table) {
  auto m = vm::ModelDefinition::create("Bench", table);
  // Stopping here matters because the code below dereferences m.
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

// Each call builds a separate instance with its own registered model called "Bench", so the sides
// can share that name while pointing at different tables. Only the read cache setting varies
// between callers; pool monitoring and leak detection stay off.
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

// The id is left out so that the database assigns it. The layer and raw sides insert the same
// three values for the same i, which keeps the rows comparable.
vx::Record record(long i) {
  return {{"title", Value(fmt::format("title {}", i))}, {"note", Value("n")}, {"score", Value(std::int64_t(i))}};
}

// ---- the sides ----

// One side of the comparison: its tables and statements made once, then any number of
// rounds of each figure, each round one loop of `n` operations (per second).
struct Side {
  // The raw side is owned through a Side pointer, and its table is dropped in the derived
  // destructor, so destruction has to be virtual.
  virtual ~Side() = default;
  virtual double create(long n) = 0;
  virtual double read(long n) = 0;
  virtual double list(long n) = 0;
};

// ---- express ----

// Each figure is one task that runs its operations one after another, as the raw loops do.
verided::async::Task<double> creates(std::shared_ptr<vx::VantorExpress> x, long n) {
  const auto start = Clock::now();
  for (long i = 0; i < n; ++i) {
    auto creating = x->create("Bench", record(i));
    // Each create is awaited before the next is started, so this measures one operation at a time
    // with no overlap.
    if (!co_await std::move(creating)) die("create");
  }
  co_return per_second(n, start);
}

verided::async::Task<double> reads(std::shared_ptr<vx::VantorExpress> x, long n, long keys) {
  const auto start = Clock::now();
  for (long i = 0; i < n; ++i) {
    // Keys wrap round from 1: with keys = 1000, i = 999 reads key 1000 and i = 1000 reads key 1
    // again. A key without a row ends the run, so rows 1 to keys must already exist.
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
    // A short page is treated as a failure, since it would move fewer rows than the other sides
    // and make the figure look better than it is.
    if (!r || r->size() != static_cast<std::size_t>(kListRows)) die("list");
  }
  co_return per_second(n, start);
}

// Reads cover the keys of the first round's creates; the cached side reads 1000 of them,
// filled into its cache before its first round.
struct ExpressSide final : Side {
  // Opens without the cache and creates the table, which this object then owns until its
  // destructor drops it. The keys argument must not exceed the number of rows created before the
  // first read.
  ExpressSide(const std::string& url, const std::string& table, long keys)
      : x(open(url, false, table)), table(table), keys(keys) {
    if (auto made = run(x->create_table(bench_model(table))); !made) die("table: " + made.error().to_string());
  }
  // The table is dropped while the engine is still open, and closing comes last. Anything else
  // that reads this table has to be finished by then.
  ~ExpressSide() override {
    (void)run(x->engine()->execute_statement(fmt::format("DROP TABLE \"{}\"", table)));
    run(x->close());
  }
  double create(long n) override { return run(creates(x, n)); }
  double read(long n) override { return run(reads(x, n, keys)); }
  double list(long n) override { return run(lists(x, n)); }
  std::shared_ptr<vx::VantorExpress> x;
  std::string table;
  long keys;
};

// Reads the table of an ExpressSide and neither creates nor drops it, so that object must outlive
// this one. It is not a Side because it has only a read figure.
struct CachedSide {
  CachedSide(const std::string& url, const std::string& table, long keys) : x(open(url, true, table)), keys(keys) {
    (void)run(reads(x, keys, keys));
  }
  ~CachedSide() { run(x->close()); }
  double read(long n) { return run(reads(x, n, keys)); }
  std::shared_ptr<vx::VantorExpress> x;
  long keys;
};

// ---- the driver layer alone: the same statements through the engine's pool ----

namespace sql = verided::sql;

// Visits each cell of the row and discards it, so that the layer loops also go through the columns
// they fetched.
void touch(const sql::Row& row) {
  for (std::size_t k = 0; k < row.size(); ++k) (void)row.cell(k);
}

// Owned by LayerSide and passed by reference to the layer coroutines. This holds because run()
// waits for the task's result before the side can go away.
struct LayerStatements {
  std::string insert, key, page;
};

// One operation is two statements: the insert, which returns the new key, and a select of that
// row. This matches the express create, which also reads its row back.
verided::async::Task<double> layer_creates(sql::Pool pool, const LayerStatements& s, long n) {
  const auto start = Clock::now();
  for (long i = 0; i < n; ++i) {
    auto inserting = pool.fetch_one(
        sql::Query(s.insert).bind(fmt::format("title {}", i)).bind("n").bind(sql::Value(std::int64_t(i))));
    auto row = co_await std::move(inserting);
    if (!row) die("layer insert: " + row.error().display_text());
    // The insert returns just the id, so it is column 0.
    auto id = row->get<std::int64_t>(0);
    if (!id) die("layer insert key");
    auto reading = pool.fetch_optional(sql::Query(s.key).bind(sql::Value(*id)));
    auto back = co_await std::move(reading);
    if (!back || !*back) die("layer read-back");
    touch(**back);
  }
  co_return per_second(n, start);
}

verided::async::Task<double> layer_reads(sql::Pool pool, const LayerStatements& s, long n, long keys) {
  const auto start = Clock::now();
  for (long i = 0; i < n; ++i) {
    auto reading = pool.fetch_optional(sql::Query(s.key).bind(sql::Value(std::int64_t(i % keys + 1))));
    auto back = co_await std::move(reading);
    // Two separate failures are caught: the query itself failing, and a query that succeeds but
    // finds no row for the key.
    if (!back || !*back) die("layer read");
    touch(**back);
  }
  co_return per_second(n, start);
}

verided::async::Task<double> layer_lists(sql::Pool pool, const LayerStatements& s, long n) {
  const auto start = Clock::now();
  for (long i = 0; i < n; ++i) {
    // Binds the limit first and the offset second, in the order of $1 and $2 in the page
    // statement; the offset is always 0.
    auto listing =
        pool.fetch_all(sql::Query(s.page).bind(sql::Value(std::int64_t(kListRows))).bind(sql::Value(std::int64_t(0))));
    auto rows = co_await std::move(listing);
    if (!rows || rows->size() != static_cast<std::size_t>(kListRows)) die("layer list");
    for (const auto& r : *rows) touch(r);
  }
  co_return per_second(n, start);
}

// Uses the express object only to open the engine and create the table. The timed statements go
// straight to the engine's primary pool, so the gap to ExpressSide is the cost of the layers above
// the pool.
struct LayerSide final : Side {
  LayerSide(const std::string& url, const std::string& table, long keys)
      : x(open(url, false, table)), table(table), keys(keys) {
    if (auto made = run(x->create_table(bench_model(table))); !made) die("table: " + made.error().to_string());
    const std::string select = fmt::format("SELECT \"id\", \"title\", \"note\", \"score\" FROM \"{}\"", table);
    // The same $n text is used for both databases. SQLite treats $1 as a named parameter numbered
    // by first appearance, which gives 1, 2, 3 here as well.
    s.insert = fmt::format("INSERT INTO \"{}\" (\"title\", \"note\", \"score\") VALUES ($1, $2, $3) RETURNING \"id\"",
                           table);
    s.key = select + " WHERE \"id\" = $1";
    s.page = select + " ORDER BY \"id\" ASC LIMIT $1 OFFSET $2";
  }
  ~LayerSide() override {
    (void)run(x->engine()->execute_statement(fmt::format("DROP TABLE \"{}\"", table)));
    run(x->close());
  }
  // The coroutine takes the pool by value, so it holds its own handle while the loop runs.
  double create(long n) override { return run(layer_creates(x->engine()->primary_pool(), s, n)); }
  double read(long n) override { return run(layer_reads(x->engine()->primary_pool(), s, n, keys)); }
  double list(long n) override { return run(layer_lists(x->engine()->primary_pool(), s, n)); }
  std::shared_ptr<vx::VantorExpress> x;
  std::string table;
  long keys;
  LayerStatements s;
};

// ---- raw PostgreSQL: the same statements, prepared once ----

struct Pg {
  PGconn* c;
  explicit Pg(const std::string& url) : c(PQconnectdb(url.c_str())) {
    // PQconnectdb reports a failed connection through the status of the object it returns, so the
    // status has to be tested before first use.
    if (PQstatus(c) != CONNECTION_OK) die(std::string("raw connect: ") + PQerrorMessage(c));
  }
  ~Pg() { PQfinish(c); }
  // Hands the same result back so that calls can be nested. The caller still owns it and must
  // release it with PQclear.
  PGresult* check(PGresult* r) {
    auto s = PQresultStatus(r);
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) die(std::string("raw: ") + PQerrorMessage(c));
    return r;
  }
  // For statements whose rows are not wanted: the result is checked and released at once.
  void exec(const std::string& text) { PQclear(check(PQexec(c, text.c_str()))); }
  PGresult* prepared(const char* name, std::initializer_list<std::string> args) {
    std::vector<const char*> values;
    // The array holds pointers into the strings of args, which live until the call expression
    // ends, long enough for the synchronous PQexecPrepared.
    for (const auto& a : args) values.push_back(a.c_str());
    // With no lengths or formats given, parameters go as null-terminated text, and the final 0
    // asks for text results. The caller owns the result.
    return check(PQexecPrepared(c, name, static_cast<int>(values.size()), values.data(), nullptr, nullptr, 0));
  }
};

// Reads each value and then releases the result, so r must not be used afterwards.
void touch(PGresult* r) {
  for (int i = 0; i < PQntuples(r); ++i)
    for (int k = 0; k < PQnfields(r); ++k) (void)PQgetvalue(r, i, k);
  PQclear(r);
}

struct RawPgSide final : Side {
  RawPgSide(const std::string& url, const std::string& table, long keys) : pg(url), table(table), keys(keys) {
    // The table has to exist before the statements below are prepared, because the server resolves
    // their tables and columns at that point. BIGSERIAL numbers rows from 1, as the read loop
    // expects.
    pg.exec(fmt::format("CREATE TABLE \"{}\" (\"id\" BIGSERIAL PRIMARY KEY, \"title\" TEXT, \"note\" TEXT, "
                        "\"score\" BIGINT NOT NULL)",
                        table));
    const std::string select = fmt::format("SELECT \"title\", \"note\", \"id\", \"score\" FROM \"{}\"", table);
    // No parameter types are passed, so the server infers them from the columns. Prepared
    // statements belong to this connection, so they are used through pg alone.
    PQclear(pg.check(PQprepare(pg.c, "ins", fmt::format("INSERT INTO \"{}\" (\"title\", \"note\", \"score\") VALUES "
                                                        "($1, $2, $3) RETURNING \"id\"", table).c_str(), 0, nullptr)));
    PQclear(pg.check(PQprepare(pg.c, "key", (select + " WHERE \"id\" = $1").c_str(), 0, nullptr)));
    PQclear(pg.check(PQprepare(pg.c, "list", (select + " ORDER BY \"id\" ASC LIMIT $1 OFFSET $2").c_str(), 0, nullptr)));
  }
  // The body runs before the members are destroyed, so the connection is still open for the drop.
  ~RawPgSide() override { pg.exec(fmt::format("DROP TABLE \"{}\"", table)); }
  double create(long n) override {
    const auto start = Clock::now();
    for (long i = 0; i < n; ++i) {
      PGresult* r = pg.prepared("ins", {fmt::format("title {}", i), "n", std::to_string(i)});
      // The key is copied out because PQclear frees the memory PQgetvalue points to. It then goes
      // back as a text parameter without being parsed.
      std::string id = PQgetvalue(r, 0, 0);
      PQclear(r);
      touch(pg.prepared("key", {id}));
    }
    return per_second(n, start);
  }
  double read(long n) override {
    const auto start = Clock::now();
    // Follows the same key cycle as the express and layer reads, so the sides ask for the same
    // ids.
    for (long i = 0; i < n; ++i) touch(pg.prepared("key", {std::to_string(i % keys + 1)}));
    return per_second(n, start);
  }
  double list(long n) override {
    const auto start = Clock::now();
    for (long i = 0; i < n; ++i) touch(pg.prepared("list", {std::to_string(kListRows), "0"}));
    return per_second(n, start);
  }
  Pg pg;
  std::string table;
  long keys;
};

// ---- raw SQLite ----

struct Lite {
  sqlite3* db = nullptr;
  explicit Lite(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
      die("raw open");
    // The express and layer sides have connections of their own to the same file. When one of them
    // holds a lock, a statement here waits up to 5000 milliseconds before it fails as busy.
    sqlite3_busy_timeout(db, 5000);
    // The session settings the framework's SQLite connections run with.
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
  }
  ~Lite() { sqlite3_close_v2(db); }
  void exec(const std::string& text) {
    if (sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
  }
  // The caller owns the statement and must finalize it. The length of -1 makes SQLite read the
  // text up to its terminating null.
  sqlite3_stmt* prepare(const std::string& text) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, text.c_str(), -1, &st, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
    return st;
  }
  // Runs a bound statement to its end and returns the first column of the last row as an integer,
  // or 0 when there are no rows. The insert uses this to get its new id; the reads ignore it.
  std::int64_t step(sqlite3_stmt* st) {
    std::int64_t first = 0;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      first = sqlite3_column_int64(st, 0);
      // Asking for each column as text makes SQLite produce the value, much as the PostgreSQL side
      // receives its values as text.
      for (int k = 0; k < sqlite3_column_count(st); ++k) (void)sqlite3_column_text(st, k);
    }
    if (rc != SQLITE_DONE) die(sqlite3_errmsg(db));
    // The reset lets the statement be bound and run again, and ends its hold on the database.
    // Bindings survive a reset, so each loop overwrites them.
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

struct RawSqliteSide final : Side {
  RawSqliteSide(const std::string& url, const std::string& table, long keys)
      : lite(sqlite_path(url)), table(table), keys(keys) {
    // INTEGER PRIMARY KEY is SQLite's own row number, so inserts that omit the id get 1, 2, 3 and
    // so on in a new table.
    lite.exec(fmt::format("CREATE TABLE \"{}\" (\"id\" INTEGER PRIMARY KEY, \"title\" TEXT, \"note\" TEXT, "
                          "\"score\" INTEGER NOT NULL)",
                          table));
    const std::string select = fmt::format("SELECT \"id\", \"title\", \"note\", \"score\" FROM \"{}\"", table);
    ins = lite.prepare(
        fmt::format("INSERT INTO \"{}\" (\"title\", \"note\", \"score\") VALUES (?, ?, ?) RETURNING \"id\"", table));
    key = lite.prepare(select + " WHERE \"id\" = ?");
    page = lite.prepare(select + " ORDER BY \"id\" ASC LIMIT ? OFFSET ?");
  }
  ~RawSqliteSide() override {
    // The statements are finalized first, then the table is dropped; the connection closes last,
    // when the lite member is destroyed after this body.
    for (auto* st : {ins, key, page}) sqlite3_finalize(st);
    lite.exec(fmt::format("DROP TABLE \"{}\"", table));
  }
  double create(long n) override {
    const auto start = Clock::now();
    for (long i = 0; i < n; ++i) {
      const std::string title = fmt::format("title {}", i);
      // SQLITE_TRANSIENT makes SQLite copy the title, which lives only for this pass of the loop.
      // The literal "n" exists for the whole run, so SQLITE_STATIC avoids a copy.
      sqlite3_bind_text(ins, 1, title.data(), static_cast<int>(title.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 2, "n", 1, SQLITE_STATIC);
      sqlite3_bind_int64(ins, 3, i);
      // step() returns the id from the RETURNING clause, and the next statement reads that row
      // back, as the other sides do.
      const std::int64_t id = lite.step(ins);
      sqlite3_bind_int64(key, 1, id);
      lite.step(key);
    }
    return per_second(n, start);
  }
  double read(long n) override {
    const auto start = Clock::now();
    for (long i = 0; i < n; ++i) {
      sqlite3_bind_int64(key, 1, i % keys + 1);
      lite.step(key);
    }
    return per_second(n, start);
  }
  double list(long n) override {
    const auto start = Clock::now();
    for (long i = 0; i < n; ++i) {
      // Parameter 1 is the limit and parameter 2 the offset, in the order of the question marks in
      // the statement.
      sqlite3_bind_int64(page, 1, kListRows);
      sqlite3_bind_int64(page, 2, 0);
      lite.step(page);
    }
    return per_second(n, start);
  }
  // Declared before the other members so that it is constructed first and destroyed last.
  Lite lite;
  std::string table;
  long keys;
  sqlite3_stmt* ins = nullptr;
  sqlite3_stmt* key = nullptr;
  sqlite3_stmt* page = nullptr;
};


}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: bench_vantor_express URL [OPERATIONS] [ROUNDS]");
  const std::string url = argv[1];
  const long n = argc > 2 ? std::atol(argv[2]) : 2000;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  // The lists demand full pages of 100 rows, and the first create round guarantees only n of them.
  if (n < kListRows) die("OPERATIONS must be at least 100");
  const bool pg = url.rfind("postgres", 0) == 0;
  const std::string suffix = std::to_string(getpid());
  // A list returns 100 rows, so it runs a tenth as often: 200 lists for the default 2000
  // operations.
  const long lists = std::max(1L, n / 10);
  // Never more than n, because the cached side reads every one of these keys while being
  // constructed and a missing row ends the run.
  const long cached_keys = std::min(n, 1000L);
  {
    // The sides live in this inner block so that their destructors drop the tables and close the
    // connections before main returns.
    std::unique_ptr<Side> raw;
    if (pg)
      raw = std::make_unique<RawPgSide>(url, "bench_x_raw_" + suffix, n);
    else
      raw = std::make_unique<RawSqliteSide>(url, "bench_x_raw_" + suffix, n);
    const std::string table = "bench_x_" + suffix;
    ExpressSide express(url, table, n);
    LayerSide layer(url, "bench_x_layer_" + suffix, n);
    // This order fixes the result positions used below: 0 is express, 1 is raw and 2 is the layer.
    std::vector<Side*> sides{&express, raw.get(), &layer};
    // Turns one figure into a loop for each side. The closures copy the side pointer and the
    // figure, so they do not depend on the loop variable or on the argument after this returns.
    const auto each = [&](auto figure) {
      std::vector<std::function<double()>> loops;
      for (Side* side : sides) loops.push_back([side, figure] { return figure(*side); });
      return loops;
    };
    // The first round's creates make the rows that every later figure reads.
    const auto create = best_of(rounds, each([n](Side& s) { return s.create(n); }));
    report("create", n, create[0], create[1], create[2]);
    // Each side has created at least n rows by now, so keys 1 to n are present. Further create
    // rounds only add rows beyond them, and the reads still cover the first n.
    const auto read = best_of(rounds, each([n](Side& s) { return s.read(n); }));
    report("read", n, read[0], read[1], read[2]);
    // Built after the creates because its constructor reads the rows. Being declared later than
    // express, it is also destroyed earlier, so it closes before the shared table is dropped.
    CachedSide cached(url, table, cached_keys);
    // The uncached read is measured again here, so both sides of this line come from the same
    // alternating rounds rather than from the earlier figure.
    const auto hit = best_of(rounds, {[&] { return cached.read(n); }, [&] { return express.read(n); }});
    report("read_cached", n, hit[0], hit[1]);
    const auto list = best_of(rounds, each([lists](Side& s) { return s.list(lists); }));
    report("list100", lists, list[0], list[1], list[2]);
  }
  return 0;
}
