// SQLQueryNode inserts and selects per second beside a raw loop that sends the same
// statements on one connection: libpq (prepared once, text parameters, values read back
// and converted) for a PostgreSQL URL, sqlite3 (prepared once, typed binds) for a SQLite
// one. The node runs on a pool of one connection that DatabaseConnectionNode opened, one
// execution after another in one task, converting every row to values as workflows get it.
// Every side has its inputs ready before its clock starts (the node its input maps, the
// layer its queries, the raw loop its values).
// Each figure is each side's best of ten rounds of ops/10 statements.
//   usage: bench_sql_nodes <url> <ops>
// prints one line per figure:  <figure> <ops per round> <node per second> <layer per second> <raw per second>
// where "layer" is the same loop through the driver layer's pool without the node.
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_runtime.hpp"
#include "core/value.hpp"
#include "nodes/node_sql.hpp"
#include "nodes/sql/sql_nodes.hpp"
#include "workflow/node.hpp"

namespace {

using verided::core::Array;
using verided::core::Value;
using verided::core::ValueMap;
using Clock = std::chrono::steady_clock;

double per_second(int ops, Clock::duration took) {
  return ops / std::chrono::duration<double>(took).count();
}

struct Statements {
  std::string create, insert, select, drop;
};

Statements statements_for(bool pg, const std::string& table) {
  const std::string real = pg ? "DOUBLE PRECISION" : "REAL";
  return {fmt::format("CREATE TABLE {} (id BIGINT PRIMARY KEY, name TEXT NOT NULL, score {} NOT NULL)", table, real),
          fmt::format("INSERT INTO {} (id, name, score) VALUES ($1, $2, $3)", table),
          fmt::format("SELECT id, name, score FROM {} WHERE id = $1", table), fmt::format("DROP TABLE {}", table)};
}

// --- the node side -------------------------------------------------------------------------

struct NodeSide {
  std::shared_ptr<const verided::nodes::node_sql::SqlPoolRegistry> registry =
      std::make_shared<const verided::nodes::node_sql::SqlPoolRegistry>();
  std::unique_ptr<verided::workflow::Node> connection, query;

  verided::workflow::ExecutionContext ctx() const {
    verided::workflow::ExecutionContext c{"bench", "sql"};
    auto extensions = std::make_shared<verided::workflow::ExtensionMap>();
    extensions->set(typeid(verided::nodes::node_sql::SqlPoolRegistry), registry);
    c.extensions = std::move(extensions);
    return c;
  }

  explicit NodeSide(const std::string& url) {
    connection = verided::nodes::sql_nodes::database_connection_factory()
                     ->create(ValueMap{{"connection_string", url}, {"pool_key", "bench"}, {"max_connections", 1}})
                     .value();
    query = verided::nodes::sql_nodes::sql_query_factory()->create({}).value();
    auto connected = verided::bench::run(connection->execute(ValueMap{{"action", "connect"}}, ctx()));
    if (!connected) verided::bench::die(connected.error().message());
  }
  ~NodeSide() { (void)verided::bench::run(connection->execute(ValueMap{{"action", "disconnect"}}, ctx())); }

  void exec(const std::string& sql) {
    auto r = verided::bench::run(query->execute(ValueMap{{"pool", "bench"}, {"query", sql}}, ctx()));
    if (!r) verided::bench::die(r.error().message());
  }

  // `ops` executions of `sql`, the i-th with the parameters `params(i)`, in one task. Each
  // side gets its inputs ready-made in its own form before its clock starts, as the raw
  // loop has its values: the node the input maps a workflow hands it, the layer its queries.
  template <class Params>
  Clock::duration loop(const std::string& sql, int first, int ops, Params params, std::size_t expect_rows) {
    std::vector<ValueMap> inputs;
    inputs.reserve(ops);
    for (int i = first; i < first + ops; ++i)
      inputs.push_back(ValueMap{{"pool", "bench"}, {"query", Value(sql)}, {"params", params(i)}});
    auto body = [](const verided::workflow::Node* node, verided::workflow::ExecutionContext ctx,
                   std::vector<ValueMap> inputs, std::size_t expect_rows) -> verided::async::Task<Clock::duration> {
      const auto start = Clock::now();
      for (ValueMap& input : inputs) {
        auto running = node->execute(std::move(input), ctx);
        auto out = co_await std::move(running);
        if (!out) verided::bench::die(out.error().message());
        if (out->find("rows")->as_array().size() != expect_rows) verided::bench::die("unexpected row count");
      }
      co_return Clock::now() - start;
    };
    return verided::bench::run(body(query.get(), ctx(), std::move(inputs), expect_rows));
  }

  // The same statements straight through the driver layer's pool, without the node: what
  // the layer itself costs.
  template <class Params>
  Clock::duration layer_loop(const std::string& sql, int first, int ops, Params params) {
    std::vector<verided::sql::Query> queries;
    queries.reserve(ops);
    for (int i = first; i < first + ops; ++i) {
      verided::sql::Query& query = queries.emplace_back(sql);
      const Value values = params(i);
      for (const Value& v : values.as_array()) verided::nodes::node_sql::value_to_sql_argument(query.params(), v);
    }
    auto body = [](verided::sql::Pool pool, std::vector<verided::sql::Query> queries) -> verided::async::Task<Clock::duration> {
      const auto start = Clock::now();
      for (verided::sql::Query& query : queries) {
        auto running = pool.run(std::move(query));
        auto out = co_await std::move(running);
        if (!out) verided::bench::die(out.error().display_text());
      }
      co_return Clock::now() - start;
    };
    return verided::bench::run(body(*registry->get("bench"), std::move(queries)));
  }
};

Value insert_params(int i) { return Value(Array{Value(i), Value(fmt::format("name-{}", i)), Value(i * 0.5)}); }
Value select_params(int i) { return Value(Array{Value(i)}); }

// --- the raw sides -------------------------------------------------------------------------

struct RawPg {
  PGconn* c;
  explicit RawPg(const std::string& url) : c(PQconnectdb(url.c_str())) {
    if (PQstatus(c) != CONNECTION_OK) verided::bench::die(std::string("raw connect: ") + PQerrorMessage(c));
  }
  ~RawPg() { PQfinish(c); }
  void prepare(const char* name, const std::string& text) {
    PGresult* r = PQprepare(c, name, text.c_str(), 0, nullptr);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) verided::bench::die(std::string("raw prepare: ") + PQerrorMessage(c));
    PQclear(r);
  }
  Clock::duration inserts(int first, int ops) {
    const auto start = Clock::now();
    for (int i = first; i < first + ops; ++i) {
      const std::string id = std::to_string(i), name = fmt::format("name-{}", i), score = fmt::format("{}", i * 0.5);
      const char* values[] = {id.c_str(), name.c_str(), score.c_str()};
      PGresult* r = PQexecPrepared(c, "ins", 3, values, nullptr, nullptr, 0);
      if (PQresultStatus(r) != PGRES_COMMAND_OK) verided::bench::die(std::string("raw insert: ") + PQerrorMessage(c));
      PQclear(r);
    }
    return Clock::now() - start;
  }
  Clock::duration selects(int ops) {
    const auto start = Clock::now();
    for (int i = 0; i < ops; ++i) {
      const std::string id = std::to_string(i);
      const char* values[] = {id.c_str()};
      PGresult* r = PQexecPrepared(c, "sel", 1, values, nullptr, nullptr, 0);
      if (PQresultStatus(r) != PGRES_TUPLES_OK || PQntuples(r) != 1) verided::bench::die("raw select");
      // Read the row back into values, as the node does.
      volatile long long got_id = std::atoll(PQgetvalue(r, 0, 0));
      std::string got_name(PQgetvalue(r, 0, 1), PQgetlength(r, 0, 1));
      volatile double got_score = std::strtod(PQgetvalue(r, 0, 2), nullptr);
      (void)got_id, (void)got_score;
      PQclear(r);
    }
    return Clock::now() - start;
  }
};

struct RawLite {
  sqlite3* db = nullptr;
  sqlite3_stmt* ins = nullptr;
  sqlite3_stmt* sel = nullptr;
  explicit RawLite(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
      verided::bench::die("raw sqlite open");
    sqlite3_busy_timeout(db, 5000);
  }
  ~RawLite() {
    sqlite3_finalize(ins);
    sqlite3_finalize(sel);
    sqlite3_close_v2(db);
  }
  void prepare(const Statements& s) {
    if (sqlite3_prepare_v2(db, s.insert.c_str(), -1, &ins, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, s.select.c_str(), -1, &sel, nullptr) != SQLITE_OK)
      verided::bench::die(sqlite3_errmsg(db));
  }
  Clock::duration inserts(int first, int ops) {
    const auto start = Clock::now();
    for (int i = first; i < first + ops; ++i) {
      const std::string name = fmt::format("name-{}", i);
      sqlite3_bind_int64(ins, 1, i);
      sqlite3_bind_text(ins, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_double(ins, 3, i * 0.5);
      if (sqlite3_step(ins) != SQLITE_DONE) verided::bench::die(sqlite3_errmsg(db));
      sqlite3_reset(ins);
    }
    return Clock::now() - start;
  }
  Clock::duration selects(int ops) {
    const auto start = Clock::now();
    for (int i = 0; i < ops; ++i) {
      sqlite3_bind_int64(sel, 1, i);
      if (sqlite3_step(sel) != SQLITE_ROW) verided::bench::die("raw select");
      volatile long long got_id = sqlite3_column_int64(sel, 0);
      std::string got_name(reinterpret_cast<const char*>(sqlite3_column_text(sel, 1)), sqlite3_column_bytes(sel, 1));
      volatile double got_score = sqlite3_column_double(sel, 2);
      (void)got_id, (void)got_score;
      if (sqlite3_step(sel) != SQLITE_DONE) verided::bench::die("raw select end");
      sqlite3_reset(sel);
    }
    return Clock::now() - start;
  }
};

// `rates` per second: the node's, the layer's, the raw loop's.
void report(const char* figure, int ops, const std::vector<double>& rates) {
  std::printf("%s %d %.1f %.1f %.1f\n", figure, ops, rates[0], rates[1], rates[2]);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) verided::bench::die("usage: bench_sql_nodes <url> <ops>");
  const std::string url = argv[1];
  const int ops = std::atoi(argv[2]);
  const bool pg = url.starts_with("postgres");
  const std::string table = fmt::format("bench_sql_nodes_{}", ::getpid());
  const Statements s = statements_for(pg, table);

  NodeSide node(url);
  node.exec(s.create);
  // Warm both sides (connections, prepared statements) on ids outside the timed range.
  (void)node.loop(s.insert, 10 * ops, 10, insert_params, 0);
  // Each side's best of ten rounds, the sides taking turns at going first, so that no side
  // gets only the quieter (or only the noisier) moments of a shared machine. Inserts take ids
  // [0, ops) for the node, [ops, 2 ops) raw and [2 ops, 3 ops) the layer, one chunk a round;
  // selects read ids [0, chunk).
  constexpr int kRounds = 10;
  const int chunk = ops / kRounds;
  auto rate = [chunk](Clock::duration took) { return per_second(chunk, took); };
  auto figures = [&](auto& raw) {
    int insert_round = 0, layer_round = 0, raw_round = 0;
    const auto inserts = verided::bench::best_of(
        kRounds, {[&] { return rate(node.loop(s.insert, chunk * insert_round++, chunk, insert_params, 0)); },
                  [&] { return rate(node.layer_loop(s.insert, 2 * ops + chunk * layer_round++, chunk, insert_params)); },
                  [&] { return rate(raw.inserts(ops + chunk * raw_round++, chunk)); }});
    report("insert", chunk, inserts);
    const auto selects =
        verided::bench::best_of(kRounds, {[&] { return rate(node.loop(s.select, 0, chunk, select_params, 1)); },
                                          [&] { return rate(node.layer_loop(s.select, 0, chunk, select_params)); },
                                          [&] { return rate(raw.selects(chunk)); }});
    report("select", chunk, selects);
  };
  if (pg) {
    RawPg raw(url);
    raw.prepare("ins", s.insert);
    raw.prepare("sel", s.select);
    (void)raw.inserts(20 * ops, 10);
    figures(raw);
  } else {
    const std::string path = url.substr(url.find("//") + 2, url.find('?') - url.find("//") - 2);
    RawLite raw(path);
    raw.prepare(s);
    (void)raw.inserts(20 * ops, 10);
    figures(raw);
  }
  node.exec(s.drop);
  return 0;
}
