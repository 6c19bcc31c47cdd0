// The pools of the SQL nodes and DatabaseConnectionNode: settings and pool options, the
// pool registry and its cap, connect, ping, status and disconnect on the three real
// databases, reconnects, the runtime's resource registry, and connect failures that never
// show a password.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

#include "nodes/sql/sql_pool.hpp"
#include "support/event_capture.hpp"
#include "support/run_task.hpp"
#include "nodes/sql/sql_node_fixture.hpp"

namespace verided::nodes::sql_nodes::testing {
namespace {

using async::testing::run_task;
using verided::testing::DiagCapture;

// Goes from plain settings to live pools: PoolSettings::from_config reads a config map,
// pool_options joins the settings with a URL, and the connection node binds the opened pool under
// its key in a registry. Each test that opens a pool has its own SqlNodes, so keys and caps do not
// carry over between tests. A DiagCapture has to exist before the action whose events are checked.
// An optional ResourceRegistry also tracks the pools, so that a shutdown can close and unbind
// them.
TEST(PoolSettingsTest, CountsAndTimeOutsInRangeAreTaken) {
  auto absent = PoolSettings::from_config(ValueMap{{"pool_key", Value()}, {"idle_timeout_ms", Value()}});
  ASSERT_TRUE(absent.has_value());
  // A connection setting of another kind is refused: read as absent, it would pick another pool
  // or another database.
  for (const char* key : {"pool_key", "connection_string", "connection_string_env"}) {
    // Building the expected text from the key checks that the message names the setting at fault.
    auto refused = PoolSettings::from_config(ValueMap{{key, 3}});
    ASSERT_FALSE(refused.has_value()) << key;
    EXPECT_EQ(refused.error().message(),
              std::string("invalid input '") + key + "': expected a string, got an integer (value not shown)");
  }
  EXPECT_EQ(absent->connect_timeout_ms, 30000u);
  EXPECT_EQ(absent->pool_key, "default");
  EXPECT_EQ(absent->connection_string_env, "DATABASE_URL");
  EXPECT_EQ(absent->max_connections, 5u);
  EXPECT_EQ(absent->min_connections, 1u);
  // Left unset and not filled with a default, so that pool_options can tell a time-out that was
  // asked for from one that was not; the in-memory warning below depends on this.
  EXPECT_FALSE(absent->idle_timeout_ms);
  // Zero and the empty string are values, not absence. The first maximum is 2^32 - 1, the top of
  // an unsigned 32-bit count.
  auto edges = PoolSettings::from_config(ValueMap{{"connect_timeout_ms", 0},
                                                  {"connection_string", ""},
                                                  {"max_connections", std::int64_t{4294967295}},
                                                  {"min_connections", 0},
                                                  {"idle_timeout_ms", std::numeric_limits<std::int64_t>::max()}});
  ASSERT_TRUE(edges.has_value());
  EXPECT_EQ(edges->connect_timeout_ms, 0u);
  // The empty string stays present, so a connect with it fails on the URL itself and does not fall
  // back to the environment variable.
  EXPECT_EQ(edges->connection_string, std::optional<std::string>(""));
  EXPECT_EQ(edges->max_connections, 4294967295u);
  EXPECT_EQ(edges->min_connections, 0u);
  EXPECT_EQ(edges->idle_timeout_ms, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
  // The largest time-out still makes a deadline the clock can hold.
  const auto options = pool_options(*edges, "postgres://h/db");
  ASSERT_TRUE(options.idle_timeout);
  // The limit is half of what the steady clock can count in milliseconds, so that adding the
  // time-out to the current time does not overflow.
  EXPECT_LT(options.idle_timeout->count(), std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::duration::max()).count() / 2);
}

// A count or time-out nobody could mean is refused naming its key, never replaced by the
// default: a pool that quietly waits 30 s when -5 was written hides the mistake.
TEST(PoolSettingsTest, CountsAndTimeOutsOutOfRangeOrOfTheWrongKindAreRefused) {
  const std::string_view keys[] = {"max_connections", "min_connections", "connect_timeout_ms", "idle_timeout_ms",
                                   "max_lifetime_ms"};
  // The kind is judged, not just the value: 10.0 and "10" are refused although both spell a usable
  // number, and so are the booleans, which could pass for 1 and 0.
  const Value hostile[] = {Value(-1),   Value(std::numeric_limits<std::int64_t>::min()),
                           Value(10.0), Value(-0.0),
                           Value(std::numeric_limits<double>::quiet_NaN()),
                           Value(std::numeric_limits<double>::infinity()),
                           Value(1e308), Value("10"),
                           Value(true), Value(false),
                           Value(core::Array{Value(1)})};
  for (std::string_view key : keys) {
    for (const Value& given : hostile) {
      auto s = PoolSettings::from_config(ValueMap{{std::string(key), given}});
      ASSERT_FALSE(s.has_value()) << key << " " << given.debug();
      // Just the key is looked for, because the wording differs between a wrong kind and a value
      // out of range.
      EXPECT_NE(s.error().message().find(key), std::string::npos) << s.error().message();
    }
  }
  // 2^32 is one past the largest count, and cut down to 32 bits it would become 0. The time-outs
  // are not in this loop because they accept larger numbers.
  for (std::string_view key : {"max_connections", "min_connections"}) {
    auto wide = PoolSettings::from_config(ValueMap{{std::string(key), std::int64_t{4294967296}}});
    ASSERT_FALSE(wide.has_value()) << key;
    EXPECT_NE(wide.error().message().find("from 0 to 4294967295"), std::string::npos) << wide.error().message();
  }
}

TEST(PoolSettingsTest, DriverNamesAndInMemoryMarkers) {
  // The scheme decides, in either case, and it needs its colon: "sqlite:a" is known and a bare
  // "sqlite" is not. A mariadb URL uses the mysql driver.
  const std::pair<std::string_view, std::string_view> drivers[] = {
      {"postgres://u@h/db", "postgres"}, {"postgresql://u@h/db", "postgres"}, {"mysql://root@h/db", "mysql"},
      {"sqlite::memory:", "sqlite"},     {"sqlite:a", "sqlite"},              {"mariadb://root@h/db", "mysql"},
      {"POSTGRES://u@h/db", "postgres"}, {"SQLite::memory:", "sqlite"}, {"sqlite", "unknown"},               {"", "unknown"}};
  for (auto [url, driver] : drivers) EXPECT_EQ(detect_driver(url), driver) << url;
  EXPECT_TRUE(is_in_memory_sqlite_url("sqlite::memory:"));
  // The scheme may be in upper case, but mode=memory has to be spelled exactly.
  EXPECT_TRUE(is_in_memory_sqlite_url("SQLITE:file:x?mode=memory"));
  // The pool refuses an option it does not know, and a server database is never in memory.
  EXPECT_FALSE(is_in_memory_sqlite_url("sqlite:file:x?MODE=Memory"));
  EXPECT_FALSE(is_in_memory_sqlite_url("postgres://h/db?mode=memory"));
  // The word "memory" in a file path does not count, as this database is on disk.
  EXPECT_FALSE(is_in_memory_sqlite_url("sqlite:/tmp/memory.db"));
}

// An in-memory SQLite database lives in its connection. Closing the pool's one connection for
// idleness or age would throw away the data, so both limits are dropped.
TEST(PoolSettingsTest, SingleConnectionInMemoryPoolsAreNeverRecycled) {
  DiagCapture capture;
  auto settings = PoolSettings::from_config(ValueMap{{"max_connections", 1}, {"idle_timeout_ms", 1000}}).value();
  auto pinned = pool_options(settings, "sqlite::memory:");
  EXPECT_FALSE(pinned.idle_timeout);
  EXPECT_FALSE(pinned.max_lifetime);
  auto warnings = capture.events_for(kConnectionTarget);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(*warnings[0].field("reason"), "in_memory_single_conn");
  EXPECT_EQ(*warnings[0].field("ignored_idle_timeout_ms"), "1000");
  // field gives a null pointer for a field the event does not carry. The lifetime was not
  // configured, so no ignored value is reported for it.
  EXPECT_EQ(warnings[0].field("ignored_max_lifetime_ms"), nullptr);

  // Without this the warning from the first call would still be there for the emptiness check
  // below.
  capture.clear();
  // Nothing was configured that is being ignored, so dropping the default time-outs gives no
  // warning.
  auto silent = pool_options(PoolSettings::from_config(ValueMap{{"max_connections", 1}}).value(), "sqlite::memory:");
  EXPECT_FALSE(silent.idle_timeout);
  EXPECT_TRUE(capture.events_for(kConnectionTarget).empty());

  // With a second connection the pool is recycled as usual, and the defaults show: 10 minutes
  // idle, 30 minutes of life and 30 seconds to acquire.
  auto two = pool_options(PoolSettings::from_config(ValueMap{{"max_connections", 2}}).value(), "sqlite::memory:");
  EXPECT_EQ(two.idle_timeout, std::chrono::milliseconds(600000));
  EXPECT_EQ(two.max_lifetime, std::chrono::milliseconds(1800000));
  EXPECT_EQ(two.acquire_timeout, std::chrono::milliseconds(30000));
  EXPECT_TRUE(two.test_before_acquire);
}

TEST(PoolRegistryTest, CapacityRefusesNewKeysOnlyAndSaysSo) {
  EXPECT_EQ(node_sql::PoolRegistryError::capacity_exceeded(12).message(), "pool registry capacity exceeded (max 12 pools)");
  EXPECT_EQ(node_sql::PoolRegistryError::capacity_exceeded(1).message(), "pool registry capacity exceeded (max 1 pools)");

  SqlNodes nodes(2);
  const std::string a = nodes.connect("sqlite::memory:");
  const std::string b = nodes.connect("sqlite::memory:");
  // The handle is taken now because the reconnect below puts another pool under this key, and the
  // old one could not be looked up any more.
  const auto first_a = nodes.registry().get(a);
  auto refused = nodes.connection(ValueMap{{"connection_string", "sqlite::memory:"}, {"pool_key", "third"}}, "connect");
  EXPECT_EQ(error_of(refused),
            "node execution failed: cannot register pool 'third': pool registry capacity exceeded (max 2 pools)");
  // A refused key leaves no trace: it is not bound, and the two earlier pools stay.
  EXPECT_FALSE(nodes.registry().get("third"));
  EXPECT_EQ(nodes.registry().size(), 2u);

  // A reconnect under a bound key is no new key, and closes the pool it displaces.
  DiagCapture capture;
  // The registry is still full at 2 of 2. This passes because the key is already bound and the
  // count does not grow.
  auto again = nodes.connection(ValueMap{{"connection_string", "sqlite::memory:"}, {"pool_key", a}}, "connect");
  ASSERT_TRUE(again.has_value()) << error_of(again);
  EXPECT_TRUE(first_a->is_closed());
  EXPECT_FALSE(nodes.registry().get(a)->is_closed());
  EXPECT_EQ(capture.with_message("Closing displaced pool on reconnect").size(), 1u);
  // The pool under the other key is untouched by the reconnect.
  EXPECT_FALSE(nodes.registry().get(b)->is_closed());
}

TEST(DatabaseConnectionTest, ActionsAreCheckedBeforeAnythingRuns) {
  SqlNodes nodes;
  auto node = make_node(*database_connection_factory());
  const std::string known = R"("connect", "ping", "disconnect", "pool_status")";
  EXPECT_EQ(error_of(nodes::testing::run(*node, ValueMap{}, nodes.ctx())), "missing required input: action");
  EXPECT_EQ(error_of(nodes::testing::run(*node, ValueMap{{"action", 1}}, nodes.ctx())),
            "invalid input 'action': expected a string, one of " + known + ", got an integer (value not shown)");
  // The likely action is suggested, not run, so a mistyped name has no effect on a pool.
  EXPECT_EQ(error_of(nodes::testing::run(*node, ValueMap{{"action", "status"}}, nodes.ctx())),
            "invalid input 'action': expected one of " + known + ", got \"status\" (did you mean \"pool_status\"?)");
  // Spellings of a known action are that action ("Pool Status" answers as pool_status below).
  EXPECT_EQ(error_of(nodes::testing::run(*node, ValueMap{{"action", " Ping"}}, nodes.ctx())),
            "node execution failed: no pool registered under key 'default'");

  // Without a pool: status and disconnect answer "not connected", ping fails.
  const ValueMap absent{{"connected", false}, {"driver", "none"},        {"idle_connections", 0},
                        {"latency_ms", 0},    {"pool_key", "default"}, {"pool_size", 0}};
  // The whole map is compared, so an extra output would fail too. The second disconnect gives the
  // same answer as the first, so it can be repeated without an error.
  EXPECT_EQ(nodes::testing::run(*node, ValueMap{{"action", "pool_status"}}, nodes.ctx()).value(), absent);
  EXPECT_EQ(nodes::testing::run(*node, ValueMap{{"action", "disconnect"}}, nodes.ctx()).value(), absent);
  EXPECT_EQ(nodes::testing::run(*node, ValueMap{{"action", "disconnect"}}, nodes.ctx()).value(), absent);
  EXPECT_EQ(error_of(nodes::testing::run(*node, ValueMap{{"action", "ping"}}, nodes.ctx())),
            "node execution failed: no pool registered under key 'default'");
}

class ConnectionOnServers : public ::testing::TestWithParam<std::string> {
 protected:
  // Every parameter other than the two server names gives an in-memory SQLite URL.
  std::string url() const {
    if (GetParam() == "postgres") return sql::testing::pg_url();
    if (GetParam() == "mariadb") return sql::testing::mysql_url();
    return "sqlite::memory:";
  }
};

TEST_P(ConnectionOnServers, ConnectPingStatusDisconnect) {
  SqlNodes nodes;
  const std::string key = unique_name("conn");
  // The maximum and minimum differ so that the checks below can tell which of them pool_size
  // reports.
  const ValueMap config{{"connection_string", url()}, {"pool_key", key}, {"max_connections", 20}, {"min_connections", 2}};
  auto connected = nodes.connection(config, "connect");
  ASSERT_TRUE(connected.has_value()) << error_of(connected);
  const std::string driver = GetParam() == "postgres" ? "postgres" : GetParam() == "mariadb" ? "mysql" : "sqlite";
  // connect answers with the configured maximum, 20, and names the driver of its URL. The live
  // count comes from pool_status, and there the driver reads "detected".
  EXPECT_EQ(*connected, (ValueMap{{"connected", true}, {"driver", driver}, {"idle_connections", 0},
                                  {"latency_ms", 0}, {"pool_key", key}, {"pool_size", 20}}));

  auto status = nodes.connection(config, "pool_status").value();
  EXPECT_EQ(status.find("pool_size")->as_integer(), 2);  // the live size: the minimum opened eagerly
  EXPECT_EQ(status.find("driver")->as_string().view(), "detected");

  auto pinged = nodes.connection(config, "ping");
  ASSERT_TRUE(pinged.has_value()) << error_of(pinged);
  EXPECT_GE(pinged->find("latency_ms")->as_integer(), 0);
  // The connection used for the ping has to be back in the pool by now; one still held would make
  // the idle count smaller than the size.
  EXPECT_EQ(pinged->find("idle_connections")->as_integer(), pinged->find("pool_size")->as_integer());
  EXPECT_EQ(pinged->find("driver")->as_string().view(), "detected");

  // Taken before the disconnect, which unbinds the key; afterwards the registry could not show
  // whether the pool was closed.
  const auto pool = nodes.registry().get(key);
  auto gone = nodes.connection(config, "disconnect").value();
  EXPECT_FALSE(gone.find("connected")->as_bool());
  EXPECT_TRUE(pool->is_closed());
  EXPECT_FALSE(nodes.registry().get(key));
}

// The postgres and mariadb rows need their servers to be reachable; sqlite runs on its own.
INSTANTIATE_TEST_SUITE_P(Servers, ConnectionOnServers, ::testing::Values("sqlite", "postgres", "mariadb"));

TEST(DatabaseConnectionTest, ConnectFailuresKeepDriverTextsAndPasswordsOut) {
  SqlNodes nodes;
  DiagCapture capture;
  const std::string secret = "s3cr3t-pass-word";
  // Port 1 on the local host is one where normally nothing listens, so the connect is refused, and
  // the time-out bounds the wait if it is not.
  auto refused = nodes.connection(
      ValueMap{{"connection_string", "postgres://postgres:" + secret + "@127.0.0.1:1/test"}, {"pool_key", "p"},
               {"connect_timeout_ms", 2000}},
      "connect");
  EXPECT_EQ(error_of(refused),
            "node execution failed: failed to connect to database (check connection string and network)");
  auto failed = capture.with_message("Database connection failed");
  // Exactly one failure event must exist, which also keeps the search below from passing on an
  // empty capture.
  ASSERT_EQ(failed.size(), 1u);
  // Every captured event is searched, fields and message alike, since the URL could slip out
  // through a lower layer's event as well.
  for (const auto& e : capture.events()) {
    for (const auto& f : e.fields) EXPECT_EQ(f.value.find(secret), std::string::npos) << e.message;
    EXPECT_EQ(e.message.find(secret), std::string::npos);
  }

  // A refused URL says why; the reason never repeats the URL.
  auto empty = nodes.connection(ValueMap{{"connection_string", ""}}, "connect");
  EXPECT_EQ(error_of(empty),
            "node execution failed: failed to connect to database (check connection string and network): relative URL "
            "without a base");

  ::unsetenv("VERIDED_SQL_NODE_TEST_UNSET");
  // The message names the variable that was looked up, so a wrong name in the config can be told
  // from a variable that is not set.
  auto no_string = nodes.connection(ValueMap{{"connection_string_env", "VERIDED_SQL_NODE_TEST_UNSET"}}, "connect");
  EXPECT_EQ(error_of(no_string),
            "node execution failed: connection string not found: neither 'connection_string' config nor "
            "'VERIDED_SQL_NODE_TEST_UNSET' environment variable is set");
  // None of the three failed connects left a pool behind, not even under the default key.
  EXPECT_EQ(nodes.registry().size(), 0u);
}

TEST(DatabaseConnectionTest, ZeroMaxConnectionsFailsAtOnce) {
  SqlNodes nodes;
  // Zero is within the range that PoolSettings accepts, so the refusal comes from opening the pool
  // and carries the connect wording, not "invalid input".
  auto zero = nodes.connection(ValueMap{{"connection_string", "sqlite::memory:"}, {"max_connections", 0}}, "connect");
  EXPECT_EQ(error_of(zero),
            "node execution failed: failed to connect to database (check connection string and network): "
            "max_connections must be greater than 0");
  EXPECT_EQ(nodes.registry().size(), 0u);
}

TEST(DatabaseConnectionTest, ConnectionStringFromTheEnvironment) {
  SqlNodes nodes;
  const std::string key = unique_name("env");
  ::setenv("VERIDED_SQL_NODE_TEST_URL", "sqlite::memory:", 1);
  auto connected = nodes.connection(
      ValueMap{{"connection_string_env", "VERIDED_SQL_NODE_TEST_URL"}, {"pool_key", key}}, "connect");
  ::unsetenv("VERIDED_SQL_NODE_TEST_URL");
  // The variable is removed before this assertion because a failed ASSERT returns from the test
  // and would leave it set for later ones.
  ASSERT_TRUE(connected.has_value()) << error_of(connected);
  EXPECT_EQ(connected->find("driver")->as_string().view(), "sqlite");
}

TEST(PoolResourceTest, ResourceRegistryShutdownClosesAndUnbindsPools) {
  // Room for one resource, so that the second pool below exceeds this cap while the pool registry
  // still has space.
  auto resources = std::make_shared<workflow::ResourceRegistry>(1);
  SqlNodes nodes(node_sql::kDefaultRegistryCapacity, resources);
  DiagCapture capture;
  const std::string key = nodes.connect("sqlite::memory:");
  EXPECT_EQ(resources->count(), 1u);
  EXPECT_EQ(capture.with_message("Pool registered with ResourceRegistry for lifecycle management").size(), 1u);

  // A second key does not fit the resource registry: the pool stays bound all the same.
  auto over = nodes.connection(ValueMap{{"connection_string", "sqlite::memory:"}, {"pool_key", "over"}}, "connect");
  // The node reports a failure even though the pool was opened and bound, so a caller that sees
  // this error may still have a pool to disconnect.
  EXPECT_EQ(error_of(over), "node execution failed: cannot register pool resource 'over': resource registry "
                            "capacity exceeded (max 1 resources)");
  ASSERT_TRUE(nodes.registry().get("over"));

  const auto pool = nodes.registry().get(key);
  // Reaches the pool registered as a resource, closes it and takes its key out of the pool
  // registry. "over" was never registered, which is why it is disconnected by hand at the end.
  run_task(resources->shutdown_all());
  EXPECT_TRUE(pool->is_closed());
  EXPECT_FALSE(nodes.registry().get(key));
  // One closing event for the one registered pool.
  EXPECT_EQ(capture.with_message("Closing pool resource").size(), 1u);
  (void)nodes.disconnect("over");
}

TEST(PoolResourceTest, DisconnectRemovesTheResourceWithoutClosingItTwice) {
  auto resources = std::make_shared<workflow::ResourceRegistry>();
  SqlNodes nodes(node_sql::kDefaultRegistryCapacity, resources);
  const std::string key = nodes.connect("sqlite::memory:");
  ASSERT_EQ(resources->count(), 1u);
  // Disconnect also takes the entry out of the resource registry, so a later shutdown finds no
  // closed pool there.
  ASSERT_TRUE(nodes.disconnect(key).has_value());
  EXPECT_EQ(resources->count(), 0u);
}

TEST(PoolResourceTest, WithoutAResourceRegistryNothingIsRegistered) {
  SqlNodes nodes;
  DiagCapture capture;
  (void)nodes.connect("sqlite::memory:");
  // The text has to stay the same as in the shutdown test above; if the message were reworded in
  // one place, an empty list here would prove nothing.
  EXPECT_TRUE(capture.with_message("Pool registered with ResourceRegistry for lifecycle management").empty());
}

TEST(PoolRegistryTest, ProcessWideRegistryServesContextsWithoutOne) {
  workflow::ExecutionContext bare{"r", "n"};
  auto first = node_sql::sql_pool_registry(bare);
  // Another context without a registry gets the same instance, so pools opened through one are
  // visible to the other.
  EXPECT_EQ(node_sql::sql_pool_registry(workflow::ExecutionContext{"r2", "m"}), first);
  EXPECT_EQ(first->capacity(), 64u);
  // A context that carries a registry gets that one back, so tests can keep their pools apart from
  // the shared one.
  auto own = std::make_shared<const node_sql::SqlPoolRegistry>(3);
  EXPECT_EQ(node_sql::sql_pool_registry(context_with(own)), own);
}

}  // namespace
}  // namespace verided::nodes::sql_nodes::testing
