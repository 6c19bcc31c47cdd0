// Engine configuration: worker count, pool sizing, URL dialects, the TLS policy variable,
// the SQLite storage rules and the size recommended from a server limit.
#include <gtest/gtest.h>

#include "support/event_capture.hpp"
#include "vantor/connection/config.hpp"
#include "vantor/connection/engine.hpp"
#include "vantor/connection/env_guard.hpp"

namespace verided::vantor::connection {
namespace {

using testing::EnvGuard;
using std::nullopt;

TEST(WorkerCountTest, FirstVariableHoldingAPositiveNumberWins) {
  struct Case {
    std::optional<std::string> web, uvicorn, workers;
    std::uint32_t expected;
  } cases[] = {
      {nullopt, nullopt, nullopt, 1},   {"0", "4", nullopt, 4},        {" 4", nullopt, "2", 2},
      {"+3", nullopt, nullopt, 3},      {"-3", nullopt, nullopt, 1},   {"4294967296", "7", nullopt, 7},
      {"abc", nullopt, "9", 9},         {"4 ", nullopt, nullopt, 1},   {"++3", nullopt, nullopt, 1},
  };
  for (const auto& c : cases) {
    EnvGuard env{{"WEB_CONCURRENCY", c.web}, {"UVICORN_WORKERS", c.uvicorn}, {"WORKERS", c.workers}};
    EXPECT_EQ(detect_worker_count(), c.expected) << c.web.value_or("<unset>");
  }
}

TEST(PoolSizingTest, PrimaryMaximumByStrategy) {
  EnvGuard env{{"WEB_CONCURRENCY", "4"}, {"UVICORN_WORKERS", nullopt}, {"WORKERS", nullopt},
               {"VANTOR_MAX_CONNECTIONS", nullopt}};
  EXPECT_EQ(primary_max_connections(PoolSize::per_worker(5), Dialect::Postgres), 20u);
  EXPECT_EQ(primary_max_connections(PoolSize::per_worker(0), Dialect::Postgres), 1u);
  EXPECT_EQ(primary_max_connections(PoolSize::per_worker(2147483648u), Dialect::Postgres), 4294967295u);
  EXPECT_EQ(primary_max_connections(PoolSize::fixed(0), Dialect::MySql), 0u);
  EXPECT_EQ(primary_max_connections(PoolSize::fixed(7), Dialect::MySql), 7u);
  EXPECT_EQ(primary_max_connections(PoolSize::automatic(), Dialect::Sqlite), 5u);
  EXPECT_EQ(primary_max_connections(PoolSize::automatic(), Dialect::Postgres), 10u);
  EXPECT_EQ(primary_max_connections(PoolSize::automatic(), Dialect::MySql), 10u);
  for (const char* bad : {"0", "abc", "25 "}) {
    EnvGuard max{{"VANTOR_MAX_CONNECTIONS", bad}};
    EXPECT_EQ(primary_max_connections(PoolSize::automatic(), Dialect::Sqlite), 5u) << bad;
  }
  EnvGuard max{{"VANTOR_MAX_CONNECTIONS", "25"}};
  for (Dialect d : {Dialect::Sqlite, Dialect::Postgres, Dialect::MySql})
    EXPECT_EQ(primary_max_connections(PoolSize::automatic(), d), 25u);
}

TEST(PoolSizingTest, DerivedPools) {
  struct Case {
    std::uint32_t primary, min, light_max, replica_max, replica_min;
  } cases[] = {{10, 1, 2, 5, 1}, {12, 1, 3, 6, 1}, {40, 1, 10, 20, 1}, {5, 1, 2, 2, 1},
               {6, 1, 2, 3, 1},  {10, 4, 2, 5, 4}, {10, 8, 2, 5, 5},   {1, 0, 2, 2, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(lightweight_pool_size(c.primary).max_connections, c.light_max) << c.primary;
    EXPECT_EQ(lightweight_pool_size(c.primary).min_connections, 1u);
    EXPECT_EQ(replica_pool_size(c.primary, c.min).max_connections, c.replica_max) << c.primary;
    EXPECT_EQ(replica_pool_size(c.primary, c.min).min_connections, c.replica_min) << c.primary << "/" << c.min;
  }
}

TEST(DatabaseUrlTest, DialectBySchemeOrName) {
  struct Case {
    const char* url;
    std::optional<Dialect> dialect;
  } cases[] = {{"postgres://h/db", Dialect::Postgres}, {"PostgreSQL://h/db", Dialect::Postgres},
               {"mysql://h/db", Dialect::MySql},       {"MariaDB://h/db", Dialect::MySql},
               {"sqlite::memory:", Dialect::Sqlite},   {"/tmp/app.db", Dialect::Sqlite},
               {"data.SQLITE3", Dialect::Sqlite},      {"x:memory:y", Dialect::Sqlite},
               {"oracle://h/db", nullopt},             {"", nullopt}};
  for (const auto& c : cases) {
    auto d = validate_database_url(c.url);
    if (c.dialect) {
      ASSERT_TRUE(d) << c.url;
      EXPECT_EQ(*d, *c.dialect) << c.url;
    } else {
      ASSERT_FALSE(d) << c.url;
      EXPECT_EQ(d.error().to_string(),
                "configuration error: unrecognized database URL scheme. Expected postgres://, postgresql://, "
                "mysql://, mariadb://, or sqlite:");
    }
  }
}

TEST(TlsPolicyTest, ReadFromTheEnvironment) {
  struct Case {
    std::optional<std::string> value;
    MySqlTlsPolicy policy;
    bool warns;
  } cases[] = {{nullopt, MySqlTlsPolicy::RequireTls, false},
               {" Require_TLS ", MySqlTlsPolicy::RequireTls, false},
               {"allow-plaintext", MySqlTlsPolicy::AllowPlaintext, false},
               {"DRIVER_DEFAULT", MySqlTlsPolicy::AllowPlaintext, false},
               {"Off", MySqlTlsPolicy::RequireTls, true}};
  for (const auto& c : cases) {
    verided::testing::DiagCapture events;
    EnvGuard env{{"VANTOR_MYSQL_SSL_POLICY", c.value}};
    EXPECT_EQ(mysql_ssl_policy_from_env(), c.policy) << c.value.value_or("<unset>");
    EXPECT_EQ(VantorConfig::from_url("mysql://h/db").mysql_tls_policy, c.policy);
    auto warnings = events.events_for("verided_vantor::connection");
    if (!c.warns) {
      EXPECT_TRUE(warnings.empty());
      continue;
    }
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings[0].message,
              "mysql.connection.ssl_policy.unrecognised: falling back to the strictest policy (require-tls); "
              "expected `require-tls` or `allow-plaintext`");
    EXPECT_EQ(*warnings[0].field("policy"), "off");
    EXPECT_EQ(*warnings[0].field("env"), "VANTOR_MYSQL_SSL_POLICY");
  }
}

TEST(SqliteStorageTest, PrivateAndTransientStorage) {
  struct Case {
    const char* url;
    bool connection_private, transient;
  } cases[] = {
      {"sqlite::memory:", true, true},
      {"sqlite:///tmp/verided-app.db", false, false},
      {"sqlite:file:shared_mem_db?mode=memory&cache=shared", false, true},
      {"sqlite:file:private_mem_db?mode=memory", true, true},
      {"sqlite:file:with%3Fparam", true, true},
  };
  for (const auto& c : cases) {
    auto plan = sqlite_storage_plan(c.url);
    ASSERT_TRUE(plan) << c.url;
    EXPECT_EQ(plan->connection_private, c.connection_private) << c.url;
    EXPECT_EQ(plan->transient, c.transient) << c.url;
  }
}

TEST(PoolSizeResolutionTest, ServerLimitText) {
  EXPECT_EQ(parse_server_limit("  200\t"), 200u);
  EXPECT_EQ(parse_server_limit("+7"), 7u);
  EXPECT_EQ(parse_server_limit("4294967295"), 4294967295u);
  for (const char* bad : {"", "abc", "4294967296", "-1", "1 2", "++1", "+"})
    EXPECT_EQ(parse_server_limit(bad), std::nullopt) << bad;
}

TEST(PoolSizeResolutionTest, ShareOfTheServerLimit) {
  EXPECT_EQ(pool_size_from_server_limit(100, 4), 17u);
  EXPECT_EQ(pool_size_from_server_limit(151, 1), 105u);
  EXPECT_EQ(pool_size_from_server_limit(5, 1), 3u);
  EXPECT_EQ(pool_size_from_server_limit(5, 2), 2u);
  EXPECT_EQ(pool_size_from_server_limit(0, 1), 2u);
  EXPECT_EQ(pool_size_from_server_limit(200, 0), 140u);
}

TEST(PoolSizingTest, AutoMigratedMemoryDatabaseKeepsOneConnection) {
  struct Case {
    std::string url;
    bool auto_migrate;
    bool pinned;
  };
  for (const Case& c : {Case{"sqlite::memory:", true, true}, Case{"sqlite::memory:", false, false},
                        Case{"sqlite::memory:?cache=shared", true, false}, Case{"SQLITE::memory:", true, true},
                        Case{"postgres://h/db", true, false}}) {
    VantorConfig config = VantorConfig::from_url(c.url);
    config.auto_migrate = c.auto_migrate;
    config.pool_size = PoolSize::per_worker(4);
    config.min_connections = 3;
    pin_memory_database_pool(config);
    EXPECT_EQ(config.pool_size.kind(), c.pinned ? PoolSize::Kind::Fixed : PoolSize::Kind::PerWorker) << c.url;
    EXPECT_EQ(config.pool_size.count(), c.pinned ? 1u : 4u) << c.url;
    EXPECT_EQ(config.min_connections, c.pinned ? 1u : 3u) << c.url;
  }
}

TEST(CacheKeyTest, NamesTheDatabaseWithoutCredentials) {
  const std::string a = cache_key_for_url("postgres://alice:one@db.example:5432/app?sslmode=require");
  EXPECT_EQ(a, cache_key_for_url("POSTGRES://bob:two@db.example:5432/app"));
  EXPECT_NE(a, cache_key_for_url("postgres://alice:one@db.example:5432/other"));
  EXPECT_EQ(a.substr(0, 2), "db");
  EXPECT_EQ(a.find("alice"), std::string::npos);
  EXPECT_EQ(cache_key_for_url("not a url"), "db_unnormalizable");
}

}  // namespace
}  // namespace verided::vantor::connection
