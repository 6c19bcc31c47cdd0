// Raw SQL against real PostgreSQL, MariaDB and SQLite: rows, rows affected, the driver
// errors as the framework's, the row-as-JSON fallback, the blocking bridge and the
// reservoir check.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <future>
#include <thread>

#include "async/runtime.hpp"
#include "support/event_capture.hpp"
#include "vantor/connection/raw_sql.hpp"
#include "vantor/connection/raw_sql_fixture.hpp"
#include "vantor/connection/stream.hpp"
#include "vantor/query/read_statements.hpp"
#include "vantor/reservoir.hpp"
#include "vantor/sql_text/fingerprint.hpp"

namespace verided::vantor::connection {
namespace {

using namespace testing;
using core::Value;
using E = VantorError;

// Runs the raw SQL calls against live databases and checks rows, affected counts, errors and
// events. RawSqlOnEach repeats its tests for each dialect; the other fixtures and tests open the
// one database they need. Statements with ? placeholders go out through a RawTarget taken from a
// DbFixture or built by hand, and come back as Records or as an error. Event counts are exact, so
// a test starts its DiagCapture after its set-up statements. The blocking tests pass a separate
// owning runtime and call from plain threads and from inside other runtimes.
std::string blob_type(Dialect d) { return d == Dialect::Postgres ? "BYTEA" : "BLOB"; }

// The database is opened in SetUp and held in an optional, because the parameter decides which one
// it is and only there can a database that cannot be opened skip the test.
class RawSqlOnEach : public ::testing::TestWithParam<Dialect> {
 protected:
  void SetUp() override {
    db_.emplace(GetParam());
    if (!db_->error().empty()) GTEST_SKIP() << db_->error();
  }
  DbFixture& db() { return *db_; }
  // Runs the statement to its end on the calling thread, so the next raw() call in a test sees its
  // effects.
  Result<Records, VantorError> raw(const std::string& sql, std::vector<Value> params = {}) {
    return run_task(execute_raw(db().target(), sql, std::move(params)));
  }
  std::optional<DbFixture> db_;
};

TEST_P(RawSqlOnEach, WritesReadsAndCountsWithQuestionMarks) {
  const Dialect d = GetParam();
  auto t = db().table("id INTEGER PRIMARY KEY, name VARCHAR(40) NOT NULL, score DOUBLE PRECISION, data " +
                      blob_type(d));
  // A statement without a result set gives no rows.
  auto inserted = raw("INSERT INTO " + t + " (id, name, score, data) VALUES (?, ?, ?, ?), (?, ?, ?, ?)",
                      {1, "ann", 1.5, Value::bytes(std::string_view("\x00\x01", 2)), 2, "bob", Value(), Value()});
  ASSERT_TRUE(inserted) << inserted.error().to_string();
  EXPECT_TRUE(inserted->empty());

  // The ? between quotes is text and not a placeholder, so one parameter is enough. Both names
  // differ from "?", so both rows come back.
  auto rows = raw("SELECT id, name, score, data FROM " + t + " WHERE id >= ? AND name <> '?' ORDER BY id", {1});
  ASSERT_TRUE(rows) << rows.error().to_string();
  ASSERT_EQ(rows->size(), 2u);
  const Record& ann = (*rows)[0];
  EXPECT_EQ(*ann.find("id"), Value(1));
  EXPECT_EQ(*ann.find("name"), Value("ann"));
  EXPECT_EQ(*ann.find("score"), Value(1.5));
  // The explicit length of 2 matters: a plain C string would end at the leading zero byte.
  EXPECT_EQ(*ann.find("data"), Value::bytes(std::string_view("\x00\x01", 2)));
  EXPECT_TRUE((*rows)[1].find("score")->is_null());

  // A guarded UPDATE: 0 rows when nothing matches, 1 when one row does.
  auto none = run_task(execute_raw_params_affected(db().target(), "UPDATE " + t + " SET score = ? WHERE id = ?",
                                                   {2.0, 99}));
  ASSERT_TRUE(none) << none.error().to_string();
  EXPECT_EQ(*none, 0u);
  auto one = run_task(execute_raw_params_affected(db().target(), "UPDATE " + t + " SET score = ? WHERE id = ?",
                                                  {2.0, 1}));
  ASSERT_TRUE(one) << one.error().to_string();
  EXPECT_EQ(*one, 1u);

  // Without a lightweight pool the lightweight form is the raw form.
  auto light = run_task(execute_lightweight(db().target(), "SELECT name FROM " + t + " WHERE id = ?", {2}));
  // The returned name belongs to id 2, so the parameter was bound on this path too.
  ASSERT_TRUE(light);
  EXPECT_EQ(*light->front().find("name"), Value("bob"));
  // Two columns of one name leave one entry: the later column's.
  auto alike = raw("SELECT 3 AS z, 1 AS a, 2 AS a");
  ASSERT_TRUE(alike) << alike.error().to_string();
  EXPECT_EQ(alike->front(), (Record{{"a", Value(2)}, {"z", Value(3)}}));

  auto statement = run_task(execute_statement(db().target(), "DELETE FROM " + t));
  EXPECT_TRUE(statement);
  EXPECT_TRUE(raw("SELECT id FROM " + t)->empty());
}

// Records take the columns of their own result: statements that alternate, and one statement
// run again after its table gained a column, each give their own keys.
TEST_P(RawSqlOnEach, RecordsFollowTheColumnsOfEachResult) {
  auto t = db().table("b INTEGER, a VARCHAR(8)");
  ASSERT_TRUE(raw("INSERT INTO " + t + " VALUES (1, 'x')"));
  // The second turn runs each statement again after the other one, which would expose column names
  // kept from the wrong result.
  for (int turn = 0; turn < 2; ++turn) {
    EXPECT_EQ(raw("SELECT * FROM " + t)->front(), (Record{{"a", "x"}, {"b", 1}})) << turn;
    EXPECT_EQ(raw("SELECT a AS z, b AS y FROM " + t)->front(), (Record{{"y", 1}, {"z", "x"}})) << turn;
  }
  // The SELECT afterwards has the same text as the one in the loop, so column names remembered by
  // statement text would lack c. The row that was already there reads c as NULL.
  ASSERT_TRUE(raw("ALTER TABLE " + t + " ADD c INTEGER"));
  EXPECT_EQ(raw("SELECT * FROM " + t)->front(), (Record{{"a", "x"}, {"b", 1}, {"c", Value()}}));
}

// Each database failure arrives as the framework's error: class-23 codes as constraint
// violations whose text keeps the values out, everything else as a database error.
TEST_P(RawSqlOnEach, ServerFailuresBecomeFrameworkErrors) {
  const Dialect d = GetParam();
  auto parent = db().table("id INTEGER PRIMARY KEY");
  // One table carries all the constraint kinds, so each INSERT below has to break exactly one of
  // them.
  auto t = db().table("id INTEGER PRIMARY KEY, code VARCHAR(20) NOT NULL UNIQUE, qty INTEGER CHECK (qty > 0), "
                      "parent INTEGER REFERENCES " + parent + "(id)");
  if (d == Dialect::Sqlite) db().exec("PRAGMA foreign_keys = ON");
  ASSERT_TRUE(raw("INSERT INTO " + t + " (id, code, qty) VALUES (1, 'secret-value', 1)"));

  // The id 2 is new, so only the UNIQUE code can fail. Database messages for this case tend to
  // quote the offending value, which is why the error text is searched for it.
  auto dup = raw("INSERT INTO " + t + " (id, code, qty) VALUES (?, ?, 1)", {2, "secret-value"});
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().to_string().find("secret-value"), std::string::npos) << dup.error().to_string();
  auto not_null = raw("INSERT INTO " + t + " (id, code, qty) VALUES (3, NULL, 1)");
  // A quantity of 0 just misses "qty > 0"; id and code are unused, so no other constraint can be
  // reported first.
  auto check = raw("INSERT INTO " + t + " (id, code, qty) VALUES (4, 'c4', 0)");
  auto missing = raw("SELECT * FROM no_such_table_here");
  ASSERT_FALSE(not_null);
  ASSERT_FALSE(check);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().as<E::Database>(), nullptr) << missing.error().debug();
  EXPECT_TRUE(missing.error().to_string().starts_with("database error: "));

  switch (d) {
    case Dialect::Postgres: {
      // The parent table is empty, so 77 has no match. The other columns are valid, which leaves
      // the foreign key as the only cause.
      auto fk = raw("INSERT INTO " + t + " (id, code, qty, parent) VALUES (5, 'c5', 1, 77)");
      struct Case {
        // Points at the results above instead of copying them; they outlive the loop.
        const Result<Records, VantorError>* r;
        ConstraintKind kind;
        std::string_view code, text;
      };
      for (const Case& c : {Case{&dup, ConstraintKind::Unique, "23505", "unique"},
                            Case{&not_null, ConstraintKind::NotNull, "23502", "not_null"},
                            Case{&check, ConstraintKind::Check, "23514", "check"},
                            Case{&fk, ConstraintKind::ForeignKey, "23503", "foreign_key"}}) {
        // The cast gives null for any other kind of error, so it is asserted before its fields are
        // read.
        const auto* cv = c.r->error().as<E::ConstraintViolation>();
        ASSERT_NE(cv, nullptr) << c.r->error().debug();
        EXPECT_EQ(cv->kind, c.kind);
        EXPECT_EQ(cv->sqlstate.code, c.code);
        EXPECT_EQ(cv->table, std::optional<std::string>(t));
        EXPECT_TRUE(c.r->error().to_string().starts_with(fmt::format("constraint violation ({}): ", c.text)));
      }
      break;
    }
    case Dialect::MySql: {
      // MySQL names every integrity failure 23000: the kind is Other.
      for (const auto* r : {&dup, &not_null}) {
        // The CHECK failure is left out of this loop; for this dialect the test only requires,
        // further up, that the INSERT failed.
        const auto* cv = r->error().as<E::ConstraintViolation>();
        ASSERT_NE(cv, nullptr) << r->error().debug();
        EXPECT_EQ(cv->kind, ConstraintKind::Other);
        EXPECT_EQ(cv->sqlstate.code, "23000");
      }
      break;
    }
    case Dialect::Sqlite:
      // SQLite reports result codes, not SQLSTATEs.
      for (const auto* r : {&dup, &not_null, &check}) EXPECT_NE(r->error().as<E::Database>(), nullptr);
      break;
  }
}

TEST_P(RawSqlOnEach, ReservoirBoundEngineRefusesCallersOutsideIt) {
  // The reservoir is set on a local copy, so the fixture's own target stays unbound.
  RawTarget target = db().target();
  target.reservoir = "res-1";
  auto denied = run_task(execute_raw(target, "SELECT 1 AS one", {}));
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().to_string(), "access denied");
  // The boundary is read on the thread that starts the statement.
  reservoir::CallerBoundaryScope scope("res-1");
  auto allowed = run_task(execute_raw(target, "SELECT 1 AS one", {}));
  auto stream = run_task(RowStream::open(target, "SELECT 1 AS one", {}, 10));
  ASSERT_TRUE(stream);
  EXPECT_TRUE(run_task(stream->close()));
  ASSERT_TRUE(allowed) << allowed.error().to_string();
  EXPECT_EQ(*allowed->front().find("one"), Value(1));
}

INSTANTIATE_TEST_SUITE_P(Dialects, RawSqlOnEach, ::testing::ValuesIn(kDialects),
                         [](const auto& info) { return dialect_name(info.param); });

// ---- PostgreSQL only ----

class RawSqlPostgres : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.emplace(Dialect::Postgres);
    if (!db_->error().empty()) GTEST_SKIP() << db_->error();
  }
  DbFixture& db() { return *db_; }
  std::optional<DbFixture> db_;
};

// Counts the retries through the JSON wrapper by their event. The capture keeps growing during a
// test, so callers compare running totals.
std::size_t fallback_events(const verided::testing::DiagCapture& capture) {
  std::size_t n = 0;
  for (const auto& e : capture.events_for("verided_vantor::pg_any_decode"))
    if (e.message == "retrying with row_to_json wrapper") ++n;
  return n;
}

TEST_F(RawSqlPostgres, UndecodableColumnsComeBackThroughRowToJson) {
  auto t = db().table("id INTEGER PRIMARY KEY, at TIMESTAMPTZ, amount NUMERIC(10,2), tag UUID");
  db().exec("INSERT INTO " + t +
            " VALUES (1, '2024-01-02T03:04:05Z', 12.50, 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'), (2, NULL, NULL, NULL)");
  // Started after the INSERT, so only the statements under test can add events.
  verided::testing::DiagCapture capture;
  auto rows = run_task(execute_raw(db().target(), "SELECT id, at, amount, tag FROM " + t + " WHERE id >= ? ORDER BY id",
                                   {Value(1)}));
  ASSERT_TRUE(rows) << rows.error().to_string();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(*(*rows)[0].find("id"), Value(1));
  // The value travels as JSON, where NUMERIC 12.50 is a number and arrives as the float 12.5,
  // while the UUID and the timestamp arrive as strings.
  EXPECT_EQ(*(*rows)[0].find("amount"), Value(12.5));
  EXPECT_EQ(*(*rows)[0].find("tag"), Value("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"));
  EXPECT_TRUE((*rows)[0].find("at")->is_string());
  EXPECT_TRUE((*rows)[1].find("at")->is_null());
  // The retry covers the whole statement: three undecodable columns in two rows still make one
  // event.
  EXPECT_EQ(fallback_events(capture), 1u);

  // A user-defined type is looked up in the catalogue (it is no domain over a decodable
  // type) and read through the wrapper as well.
  const std::string mood = unique_name("vmood");
  db().exec("CREATE TYPE " + mood + " AS ENUM ('calm', 'busy')");
  auto enum_rows = run_task(execute_raw(db().target(), "SELECT 'busy'::" + mood + " AS m, 1 AS n", {}));
  // Dropped ahead of the first ASSERT, since a failing one leaves the test body at once.
  db().exec("DROP TYPE " + mood);
  ASSERT_TRUE(enum_rows) << enum_rows.error().to_string();
  EXPECT_EQ(enum_rows->front(), (Record{{"m", Value("busy")}, {"n", Value(1)}}));
  // The running total: one from the table query and one from the enum query.
  EXPECT_EQ(fallback_events(capture), 2u);

  // Decodable columns take the direct path; so does a query with no rows.
  ASSERT_TRUE(run_task(execute_raw(db().target(), "SELECT id FROM " + t, {})));
  // The timestamp column would need the wrapper, but without a row there is nothing to decode and
  // the total stays at 2.
  auto empty = run_task(execute_raw(db().target(), "SELECT at FROM " + t + " WHERE id > 5", {}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(fallback_events(capture), 2u);
}

TEST_F(RawSqlPostgres, FallbackNeverRepeatsAWrite) {
  auto t = db().table("id INTEGER PRIMARY KEY, at TIMESTAMPTZ DEFAULT now()");
  verided::testing::DiagCapture capture;
  // The row is written before its timestamp turns out to be undecodable. The caller therefore gets
  // an error for an INSERT that took effect; running it again through the wrapper would be a
  // second write.
  auto inserted = run_task(execute_raw(db().target(), "INSERT INTO " + t + " (id) VALUES (?) RETURNING id, at", {7}));
  ASSERT_FALSE(inserted);
  EXPECT_TRUE(is_unsupported_type_error(inserted.error())) << inserted.error().to_string();
  EXPECT_EQ(fallback_events(capture), 0u);
  auto count = run_task(execute_raw(db().target(), "SELECT count(*)::int8 AS n FROM " + t, {}));
  ASSERT_TRUE(count);
  // The count of 1 shows that the failed call did insert its row, and did so once.
  EXPECT_EQ(*count->front().find("n"), Value(1));

  // Other failures are returned at once, without the retry.
  auto syntax = run_task(execute_raw(db().target(), "SELEC 1", {}));
  ASSERT_FALSE(syntax);
  EXPECT_NE(syntax.error().as<E::Database>(), nullptr);
  EXPECT_EQ(fallback_events(capture), 0u);
}

TEST(RawSqlFallback, ReadingStatementsAndRowJsonDecoding) {
  // Keywords inside quotes, dollar-quoted text and nested comments do not count as writes, and
  // neither leading space nor an opening parenthesis hides the first keyword.
  for (auto reading : {"SELECT 1", " (SELECT 1)", "values (1)", "TABLE t", "WITH a AS (SELECT 1) SELECT * FROM a",
                       "SELECT 'insert into x'", "SELECT $q$ insert into x $q$", "SELECT 1 /* /* */ update */"})
    EXPECT_TRUE(is_reading_statement(reading)) << reading;
  // The first word alone does not decide: a WITH can contain a DELETE, and SELECT INTO creates a
  // table. An empty statement is not taken for a reading one.
  for (auto writing : {"INSERT INTO t VALUES (1) RETURNING *", "WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d",
                       "SELECT * INTO t2 FROM t", "UPDATE t SET a = 1 RETURNING a", ""})
    EXPECT_FALSE(is_reading_statement(writing)) << writing;
  // The statement is embedded unchanged, so $1 keeps its number and the same parameters can be
  // bound for the retry.
  EXPECT_EQ(wrap_row_to_json("SELECT $1"),
            "SELECT row_to_json(_869_sub)::text AS _vantor_869_row_json FROM (SELECT $1) _869_sub");
  // The error is recognised by its text even inside a longer message and as a Config error, not a
  // Database one.
  EXPECT_TRUE(is_unsupported_type_error(
      E(E::Config{"wrapped: Any driver does not support the Postgres type OID(1)"})));
}

TEST_F(RawSqlPostgres, RowJsonDecodingRefusesWhatIsNoObject) {
  // The column carries the wrapper's name, so the decoder accepts it and gets as far as the value:
  // valid JSON, but an array.
  auto rows = run_task(db().pool().fetch_all(sql::Query("SELECT '[1]' AS _vantor_869_row_json")));
  ASSERT_TRUE(rows);
  EXPECT_EQ(decode_row_json(*rows).error().to_string(),
            "query build error: row-JSON fallback: expected JSON object, got array");
  // A lone brace is not JSON at all, so it must fail in the parser, with a different message from
  // the array above.
  auto bad = run_task(db().pool().fetch_all(sql::Query("SELECT '{' AS _vantor_869_row_json")));
  EXPECT_TRUE(decode_row_json(*bad).error().to_string().starts_with(
      "query build error: row-JSON fallback: failed to parse row JSON: "));
}

TEST_F(RawSqlPostgres, PlaceholderLimitIsCheckedBeforeAnythingIsSent) {
  std::string sql = "SELECT 1 WHERE 1 IN (";
  std::vector<Value> params;
  // One more than the limit: 65535 is the largest count an unsigned 16-bit number can hold, and
  // the PostgreSQL protocol sends the parameter count in 16 bits.
  for (int i = 0; i < 65536; ++i) {
    sql += i ? ",?" : "?";
    params.emplace_back(i);
  }
  sql += ")";
  verided::testing::DiagCapture capture;
  auto owning = async::Runtime::create({async::RuntimeFlavour::MultiThread, 2, "vt-own"}).value();
  auto r = execute_raw_blocking(owning, db().target(), sql, params);
  ASSERT_FALSE(r);
  EXPECT_EQ(blocking_error_text(r.error()),
            "query build error: SQL exceeds Postgres `?` placeholder limit (count=65536, max=65535)");
  auto events = capture.events_for("verided_vantor::connection");
  // Only the start event is expected under this target; this refusal adds no error event of its
  // own.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "vantor.execute_raw_blocking.start");
  EXPECT_EQ(*events[0].field("param_count"), "65536");
  // The driver itself refuses more arguments than the protocol carries.
  sql::Query q("SELECT 1");
  // The statement has no placeholders, so the number of bound values alone must cause the refusal.
  for (int i = 0; i < 65536; ++i) q.bind(sql::Value(std::int64_t{i}));
  auto refused = run_task(db().pool().execute(std::move(q)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), sql::ErrorKind::Protocol);
}

TEST(RawSqlBinding, FloatsFollowTheHintAndOtherKindsTheirOwn) {
  struct Case {
    Value value;
    std::uint8_t hint;
    sql::Value expected;
  };
  // The hint selects the integer range a float is fitted to. Fractions are cut toward zero (-3.9
  // gives -3), NaN becomes 0, and values out of range stop at the limit: 70000 with hint 4 gives
  // 32767, and -3e9 with hint 2 gives the smallest 32-bit integer. Hint 1 rounds to float
  // precision, while 0 and 255 leave the double alone. The last four rows are not floats, so their
  // hint has no effect; the array is bound as its JSON text.
  const Case cases[] = {
      {Value(3.9), 3, sql::Value(std::int64_t{3})},
      {Value(-3.9), 3, sql::Value(std::int64_t{-3})},
      {Value(std::nan("")), 3, sql::Value(std::int64_t{0})},
      {Value(1e300), 3, sql::Value(std::numeric_limits<std::int64_t>::max())},
      {Value(70000.0), 4, sql::Value(std::int32_t{32767})},
      {Value(-3e9), 2, sql::Value(std::numeric_limits<std::int32_t>::min())},
      {Value(0.1), 1, sql::Value(static_cast<double>(0.1f))},
      {Value(0.1), 0, sql::Value(0.1)},
      {Value(0.1), 255, sql::Value(0.1)},
      {Value(7), 0, sql::Value(std::int64_t{7})},
      {Value("a"), 2, sql::Value(std::string("a"))},
      {Value(), 0, sql::Value(sql::Null{})},
      {Value(core::Array{Value(1), Value("a")}), 255, sql::Value(std::string("[1,\"a\"]"))},
  };
  for (const auto& c : cases) {
    sql::Query q("x");
    bind_value_typed(q, c.value, c.hint);
    ASSERT_EQ(q.params().size(), 1u);
    EXPECT_EQ(q.params()[0], c.expected) << c.value.debug() << " hint " << int(c.hint);
  }
  // Only a `::` cast outside literals and comments hints a placeholder.
  struct Statement {
    std::string sql;
    std::vector<sql::Value> expected;
  };
  // In the first statement the cast makes 1.5 the 32-bit integer 1, while $2 stays 2.5. In the
  // third, one cast sits in a literal and the other in a comment, so both values stay doubles.
  const Statement statements[] = {
      {"SELECT $1::int, $2", {std::int32_t{1}, 2.5}},
      {"SELECT $1, $2", {1.5, 2.5}},
      {"SELECT '$1::int', $2 -- $2::int", {1.5, 2.5}},
  };
  for (const auto& st : statements)
    EXPECT_EQ(query_with_cast_hints(st.sql, {Value(1.5), Value(2.5)}).params(), st.expected) << st.sql;
  // Three values and one hint: the hint types the first value only.
  sql::Query q("x");
  // Hint 3 cuts 1.5 to the 64-bit integer 1; a hint list shorter than the value list is allowed.
  bind_values_typed(q, {Value(1.5), Value(2.5), Value(3.5)}, {3});
  EXPECT_EQ(q.params(), (std::vector<sql::Value>{std::int64_t{1}, 2.5, 3.5}));
}

// ---- the blocking forms ----

bool bridge_thread_exists() {
  // Linux lists each thread of the process as a directory here, with its name in the file comm. A
  // thread that ends between the listing and the read merely fails to open and is passed over. The
  // kernel keeps 15 characters of a thread name, so kBridgeThreadName has to fit in that to be
  // found.
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) return false;
  bool found = false;
  while (auto* entry = ::readdir(dir)) {
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name) && name == kBridgeThreadName) found = true;
  }
  ::closedir(dir);
  return found;
}

class BlockingRaw : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.emplace(Dialect::Sqlite);
    if (!db_->error().empty()) GTEST_SKIP() << db_->error();
    // The runtime handed to each blocking call as its owner; it is separate from the runtimes the
    // tests call from.
    owning_ = async::Runtime::create({async::RuntimeFlavour::MultiThread, 2, "vt-own"}).value();
  }
  std::optional<DbFixture> db_;
  std::shared_ptr<async::Runtime> owning_;
};

TEST_F(BlockingRaw, SameRowsFromAPlainThreadAWorkerAndASingleThreadedRuntime) {
  const std::string sql = "SELECT ? AS a, 'x' AS b";
  auto plain = execute_raw_blocking(owning_, db_->target(), sql, {Value(5)});
  ASSERT_TRUE(plain) << blocking_error_text(plain.error());

  auto multi = async::Runtime::create({async::RuntimeFlavour::MultiThread, 2, "vt-multi"}).value();
  // Everything the coroutine needs is passed as a parameter, so its frame holds copies and does
  // not read through the temporary lambda object.
  auto from_worker = multi->block_on([](std::shared_ptr<async::Runtime> owning, RawTarget target,
                                        std::string sql) -> async::Task<Result<Records, BlockingError>> {
    co_return execute_raw_blocking(owning, target, sql, {Value(5)});
  }(owning_, db_->target(), sql));
  ASSERT_TRUE(from_worker);

  // This runtime has one thread, and the blocking call occupies it. The statement can only finish
  // if something else drives it.
  auto single = async::Runtime::create({async::RuntimeFlavour::SingleThread, 1, "vt-single"}).value();
  auto from_single = single->block_on([](std::shared_ptr<async::Runtime> owning, RawTarget target,
                                         std::string sql) -> async::Task<Result<Records, BlockingError>> {
    co_return execute_raw_blocking(owning, target, sql, {Value(5)});
  }(owning_, db_->target(), sql));
  ASSERT_TRUE(from_single);
  // Comparing whole record lists checks names and values together; the next but one line then pins
  // the actual value, so three equally wrong answers would not pass.
  EXPECT_EQ(*plain, *from_worker);
  EXPECT_EQ(*plain, *from_single);
  EXPECT_EQ(*plain->front().find("a"), Value(5));
}

TEST_F(BlockingRaw, EventsCarryTheFingerprintAndOneErrorPerFailure) {
  verided::testing::DiagCapture capture;
  auto ok = execute_lightweight_blocking(owning_, db_->target(), "SELECT 1 AS one", {});
  ASSERT_TRUE(ok);
  auto failed =
      execute_raw_blocking(owning_, db_->target(), "SELECT * FROM missing_table_x WHERE a = ?", {Value("secret-arg")});
  ASSERT_FALSE(failed);
  auto events = capture.events_for("verided_vantor::connection");
  // Two calls with two events each: start and ok for the first, start and error for the second, in
  // that order.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].message, "vantor.execute_lightweight_blocking.start");
  EXPECT_EQ(events[1].message, "vantor.execute_lightweight_blocking.ok");
  EXPECT_EQ(*events[1].field("rows_returned"), "1");
  EXPECT_EQ(*events[1].field("sql_fingerprint"), sql_fingerprint("SELECT 1 AS one"));
  EXPECT_NE(events[1].field("latency_us"), nullptr);
  EXPECT_EQ(events[3].message, "vantor.execute_raw_blocking.error");
  EXPECT_EQ(events[3].level, observability::Level::Error);
  EXPECT_EQ(*events[3].field("error"), blocking_error_text(failed.error()));
  EXPECT_EQ(*events[3].field("param_count"), "1");
  for (const auto& e : events)
    for (const auto& f : e.fields) {
      // Each field of each event is searched for the bound argument and for a piece of the
      // statement; events identify a statement by its fingerprint instead.
      EXPECT_EQ(f.value.find("secret-arg"), std::string::npos);
      EXPECT_EQ(f.value.find("WHERE a"), std::string::npos);
    }
}

// Only a call from inside a single-threaded runtime starts the bridge thread, and only
// for the call's duration. The statement waits on a PostgreSQL advisory lock the test
// holds, so the test can look for the thread while the call is in flight.
TEST_F(RawSqlPostgres, BridgeThreadLivesOnlyForTheCall) {
  auto owning = async::Runtime::create({async::RuntimeFlavour::MultiThread, 2, "vt-own"}).value();
  // A PostgreSQL advisory lock belongs to the session that took it, so this connection is kept for
  // both the lock and the unlock.
  auto holder = run_task(db().pool().acquire());
  ASSERT_TRUE(holder);
  // The process id is part of the key so that test processes running side by side on one server do
  // not wait for each other's lock.
  const std::int64_t key = 0x5eed0000 + ::getpid();
  ASSERT_TRUE(run_task(holder->execute(sql::Query("SELECT pg_advisory_lock($1)").bind(sql::Value(key)))));
  // Checked before the call, so a thread seen later must have been started by it.
  ASSERT_FALSE(bridge_thread_exists());

  auto single = async::Runtime::create({async::RuntimeFlavour::SingleThread, 1, "vt-single"}).value();
  // The call cannot return while the lock is held, so it runs on a thread of its own and leaves
  // this one free to look and then unlock.
  auto call = std::async(std::launch::async, [&] {
    return single->block_on([](std::shared_ptr<async::Runtime> owning, RawTarget target,
                               std::int64_t key) -> async::Task<Result<Records, BlockingError>> {
      co_return execute_raw_blocking(owning, target,
                                     "SELECT pg_advisory_lock(?) IS NOT NULL AS got, pg_advisory_unlock(?) AS freed",
                                     {Value(key), Value(key)});
    }(owning, db().target(), key));
  });
  bool seen = false;
  // The loop is bounded, so a bridge thread that does not appear fails the test instead of hanging
  // it.
  for (int i = 0; i < 100000 && !seen; ++i) {
    seen = bridge_thread_exists();
    if (!seen) std::this_thread::yield();
  }
  // Deliberately not an ASSERT: leaving here would skip the unlock, and the destructor of the
  // std::async future would then wait for a call that cannot finish.
  EXPECT_TRUE(seen);
  // Releasing the lock lets the waiting statement go on, so this has to come before call.get().
  ASSERT_TRUE(run_task(holder->execute(sql::Query("SELECT pg_advisory_unlock($1)").bind(sql::Value(key)))));
  auto result = call.get();
  ASSERT_TRUE(result) << blocking_error_text(result.error());
  EXPECT_EQ(*result->front().find("got"), Value(true));
  // Detached, the thread ends right after handing over its result.
  bool gone = false;
  for (int i = 0; i < 100000 && !gone; ++i) {
    gone = !bridge_thread_exists();
    if (!gone) std::this_thread::yield();
  }
  EXPECT_TRUE(gone);
}

// ---- column kinds of the driver layer ----

TEST_F(RawSqlPostgres, ColumnKindsByOid) {
  auto rows = run_task(db().pool().fetch_all(sql::Query(
      "SELECT true AS b, 1::int2 AS s, 1::int4 AS i, 1::int8 AS l, 1::float4 AS r, 1::float8 AS d, 'x'::text AS t, "
      "'x'::varchar AS v, '\\x00'::bytea AS y, now() AS ts, 1::numeric AS n")));
  ASSERT_TRUE(rows);
  using K = sql::ColumnKind;
  // Integer and float widths stay apart here, while text and varchar share one kind. The timestamp
  // and the numeric are Unsupported, the kinds of column that took the JSON wrapper in the
  // fallback test.
  const K expected[] = {K::Bool, K::SmallInt, K::Integer, K::BigInt, K::Real, K::Double,
                        K::Text, K::Text,     K::Blob,    K::Unsupported, K::Unsupported};
  const auto& columns = rows->front().columns();
  // Asserted first because the loop indexes the expected array by column number.
  ASSERT_EQ(columns.size(), std::size(expected));
  for (std::size_t i = 0; i < columns.size(); ++i) EXPECT_EQ(sql::column_kind(columns[i]), expected[i]) << i;
  // A float4 column decodes as a float, not as nothing.
  EXPECT_EQ(*decode_rows(*run_task(db().pool().fetch_all(sql::Query("SELECT 0.5::float4 AS r"))), Dialect::Postgres)
                 ->front()
                 .find("r"),
            Value(0.5));
}

// A driver failure the server did not report (here the pool's time-out) is a database
// error too, its text redacted like any other.
TEST(RawSqlSqlite, PoolTimeOutIsADatabaseError) {
  sql::testing::TempDir dir;
  sql::PoolOptions options;
  // With a single connection, held by the test, execute_raw can only wait until the 20 ms are
  // over.
  options.max_connections = 1;
  options.acquire_timeout = std::chrono::milliseconds(20);
  auto pool = run_task(sql::Pool::connect("sqlite:" + dir.file("t.db") + "?mode=rwc", options));
  ASSERT_TRUE(pool);
  auto held = run_task(pool->acquire());
  ASSERT_TRUE(held);
  // The target is built by hand, since the time-out needs a pool with these options and not the
  // fixture's.
  auto r = run_task(execute_raw(RawTarget{*pool, std::nullopt, Dialect::Sqlite, std::nullopt}, "SELECT 1", {}));
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().as<E::Database>(), nullptr) << r.error().debug();
  EXPECT_EQ(r.error().to_string(), "database error: " + sql::SqlError::pool_timed_out().display_text());
  // Overwriting the result destroys the held connection, so it is back in the pool before the pool
  // is closed.
  held = unexpected(sql::SqlError::pool_closed());
  run_task(pool->close());
}

// Decoding by the model reads each column as row_to_record reads a decoded row: typed
// fields converted, the later of two columns of one name kept, columns of no field and
// fields of no column left as they are, and every field of a repeated name applied in turn.
TEST(RawSqlSqlite, DecodingByTheModelReadsRowsAsRowToRecord) {
  DbFixture db(Dialect::Sqlite);
  ASSERT_TRUE(db.error().empty()) << db.error();
  auto m = model::ModelDefinition::create("Typed", "typed").value();
  auto key = model::FieldDef::make("id", model::FieldType::Kind::Integer);
  key.primary_key = true;
  // The fields are chosen to be awkward: "ratio" is declared twice with different types, and no
  // query below returns "absent".
  m.add_field(key)
      .add_field(model::FieldDef::make("flag", model::FieldType::Kind::Boolean))
      .add_field(model::FieldDef::make("ratio", model::FieldType::Kind::Float))
      .add_field(model::FieldDef::make("note", model::FieldType::Kind::Text))
      .add_field(model::FieldDef::make("ratio", model::FieldType::Kind::Boolean))
      .add_field(model::FieldDef::make("absent", model::FieldType::Kind::Float));
  // The first query has "flag" twice, a column "extra" that no field names, and NULLs in its
  // second row. The second one returns no rows, so both decoders must give empty lists.
  for (const char* select : {"SELECT 1 AS id, 7 AS flag, 2 AS ratio, 'a' AS note, 0 AS flag, 'x' AS extra "
                             "UNION ALL SELECT 2, 0, 0, NULL, 3, NULL",
                             "SELECT 1 AS id WHERE 0"}) {
    auto rows = run_task(db.pool().fetch_all(sql::Query(select)));
    ASSERT_TRUE(rows) << rows.error().display_text();
    auto generic = decode_rows(*rows, Dialect::Sqlite);
    auto typed = decode_model_rows(*rows, m);
    ASSERT_TRUE(generic && typed);
    ASSERT_EQ(typed->size(), generic->size());
    // The two-step path, a generic decode followed by row_to_record, serves as the reference for
    // the direct one.
    for (std::size_t i = 0; i < typed->size(); ++i) EXPECT_EQ((*typed)[i], query::row_to_record((*generic)[i], m)) << i;
  }
  // A fixed expectation next to the comparison above: the later flag column wins, so 0 gives false
  // and the 7 is dropped. The Float field makes ratio 2.0, and the Boolean field of the same name
  // leaves that as it is.
  auto rows = run_task(db.pool().fetch_all(sql::Query("SELECT 1 AS id, 7 AS flag, 2 AS ratio, 0 AS flag")));
  EXPECT_EQ(decode_model_rows(*rows, m)->front(),
            (Record{{"id", Value(1)}, {"flag", Value(false)}, {"ratio", Value(2.0)}}));
}

TEST(RawSqlSqlite, ColumnKindsByDeclaredAffinity) {
  DbFixture db(Dialect::Sqlite);
  ASSERT_TRUE(db.error().empty()) << db.error();
  auto t = db.table("a INTEGER, b REAL, c TEXT, d BLOB, e BOOLEAN, f NUMERIC");
  db.exec("INSERT INTO " + t + " VALUES (1, 0.5, 'x', x'00', 1, 2)");
  auto rows = run_task(db.pool().fetch_all(sql::Query("SELECT * FROM " + t)));
  ASSERT_TRUE(rows);
  using K = sql::ColumnKind;
  // The kind follows the declared type, not the stored value: the 1 in the BOOLEAN column is Bool,
  // and the 2 in the NUMERIC column is Text.
  const K expected[] = {K::BigInt, K::Double, K::Text, K::Blob, K::Bool, K::Text};
  const auto& columns = rows->front().columns();
  for (std::size_t i = 0; i < columns.size(); ++i) EXPECT_EQ(sql::column_kind(columns[i]), expected[i]) << i;
}

TEST(RawSqlMySql, ColumnKindsByTheIssueMapping) {
  DbFixture db(Dialect::MySql);
  if (!db.error().empty()) GTEST_SKIP() << db.error();
  auto t = db.table("a TINYINT, b INT, c BIGINT, f FLOAT, d DOUBLE, m DECIMAL(5,2), j JSON, ts DATETIME, "
                    "s VARCHAR(10), x VARBINARY(10), y BLOB");
  // The values are only there to produce a row, because the columns are read from the first row of
  // the result.
  db.exec("INSERT INTO " + t + " VALUES (1, 2, 3, 0.5, 1.5, 2.25, '{}', '2024-01-01 00:00:00', 's', 'x', 'y')");
  auto rows = run_task(db.pool().fetch_all(sql::Query("SELECT * FROM " + t)));
  ASSERT_TRUE(rows);
  using K = sql::ColumnKind;
  // All three integer widths map to BigInt, while FLOAT and DOUBLE stay apart. DECIMAL, JSON and
  // DATETIME are read as Text, so unlike numeric and timestamp columns on PostgreSQL they are not
  // Unsupported.
  const K expected[] = {K::BigInt, K::BigInt, K::BigInt, K::Real, K::Double, K::Text,
                        K::Text,   K::Text,   K::Text,   K::Blob, K::Blob};
  const auto& columns = rows->front().columns();
  ASSERT_EQ(columns.size(), std::size(expected));
  for (std::size_t i = 0; i < columns.size(); ++i)
    EXPECT_EQ(sql::column_kind(columns[i]), expected[i]) << columns[i].name;
}

}  // namespace
}  // namespace verided::vantor::connection
