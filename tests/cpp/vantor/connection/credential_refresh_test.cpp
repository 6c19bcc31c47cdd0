// Credential refresh against real servers: a MariaDB user whose password is rotated with
// ALTER USER, a PostgreSQL role switched by the provider (including the replica graft),
// and failing providers that leave the pools on their previous credentials.
#include <gtest/gtest.h>

#include "vantor/connection/engine_fixture.hpp"
#include "vantor/connection/tcp_proxy.hpp"

namespace verided::vantor::connection {
namespace {

using namespace std::chrono_literals;
using testing::config_for;
using testing::connect_or_fail;
using testing::run_task;

constexpr std::string_view kRefreshed = "vantor.credentials.refreshed: pool credentials rotated";

// The provider's answer, changed by the test.
struct Vault {
  std::mutex mu;
  std::string dsn;
  int calls = 0;
  bool fail = false;
  bool raise = false;

  std::shared_ptr<const CredentialProvider> provider() {
    return std::make_shared<const CredentialProvider>([this]() -> Result<std::string, VantorError> {
      std::lock_guard lock(mu);
      ++calls;
      if (raise) throw std::runtime_error("vault exploded");
      if (fail) return unexpected(VantorError::Config{"vault sealed: " + dsn});
      return dsn;
    });
  }
  void set(std::string next) {
    std::lock_guard lock(mu);
    dsn = std::move(next);
  }
};

// A connection opened now (another is held, so the pool cannot hand out an idle one).
async::Task<Result<std::string, sql::SqlError>> fresh_connection_value(sql::Pool pool, std::string query) {
  auto held = co_await pool.acquire();
  if (!held) co_return unexpected(held.error());
  auto fresh = co_await pool.acquire();
  if (!fresh) co_return unexpected(fresh.error());
  auto row = co_await fresh->fetch_one(sql::Query(std::move(query)));
  fresh->close_on_release();
  if (!row) co_return unexpected(row.error());
  co_return row->get<std::string>(0).value();
}

// Waits for two refreshes after this call: the second one asked the provider after the
// call began.
bool two_more_refreshes(verided::testing::DiagCapture& events) {
  for (int i = 0; i < 2; ++i) {
    events.clear();
    if (!events.wait_for([](const observability::Event& e) { return e.message == kRefreshed; })) return false;
  }
  return true;
}

TEST(CredentialRefreshTest, RotatedMariaDbPasswordReachesNewConnections) {
  auto admin = run_task(sql::Pool::connect(testing::mysql_plain_url()));
  ASSERT_TRUE(admin);
  const std::string user = sql::testing::unique_name("rot");
  ASSERT_TRUE(run_task(admin->execute(sql::Query("CREATE USER '" + user + "'@'%' IDENTIFIED BY 'first-pw'"))));
  ASSERT_TRUE(run_task(admin->execute(sql::Query("GRANT SELECT ON test.* TO '" + user + "'@'%'"))));
  auto url_with = [&](std::string_view pw) {
    return fmt::format("mysql://{}:{}@127.0.0.1:3306/test?ssl-mode=disabled", user, pw);
  };
  Vault vault;
  vault.set(url_with("first-pw"));
  VantorConfig c = config_for("mysql://placeholder/none?ssl-mode=disabled");
  c.pool_size = PoolSize::fixed(3);
  c.credential_provider = vault.provider();
  c.credential_refresh_interval_secs = 0.03s;
  verided::testing::DiagCapture events;
  auto engine = connect_or_fail(c);
  ASSERT_TRUE(engine);

  ASSERT_TRUE(run_task(admin->execute(sql::Query("ALTER USER '" + user + "'@'%' IDENTIFIED BY 'second-pw'"))));
  EXPECT_FALSE(run_task(sql::Pool::connect(url_with("first-pw")))) << "the old password no longer works";
  vault.set(url_with("second-pw"));
  ASSERT_TRUE(two_more_refreshes(events));
  auto who = run_task(fresh_connection_value(engine->primary_pool(), "SELECT CURRENT_USER()"));
  ASSERT_TRUE(who) << who.error().display_text();
  EXPECT_EQ(*who, user + "@%");
  auto light = run_task(fresh_connection_value(engine->lightweight_pool(), "SELECT CURRENT_USER()"));
  ASSERT_TRUE(light) << light.error().display_text();
  for (const auto& e : events.events()) {
    EXPECT_EQ(e.message.find("second-pw"), std::string::npos);
    for (const auto& f : e.fields) EXPECT_EQ(f.value.find("second-pw"), std::string::npos);
  }
  run_task(engine->close());
  (void)run_task(admin->execute(sql::Query("DROP USER '" + user + "'@'%'")));
  run_task(admin->close());
}

TEST(CredentialRefreshTest, PostgresRoleAndReplicaGraft) {
  auto admin = run_task(sql::Pool::connect(sql::testing::pg_url()));
  ASSERT_TRUE(admin);
  const std::string first = sql::testing::unique_name("vr_a"), second = sql::testing::unique_name("vr_b");
  for (const auto& role : {first, second})
    ASSERT_TRUE(run_task(admin->execute(sql::Query("CREATE ROLE " + role + " LOGIN PASSWORD 'tok-1'"))));
  Vault vault;
  vault.set(fmt::format("postgres://{}:tok-1@127.0.0.1:5432/test", first));
  VantorConfig c = config_for("postgres://placeholder/none");
  c.pool_size = PoolSize::fixed(4);
  testing::TcpProxy replica(5432);
  c.read_replica_url = fmt::format("postgres://replica_reader:other@127.0.0.1:{}/test", replica.port());
  c.credential_provider = vault.provider();
  c.credential_refresh_interval_secs = 0.03s;
  verided::testing::DiagCapture events;
  auto engine = connect_or_fail(c);
  ASSERT_TRUE(engine);
  ASSERT_TRUE(engine->replica_pool());
  EXPECT_EQ(run_task(fresh_connection_value(*engine->replica_pool(), "SELECT current_user::text")).value(), first)
      << "the replica takes the DSN's user from connect on";

  // The password is rotated and the provider now mints credentials for the second role.
  ASSERT_TRUE(run_task(admin->execute(sql::Query("ALTER ROLE " + first + " PASSWORD 'tok-2'"))));
  vault.set(fmt::format("postgres://{}:tok-2@127.0.0.1:5432/test", second));
  ASSERT_TRUE(two_more_refreshes(events));
  EXPECT_EQ(run_task(fresh_connection_value(engine->primary_pool(), "SELECT current_user::text")).value(), second);
  EXPECT_EQ(run_task(fresh_connection_value(engine->lightweight_pool(), "SELECT current_user::text")).value(), second);
  EXPECT_EQ(run_task(fresh_connection_value(*engine->replica_pool(), "SELECT current_user::text")).value(), second);
  auto replica_options = engine->replica_pool()->connect_options();
  EXPECT_EQ(replica_options.postgres()->port, replica.port()) << "the replica keeps its own address";

  // A failing provider leaves the pools as they were, one warning per period, and never
  // shows what it returned.
  {
    std::lock_guard lock(vault.mu);
    vault.fail = true;
  }
  events.clear();
  ASSERT_TRUE(events.wait_for([](const observability::Event& e) {
    return e.message ==
           "vantor.credentials.refresh_failed: provider returned an error (redacted); retaining previous credentials";
  }));
  {
    std::lock_guard lock(vault.mu);
    vault.fail = false;
    vault.raise = true;
  }
  ASSERT_TRUE(events.wait_for([](const observability::Event& e) {
    return e.message ==
           "vantor.credentials.refresh_failed: provider panicked (redacted); retaining previous credentials";
  }));
  {
    std::lock_guard lock(vault.mu);
    vault.raise = false;
    vault.dsn = "mysql://u:tok-3@h/db?useSSL=1";
  }
  ASSERT_TRUE(events.wait_for([](const observability::Event& e) {
    return e.message.starts_with("vantor.credentials.refresh_failed: configuration error: credential provider "
                                 "returned an unusable connection DSN");
  }));
  EXPECT_EQ(run_task(fresh_connection_value(engine->primary_pool(), "SELECT current_user::text")).value(), second);
  for (const auto& e : events.events()) {
    EXPECT_EQ(e.message.find("tok-"), std::string::npos) << e.message;
  }

  run_task(engine->close());
  const int calls_at_close = [&] {
    std::lock_guard lock(vault.mu);
    return vault.calls;
  }();
  // The task has been stopped: a later period brings no call.
  run_task(async::sleep_for(100ms));
  {
    std::lock_guard lock(vault.mu);
    EXPECT_EQ(vault.calls, calls_at_close);
  }
  for (const auto& role : {first, second}) (void)run_task(admin->execute(sql::Query("DROP ROLE " + role)));
  run_task(admin->close());
}

}  // namespace
}  // namespace verided::vantor::connection
