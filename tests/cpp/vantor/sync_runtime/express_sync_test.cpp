// The blocking express and transaction classes against the real servers, from a plain
// thread and from inside another runtime; the database details of their errors.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "support/event_capture.hpp"
#include "support/fake_driver_error.hpp"
#include "vantor/express/express_fixture.hpp"
#include "vantor/sync_runtime/express_sync.hpp"
#include "vantor/sync_runtime/sync_runtime.hpp"
#include "vantor/sync_runtime/inside_runtime.hpp"

namespace verided::vantor::sync_runtime {
namespace {

using testing::inside;

namespace obs = observability;
using core::Value;
using express::testing::note_model;

constexpr std::string_view kDropTarget = "verided_vantor::express_sync";
constexpr std::string_view kDropMessage = "VantorTransactionSync drop rollback failed (owned runtime): ";

std::shared_ptr<async::Runtime> single_runtime() {
  auto rt = async::Runtime::create({async::RuntimeFlavour::SingleThread, 1, "sync-test"});
  EXPECT_TRUE(rt);
  return std::move(*rt);
}

connection::VantorConfig test_config(const std::string& url) {
  auto config = express::VantorExpress::default_config(url, false);
  config.enable_pool_monitor = false;
  config.leak_detection_threshold_secs = 0;
  return config;
}

std::int64_t count_rows(VantorExpressSync& x) {
  auto n = x.count("Note");
  EXPECT_TRUE(n) << n.error().to_string();
  return n ? *n : -1;
}

// One express over a dialect's test database, with a Note table of its own.
class SyncOnEach : public ::testing::TestWithParam<Dialect> {
 protected:
  void SetUp() override {
    url_ = express::testing::database_url(GetParam(), dir_);
    auto opened = VantorExpressSync::from_config(test_config(url_));
    if (!opened) GTEST_SKIP() << opened.error().to_string();
    x_.emplace(std::move(*opened));
    table_ = sql::testing::unique_name("vsync");
    ASSERT_TRUE(x_->add_model(note_model(table_)));
    auto made = x_->create_tables();
    ASSERT_TRUE(made) << made.error().to_string();
  }
  void TearDown() override {
    if (!x_) return;
    (void)run_on_owning_runtime(x_->owned_runtime()->runtime(),
                                x_->express()->engine()->execute_statement("DROP TABLE IF EXISTS " + quoted()));
    x_->close();
  }
  std::string quoted() const { return live_db::quote(GetParam(), table_); }
  std::string insert(int id) const { return fmt::format("INSERT INTO {} (id, title) VALUES ({}, 't{}')", quoted(), id, id); }

  sql::testing::TempDir dir_;
  std::string url_;
  std::string table_;
  std::optional<VantorExpressSync> x_;
};

TEST_P(SyncOnEach, RecordOperationsGiveTheSameResultsDirectAndOffloaded) {
  auto ambient = single_runtime();
  auto created = inside(*ambient, [&] { return x_->create("Note", {{"id", Value(1)}, {"title", Value("one")}}); });
  ASSERT_TRUE(created) << created.error().to_string();
  EXPECT_EQ(created->find("title")->as_string().view(), "one");
  ASSERT_TRUE(x_->create("Note", {{"id", Value(2)}, {"title", Value("two")}}));

  auto direct = x_->read("Note", Value(1));
  auto offloaded = inside(*ambient, [&] { return x_->read("Note", Value(1)); });
  ASSERT_TRUE(direct && *direct);
  ASSERT_TRUE(offloaded && *offloaded);
  EXPECT_EQ(**direct, **offloaded);

  auto updated = x_->update("Note", Value(2), {{"title", Value("deux")}});
  ASSERT_TRUE(updated) << updated.error().to_string();
  EXPECT_EQ(updated->find("title")->as_string().view(), "deux");
  EXPECT_EQ(x_->remove("Note", Value(2)).value_or(false), true);
  EXPECT_EQ(count_rows(*x_), 1);
  EXPECT_EQ(inside(*ambient, [&] { return x_->restore("Note", Value(2)); }).value_or(false), true);
  auto listed = x_->list("Note", {});
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 2u);
  auto grouped = x_->count_by("Note", "title");
  ASSERT_TRUE(grouped) << grouped.error().to_string();
  EXPECT_EQ(grouped->size(), 2u);
}

TEST_P(SyncOnEach, TheRepresentationNeverShowsCredentials) {
  const std::string shown = x_->repr();
  EXPECT_EQ(shown.rfind("VantorExpressSync(url=", 0), 0u) << shown;
  if (GetParam() == Dialect::Sqlite) {
    EXPECT_EQ(shown, "VantorExpressSync(url=" + url_ + ")");
  }
}

TEST(SyncRepr, CredentialsAreMaskedAndOtherUrlsShownAsTheyAre) {
  struct Case {
    const char* url;
    const char* shown;
  };
  for (const Case& c : {Case{"postgres://alice:s3cret@db.example:5432/app", "postgres://***@db.example:5432/app"},
                        Case{"mysql://root@127.0.0.1:1/test", "mysql://***@127.0.0.1:1/test"},
                        Case{"postgres://db.example:5432/app?sslmode=require", "postgres://db.example:5432/app?sslmode=require"},
                        Case{"sqlite::memory:", "sqlite::memory:"}}) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(express_sync_repr(c.url), fmt::format("VantorExpressSync(url={})", c.shown));
  }
}

TEST_P(SyncOnEach, TransactionsEndExactlyOnce) {
  auto tx = x_->transaction();
  ASSERT_TRUE(tx) << tx.error().to_string();
  ASSERT_TRUE(tx->execute_raw(insert(1)));
  auto ambient = single_runtime();
  auto second = inside(*ambient, [&] { return tx->execute_raw(insert(2)); });  // offloaded
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(*second, 1u);
  auto none = tx->execute_raw_params(fmt::format("SELECT id FROM {} WHERE id = ?", quoted()), {Value(99)});
  ASSERT_TRUE(none) << none.error().to_string();
  EXPECT_TRUE(none->empty());
  ASSERT_TRUE(tx->commit());
  EXPECT_FALSE(tx->is_open());
  EXPECT_EQ(count_rows(*x_), 2);

  auto rolled = x_->transaction();
  ASSERT_TRUE(rolled);
  ASSERT_TRUE(rolled->execute_raw(insert(3)));
  ASSERT_TRUE(rolled->rollback());
  EXPECT_FALSE(rolled->is_open());
  EXPECT_EQ(count_rows(*x_), 2);

  verided::testing::DiagCapture capture(obs::Level::Error);
  {
    auto dropped = x_->transaction();
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(dropped->execute_raw(insert(4)));
  }
  EXPECT_EQ(count_rows(*x_), 2);
  EXPECT_TRUE(capture.events_for(kDropTarget).empty());
}

// Each server reports its own code for a duplicate key; the error carries it with the
// status, and PostgreSQL names the constraint and table too.
TEST_P(SyncOnEach, ErrorsCarryTheDatabaseDetails) {
  ASSERT_TRUE(x_->create("Note", {{"id", Value(1)}, {"title", Value("one")}}));
  auto duplicate = x_->create("Note", {{"id", Value(1)}, {"title", Value("again")}});
  ASSERT_FALSE(duplicate);
  DatabaseErrorDetails details = duplicate.error().database_error_details();
  EXPECT_EQ(details.status_text(), "reported");
  ASSERT_TRUE(details.sqlstate());
  const char* expected = GetParam() == Dialect::Postgres ? "23505" : GetParam() == Dialect::MySql ? "23000" : "1555";
  EXPECT_EQ(*details.sqlstate(), expected);
  if (GetParam() == Dialect::Postgres) {
    EXPECT_EQ(details.table, table_);
    EXPECT_TRUE(details.constraint);
  }

  auto tx = x_->transaction();
  ASSERT_TRUE(tx);
  auto missing = tx->execute_raw("SELECT * FROM " + sql::testing::unique_name("vsync_missing"));
  ASSERT_FALSE(missing);
  DatabaseErrorDetails table_missing = missing.error().database_error_details();
  EXPECT_EQ(table_missing.status_text(), "reported");
  EXPECT_EQ(table_missing.constraint, std::nullopt);
  ASSERT_TRUE(tx->rollback());
}

INSTANTIATE_TEST_SUITE_P(Dialects, SyncOnEach, ::testing::ValuesIn(live_db::kDialects),
                         [](const auto& info) { return live_db::dialect_name(info.param); });

// The server ends the connection under an open handle: its release cannot roll back,
// which is logged and not raised.
TEST(SyncServers, AFailedRollbackAtReleaseIsLogged) {
  struct Server {
    Dialect dialect;
    const char* own_id;
    const char* kill;
  };
  for (const Server& s : {Server{Dialect::Postgres, "SELECT pg_backend_pid() AS id", "SELECT pg_terminate_backend({})"},
                          Server{Dialect::MySql, "SELECT CONNECTION_ID() AS id", "KILL {}"}}) {
    SCOPED_TRACE(live_db::dialect_name(s.dialect));
    sql::testing::TempDir dir;
    auto x = VantorExpressSync::from_config(test_config(express::testing::database_url(s.dialect, dir)));
    if (!x) GTEST_SKIP() << x.error().to_string();
    verided::testing::DiagCapture capture(obs::Level::Error);
    {
      auto victim = x->transaction();
      ASSERT_TRUE(victim);
      auto id = victim->execute_raw_params(s.own_id, {});
      ASSERT_TRUE(id && id->size() == 1u) << (id ? "" : id.error().to_string());
      const std::string kill = fmt::format(fmt::runtime(s.kill), id->front().find("id")->as_integer());
      auto killer = x->transaction();
      ASSERT_TRUE(killer);
      (void)killer->execute_raw(kill);
      ASSERT_TRUE(killer->commit());
    }
    auto events = capture.events_for(kDropTarget);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, obs::Level::Error);
    EXPECT_EQ(events[0].message.rfind(kDropMessage, 0), 0u) << events[0].message;
    x->close();
  }
}

// The end of a scope whose body failed, on a connection the server ended: the rollback
// fails, which is logged as a WARN and not returned.
TEST(SyncServers, AFailedRollbackAtScopeExitIsLoggedNotReturned) {
  auto x = VantorExpressSync::from_config(test_config(sql::testing::pg_url()));
  if (!x) GTEST_SKIP() << x.error().to_string();
  verided::testing::DiagCapture capture(obs::Level::Warn);
  auto victim = x->transaction();
  ASSERT_TRUE(victim);
  auto pid = victim->execute_raw_params("SELECT pg_backend_pid() AS id", {});
  ASSERT_TRUE(pid && pid->size() == 1u);
  auto killed = x->execute_raw_blocking(
      fmt::format("SELECT pg_terminate_backend({})", pid->front().find("id")->as_integer()), {});
  ASSERT_TRUE(killed);
  EXPECT_TRUE(victim->end_scope(true));
  EXPECT_FALSE(victim->is_open());
  auto events = capture.events_for(kDropTarget);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, obs::Level::Warn);
  EXPECT_EQ(events[0].message,
            "VantorTransactionSync: rollback on scope exit failed; the body's exception is re-raised and the "
            "transaction did not commit");
  ASSERT_EQ(events[0].fields.size(), 1u);
  EXPECT_EQ(events[0].fields[0].name, "error");
  x->close();
}

// PostgreSQL ends a transaction whose statement failed: its commit fails, the handle is
// consumed all the same and its release rolls nothing back.
TEST(SyncServers, AFailedCommitConsumesTheHandle) {
  auto x = VantorExpressSync::from_config(test_config(sql::testing::pg_url()));
  if (!x) GTEST_SKIP() << x.error().to_string();
  verided::testing::DiagCapture capture(obs::Level::Error);
  {
    auto tx = x->transaction();
    ASSERT_TRUE(tx);
    ASSERT_FALSE(tx->execute_raw("SELECT 1/0"));
    auto committed = tx->commit();
    ASSERT_FALSE(committed);
    EXPECT_FALSE(tx->is_open());
  }
  EXPECT_TRUE(capture.events_for(kDropTarget).empty());
  x->close();
}

// An open handle keeps the owning runtime up after its express is gone; the handle's end
// shuts it down.
TEST(SyncLifetime, AnOpenHandleOutlivesItsExpress) {
  sql::testing::TempDir dir;
  auto opened = VantorExpressSync::from_config(test_config("sqlite:" + dir.file("outlive.db") + "?mode=rwc"));
  ASSERT_TRUE(opened) << opened.error().to_string();
  std::optional<VantorExpressSync> x(std::move(*opened));
  auto runtime = x->owned_runtime()->observe();
  auto tx = x->transaction();
  ASSERT_TRUE(tx);
  x.reset();
  EXPECT_FALSE(runtime.expired());
  auto made = tx->execute_raw("CREATE TABLE outlive (id INTEGER PRIMARY KEY)");
  ASSERT_TRUE(made) << made.error().to_string();
  ASSERT_TRUE(tx->commit());
  EXPECT_TRUE(runtime.expired());
}

// On a one-connection pool an open transaction holds the only connection: every other
// call of the object is refused at once instead of waiting out the acquire time-out, and
// works again once the transaction ended, whichever way it ended.
TEST(SyncLifetime, AnOpenTransactionOnTheOnlyConnectionRefusesOtherCallsAtOnce) {
  auto opened = VantorExpressSync::open("sqlite::memory:", true);
  ASSERT_TRUE(opened) << opened.error().to_string();
  VantorExpressSync& x = *opened;
  ASSERT_TRUE(x.add_model(note_model("held_note")));
  ASSERT_TRUE(x.create_tables());
  {
    auto tx = x.transaction();
    ASSERT_TRUE(tx) << tx.error().to_string();
    auto counted = x.count("Note");
    ASSERT_FALSE(counted);
    EXPECT_TRUE(counted.error().as<VantorError::Conflict>()) << counted.error().to_string();
    auto second = x.transaction();
    ASSERT_FALSE(second);
    auto raw = x.execute_raw_blocking("SELECT 1 AS one", {});
    ASSERT_FALSE(raw);
    ASSERT_TRUE(tx->execute_raw("INSERT INTO held_note (id, title) VALUES (1, 'a')"));
    ASSERT_TRUE(tx->commit());
    EXPECT_EQ(count_rows(x), 1);
    auto dropped = x.transaction();
    ASSERT_TRUE(dropped);
  }
  // Released unfinished: rolled back, and the connection is free again.
  EXPECT_EQ(count_rows(x), 1);
  auto rows = x.execute_raw_blocking("SELECT COUNT(*) AS n FROM held_note", {});
  ASSERT_TRUE(rows);
  x.close();
}

// With the express defaults (pool monitor on) and no close: the pools and the background
// tasks go with the object, and its runtime with them.
TEST(SyncLifetime, ReleasedWithoutCloseEndsItsRuntime) {
  std::weak_ptr<async::Runtime> runtime;
  {
    auto x = VantorExpressSync::open(sql::testing::pg_url(), false);
    if (!x) GTEST_SKIP() << x.error().to_string();
    runtime = x->owned_runtime()->observe();
    auto tx = x->transaction();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->execute_raw_params("SELECT 1 AS one", {}));
  }
  EXPECT_TRUE(runtime.expired());
}

// With the express defaults the engine's background tasks run on the caller-driven
// runtime; closing stops them, and a second close finds nothing to do.
TEST(SyncLifetime, CloseWithTheDefaultsMayBeRepeated) {
  auto x = VantorExpressSync::open(sql::testing::pg_url(), false);
  if (!x) GTEST_SKIP() << x.error().to_string();
  auto one = x->transaction();
  ASSERT_TRUE(one);
  ASSERT_TRUE(one->commit());
  x->close();
  x->close();
}

// The guard behind the Python class's own "already committed" error: a consumed handle
// used again ends the process.
TEST(SyncLifetimeDeathTest, AConsumedHandleUsedAgainIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  sql::testing::TempDir dir;
  auto x = VantorExpressSync::from_config(test_config("sqlite:" + dir.file("consumed.db") + "?mode=rwc"));
  ASSERT_TRUE(x) << x.error().to_string();
  auto tx = x->transaction();
  ASSERT_TRUE(tx);
  ASSERT_TRUE(tx->commit());
  EXPECT_DEATH((void)tx->rollback(), "transaction already consumed");
  EXPECT_DEATH((void)tx->execute_raw("SELECT 1"), "transaction already consumed");
  x->close();
}

TEST(SyncLifetime, AFailedOpenLeavesNoRuntime) {
  auto owned = OwnedRuntime::create();
  ASSERT_TRUE(owned);
  auto runtime = (*owned)->observe();
  auto config = test_config("postgres://postgres@127.0.0.1:1/test");
  config.connect_timeout_secs = 2;
  auto opened = VantorExpressSync::open_on(std::move(*owned), config);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(runtime.expired());
}

// Details by variant: a server error without a code, a driver error that is not the
// server's, and an error of the framework itself.
TEST(DatabaseErrorDetails, EveryVariantYieldsItsDetails) {
  struct Uncoded final : redact::DriverError {
    bool is_database_error() const override { return true; }
    std::string display_text() const override { return "error returned from database: no code"; }
    std::string debug_text() const override { return "Database(Uncoded)"; }
    std::optional<std::string> code() const override { return std::nullopt; }
    std::optional<std::string> constraint_name() const override { return "c1"; }
    std::optional<std::string> table_name() const override { return std::nullopt; }
  };
  auto uncoded = VantorError::from_driver_error(Uncoded{}).database_error_details();
  EXPECT_EQ(uncoded.status_text(), "not_reported");
  EXPECT_EQ(uncoded.sqlstate(), std::nullopt);
  EXPECT_EQ(uncoded.constraint, "c1");

  const DatabaseErrorDetails undetermined{};
  auto io = VantorError::from_driver_error(redact::testing::OtherDriverError("pool timed out", "PoolTimedOut"));
  EXPECT_EQ(io.database_error_details(), undetermined);
  EXPECT_EQ(VantorError(VantorError::Config{"x"}).database_error_details(), undetermined);
  EXPECT_EQ(undetermined.status_text(), "undetermined");

  VantorError violation = VantorError::ConstraintViolation{
      ConstraintKind::Unique, SqlstateStatus::reported("23505"), "users_email_key", "users", nullptr};
  auto recorded = violation.database_error_details();
  EXPECT_EQ(recorded.status_text(), "reported");
  EXPECT_EQ(recorded.sqlstate(), "23505");
  EXPECT_EQ(recorded.constraint, "users_email_key");
  EXPECT_EQ(recorded.table, "users");
}

}  // namespace
}  // namespace verided::vantor::sync_runtime
