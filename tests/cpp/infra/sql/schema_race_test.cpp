// Worker processes that start together against a fresh PostgreSQL database all create the
// same tables and indexes at once: every set-up must succeed and leave one schema. Each
// worker here has its own runtime and its own connection, as a process would.
#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <thread>

#include "support/infra_test_support.hpp"
#include "app/infra_config.hpp"
#include "infra/queue/sql_task_queue.hpp"

namespace verided::infra {

using app::configure_from_env_future;
using app::InfraConfig;
namespace {

using async::testing::run_task;

constexpr int kWorkers = 8;
constexpr int kRounds = 4;

// Runs `set_up` on kWorkers threads released together; the failures' texts.
std::vector<std::string> race(const std::function<std::string(int, async::testing::TaskRunner&)>& set_up) {
  std::latch start(kWorkers);
  std::vector<std::string> failures(kWorkers);
  std::vector<std::thread> threads;
  for (int w = 0; w < kWorkers; ++w) {
    threads.emplace_back([&, w] {
      async::testing::TaskRunner worker({async::RuntimeFlavour::SingleThread, 1, fmt::format("w{}", w)});
      start.arrive_and_wait();
      failures[w] = set_up(w, worker);
    });
  }
  for (auto& t : threads) t.join();
  std::erase(failures, "");
  return failures;
}

std::int64_t count(sql::Pool& pool, const std::string& statement) {
  auto row = run_task(pool.fetch_one(sql::Query(statement)));
  EXPECT_TRUE(row) << row.error().display_text();
  return row ? row->get<std::int64_t>(0).value_or(-1) : -1;
}

struct Case {
  const char* name;
  std::function<std::string(const std::string& url, int worker, async::testing::TaskRunner& rt)> set_up;
};

TEST(SchemaRaceTest, WorkersCreatingOneSchemaTogetherAllSucceed) {
  const std::vector<Case> cases = {
      {"task queue schema",
       [](const std::string& url, int w, async::testing::TaskRunner& rt) -> std::string {
         sql::PoolOptions one;
         one.max_connections = 1;
         auto pool = rt.run(sql::Pool::connect(url, one));
         if (!pool) return pool.error().display_text();
         SqlxTaskQueue queue(*pool, fmt::format("w{}", w));
         auto made = rt.run(queue.ensure_schema());
         rt.run(pool->close());
         return made ? "" : made.error().message();
       }},
      {"multi-worker set-up",
       [](const std::string& url, int w, async::testing::TaskRunner& rt) -> std::string {
         InfraConfig config;
         config.database_url = url;
         config.workers = kWorkers;
         config.worker_id = fmt::format("w{}", w);
         auto done = rt.run(configure_from_env_future(config, std::make_shared<workflow::NodeRegistry>()));
         if (!done) return done.error().message();
         rt.run(done->pool->close());
         return "";
       }},
  };
  for (const auto& c : cases) {
    for (int round = 0; round < kRounds; ++round) {
      sql::testing::PgSchema schema;
      ASSERT_TRUE(schema.error().empty()) << schema.error();
      const std::string url = schema.url();
      auto failures = race([&](int w, async::testing::TaskRunner& rt) { return c.set_up(url, w, rt); });
      EXPECT_TRUE(failures.empty()) << c.name << " round " << round << ": " << failures.front();

      // The set-up ran to its last statement, and the queue works.
      auto pool = run_task(sql::Pool::connect(url, sql::PoolOptions{}));
      ASSERT_TRUE(pool);
      EXPECT_EQ(count(*pool, "SELECT COUNT(*) FROM pg_indexes WHERE schemaname = current_schema() AND indexname = "
                             "'idx_verided_workers_heartbeat'"),
                1);
      SqlxTaskQueue queue(*pool, "check");
      ASSERT_TRUE(run_task(queue.ensure_schema()));
      WorkflowTask task;
      task.task_id = "t1";
      task.workflow_hash = "h";
      ASSERT_TRUE(run_task(queue.submit(task)));
      auto claimed = run_task(queue.claim("check"));
      ASSERT_TRUE(claimed && *claimed) << c.name;
      run_task(pool->close());
    }
  }
}

}  // namespace
}  // namespace verided::infra
