// A run checkpointed per node is killed with SIGKILL in a child process once some of its
// nodes completed, then resumed by a fresh process from the SQLite file or the PostgreSQL
// schema: no completed node runs again and none is lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "infra/sql/postgres_checkpoint_store.hpp"
#include "infra/sql/sqlite_checkpoint_store.hpp"
#include "support/infra_test_support.hpp"

extern char** environ;

namespace verided::app {

using namespace infra;
namespace {

using async::testing::run_task;
using testing::Db;

struct Child {
  pid_t pid = -1;
  std::string stdout_path;
};

// The sanitizer settings of this process, which a worker built the same way needs as well:
// without the suppressions a sanitizer build's worker reports what the test's own run leaves
// out, and fails its exit status for it.
std::vector<std::string> sanitizer_settings() {
  std::vector<std::string> settings;
  for (const char* name : {"TSAN_OPTIONS", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) settings.push_back(std::string(name) + "=" + value);
  return settings;
}

// Starts the worker with the set-up's variables; its stdout goes to a file.
Child spawn_child(const std::vector<std::string>& args, const std::string& url,
                  const std::string& out_path) {
  std::vector<std::string> env_text = {"VERIDED_DATABASE_URL=" + url,
                                       "VERIDED_CHECKPOINT_POLICY=per_node",
                                       "VERIDED_WORKER_ID=resume-test", "PATH=/usr/bin:/bin"};
  for (std::string& setting : sanitizer_settings()) env_text.push_back(std::move(setting));
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text = {VERIDED_RESUME_CHILD};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Child child;
  child.stdout_path = out_path;
  EXPECT_EQ(posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Lines of the log: "start <node> <run id>" and "done <node>".
struct Log {
  std::map<std::string, int> starts, dones;
  std::string run_id;
};

Log read_log(const std::string& path) {
  Log log;
  std::istringstream in(read_file(path));
  std::string word, node;
  while (in >> word >> node) {
    if (word == "start") {
      ++log.starts[node];
      in >> log.run_id;
    } else {
      ++log.dones[node];
    }
  }
  return log;
}

class KillResumeTest : public ::testing::TestWithParam<Db> {};

TEST_P(KillResumeTest, KilledRunResumesWithoutRepeatingOrLosingCompletedNodes) {
  sql::testing::TempDir dir;
  std::optional<sql::testing::PgSchema> schema;
  std::string url;
  std::shared_ptr<CheckpointStore> store;
  std::optional<sql::Pool> pool;
  if (GetParam() == Db::Sqlite) {
    const std::string file = dir.file("runs.db");
    url = "sqlite:" + file;
    auto opened = SqliteCheckpointStore::open(file);
    ASSERT_TRUE(opened) << opened.error().message();
    store = *opened;
  } else {
    schema.emplace();
    ASSERT_TRUE(schema->error().empty()) << schema->error();
    url = schema->url();
    auto connected = run_task(sql::Pool::connect(url, sql::PoolOptions{}));
    ASSERT_TRUE(connected) << connected.error().display_text();
    pool.emplace(std::move(*connected));
    ASSERT_TRUE(run_task(postgres_infra::ensure_schema(*pool)));
    store = std::make_shared<PostgresCheckpointStore>(*pool);
  }
  const std::string log_path = dir.file("nodes.log");

  // The first worker: a, then b1 and b2 side by side; b2 never finishes.
  Child first = spawn_child({"run", log_path}, url, dir.file("first.out"));
  ASSERT_GT(first.pid, 0);
  bool ready = false;
  for (int i = 0; i < 400 && !ready; ++i) {
    Log log = read_log(log_path);
    if (log.starts["b2"] == 1 && log.dones["b1"] == 1) {
      // b1's completion is durable once the latest checkpoint lists it.
      auto latest = run_task(store->load_latest(log.run_id));
      ready = latest && *latest && (*latest)->completed_nodes.contains("b1");
    }
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(first.pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(first.pid, &status, 0), first.pid);
  ASSERT_TRUE(ready) << "the first worker never reached b2: " << read_file(log_path);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  Log killed = read_log(log_path);
  EXPECT_EQ(killed.dones.count("b2"), 0u);
  EXPECT_EQ(killed.starts.count("c"), 0u);

  // A fresh process resumes the run by its id.
  Child second = spawn_child({"resume", log_path, killed.run_id}, url, dir.file("second.out"));
  ASSERT_GT(second.pid, 0);
  ASSERT_EQ(::waitpid(second.pid, &status, 0), second.pid);
  const std::string out = read_file(second.stdout_path);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  // a = 5 + 1, b1 = a + 10, b2 = a + 100, c = b1 + b2 + 1000: the restored outputs feed c.
  EXPECT_EQ(out, "a=6 b1=16 b2=106 c=1122 \n");

  Log resumed = read_log(log_path);
  EXPECT_EQ(resumed.run_id, killed.run_id);
  EXPECT_EQ(resumed.starts, (std::map<std::string, int>{{"a", 1}, {"b1", 1}, {"b2", 2}, {"c", 1}}));
  EXPECT_EQ(resumed.dones, (std::map<std::string, int>{{"a", 1}, {"b1", 1}, {"b2", 1}, {"c", 1}}));
  if (pool) run_task(pool->close());
}

INSTANTIATE_TEST_SUITE_P(Backends, KillResumeTest, ::testing::Values(Db::Sqlite, Db::Postgres),
                         testing::db_name);

}  // namespace
}  // namespace verided::app
