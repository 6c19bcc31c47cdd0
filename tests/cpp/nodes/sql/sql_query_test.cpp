// SQLQueryNode: configuration checks, parameter styles and named rewriting, typed rows by
// column type on the three databases, row limits, rows that follow each result's columns,
// time limits, and driver errors that never carry a row value.
#include <gtest/gtest.h>

#include "nodes/sql/sql_node_fixture.hpp"
#include "nodes/sql/sql_statement.hpp"

namespace verided::nodes::sql_nodes::testing {
namespace {

// Each check here runs inside the factory's create, before any node, pool or database exists, so
// the test needs no SqlNodes.
TEST(SqlQueryConfigTest, ConstructorChecksKeysAndStyle) {
  auto factory = sql_query_factory();
  // The misspelt key 'max_row' is refused, and the message has to name it so that the typo can be
  // found. With allow_unknown_config_keys set, the same key passes.
  auto unknown = factory->create(ValueMap{{"query", "SELECT 1"}, {"max_row", 3}});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_NE(unknown.error().message().find("max_row"), std::string::npos);
  EXPECT_TRUE(factory->create(ValueMap{{"max_row", 3}, {"allow_unknown_config_keys", true}}).has_value());
  // No coercion takes place: the string "3" is refused where the integer 3 is meant, while an
  // explicit null is accepted like a setting left out.
  EXPECT_FALSE(factory->create(ValueMap{{"max_rows", "3"}}).has_value());
  EXPECT_TRUE(factory->create(ValueMap{{"max_rows", Value()}}).has_value());
  // The smallest int64 has no positive counterpart, so a check that negated the value would
  // overflow; -1 covers the plain case next to zero.
  for (std::int64_t negative : {std::int64_t{-1}, std::numeric_limits<std::int64_t>::min()}) {
    auto refused = factory->create(ValueMap{{"max_rows", negative}});
    ASSERT_FALSE(refused.has_value()) << negative;
    EXPECT_NE(refused.error().message().find("max_rows"), std::string::npos) << refused.error().message();
  }
  for (std::string_view ok : {"positional", "Positional", "named", "Named", "NAMED", "auto", "Auto"})
    EXPECT_TRUE(factory->create(ValueMap{{"param_style", ok}}).has_value()) << ok;
  // The message is compared whole, so the order and lower-case spelling of the listed styles are
  // part of what callers can rely on.
  auto numbered = factory->create(ValueMap{{"param_style", "numbered"}});
  ASSERT_FALSE(numbered.has_value());
  EXPECT_EQ(numbered.error().message(),
            "invalid input 'param_style': expected one of \"auto\", \"positional\", \"named\", got \"numbered\"");
}

// Two steps are checked apart: uses_named_params decides from the statement text alone, and
// rewrite_named_params then turns names into numbered placeholders and collects their values.
// Every case runs for all three backends with one expected result, so the rewritten text keeps the
// $n form even for MySql.
TEST(SqlStatementTest, StyleChoiceAndNamedRewriting) {
  constexpr sql::Backend kAll[] = {sql::Backend::Sqlite, sql::Backend::Postgres, sql::Backend::MySql};
  struct Case {
    std::string_view sql;
    bool named;
  };
  // A ':name' inside a literal, a quoted name or a comment is text, not a parameter.
  for (const Case& c : {Case{"SELECT * FROM t WHERE id = $1", false}, Case{"SELECT :id", true},
                        Case{"SELECT x::text FROM t", false}, Case{":a", true}, Case{"SELECT :1", false},
                        Case{"SELECT '::v'", false}, Case{"SELECT ':v'", false}, Case{"SELECT 'a:b' AS x", false},
                        Case{"SELECT 1 -- :v", false}, Case{"SELECT /* :v */ 1", false}})
    for (sql::Backend b : kAll) EXPECT_EQ(uses_named_params(c.sql, b), c.named) << c.sql;

  // The key 'unused' appears in no statement below, which shows that surplus keys are neither
  // bound nor refused. The key 'p1' shows that a digit may follow the first letter of a name.
  const Value params(ValueMap{{"id", 5}, {"v", "x"}, {"p1", 1.5}, {"unused", 0}});
  struct Rewrite {
    std::string_view sql;
    std::string_view expected;
    // Counts the values bound, not the distinct names: ":v OR b = :v" binds the same value twice,
    // as $1 and $2, so the count is 2.
    std::size_t bound;
  };
  // In "SELECT :id::int" only ":id" is replaced, and the cast after it stays. ":1" is left alone
  // because a name does not start with a digit, and "x::id:" holds no placeholder although 'id' is
  // a key of the object.
  for (const Rewrite& r : {Rewrite{"SELECT :id::int", "SELECT $1::int", 1},
                           Rewrite{"WHERE a = :v OR b = :v", "WHERE a = $1 OR b = $2", 2},
                           Rewrite{"SELECT ':v'", "SELECT ':v'", 0}, Rewrite{"SELECT :p1, :1", "SELECT $1, :1", 1},
                           Rewrite{"INSERT INTO t VALUES (:id, 'ratio 1:v')", "INSERT INTO t VALUES ($1, 'ratio 1:v')", 1},
                           Rewrite{"SELECT \"a:v\", :v /* :id */", "SELECT \"a:v\", $1 /* :id */", 1},
                           Rewrite{"x::id:", "x::id:", 0}}) {
    for (sql::Backend b : kAll) {
      // A fresh vector for each call keeps the size check below about that call alone.
      std::vector<sql::Value> args;
      auto out = rewrite_named_params(r.sql, &params, args, b);
      ASSERT_TRUE(out.has_value()) << r.sql;
      EXPECT_EQ(*out, r.expected);
      EXPECT_EQ(args.size(), r.bound) << r.sql;
    }
  }
  std::vector<sql::Value> args;
  // An Array has no keys, so a named placeholder fails on it as a missing key 'id' rather than as
  // a wrong kind of container.
  const Value array(core::Array{Value(1)});
  auto missing = rewrite_named_params("SELECT :id", &array, args, sql::Backend::Sqlite);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "invalid input 'params': expected object with key 'id', got missing key 'id'");
}

// Each call leaves out one more thing than the check it should meet, so the message shows which
// check came first: a missing pool, then an unknown pool key, then a missing query. The call with
// 'nowhere' has no query either, yet the pool is what gets reported.
TEST(SqlQueryTest, InputsAreCheckedInOrder) {
  SqlNodes nodes;
  auto node = make_node(*sql_query_factory());
  EXPECT_EQ(error_of(nodes::testing::run(*node, ValueMap{{"query", "SELECT 1"}}, nodes.ctx())),
            "missing required input: pool");
  EXPECT_EQ(error_of(nodes::testing::run(*node, ValueMap{{"pool", "nowhere"}}, nodes.ctx())),
            "node execution failed: no pool registered under key 'nowhere'");
  // Only from here on does the registry hold a pool, so the missing query can now be reached.
  const std::string key = nodes.connect("sqlite::memory:");
  EXPECT_EQ(error_of(nodes::testing::run(*node, ValueMap{{"pool", key}}, nodes.ctx())),
            "missing required input: query");
  // A fed query of another kind is refused, never replaced by the configured statement; a fed
  // null is none given.
  auto configured = make_node(*sql_query_factory(), ValueMap{{"query", "SELECT 3 AS n"}});
  // Both nodes must answer alike: having "SELECT 3 AS n" configured does not rescue the second one
  // from the integer it was fed. The message gives the kind of the value and withholds the 7
  // itself.
  for (const auto* n : {node.get(), configured.get()})
    EXPECT_EQ(error_of(nodes::testing::run(*n, ValueMap{{"pool", key}, {"query", 7}}, nodes.ctx())),
              "invalid input 'query': expected a string, got an integer (value not shown)");
  auto r = nodes::testing::run(*configured, ValueMap{{"pool", key}, {"query", Value()}}, nodes.ctx());
  ASSERT_TRUE(r.has_value()) << error_of(r);
  EXPECT_EQ(r->find("rows")->as_array(), (core::Array{Value(ValueMap{{"n", 3}})}));
}

// The calls through rows() set no param_style, so they rest on the default, which follows the
// statement: $1 takes from an Array, :id from an Object. The calls through query() force a style
// against the container they are given.
TEST(SqlQueryTest, StylesBindWhatTheyShould) {
  SqlNodes nodes;
  const std::string key = nodes.connect("sqlite::memory:");
  EXPECT_EQ(nodes.rows(key, "SELECT $1 AS a", Value(core::Array{Value(5)})), (core::Array{Value(ValueMap{{"a", 5}})}));
  EXPECT_EQ(nodes.rows(key, "SELECT :id AS a, :id AS b", Value(ValueMap{{"id", "x"}})),
            (core::Array{Value(ValueMap{{"a", "x"}, {"b", "x"}})}));
  // The quoted ':v' comes back as the text it is, and only the bare :v is bound, so one statement
  // shows both readings.
  EXPECT_EQ(nodes.rows(key, "SELECT ':v' AS a, :v AS b", Value(ValueMap{{"v", 1}})),
            (core::Array{Value(ValueMap{{"a", ":v"}, {"b", 1}})}));
  // Positional style takes nothing from an Object; named style nothing from an Array.
  auto positional = nodes.query(key, "SELECT 'p' AS a", Value(ValueMap{{"a", 1}}), ValueMap{{"param_style", "positional"}});
  // The statement has no placeholder, so ignoring the Object does no harm. The next query gives
  // the same Object to a statement with $1, which then has no value and fails when executed; only
  // the start of that message is compared because the rest comes from below the node.
  ASSERT_TRUE(positional.has_value()) << error_of(positional);
  EXPECT_EQ(positional->find("rows")->as_array(), (core::Array{Value(ValueMap{{"a", "p"}})}));
  auto unbound = nodes.query(key, "SELECT $1 AS a", Value(ValueMap{{"a", 1}}), ValueMap{{"param_style", "positional"}});
  EXPECT_TRUE(error_of(unbound).starts_with("node execution failed: query execution failed: ")) << error_of(unbound);
  // Named style looks up :v in the Array and finds no key, so this ends as an invalid input and
  // not as a failed execution, even though $1 has a matching element.
  auto named = nodes.query(key, "SELECT $1 AS a, :v AS b", Value(core::Array{Value(1)}), ValueMap{{"param_style", "named"}});
  EXPECT_EQ(error_of(named), "invalid input 'params': expected object with key 'v', got missing key 'v'");
  // Arrays and objects go in as their JSON text, bytes as bytes.
  EXPECT_EQ(nodes.rows(key, "SELECT $1 AS j, $2 AS b",
                       Value(core::Array{Value(ValueMap{{"k", core::Array{Value(1), Value(true)}}}), Value::bytes("\x01\x02")})),
            (core::Array{Value(ValueMap{{"b", Value::bytes("\x01\x02")}, {"j", R"({"k":[1,true]})"}})}));
}

TEST(SqlQueryTest, RowLimitsColumnsAndDuplicateNames) {
  SqlNodes nodes;
  const std::string key = nodes.connect("sqlite::memory:");
  // Yields five rows, with i from 1 to 5 and d from 2 to 10, enough for a limit of 2 to cut the
  // result short.
  const std::string five = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5) SELECT i, i * 2 AS d FROM n";
  struct Case {
    Value max_rows;
    std::int64_t count;
  };
  // Zero is a real limit that returns no rows, while a null here stands for leaving the setting
  // out, which returns all five. The column names are still reported under the limit of zero.
  for (const Case& c : {Case{Value(2), 2}, Case{Value(0), 0}, Case{Value(), 5}}) {
    ValueMap config;
    if (!c.max_rows.is_null()) config.insert("max_rows", c.max_rows);
    auto r = nodes.query(key, five, Value(), config);
    ASSERT_TRUE(r.has_value()) << error_of(r);
    EXPECT_EQ(r->find("row_count")->as_integer(), c.count);
    EXPECT_EQ(r->find("rows")->as_array().size(), static_cast<std::size_t>(c.count));
    EXPECT_EQ(r->find("columns")->as_array(), (core::Array{Value("i"), Value("d")}));
    EXPECT_GE(r->find("elapsed_ms")->as_integer(), 0);
  }
  // A row is a map keyed by column name, so of two columns called x the later one wins and the row
  // is just {x: 2}.
  EXPECT_EQ(nodes.rows(key, "SELECT 1 AS x, 2 AS x"), (core::Array{Value(ValueMap{{"x", 2}})}));
  // When the statement itself yields no row, the columns list is empty too, unlike the limit of
  // zero above.
  auto none = nodes.query(key, "SELECT 1 WHERE 0");
  ASSERT_TRUE(none.has_value());
  // The elapsed time differs from run to run, so it is copied from the result. Comparing the whole
  // map then also proves that there are no outputs besides these four.
  EXPECT_EQ(*none, (ValueMap{{"columns", core::Array{}}, {"elapsed_ms", none->find("elapsed_ms")->as_integer()},
                             {"row_count", 0}, {"rows", core::Array{}}}));
}

TEST(SqlQueryTest, RowsFollowTheColumnsOfEachResult) {
  // Statements kept prepared give the same columns run after run; the rows must follow the
  // columns of each result all the same: statements taking turns, "*" after a new column,
  // and a text cell in a column read by its type before.
  SqlNodes nodes;
  // An in-memory SQLite database normally belongs to the connection that opened it. connect()
  // allows one connection by default, so every statement below sees the same table.
  const std::string key = nodes.connect("sqlite::memory:");
  // These asserts only check that no rows come back; a failed statement is reported by the
  // expectation inside rows().
  ASSERT_FALSE(nodes.rows(key, "CREATE TABLE t (b INTEGER, a TEXT)").size());
  ASSERT_FALSE(nodes.rows(key, "INSERT INTO t VALUES (1, 'x')").size());
  // The second turn repeats both statements after each has already run once, with the other in
  // between. They read the same cells under different names and in a different order.
  for (int turn = 0; turn < 2; ++turn) {
    EXPECT_EQ(nodes.rows(key, "SELECT * FROM t"), (core::Array{Value(ValueMap{{"a", "x"}, {"b", 1}})})) << turn;
    EXPECT_EQ(nodes.rows(key, "SELECT a AS z, b AS y FROM t"), (core::Array{Value(ValueMap{{"y", 1}, {"z", "x"}})}))
        << turn;
  }
  // The text "SELECT * FROM t" is unchanged from the loop above but now has to give three columns,
  // with a null c for the row stored earlier.
  ASSERT_FALSE(nodes.rows(key, "ALTER TABLE t ADD COLUMN c REAL").size());
  // SQLite keeps 'seven' as text even in an INTEGER column, so b holds an integer in one row and a
  // string in the next, and each cell must be read by what it holds.
  ASSERT_FALSE(nodes.rows(key, "INSERT INTO t VALUES ('seven', 'y', 2.5)").size());
  EXPECT_EQ(nodes.rows(key, "SELECT * FROM t"),
            (core::Array{Value(ValueMap{{"a", "x"}, {"b", 1}, {"c", Value()}}),
                         Value(ValueMap{{"a", "y"}, {"b", "seven"}, {"c", 2.5}})}));
  auto r = nodes.query(key, "SELECT * FROM t");
  ASSERT_TRUE(r.has_value()) << error_of(r);
  EXPECT_EQ(r->find("columns")->as_array(), (core::Array{Value("b"), Value("a"), Value("c")}));
}

class TypedRows : public ::testing::TestWithParam<std::string> {};

// Each database reports its own type names; the layer's normalised names decide the kinds.
TEST_P(TypedRows, ColumnsConvertByTheirType) {
  // Made for every parameter, SQLite included, so each run needs the Postgres server. It is
  // declared before the nodes and so destroyed after them, once their pools have been
  // disconnected.
  sql::testing::PgSchema schema;
  ASSERT_TRUE(schema.error().empty()) << schema.error();
  const bool pg = GetParam() == "postgres", maria = GetParam() == "mariadb";
  const std::string url = pg ? schema.url() : maria ? sql::testing::mysql_url() : "sqlite::memory:";
  SqlNodes nodes;
  const std::string key = nodes.connect(url);
  const std::string table = unique_name("typed");
  const std::string bytes_type = pg ? "BYTEA" : "BLOB";
  const std::string float_type = pg ? "DOUBLE PRECISION" : "DOUBLE";
  ASSERT_TRUE(nodes.query(key, fmt::format("CREATE TABLE {} (b BOOLEAN, i INTEGER, g BIGINT, f {}, t TEXT, "
                                           "y {}, n INTEGER, tn TEXT)",
                                           table, float_type, bytes_type))
                  .has_value());
  // The values are picked to expose a wrong conversion: 1 << 40 does not fit in 32 bits, "42" must
  // stay text, and the bytes are built with a length because the leading NUL would end a plain C
  // string. The two nulls land in an INTEGER and a TEXT column.
  auto inserted = nodes.query(key, fmt::format("INSERT INTO {} VALUES ($1, $2, $3, $4, $5, $6, $7, $8)", table),
                              Value(core::Array{Value(true), Value(7), Value(std::int64_t{1} << 40), Value(2.5),
                                                Value("42"), Value::bytes(std::string("\0\xff", 2)), Value(), Value()}));
  ASSERT_TRUE(inserted.has_value()) << error_of(inserted);
  auto rows = nodes.rows(key, fmt::format("SELECT * FROM {}", table));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], Value(ValueMap{{"b", true},
                                    {"f", 2.5},
                                    {"g", std::int64_t{1} << 40},
                                    {"i", 7},
                                    {"n", Value()},
                                    {"t", "42"},
                                    {"tn", Value()},
                                    {"y", Value::bytes(std::string("\0\xff", 2))}}));
  if (maria) (void)nodes.query(key, "DROP TABLE " + table);
}

// "sqlite" matches neither comparison in the test and so takes the in-memory url.
INSTANTIATE_TEST_SUITE_P(Servers, TypedRows, ::testing::Values("sqlite", "postgres", "mariadb"));

class RedactedErrors : public ::testing::TestWithParam<std::string> {};

// A duplicate key names the offending value in the server's own report; it never reaches the
// node's message, its source or its debug form.
TEST_P(RedactedErrors, DriverErrorsNeverCarryRowValues) {
  sql::testing::PgSchema schema;
  ASSERT_TRUE(schema.error().empty()) << schema.error();
  const bool maria = GetParam() == "mariadb";
  SqlNodes nodes;
  const std::string key = nodes.connect(maria ? sql::testing::mysql_url() : schema.url());
  const std::string table = unique_name("people");
  ASSERT_TRUE(nodes.query(key, fmt::format("CREATE TABLE {} (email VARCHAR(100) PRIMARY KEY)", table)).has_value());
  const std::string value = "alice.secret@example.org";
  // The same insert runs twice with the same value: the first must succeed, so that the second
  // breaks the primary key.
  const std::string insert = fmt::format("INSERT INTO {} VALUES ($1)", table);
  ASSERT_TRUE(nodes.query(key, insert, Value(core::Array{Value(value)})).has_value());
  auto duplicate = nodes.query(key, insert, Value(core::Array{Value(value)}));
  // The table is dropped before the checks because a failing ASSERT leaves the test at once. The
  // error is already held in duplicate, so the drop does not disturb it.
  if (maria) (void)nodes.query(key, "DROP TABLE " + table);
  ASSERT_FALSE(duplicate.has_value());
  const std::string text = duplicate.error().message();
  EXPECT_TRUE(text.starts_with("node execution failed: query execution failed: ")) << text;
  EXPECT_EQ(text.find(value), std::string::npos) << text;
  // The source must be there before it is dereferenced below. The value is searched for in the
  // message, in the source's debug form, in the error's own debug form and in the text of the
  // whole chain.
  ASSERT_NE(duplicate.error().source(), nullptr);
  EXPECT_EQ(duplicate.error().source()->debug().find(value), std::string::npos);
  EXPECT_EQ(duplicate.error().debug().find(value), std::string::npos);
  EXPECT_EQ(error_chain_text(duplicate.error()).find(value), std::string::npos);

  auto syntax = nodes.query(key, "SELEC 1");
  EXPECT_TRUE(error_of(syntax).starts_with("node execution failed: query execution failed: ")) << error_of(syntax);
}

INSTANTIATE_TEST_SUITE_P(Servers, RedactedErrors, ::testing::Values("postgres", "mariadb"));

TEST(SqlQueryTest, TimeLimitAbandonsTheStatement) {
  SqlNodes nodes;
  // Two connections are allowed, so the later query need not wait for the one that was given
  // pg_sleep(30).
  const std::string key = nodes.connect(sql::testing::pg_url(), 2);
  // The limit of 200 ms is far below the 30 seconds of sleep, so only the limit can end this query
  // early. Both the error type and the exact text are checked, since callers may tell a timeout
  // from other failures by type.
  auto slow = nodes.query(key, "SELECT pg_sleep(30)", Value(), ValueMap{{"timeout_ms", 200}});
  ASSERT_FALSE(slow.has_value());
  EXPECT_TRUE(slow.error().is<workflow::node_errors::Timeout>()) << error_of(slow);
  EXPECT_EQ(error_of(slow), "node execution timed out after 200ms");
  // A null limit is none set: the statement runs to its end.
  auto unset = nodes.query(key, "SELECT pg_sleep(0.05)", Value(), ValueMap{{"timeout_ms", Value()}});
  EXPECT_TRUE(unset.has_value()) << error_of(unset);
  // A limit that is no real bound is refused, never read as no limit at all.
  for (const Value& given : {Value(-1), Value(0)}) {
    // The refusal comes from create, so a bad limit is caught before any statement runs. The
    // message repeats the given number, for example "got -1".
    auto refused = sql_query_factory()->create(ValueMap{{"timeout_ms", given}});
    ASSERT_FALSE(refused.has_value()) << given.debug();
    EXPECT_EQ(refused.error().message(),
              "invalid input 'timeout_ms': expected a positive Integer of milliseconds, got " + given.to_text());
  }
}

}  // namespace
}  // namespace verided::nodes::sql_nodes::testing
