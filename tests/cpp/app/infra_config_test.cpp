// The set-up from VERIDED_* variables: parsing, level choice, and the stores of each level
// on in-memory, SQLite and real PostgreSQL databases.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "app/infra_config.hpp"
#include "infra/saga/postgres_saga_store.hpp"
#include "infra/sql/postgres_dead_letter_queue.hpp"
#include "infra/sql/postgres_idempotency_store.hpp"
#include "infra/sql/sqlite_checkpoint_store.hpp"
#include "observability/diag.hpp"
#include "support/event_capture.hpp"
#include "support/infra_test_support.hpp"

namespace verided::app {

using namespace infra;
namespace {

using async::testing::run_task;

std::shared_ptr<const workflow::NodeRegistry> registry() {
  return std::make_shared<workflow::NodeRegistry>();
}

constexpr const char* kVariables[] = {"VERIDED_DATABASE_URL",
                                      "VERIDED_CHECKPOINT_POLICY",
                                      "VERIDED_IDEMPOTENCY",
                                      "VERIDED_WORKERS",
                                      "VERIDED_WORKER_ID",
                                      "VERIDED_DB_MAX_CONNECTIONS",
                                      "VERIDED_VISIBILITY_TIMEOUT_SECS",
                                      "HOSTNAME",
                                      "COMPUTERNAME"};

// Clears the set-up's variables for the test and restores them afterwards.
class InfraConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) {
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    for (const char* name : kVariables) ::unsetenv(name);
    for (auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  static void set(const char* name, const char* value) { ::setenv(name, value, 1); }

  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(InfraConfigTest, DefaultsWithNothingSet) {
  InfraConfig config = InfraConfig::from_env();
  EXPECT_FALSE(config.database_url);
  EXPECT_EQ(config.checkpoint_policy, "never");
  EXPECT_EQ(config.idempotency, "none");
  EXPECT_EQ(config.workers, 1u);
  EXPECT_EQ(config.worker_id, fmt::format("unknown-{}", ::getpid()));
  EXPECT_EQ(config.level(), InfraLevel::InMemory);

  set("COMPUTERNAME", "box");
  EXPECT_EQ(InfraConfig::from_env().worker_id, fmt::format("box-{}", ::getpid()));
  set("HOSTNAME", "web-1");
  EXPECT_EQ(InfraConfig::from_env().worker_id, fmt::format("web-1-{}", ::getpid()));
  set("VERIDED_WORKER_ID", "");
  EXPECT_EQ(InfraConfig::from_env().worker_id, "");
}

TEST_F(InfraConfigTest, TextsAndNumbersParseOrAreRefused) {
  set("VERIDED_CHECKPOINT_POLICY", "PER_LEVEL");
  set("VERIDED_IDEMPOTENCY", "Execution_Scoped");
  InfraConfig config = InfraConfig::from_env();
  EXPECT_EQ(InfraConfig::parse_checkpoint_policy(config.checkpoint_policy).value(),
            engine::CheckpointPolicy::PerLevel);
  EXPECT_EQ(InfraConfig::parse_idempotency_strategy(config.idempotency).value().kind(),
            idempotency::IdempotencyKeyStrategy::Kind::ExecutionScoped);
  EXPECT_EQ(InfraConfig::parse_checkpoint_policy(" per_node\n").value(), engine::CheckpointPolicy::PerNode);
  EXPECT_EQ(InfraConfig::parse_checkpoint_policy("never").value(), engine::CheckpointPolicy::Never);
  // A misspelt word is refused with the words it could have been, never read as the default.
  EXPECT_EQ(InfraConfig::parse_checkpoint_policy("Per-Level").value(), engine::CheckpointPolicy::PerLevel);
  auto misspelt = InfraConfig::parse_checkpoint_policy("per_levle");
  ASSERT_FALSE(misspelt);
  EXPECT_EQ(misspelt.error(),
            "VERIDED_CHECKPOINT_POLICY is \"per_levle\", which is not a checkpoint policy; the known values are "
            "\"never\", \"per_level\", \"per_node\" (did you mean \"per_level\"?)");
  EXPECT_FALSE(InfraConfig::parse_idempotency_strategy("input_scoped"));

  struct Case {
    const char* text;
    std::uint64_t workers;
    bool refused;
  };
  for (const Case& c :
       {Case{"+4", 4, false}, Case{" 4", 4, false}, Case{"-1", 1, true}, Case{"4x", 1, true}, Case{"", 1, false},
        Case{"+", 1, true}, Case{"0", 0, false}, Case{"18446744073709551615", 18446744073709551615u, false},
        Case{"18446744073709551616", 1, true}}) {
    set("VERIDED_WORKERS", c.text);
    InfraConfig read = InfraConfig::from_env();
    EXPECT_EQ(read.workers, c.workers) << c.text;
    EXPECT_EQ(read.refused.size(), c.refused ? 1u : 0u) << c.text;
  }
  EXPECT_EQ(parse_env_unsigned("4294967295", 0xFFFFFFFFu),
            std::optional<std::uint64_t>(4294967295u));
  EXPECT_EQ(parse_env_unsigned("4294967296", 0xFFFFFFFFu), std::nullopt);
}

TEST_F(InfraConfigTest, LevelsFollowTheUrlAndWorkers) {
  InfraConfig config;
  config.database_url = "sqlite:x.db";
  EXPECT_EQ(config.level(), InfraLevel::LocalFile);
  config.database_url = "SQLITE:x.db";  // the scheme in any letter case, as every road reads it
  EXPECT_EQ(config.level(), InfraLevel::LocalFile);
  config.database_url = "postgres://h/db";
  config.workers = 0;
  EXPECT_EQ(config.level(), InfraLevel::SharedState);
  config.workers = 2;
  EXPECT_EQ(config.level(), InfraLevel::MultiWorker);
  config.database_url = "";
  EXPECT_EQ(config.level(), InfraLevel::MultiWorker);

  for (auto [url, path] :
       {std::pair{"sqlite:///var/lib/x.db", "/var/lib/x.db"}, std::pair{"sqlite://x.db", "x.db"},
        std::pair{"sqlite:x.db", "x.db"}, std::pair{"sqlite:////x.db", "/x.db"},
        std::pair{"sqlite::memory:", ":memory:"}}) {
    EXPECT_EQ(sqlite_path_from_url(url), path) << url;
  }
  EXPECT_EQ(infra_level_text(InfraLevel::MultiWorker), "multi_worker");
  EXPECT_EQ(infra_level_description(InfraLevel::LocalFile), "Level 0.5 (local file)");
}

TEST_F(InfraConfigTest, InMemoryAndLocalFileLevelsBuildTheirStores) {
  auto memory = run_task(configure_from_env_future(InfraConfig::from_env(), registry()));
  ASSERT_TRUE(memory);
  EXPECT_EQ(memory->level, InfraLevel::InMemory);
  EXPECT_NE(dynamic_cast<InMemoryCheckpointStore*>(memory->stores.checkpoint_store.get()), nullptr);
  EXPECT_NE(memory->stores.execution_store, nullptr);
  EXPECT_NE(memory->stores.dead_letter_queue, nullptr);
  EXPECT_NE(memory->stores.idempotency_store, nullptr);
  EXPECT_NE(dynamic_cast<InMemorySagaStore*>(memory->stores.saga_store.get()), nullptr);
  EXPECT_FALSE(memory->pool);
  // The runtime carries every store and the default policy.
  ASSERT_TRUE(memory->runtime);
  EXPECT_EQ(memory->runtime->saga_store(), memory->stores.saga_store);
  EXPECT_EQ(memory->runtime->config().checkpoint_policy, engine::CheckpointPolicy::Never);
  auto alone = run_task(configure_runtime_from_env(registry()));
  ASSERT_TRUE(alone) << alone.error().message();
  EXPECT_EQ(alone->use_count(), 1);

  set("VERIDED_DATABASE_URL", "sqlite::memory:");
  set("VERIDED_CHECKPOINT_POLICY", "per_node");
  auto local = run_task(configure_from_env_future(InfraConfig::from_env(), registry()));
  ASSERT_TRUE(local) << local.error().message();
  EXPECT_EQ(local->level, InfraLevel::LocalFile);
  EXPECT_EQ(local->checkpoint_policy, engine::CheckpointPolicy::PerNode);
  EXPECT_NE(dynamic_cast<SqliteCheckpointStore*>(local->stores.checkpoint_store.get()), nullptr);
  ASSERT_TRUE(local->runtime);
  EXPECT_EQ(local->runtime->config().checkpoint_policy, engine::CheckpointPolicy::PerNode);

  sql::testing::TempDir dir;
  set("VERIDED_DATABASE_URL", ("sqlite://" + dir.file("no/such/dir/x.db")).c_str());
  auto bad = run_task(configure_from_env_future(InfraConfig::from_env(), registry()));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with(
      "checkpoint store error: storage error: failed to open SQLite database: "))
      << bad.error().message();
  EXPECT_EQ(bad.error().message().find("no/such"), std::string::npos);
}

TEST_F(InfraConfigTest, DatabaseErrorsNeverShowThePassword) {
  set("VERIDED_DATABASE_URL", "");
  auto empty = run_task(configure_from_env_future(InfraConfig::from_env(), registry()));
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().message().starts_with(
      "database error: database connection configuration error: "))
      << empty.error().message();

  set("VERIDED_DATABASE_URL", "postgres://user:hunter2@127.0.0.1:1/db?connect_timeout=2");
  auto refused = run_task(configure_from_env_future(InfraConfig::from_env(), registry()));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("database error: "))
      << refused.error().message();
  EXPECT_EQ(refused.error().message().find("hunter2"), std::string::npos)
      << refused.error().message();
}

TEST_F(InfraConfigTest, MySqlUrlsAreRefusedBeforeAnythingIsSent) {
  for (const char* url : {"mysql://root:pw@127.0.0.1:1/test", "mariadb://root@127.0.0.1:1/test"}) {
    set("VERIDED_DATABASE_URL", url);
    auto refused = run_task(configure_from_env_future(InfraConfig::from_env(), registry()));
    ASSERT_FALSE(refused);
    // No connection is attempted: the port is closed, yet the error is the configuration one.
    EXPECT_EQ(refused.error().kind(), InfraConfigError::Kind::InvalidConfig)
        << refused.error().message();
    EXPECT_TRUE(refused.error().message().starts_with("invalid config: "))
        << refused.error().message();
  }
}

TEST_F(InfraConfigTest, SharedStateOnPostgresBuildsSqlStoresOverOnePool) {
  sql::testing::PgSchema schema;
  ASSERT_TRUE(schema.error().empty()) << schema.error();
  set("VERIDED_DATABASE_URL", schema.url().c_str());
  // A pool of no connections could serve nothing: refused, never read as the default.
  set("VERIDED_DB_MAX_CONNECTIONS", "0");
  auto none = run_task(configure_from_env_future(InfraConfig::from_env(), registry()));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), InfraConfigError::Kind::InvalidConfig);
  set("VERIDED_DB_MAX_CONNECTIONS", "+4");
  verided::testing::DiagCapture capture;
  auto shared = run_task(configure_from_env_future(InfraConfig::from_env(), registry()));
  ASSERT_TRUE(shared) << shared.error().message();
  EXPECT_EQ(shared->level, InfraLevel::SharedState);
  ASSERT_TRUE(shared->pool);
  EXPECT_EQ(shared->pool->options().max_connections, 4u);
  auto* dlq = dynamic_cast<PostgresDlq*>(shared->stores.dead_letter_queue.get());
  ASSERT_NE(dlq, nullptr);
  EXPECT_TRUE(dlq->is_postgres());
  EXPECT_EQ(dlq->capacity(), 10000u);
  auto* idem = dynamic_cast<PostgresIdempotencyStore*>(shared->stores.idempotency_store.get());
  ASSERT_NE(idem, nullptr);
  EXPECT_TRUE(idem->is_postgres());
  auto* saga = dynamic_cast<PostgresSagaStore*>(shared->stores.saga_store.get());
  ASSERT_NE(saga, nullptr);
  EXPECT_TRUE(saga->is_postgres());
  EXPECT_FALSE(shared->worker_settings);
  ASSERT_TRUE(shared->runtime);
  EXPECT_EQ(shared->runtime->saga_store(), shared->stores.saga_store);
  // The stores work against the database the set-up prepared.
  ASSERT_TRUE(
      run_task(shared->stores.checkpoint_store->save(WorkflowCheckpoint::create("r", "wf"))));
  EXPECT_TRUE(run_task(shared->stores.checkpoint_store->load_latest("r"))->has_value());

  // A second set-up over the same tables succeeds; at two workers it reports both events.
  set("VERIDED_WORKERS", "2");
  set("VERIDED_VISIBILITY_TIMEOUT_SECS", "abc");
  auto unread = run_task(configure_from_env_future(InfraConfig::from_env(), registry()));
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error().kind(), InfraConfigError::Kind::InvalidConfig);
  ::unsetenv("VERIDED_VISIBILITY_TIMEOUT_SECS");
  auto multi = run_task(configure_from_env_future(InfraConfig::from_env(), registry()));
  ASSERT_TRUE(multi) << multi.error().message();
  EXPECT_EQ(multi->level, InfraLevel::MultiWorker);
  EXPECT_EQ(multi->visibility_timeout_secs, std::optional<std::uint64_t>(1800));
  ASSERT_TRUE(multi->task_queue);
  EXPECT_EQ(multi->task_queue->worker_id(), InfraConfig::from_env().worker_id);
  EXPECT_EQ(*run_task(multi->task_queue->pending_count()), 0u);
  EXPECT_FALSE(shared->task_queue);
  ASSERT_TRUE(multi->worker_settings);
  EXPECT_EQ(multi->worker_settings->values[1], 15u);

  std::vector<std::string> messages;
  for (const auto& e : capture.events_for("verided_core::infra_config"))
    messages.push_back(e.message);
  EXPECT_EQ(messages,
            (std::vector<std::string>{
                "verided infrastructure auto-configured", "database-backed stores configured",
                "verided infrastructure auto-configured",
                "Level 2 (multi-worker): task queue and worker config created",
                "database-backed stores configured"}));
  run_task(shared->pool->close());
  run_task(multi->pool->close());
}

TEST_F(InfraConfigTest, ConcurrentSetUpsOnOneFreshDatabaseAllSucceed) {
  sql::testing::PgSchema schema;
  ASSERT_TRUE(schema.error().empty()) << schema.error();
  InfraConfig config;
  config.database_url = schema.url();
  // Shared state: the stores of this set-up (the task queue's schema has races of its own).
  config.workers = 1;
  config.worker_id = "w";
  std::vector<std::thread> threads;
  std::mutex mu;
  std::vector<std::string> failures;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      InfraConfig mine = config;
      mine.worker_id = "w" + std::to_string(i);
      auto done = run_task(configure_from_env_future(std::move(mine), registry()));
      std::lock_guard lock(mu);
      if (!done) {
        failures.push_back(done.error().message());
      } else {
        run_task(done->pool->close());
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(failures.empty()) << failures.front();
}

}  // namespace
}  // namespace verided::app
