// Statement building for a 20-field model (insert, read by key, filtered list) against the
// time PostgreSQL takes to execute the same statements over loopback. Prints one line per
// statement: "<statement> <operations> <build microseconds> <execute microseconds>".
// Usage: bench_vantor_build URL [OPERATIONS]
// The table is created under a name of its own and dropped at the end.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "bench_runtime.hpp"
#include "vantor/connection/raw_sql.hpp"
#include "vantor/query/read_statements.hpp"
#include "vantor/query/write_statements.hpp"
#include "vantor/sql_text/cast_hints.hpp"
#include "vantor/sql_text/placeholder_translation.hpp"

namespace sql = verided::sql;
namespace vq = verided::vantor::query;
namespace vm = verided::vantor::model;
namespace vc = verided::vantor::connection;
using verided::core::Value;
using verided::core::ValueMap;
using verided::vantor::Dialect;
using verided::bench::die;
using verided::bench::run;
using Clock = std::chrono::steady_clock;

namespace {

// The id, the 17 generated fields and the two timestamps make up the 20. Names and kinds follow
// the index, so record() must use the same names and the same six-way cycle.
vm::ModelDefinition twenty_fields(std::string table) {
  auto m = vm::ModelDefinition::create("Reading", std::move(table)).value();
  m.dialect = Dialect::Postgres;
  vm::FieldDef id = vm::FieldDef::make("id", vm::FieldType::Kind::Integer);
  id.primary_key = true;
  m.add_field(id);
  using TK = vm::FieldType::Kind;
  const TK kinds[] = {TK::Text, TK::Integer, TK::Float, TK::Boolean, TK::Timestamp, TK::Json};
  for (int i = 0; i < 17; ++i) {
    vm::FieldDef f = vm::FieldDef::make(fmt::format("f{:02}", i), kinds[i % 6]);
    // Makes f03, f07, f11 and f15 nullable.
    f.nullable = i % 4 == 3;
    m.add_field(f);
  }
  m.auto_timestamps();  // 20 fields with created_at and updated_at
  return m;
}

// Values for f00 to f16 only; the id and the timestamps are not supplied. For n = 3, f01 is 3 * 17
// + 1 = 52, f02 is 3.5 and f03 is false.
ValueMap record(int n) {
  ValueMap r;
  for (int i = 0; i < 17; ++i) {
    const std::string name = fmt::format("f{:02}", i);
    switch (i % 6) {
      case 0: r.insert(name, Value(fmt::format("text {} {}", n, i))); break;
      case 1: r.insert(name, Value(n * 17 + i)); break;
      case 2: r.insert(name, Value(n * 0.5 + i)); break;
      case 3: r.insert(name, Value(n % 2 == 0)); break;
      case 4: r.insert(name, Value("2024-01-02T03:04:05+00:00")); break;
      default: r.insert(name, Value(ValueMap{{"n", Value(n)}})); break;
    }
  }
  return r;
}

template <class Build>
double build_micros(int n, Build build) {
  auto start = Clock::now();
  std::size_t sink = 0;
  for (int i = 0; i < n; ++i) {
    auto s = build(i);
    if (!s) die(s.error().to_string());
    // Summing the text lengths uses every built statement, so the compiler cannot discard the work
    // being timed.
    sink += s->sql.size();
  }
  if (sink == 0) die("empty statements");
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / n;
}

sql::Query query(const vq::BuiltStatement& s) {
  // Placeholders are translated first because both the query and the fallback cast hints are made
  // from the translated text. Hints that came with the statement take precedence.
  auto text = verided::vantor::placeholder_translation::translate_statement(s.sql, Dialect::Postgres);
  if (!text) die(text.error().to_string());
  sql::Query q(*text);
  vc::bind_values_typed(q, s.values, s.hints.empty() ? verided::vantor::sql_cast_hints::apply_cast_hints(*text) : s.hints);
  return q;
}

template <class Build>
double execute_micros(const sql::Pool& pool, int n, Build build) {
  // All queries are built and bound before the clock starts, so the figure covers execution and
  // fetching alone. Each query is moved into the pool and so runs once.
  std::vector<sql::Query> queries;
  queries.reserve(n);
  for (int i = 0; i < n; ++i) queries.push_back(query(*build(i)));
  auto start = Clock::now();
  for (auto& q : queries) {
    auto rows = run(pool.fetch_all(std::move(q)));
    if (!rows) die(rows.error().display_text());
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / n;
}

void report(const char* statement, int n, double build, double execute) {
  std::printf("%s %d %.3f %.3f\n", statement, n, build, execute);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: bench_vantor_build URL [OPERATIONS]");
  const int n = argc > 2 ? std::atoi(argv[2]) : 5000;
  sql::PoolOptions options;
  // With a single connection the statements run one after another on the same session.
  options.max_connections = 1;
  auto pool = run(sql::Pool::connect(argv[1], options));
  if (!pool) die(pool.error().display_text());
  const auto model = twenty_fields(fmt::format("bench_build_{}", ::getpid()));
  const auto ddl_list = model.create_table_sql();
  if (!ddl_list) die(ddl_list.error().to_string());
  for (const auto& ddl : *ddl_list)
    if (auto done = run(pool->execute(sql::Query(ddl))); !done) die(done.error().display_text());

  // Records are made ahead of time, which keeps the cost of generating data out of the insert
  // build figure.
  std::vector<ValueMap> records;
  for (int i = 0; i < n; ++i) records.push_back(record(i));
  auto insert = [&](int i) { return vq::build_insert_sql(model, records[i]); };
  // Maps i = 0 to n - 1 onto keys 1 to n, the keys a new table's counter gives to n inserts.
  auto by_key = [&](int i) { return vq::build_read_by_pk_sql(model, Value(i % n + 1), false); };
  // f01 is n * 17 + 1 and f03 is true for even n, so record 5 (86) fails the first test and record
  // 6 (103, even) is the first match. A page of 20 then holds records 6, 8 and so on up to 44.
  const Value filter(ValueMap{{"f01", Value(ValueMap{{"$gt", Value(100)}})}, {"f03", Value(true)},
                              {"f00", Value(ValueMap{{"$like", Value("text%")}})}});
  // The filter is parsed again on every call, so the build figure includes parsing as well as
  // making the SQL. The return type is spelled out because one path returns an error and the other
  // a statement.
  auto list = [&](int) -> verided::Result<vq::BuiltStatement, verided::vantor::VantorError> {
    auto conditions = vq::parse_filter(filter, model);
    if (!conditions) return std::unexpected(conditions.error());
    vq::ListQuery q;
    q.conditions = std::move(*conditions);
    q.order_by = "id";
    q.limit = 20;
    return vq::build_list_sql(model, q);
  };

  // Inserts come first because their execution fills the table that the two reads query. The build
  // time is taken in its own statement, since the order in which a call's arguments are evaluated
  // is not fixed.
  const double insert_build = build_micros(n, insert);
  report("insert", n, insert_build, execute_micros(*pool, n, insert));
  report("read_by_key", n, build_micros(n, by_key), execute_micros(*pool, n, by_key));
  report("filtered_list", n, build_micros(n, list), execute_micros(*pool, n, list));

  (void)run(pool->execute(sql::Query("DROP TABLE IF EXISTS " + model.table)));
  run(pool->close());
  return 0;
}
