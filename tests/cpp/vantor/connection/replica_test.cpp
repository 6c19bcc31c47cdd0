// Read-replica health behind a local TCP proxy the test stops and starts again: reads
// follow the health flag, each change is reported once, and closing ends the probes.
#include <gtest/gtest.h>

#include "vantor/connection/engine_fixture.hpp"
#include "vantor/connection/tcp_proxy.hpp"

namespace verided::vantor::connection {
namespace {

using namespace std::chrono_literals;
using testing::config_for;
using testing::connect_or_fail;
using testing::run_task;

constexpr std::string_view kUnhealthy = "Read replica became unhealthy \u2014 falling back to primary";
constexpr std::string_view kRecovered = "Read replica recovered \u2014 routing reads to replica";

std::size_t count(const verided::testing::DiagCapture& events, std::string_view message) {
  return events.with_message(message).size();
}

TEST(ReplicaHealthTest, ReadsFollowTheProbes) {
  testing::TcpProxy proxy(5432);
  const std::string replica_url = fmt::format("postgres://postgres@127.0.0.1:{}/test", proxy.port());
  VantorConfig c = config_for(sql::testing::pg_url());
  c.connect_timeout_secs = 1;
  c.read_replica_url = replica_url;
  verided::testing::DiagCapture events;
  BackgroundPeriods periods;
  periods.replica_probe = 20ms;
  auto engine = connect_or_fail(c, periods);
  ASSERT_TRUE(engine);
  ASSERT_TRUE(engine->replica_pool());
  EXPECT_EQ(count(events, "Read replica connected and healthy"), 1u);
  EXPECT_TRUE(engine->replica_healthy());
  EXPECT_EQ(&engine->read_pool(), &*engine->replica_pool());

  // Down: one warning however many probes fail, and reads go to the primary.
  proxy.stop();
  ASSERT_TRUE(events.wait_for([](const auto& e) { return e.message == kUnhealthy; }));
  EXPECT_FALSE(engine->replica_healthy());
  EXPECT_EQ(&engine->read_pool(), &engine->primary_pool());
  ASSERT_TRUE(run_task(engine->read_pool().execute(sql::Query("SELECT 1"))));

  // Recovery is reported once, after any number of failed probes.
  proxy.start();
  ASSERT_TRUE(events.wait_for([](const auto& e) { return e.message == kRecovered; }));
  EXPECT_TRUE(engine->replica_healthy());
  EXPECT_EQ(&engine->read_pool(), &*engine->replica_pool());
  EXPECT_EQ(count(events, kUnhealthy), 1u);
  EXPECT_EQ(count(events, kRecovered), 1u);
  // Writes never consult the flag.
  EXPECT_FALSE(engine->primary_pool().is_closed());

  run_task(engine->close());
  EXPECT_TRUE(engine->replica_pool()->is_closed());
}

TEST(ReplicaHealthTest, AReplicaUnreachableAtConnectGivesNoPool) {
  testing::TcpProxy proxy(5432);
  VantorConfig c = config_for(sql::testing::pg_url());
  c.connect_timeout_secs = 1;
  c.read_replica_url = fmt::format("postgres://postgres@127.0.0.1:{}/test", proxy.port());
  c.test_mode = true;
  proxy.stop();
  verided::testing::DiagCapture events;
  auto engine = connect_or_fail(c);
  ASSERT_TRUE(engine);
  EXPECT_FALSE(engine->replica_pool());
  EXPECT_EQ(&engine->read_pool(), &engine->primary_pool());
  EXPECT_EQ(testing::with_prefix(events, "Failed to create read replica pool, reads will use primary: ").size(), 1u);
  run_task(engine->close());
}

}  // namespace
}  // namespace verided::vantor::connection
