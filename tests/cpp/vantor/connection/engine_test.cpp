// Connecting an engine to real SQLite, PostgreSQL and MariaDB: pool settings by dialect
// and storage, the TLS events, session set-up, the settings connect refuses, credential
// providers at connect, clones and closing, and the pool size from the server's limit.
#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/runtime.hpp"
#include "vantor/connection/engine_cell.hpp"
#include "vantor/connection/engine_fixture.hpp"
#include "vantor/connection/env_guard.hpp"

namespace verided::vantor::connection {
namespace {

using namespace std::chrono_literals;
using testing::config_for;
using testing::connect_or_fail;
using testing::kConnectionTarget;
using testing::mysql_plain_url;
using testing::run_task;

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST(EngineConnectTest, InMemorySqliteIsOneTransientConnection) {
  VantorConfig c = config_for("sqlite::memory:");
  auto engine = connect_or_fail(c);
  ASSERT_TRUE(engine);
  const sql::PoolOptions& o = engine->primary_pool().options();
  EXPECT_EQ(o.max_connections, 1u);
  EXPECT_FALSE(o.idle_timeout);
  EXPECT_FALSE(o.max_lifetime);
  EXPECT_FALSE(o.test_before_acquire);
  EXPECT_FALSE(engine->has_lightweight_pool());
  EXPECT_EQ(engine->dialect(), Dialect::Sqlite);
  run_task(engine->close());

  c.min_connections = 2;
  auto refused = run_task(Engine::connect(c));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "pool configuration error: connection-private SQLite storage requires "
            "min_connections <= 1");
}

TEST(EngineConnectTest, SqliteFileGetsItsSessionSettingsOnEveryConnection) {
  sql::testing::TempDir dir;
  testing::EnvGuard env{{"VANTOR_MAX_CONNECTIONS", std::nullopt}};
  auto engine = connect_or_fail(config_for("sqlite://" + dir.file("app.db")));
  ASSERT_TRUE(engine);
  const sql::PoolOptions& o = engine->primary_pool().options();
  EXPECT_EQ(o.max_connections, 5u);
  EXPECT_EQ(o.idle_timeout, std::chrono::milliseconds(600s));
  EXPECT_EQ(o.max_lifetime, std::chrono::milliseconds(1800s));
  EXPECT_TRUE(o.test_before_acquire);
  // Two connections held at once: both were set up.
  auto first = run_task(engine->primary_pool().acquire());
  auto second = run_task(engine->primary_pool().acquire());
  ASSERT_TRUE(first && second);
  for (auto* conn : {&*first, &*second}) {
    auto row = run_task(conn->fetch_one(sql::Query(
        "SELECT (SELECT journal_mode FROM pragma_journal_mode), (SELECT timeout FROM pragma_busy_timeout), "
        "(SELECT synchronous FROM pragma_synchronous), (SELECT foreign_keys FROM pragma_foreign_keys)")));
    ASSERT_TRUE(row) << row.error().display_text();
    EXPECT_EQ(row->get<std::string>(0).value(), "wal");
    EXPECT_EQ(row->get<std::int64_t>(1).value(), 5000);
    EXPECT_EQ(row->get<std::int64_t>(2).value(), 1) << "NORMAL";
    EXPECT_EQ(row->get<std::int64_t>(3).value(), 1);
  }
  first = unexpected(sql::SqlError::pool_closed());
  second = unexpected(sql::SqlError::pool_closed());
  run_task(engine->close());
  EXPECT_TRUE(engine->primary_pool().is_closed());
}

TEST(EngineConnectTest, NamedSharedMemoryKeepsItsSizeWithoutRetirement) {
  testing::EnvGuard env{{"VANTOR_MAX_CONNECTIONS", std::nullopt}};
  const std::string name = sql::testing::unique_name("shared_mem");
  auto engine = connect_or_fail(config_for("sqlite:file:" + name + "?mode=memory&cache=shared"));
  ASSERT_TRUE(engine);
  const sql::PoolOptions& o = engine->primary_pool().options();
  EXPECT_EQ(o.max_connections, 5u);
  EXPECT_FALSE(o.idle_timeout);
  EXPECT_FALSE(o.test_before_acquire);
  run_task(engine->close());
}

TEST(EngineConnectTest, PostgresReportsItsSslModeAndOpensALightweightPool) {
  sql::testing::PgSchema schema;
  ASSERT_EQ(schema.error(), "");
  for (auto [query, mode, message] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"", "prefer (default)", "postgres.connection.sslmode.default"},
           {"sslmode=Disable", "disable", "postgres.connection.sslmode.configured"}}) {
    verided::testing::DiagCapture events;
    const std::string url = query.empty() ? schema.url() : sql::testing::with_query(schema.url(), query);
    auto engine = connect_or_fail(config_for(url));
    ASSERT_TRUE(engine);
    auto reported = events.with_message(message);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(*reported[0].field("sslmode"), mode);
    EXPECT_EQ(reported[0].level, observability::Level::Info);
    ASSERT_TRUE(engine->has_lightweight_pool());
    EXPECT_EQ(engine->lightweight_pool().options().max_connections, 2u);
    EXPECT_EQ(engine->lightweight_pool().options().min_connections, 1u);
    EXPECT_FALSE(engine->lightweight_pool().options().after_connect);
    EXPECT_FALSE(engine->primary_pool().options().after_connect) << "PostgreSQL sessions get no set-up";
    auto row = run_task(engine->lightweight_pool().fetch_one(sql::Query("SELECT 41 + 1")));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->get<std::int64_t>(0).value(), 42);
    run_task(engine->close());
    EXPECT_TRUE(engine->lightweight_pool().is_closed());
  }
  auto refused = run_task(Engine::connect(config_for(sql::testing::with_query(schema.url(), "sslmode=required"))));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(has(refused.error().to_string(), "invalid postgres sslmode")) << refused.error().to_string();
}

TEST(EngineConnectTest, MySqlUrlsUnderTheTlsPolicy) {
  {
    // A parameter the driver does not read is refused naming it, never passed over.
    auto unread = run_task(Engine::connect(config_for(mysql_plain_url() + "&foo=1")));
    ASSERT_FALSE(unread);
    EXPECT_TRUE(has(unread.error().to_string(), "unknown query parameter `foo`")) << unread.error().to_string();
  }
  {
    verided::testing::DiagCapture events;
    auto engine = connect_or_fail(config_for(mysql_plain_url()));
    ASSERT_TRUE(engine);
    auto configured = events.with_message("mysql.connection.ssl_mode.configured");
    ASSERT_EQ(configured.size(), 1u);
    EXPECT_EQ(*configured[0].field("ssl_mode"), "disabled");
    // The primary pool's sessions are set to utf8mb4 by its hook; the plaintext session is
    // reported by the encryption check.
    EXPECT_TRUE(engine->primary_pool().options().after_connect);
    auto plaintext = events.wait_for([](const observability::Event& e) {
      return e.message.starts_with("mysql.connection.tls.plaintext") && *e.field("role") == "primary" &&
             *e.field("tls") == "false";
    });
    EXPECT_TRUE(plaintext);
    auto row = run_task(engine->primary_pool().fetch_one(sql::Query("SELECT @@character_set_client")));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->get<std::string>(0).value(), "utf8mb4");
    run_task(engine->close());
  }
  {
    // No mode: the default policy asks for TLS, which the local server does not offer, so
    // connect fails instead of falling back to plain text.
    verided::testing::DiagCapture events;
    auto refused = run_task(Engine::connect(config_for(sql::testing::mysql_url())));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(has(refused.error().to_string(), "failed to create primary connection pool")) << refused.error().to_string();
    EXPECT_TRUE(has(refused.error().to_string(), "TLS")) << refused.error().to_string();
    auto applied = events.with_message("mysql.connection.ssl_mode.policy_applied");
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(*applied[0].field("ssl_mode"), "required");
    EXPECT_EQ(*applied[0].field("source"), "vantor default policy");
  }
  {
    verided::testing::DiagCapture events;
    VantorConfig c = config_for(sql::testing::mysql_url());
    c.mysql_tls_policy = MySqlTlsPolicy::AllowPlaintext;
    auto engine = connect_or_fail(c);
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->config().database_url, sql::testing::mysql_url()) << "the URL stays as it was";
    auto unset = testing::with_prefix(events, "mysql.connection.ssl_mode.unset");
    ASSERT_EQ(unset.size(), 1u);
    EXPECT_EQ(unset[0].level, observability::Level::Warn);
    EXPECT_EQ(*unset[0].field("plaintext_fallback"), "true");
    run_task(engine->close());
  }
  auto bad_replica = config_for(mysql_plain_url());
  bad_replica.read_replica_url = sql::testing::mysql_url() + "?ssl-mode=require";
  auto refused = run_task(Engine::connect(bad_replica));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(has(refused.error().to_string(), "invalid mysql ssl-mode")) << refused.error().to_string();
}

TEST(EngineConnectTest, RefusesAPoolOfNoConnections) {
  VantorConfig c = config_for("sqlite://" + sql::testing::TempDir().file("x.db"));
  c.pool_size = PoolSize::fixed(0);
  auto refused = run_task(Engine::connect(c));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "pool configuration error: the pool size resolved to 0 connections; at least 1 is "
            "required");
  EXPECT_FALSE(run_task(Engine::connect(config_for("oracle://h/db"))));
}

TEST(EngineConnectTest, TestModeStartsNoExtras) {
  sql::testing::PgSchema schema;
  ASSERT_EQ(schema.error(), "");
  VantorConfig c = config_for(schema.url());
  c.test_mode = true;
  verided::testing::DiagCapture events;
  auto engine = connect_or_fail(c);
  ASSERT_TRUE(engine);
  EXPECT_FALSE(engine->has_lightweight_pool());
  EXPECT_FALSE(engine->pool_metrics());
  EXPECT_FALSE(engine->leak_detector());
  run_task(engine->close());
}

TEST(EngineConnectTest, UnreachableLightweightAndReplicaOnlyWarn) {
  sql::testing::PgSchema schema;
  ASSERT_EQ(schema.error(), "");
  verided::testing::DiagCapture events;
  VantorConfig c = config_for(schema.url());
  c.connect_timeout_secs = 1;
  c.read_replica_url = "postgres://nobody:hunter2@127.0.0.1:1/test";
  auto engine = connect_or_fail(c);
  ASSERT_TRUE(engine);
  EXPECT_FALSE(engine->replica_pool());
  EXPECT_EQ(&engine->read_pool(), &engine->primary_pool());
  auto warned = testing::with_prefix(events, "Failed to create read replica pool, reads will use primary: ");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].message.find("hunter2"), std::string::npos);
  run_task(engine->close());

  VantorConfig sqlite_replica = config_for("sqlite::memory:");
  sqlite_replica.read_replica_url = "sqlite::memory:";
  auto local = connect_or_fail(sqlite_replica);
  ASSERT_TRUE(local);
  EXPECT_FALSE(local->replica_pool());
  EXPECT_EQ(events.with_message("Replica URL is SQLite \u2014 ignoring (SQLite has no replication)").size(), 1u);
  run_task(local->close());
}

TEST(EngineConnectTest, CredentialProviderAtConnect) {
  sql::testing::PgSchema schema;
  ASSERT_EQ(schema.error(), "");
  VantorConfig c = config_for("postgres://placeholder/none");
  auto calls = std::make_shared<std::atomic<int>>(0);
  const std::string dsn = schema.url();
  c.credential_provider = std::make_shared<const CredentialProvider>([calls, dsn]() -> Result<std::string, VantorError> {
    calls->fetch_add(1);
    return dsn;
  });
  auto engine = connect_or_fail(c);
  ASSERT_TRUE(engine);
  EXPECT_EQ(calls->load(), 1);
  ASSERT_TRUE(run_task(engine->primary_pool().execute(sql::Query("SELECT 1"))));
  run_task(engine->close());

  c.credential_provider = std::make_shared<const CredentialProvider>(
      []() -> Result<std::string, VantorError> { return unexpected(VantorError::Config{"vault sealed"}); });
  auto failed = run_task(Engine::connect(c));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "configuration error: vault sealed");

  c.credential_provider = std::make_shared<const CredentialProvider>(
      []() -> Result<std::string, VantorError> { throw std::runtime_error("boom"); });
  failed = run_task(Engine::connect(c));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "configuration error: credential provider callback failed");

  c.credential_provider = std::make_shared<const CredentialProvider>(
      []() -> Result<std::string, VantorError> { return std::string("mysql://u:s3cr3t@h/db?tlsVersion=1.3"); });
  failed = run_task(Engine::connect(c));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string().find("s3cr3t"), std::string::npos);
  EXPECT_EQ(failed.error().to_string().find("tlsVersion"), std::string::npos);
}

TEST(EngineCloneTest, ACloneClosesNoSharedPool) {
  sql::testing::PgSchema schema;
  ASSERT_EQ(schema.error(), "");
  VantorConfig c = config_for(schema.url());
  c.read_replica_url = schema.url();
  auto engine = connect_or_fail(c);
  ASSERT_TRUE(engine);
  ASSERT_TRUE(engine->replica_pool());
  ASSERT_TRUE(engine->pool_metrics());
  auto copy = engine->clone();
  EXPECT_FALSE(copy->owns_pools());
  EXPECT_FALSE(copy->pool_metrics()) << "a clone holds no monitor";
  EXPECT_FALSE(copy->leak_detector());
  EXPECT_EQ(copy->cache_key(), engine->cache_key());
  run_task(copy->close());
  for (const sql::Pool* pool : {&engine->primary_pool(), &engine->lightweight_pool(), &*engine->replica_pool()}) {
    EXPECT_FALSE(pool->is_closed());
    EXPECT_TRUE(run_task(pool->execute(sql::Query("SELECT 1"))));
  }
  EXPECT_TRUE(engine->pool_metrics()) << "the source still reports its monitor";
  EXPECT_TRUE(run_task(copy->read_pool().execute(sql::Query("SELECT 1"))));
  run_task(engine->close());
  EXPECT_TRUE(engine->primary_pool().is_closed());
  EXPECT_TRUE(engine->lightweight_pool().is_closed());
  EXPECT_TRUE(engine->replica_pool()->is_closed());
  EXPECT_TRUE(copy->primary_pool().is_closed()) << "closing the source closes what its clones use";
  EXPECT_FALSE(engine->pool_metrics());
  run_task(engine->close());  // a second close finds nothing to do
}

// Drops the last handle of the engine on the thread running the task.
async::Task<void> release(std::shared_ptr<Engine> engine) {
  engine.reset();
  co_return;
}

bool closed_within(const sql::Pool& pool, std::chrono::milliseconds limit) {
  for (auto waited = 0ms; waited < limit; waited += 10ms) {
    if (pool.is_closed()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pool.is_closed();
}

TEST(EngineReleaseTest, ReleasedInsideARuntimeItsOwnPoolsAreClosedThere) {
  sql::testing::PgSchema schema;
  ASSERT_EQ(schema.error(), "");
  VantorConfig c = config_for(schema.url());
  c.read_replica_url = schema.url();
  auto runtime = *async::Runtime::create(async::RuntimeOptions{async::RuntimeFlavour::MultiThread, 2, "release"});

  auto engine = connect_or_fail(c);
  ASSERT_TRUE(engine);
  const sql::Pool primary = engine->primary_pool();
  const sql::Pool light = engine->lightweight_pool();
  const sql::Pool replica = *engine->replica_pool();
  runtime->block_on(release(engine->clone()));
  EXPECT_FALSE(closed_within(primary, 100ms)) << "a clone owns no pool";
  EXPECT_FALSE(replica.is_closed());
  runtime->block_on(release(std::move(engine)));
  EXPECT_TRUE(closed_within(primary, 5000ms));
  EXPECT_TRUE(closed_within(light, 5000ms));
  EXPECT_TRUE(closed_within(replica, 5000ms));

  // Released outside any runtime: no task; the pools go with their last handles.
  auto plain = connect_or_fail(config_for(schema.url()));
  ASSERT_TRUE(plain);
  const sql::Pool kept = plain->primary_pool();
  plain.reset();
  EXPECT_FALSE(closed_within(kept, 100ms));
  EXPECT_TRUE(run_task(kept.execute(sql::Query("SELECT 1"))));
}

TEST(EngineCellTest, ConnectsOnceForConcurrentCallersAndRetriesAfterAFailure) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto fail_first = std::make_shared<std::atomic<bool>>(true);
  VantorConfig c = config_for("sqlite::memory:");
  c.enable_query_cache = true;
  c.query_cache_ttl_secs = 7;
  c.credential_provider = std::make_shared<const CredentialProvider>(
      [calls, fail_first]() -> Result<std::string, VantorError> {
        calls->fetch_add(1);
        if (fail_first->exchange(false)) return unexpected(VantorError::Config{"not yet"});
        return std::string("sqlite::memory:");
      });
  EngineCell cell(c);
  EXPECT_FALSE(cell.get());
  auto first = run_task(cell.ensure_connected());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().to_string(), "configuration error: not yet");
  // Two callers at once, after the failure: one connect, one engine.
  auto both = run_task([](EngineCell* cell) -> async::Task<std::pair<std::shared_ptr<Engine>, std::shared_ptr<Engine>>> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto a = boost::asio::co_spawn(ex, cell->ensure_connected(), boost::asio::use_awaitable);
    auto b = cell->ensure_connected();
    auto rb = co_await std::move(b);
    auto ra = co_await std::move(a);
    co_return std::pair{ra.value(), rb.value()};
  }(&cell));
  EXPECT_EQ(both.first, both.second);
  EXPECT_EQ(calls->load(), 2);
  EXPECT_EQ(cell.get(), both.first);
  ASSERT_TRUE(both.first->query_cache());
  EXPECT_EQ(both.first->query_cache()->ttl(), 7s);
  EXPECT_EQ(both.first->clone()->cache_backend(), both.first->cache_backend());
  run_task(both.first->close());
}

TEST(EngineRawSqlTest, RunsOnTheEnginesPools) {
  sql::testing::PgSchema schema;
  ASSERT_EQ(schema.error(), "");
  auto engine = connect_or_fail(config_for(schema.url()));
  ASSERT_TRUE(engine);
  ASSERT_TRUE(run_task(engine->execute_statement("CREATE TABLE engine_raw (id BIGINT PRIMARY KEY, name TEXT)")));
  auto changed = run_task(engine->execute_raw_params_affected(
      "INSERT INTO engine_raw (id, name) VALUES (?, ?), (?, ?)",
      {core::Value(std::int64_t{1}), core::Value("a"), core::Value(std::int64_t{2}), core::Value("b")}));
  ASSERT_TRUE(changed) << changed.error().to_string();
  EXPECT_EQ(*changed, 2u);
  auto rows = run_task(engine->execute_raw("SELECT name FROM engine_raw WHERE id = ?", {core::Value(std::int64_t{2})}));
  ASSERT_TRUE(rows) << rows.error().to_string();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].find("name")->as_string().str(), "b");
  // A clone runs on the same pools.
  auto light = run_task(engine->clone()->execute_lightweight("SELECT count(*) AS n FROM engine_raw", {}));
  ASSERT_TRUE(light) << light.error().to_string();
  EXPECT_EQ((*light)[0].find("n")->as_integer(), 2);
  run_task(engine->close());
}

TEST(EngineResolvePoolSizeTest, FromTheServerLimitOrTheStrategy) {
  testing::EnvGuard env{{"WEB_CONCURRENCY", "2"}, {"UVICORN_WORKERS", std::nullopt}, {"WORKERS", std::nullopt}};
  sql::testing::PgSchema schema;
  ASSERT_EQ(schema.error(), "");
  auto pg = connect_or_fail(config_for(schema.url()));
  auto my = connect_or_fail(config_for(mysql_plain_url()));
  auto lite = connect_or_fail(config_for("sqlite::memory:"));
  ASSERT_TRUE(pg && my && lite);
  auto pg_limit = run_task(pg->primary_pool().fetch_one(sql::Query("SHOW max_connections")));
  auto my_limit = run_task(my->primary_pool().fetch_one(sql::Query("SHOW VARIABLES LIKE 'max_connections'")));
  ASSERT_TRUE(pg_limit && my_limit);
  const auto pg_expected = pool_size_from_server_limit(std::stoul(pg_limit->get<std::string>(0).value()), 2);
  const auto my_expected = pool_size_from_server_limit(std::stoul(my_limit->get<std::string>(1).value()), 2);
  EXPECT_EQ(run_task(pg->resolve_pool_size(PoolSize::automatic())).value(), pg_expected);
  EXPECT_EQ(run_task(my->resolve_pool_size(std::nullopt)).value(), my_expected);
  EXPECT_EQ(run_task(lite->resolve_pool_size(PoolSize::automatic())).value(), 2u) << "floor(5 / 2 * 0.7) = 1 -> 2";
  EXPECT_EQ(run_task(lite->resolve_pool_size(PoolSize::fixed(0))).value(), 0u);
  EXPECT_EQ(run_task(lite->resolve_pool_size(PoolSize::per_worker(0))).value(), 1u);
  EXPECT_EQ(run_task(lite->resolve_pool_size(PoolSize::per_worker(4294967295u))).value(), 4294967295u);
  run_task(pg->close());
  auto closed = run_task(pg->resolve_pool_size(PoolSize::automatic()));
  ASSERT_FALSE(closed) << "a failed probe is an error, not a fallback";
  run_task(my->close());
  run_task(lite->close());
}

}  // namespace
}  // namespace verided::vantor::connection
