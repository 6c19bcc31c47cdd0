// The SQL task queue on real SQLite files and the real PostgreSQL server: schema and
// migration, the row mapping, claim order and routing, retries, leases that expire and
// refuse their old holder, the worker registry and reapers, error classification, and
// eight workers claiming from one queue without sharing or losing a task.
#include "infra/queue/sql_task_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <set>
#include <thread>

#include "support/sql_test_support.hpp"
#include "sql/connect_options.hpp"
#include "observability/diag.hpp"
#include "support/event_capture.hpp"
#include "support/manual_clock.hpp"
#include "support/task_builder.hpp"

namespace verided::infra {
namespace {

using async::testing::run_task;
using namespace std::chrono;
using testing::task;
using verided::testing::ManualClock;

// Runs each test once per backend: the parameter is true for PostgreSQL and false for SQLite.
// Every test gets a database location of its own, so tables and rows from one test do not reach
// another.
class SqlTaskQueueTest : public ::testing::TestWithParam<bool> {
 protected:
  bool pg() const { return GetParam(); }

  void SetUp() override {
    // The rwc mode lets SQLite create the file, which does not exist yet in the new temporary
    // directory.
    url_ = "sqlite://" + dir_.file("q.db") + "?mode=rwc";
    if (pg()) {
      // On PostgreSQL the tests share one server, so the isolation comes from a schema object held
      // for the length of the test, and its URL replaces the SQLite one.
      schema_ = std::make_unique<sql::testing::PgSchema>();
      ASSERT_TRUE(schema_->error().empty()) << schema_->error();
      url_ = schema_->url();
    }
    pool_ = open_pool(8);
    ASSERT_TRUE(pool_);
  }
  // Closes the pools before the members are destroyed. The null check covers a SetUp that stopped
  // before pool_ was opened.
  void TearDown() override {
    for (auto& p : extra_pools_) run_task(p->close());
    if (pool_) run_task(pool_->close());
  }

  // Returns null after recording a failure, since a fatal gtest assertion cannot be used in a
  // function that returns a value. Callers therefore assert on the pointer before they use it.
  std::unique_ptr<sql::Pool> open_pool(std::uint32_t max, milliseconds acquire = milliseconds(30000)) {
    sql::PoolOptions options;
    options.max_connections = max;
    options.acquire_timeout = acquire;
    auto pool = run_task(sql::Pool::connect(url_, options));
    EXPECT_TRUE(pool) << pool.error().display_text();
    if (!pool) return nullptr;
    return std::make_unique<sql::Pool>(*pool);
  }

  // Makes a queue bound to one worker id, with a lease of `visibility` seconds and both clocks
  // taken from clocks_. All queues made here share pool_ and the clocks, so two of them act as two
  // workers on one database whose time moves together. The schema set-up runs again for each queue
  // and must tolerate tables that are already there.
  std::unique_ptr<SqlxTaskQueue> queue(std::string worker, std::uint64_t visibility = 1800) {
    auto q = std::make_unique<SqlxTaskQueue>(*pool_, std::move(worker), visibility, clocks_.wall(),
                                             clocks_.monotonic());
    auto schema = run_task(q->ensure_schema());
    EXPECT_TRUE(schema) << schema.error().message();
    return q;
  }

  sql::Row row(const std::string& statement) {
    auto r = run_task(pool_->fetch_one(sql::Query(statement)));
    EXPECT_TRUE(r) << r.error().display_text();
    return *r;
  }
  void exec(const std::string& statement) {
    auto r = run_task(pool_->execute(sql::Query(statement)));
    ASSERT_TRUE(r) << r.error().display_text();
  }

  // The directory and the schema are declared before the pools, so they are destroyed after them
  // and no pool outlives the database it points to.
  sql::testing::TempDir dir_;
  std::unique_ptr<sql::testing::PgSchema> schema_;
  std::string url_;
  std::unique_ptr<sql::Pool> pool_;
  std::vector<std::unique_ptr<sql::Pool>> extra_pools_;
  // Several tests compare stored timestamps with this start, so a new value here means new
  // expected strings there.
  ManualClock clocks_{1767225600};  // 2026-01-01T00:00:00Z
};

TEST_P(SqlTaskQueueTest, SchemaIsIdempotentAndMigratesAnOldLayout) {
  // This older table has no column for a queue name, an attempt number or a retry policy. The
  // set-up has to add them and still leave the row inserted below claimable with usable defaults.
  exec("CREATE TABLE _verided_tasks (task_id TEXT PRIMARY KEY, workflow_hash TEXT NOT NULL, "
       "inputs TEXT NOT NULL DEFAULT '{}', priority INTEGER NOT NULL DEFAULT 0, metadata TEXT NOT NULL DEFAULT '{}', "
       "status TEXT NOT NULL DEFAULT 'pending', worker_id TEXT, run_id TEXT, error TEXT, submitted_at TEXT NOT NULL, "
       "claimed_at TEXT, finished_at TEXT, visibility_timeout TEXT)");
  exec("INSERT INTO _verided_tasks (task_id, workflow_hash, submitted_at) VALUES ('old', 'h', '2020-01-01T00:00:00Z')");
  auto q = queue("w1");
  EXPECT_EQ(q->is_postgres(), pg());
  // The helper has already migrated the table, so this second run meets the new layout and must
  // succeed without changing it.
  ASSERT_TRUE(run_task(q->ensure_schema()));
  auto claimed = run_task(q->claim("w1"));
  ASSERT_TRUE(claimed) << claimed.error().message();
  ASSERT_TRUE(*claimed);
  EXPECT_EQ((*claimed)->queue, "default");
  EXPECT_EQ((*claimed)->attempt, 1u);
  EXPECT_FALSE((*claimed)->retry_policy);
}

// Worker processes start together: every one of them must get through the schema set-up.
TEST_P(SqlTaskQueueTest, ConcurrentSchemaSetUpsAllSucceed) {
  std::vector<std::unique_ptr<SqlxTaskQueue>> queues;
  for (int w = 0; w < 8; ++w) {
    // One connection for each queue in a pool of its own, so that the set-ups meet in the database
    // and not while waiting for a shared pool. The pools are opened before the threads start,
    // which leaves only ensure_schema to race.
    extra_pools_.push_back(open_pool(1));
    ASSERT_TRUE(extra_pools_.back());
    queues.push_back(std::make_unique<SqlxTaskQueue>(*extra_pools_.back(), fmt::format("w{}", w), 1800));
  }
  // Threads write to separate slots, and the texts are compared after the joins, so a failing
  // worker shows its own message.
  std::vector<std::string> failures(queues.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < queues.size(); ++i) {
    threads.emplace_back([&, i] {
      auto r = run_task(queues[i]->ensure_schema());
      if (!r) failures[i] = r.error().message();
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
}

TEST_P(SqlTaskQueueTest, RowMappingRoundTrip) {
  auto q = queue("w1");
  WorkflowTask t = task("t1", -4, "emails");
  t.inputs = core::ValueMap{{"n", core::Value(3)}, {"s", core::Value("x")}, {"list", core::Value(core::Array{core::Value(1.5), core::Value(nullptr)})}};
  t.metadata = {{"tenant", "acme"}, {"quote", "\"q\""}};
  // The task goes in with values the table does not keep as they are: attempt 0 reads back as 1,
  // the time limit 4294967295 as 2147483647, the largest signed 32-bit number, and the soft limit
  // 0 as none. `want` lists these differences; all other fields must return unchanged.
  t.attempt = 0;
  t.retry_policy = RetryPolicy{3, {Backoff::Linear{{1, 0}, {5, 0}}}, {RetryFilter::OnSubstring{"timeout"}}};
  t.time_limit_secs = 4294967295u;
  t.soft_time_limit_secs = 0;
  ASSERT_TRUE(run_task(q->submit(t)));

  auto entry = run_task(q->status("t1"));
  ASSERT_TRUE(entry && *entry);
  WorkflowTask want = t;
  want.attempt = 1;
  want.time_limit_secs = 2147483647u;
  want.soft_time_limit_secs = std::nullopt;  // stored 0 reads back as none
  EXPECT_EQ((*entry)->task, want);
  EXPECT_TRUE((*entry)->status.is_pending());
  EXPECT_EQ((*entry)->submitted_at, "2026-01-01T00:00:00Z");
  EXPECT_FALSE((*entry)->claimed_at);

  auto claimed = run_task(q->claim_from_queues("w1", {"emails"}));
  ASSERT_TRUE(claimed && *claimed);
  // A claim must map the row to the same task as a status read does, so both are held against one
  // expected value.
  EXPECT_EQ(**claimed, want);
  // An unknown id is a successful read with an empty result, not an error; the outer value is
  // there and the inner optional is empty.
  EXPECT_FALSE(*run_task(q->status("nope")));
}

TEST_P(SqlTaskQueueTest, SubmitRefusals) {
  verided::testing::DiagCapture capture;
  auto q = queue("w1");
  ASSERT_TRUE(run_task(q->submit(task("dup"))));
  // Here a repeated id is refused, unlike in the in-process queue. PostgreSQL names the constraint
  // violation, while SQLite reports it under the general backend error.
  auto again = run_task(q->submit(task("dup")));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), pg() ? "queue backend error: constraint_violation: task queue submit failed"
                                          : "queue backend error: backend_error: task queue submit failed");
  const auto events = capture.events_for("verided_core::task_queue");
  // The refusal also leaves a diagnostic event; the newest one must name the operation that
  // failed.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(*events.back().field("operation"), "submit");

  // NaN and bytes have no JSON form: the task is stored in the tagged form and comes back
  // with its inputs as they were, never changed or dropped.
  WorkflowTask odd = task("odd");
  // The NaN sits one object deeper, so a check of the top-level values alone would miss it. The
  // byte string is given with an explicit length because it starts with a zero byte, which would
  // otherwise end it.
  odd.inputs = core::ValueMap{{"x", core::Value(core::ValueMap{{"y", core::Value(std::nan(""))}})},
                              {"b", core::Value::bytes(std::string_view("\x00\xff", 2))}};
  ASSERT_TRUE(run_task(q->submit(odd)));
  auto back = run_task(q->status("odd"));
  ASSERT_TRUE(back && *back);
  const auto& inputs = (*back)->task.inputs;
  // NaN is unequal to itself, so this value needs isnan, while the bytes can be compared directly.
  EXPECT_TRUE(std::isnan(inputs.find("x")->as_object().find("y")->as_float()));
  EXPECT_EQ(*inputs.find("b"), *odd.inputs.find("b"));
}

TEST_P(SqlTaskQueueTest, ClaimOrderAndRouting) {
  auto q = queue("w1");
  ASSERT_TRUE(run_task(q->submit(task("p5", 5))));
  // Moving the clock gives "first0" and "second0" different submission times, and that time
  // decides between tasks of equal priority.
  clocks_.advance(seconds(1));
  ASSERT_TRUE(run_task(q->submit(task("first0", 0))));
  clocks_.advance(seconds(1));
  ASSERT_TRUE(run_task(q->submit(task("second0", 0))));
  ASSERT_TRUE(run_task(q->submit(task("mail", -9, "emails"))));
  // "mail" has the best priority of all, at -9, but the named queues do not hold it, so the claim
  // comes back empty.
  EXPECT_FALSE(*run_task(q->claim_from_queues("w1", {"reports", "other"})));
  EXPECT_EQ((*run_task(q->claim_from_queues("w1", {"reports", "emails"})))->task_id, "mail");
  EXPECT_EQ((*run_task(q->claim_from_queues("w1", {"emails"}))), std::nullopt);
  EXPECT_EQ((*run_task(q->claim("w1")))->task_id, "first0");
  EXPECT_EQ((*run_task(q->claim("w1")))->task_id, "second0");
  EXPECT_EQ((*run_task(q->claim("w1")))->task_id, "p5");
  EXPECT_FALSE(*run_task(q->claim("w1")));
  auto entry = *run_task(q->status("p5"));
  EXPECT_EQ(entry->status.text(), "Running(worker=w1)");
  // The clock has moved by one second twice since the start, so the claim is stamped at second 2.
  EXPECT_EQ(entry->claimed_at, "2026-01-01T00:00:02Z");
}

TEST_P(SqlTaskQueueTest, FailureRetriesAndRefusals) {
  auto q = queue("w1");
  WorkflowTask t = task("t1");
  // The base of 10 s doubles with each failure, so the first retry waits 10 s and the second 20 s,
  // both under the 60 s cap. Two retries allow three runs.
  t.retry_policy = RetryPolicy{2, {Backoff::Exponential{{10, 0}, {60, 0}}}, {RetryFilter::Any{}}};
  ASSERT_TRUE(run_task(q->submit(t)));
  ASSERT_TRUE(*run_task(q->claim("w1")));
  EXPECT_EQ(*run_task(q->fail("t1", "boom")), std::optional<std::uint32_t>(2));
  EXPECT_EQ(*run_task(q->pending_count()), 1u);
  // Nine seconds is one short of the delay; after the next second the task is due at exactly 10 s.
  clocks_.advance(seconds(9));
  EXPECT_FALSE(*run_task(q->claim("w1")));
  clocks_.advance(seconds(1));
  auto second = *run_task(q->claim("w1"));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->attempt, 2u);
  EXPECT_EQ(*run_task(q->fail("t1", "boom")), std::optional<std::uint32_t>(3));
  clocks_.advance(seconds(20));
  ASSERT_TRUE(*run_task(q->claim("w1")));
  EXPECT_EQ(*run_task(q->fail("t1", "last")), std::nullopt);
  EXPECT_EQ((*run_task(q->status("t1")))->status.text(), "Failed(error=last)");

  WorkflowTask picky = task("picky");
  // Five retries are allowed, but "connection reset" does not contain the needle, so the first
  // failure is already final.
  picky.retry_policy = RetryPolicy{5, {Backoff::Fixed{{0, 0}}}, {RetryFilter::OnSubstring{"timeout"}}};
  ASSERT_TRUE(run_task(q->submit(picky)));
  ASSERT_TRUE(*run_task(q->claim("w1")));
  EXPECT_EQ(*run_task(q->fail("picky", "connection reset")), std::nullopt);

  // Refusals.
  EXPECT_EQ(run_task(q->complete("ghost", "r")).error().message(), "task not found: ghost");
  ASSERT_TRUE(run_task(q->submit(task("plain"))));
  // The state in this message is the status word as stored, in lower case; the in-process queue
  // prints "Pending".
  EXPECT_EQ(run_task(q->complete("plain", "r")).error().message(),
            "invalid state transition for task plain: expected Running, got pending");
  EXPECT_EQ(run_task(q->fail("plain", "x")).error().message(),
            "invalid state transition for task plain: expected Running, got pending");
  // The policy would allow a retry, but the state is checked as well: a task that was never
  // claimed cannot be failed into its next attempt.
  WorkflowTask retrying = task("retrying");
  retrying.retry_policy = RetryPolicy{5, {Backoff::Fixed{{0, 0}}}, {RetryFilter::Any{}}};
  ASSERT_TRUE(run_task(q->submit(retrying)));
  EXPECT_EQ(run_task(q->fail("retrying", "x")).error().message(),
            "invalid state transition for task retrying: expected Running, got pending");
}

TEST_P(SqlTaskQueueTest, CorruptedRowsFailTheClaimAndStatus) {
  auto q = queue("w1");
  ASSERT_TRUE(run_task(q->submit(task("bad"))));
  // The text is valid JSON but an array, and inputs must be an object, so the row cannot be turned
  // into a task.
  exec("UPDATE _verided_tasks SET inputs = '[1]' WHERE task_id = 'bad'");
  auto claimed = run_task(q->claim("w1"));
  ASSERT_FALSE(claimed);
  // Finding the prefix at position 0 is a starts-with test. The rest of the message is the
  // parser's own wording and is left open.
  EXPECT_EQ(claimed.error().message().rfind("queue backend error: corrupted task inputs JSON for task bad: ", 0), 0u)
      << claimed.error().message();
  // Read as it is stored or not at all: never as a task with empty inputs.
  auto entry = run_task(q->status("bad"));
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error().message().rfind("queue backend error: corrupted task inputs JSON for task bad: ", 0), 0u);

  // A stored policy that does not read stops `fail` and leaves the task running.
  exec("UPDATE _verided_tasks SET inputs = '{}', retry_policy_json = 'not json' WHERE task_id = 'bad'");
  // The failed claim above had already marked the row as running, so this call gets as far as
  // reading the policy. It must stop there: without a readable policy it cannot tell a retry from
  // a final failure.
  auto failed = run_task(q->fail("bad", "x"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message().rfind("queue backend error: corrupted retry_policy_json for task bad: ", 0), 0u)
      << failed.error().message();
  EXPECT_EQ(run_task(q->status("bad")).error().message().rfind("queue backend error: corrupted retry_policy", 0), 0u);
  // With the policy removed the row can be read again, which shows that the refused `fail` did not
  // change its state.
  exec("UPDATE _verided_tasks SET retry_policy_json = NULL WHERE task_id = 'bad'");
  EXPECT_TRUE((*run_task(q->status("bad")))->status.is_running());

  // A status word no queue writes is damage, never "pending"; nor is an attempt below 1.
  exec("UPDATE _verided_tasks SET status = 'paused', retry_policy_json = NULL WHERE task_id = 'bad'");
  EXPECT_EQ(run_task(q->status("bad")).error().message(),
            "queue backend error: corrupted task status for task bad: \"paused\", which no queue writes");
  exec("UPDATE _verided_tasks SET status = 'pending', attempt = 0 WHERE task_id = 'bad'");
  EXPECT_EQ(run_task(q->status("bad")).error().message(),
            "queue backend error: corrupted task attempt for task bad: 0, which no queue writes");
  exec("UPDATE _verided_tasks SET attempt = 1 WHERE task_id = 'bad'");
  EXPECT_TRUE((*run_task(q->status("bad")))->status.is_pending());
  exec("UPDATE _verided_tasks SET status = 'failed', error = NULL WHERE task_id = 'bad'");
  // A failed row without an error text is still accepted and reads as an empty message, unlike the
  // damaged status and attempt above.
  EXPECT_EQ((*run_task(q->status("bad")))->status.text(), "Failed(error=)");
}

TEST_P(SqlTaskQueueTest, ExpiredLeaseIsRequeuedAndRefusesItsOldHolder) {
  // Two workers share the table and the clock, each taking leases of 30 s.
  auto w1 = queue("w1", 30);
  auto w2 = queue("w2", 30);
  ASSERT_TRUE(run_task(w1->submit(task("t1"))));
  ASSERT_TRUE(*run_task(w1->claim("w1")));
  clocks_.advance(seconds(20));
  ASSERT_TRUE(run_task(w1->extend_visibility("t1", 30)));  // lease now ends at +50 s
  // Another worker's lease is refused naming its holder, never as a task that is not there.
  auto foreign = run_task(w2->extend_visibility("t1", 30));
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().kind(), TaskQueueError::Kind::InvalidTransition);
  EXPECT_NE(foreign.error().message().find(R"(got running under worker "w1", not "w2")"), std::string::npos)
      << foreign.error().message();
  // This is +50 s, the exact end of the extended lease, and nothing is reaped yet. Only the next
  // second, at +51 s, puts the lease past its end and returns the task to the queue.
  clocks_.advance(seconds(30));
  EXPECT_EQ(*run_task(w2->reap_timed_out_tasks()), 0u);
  clocks_.advance(seconds(1));
  EXPECT_EQ(*run_task(w2->reap_timed_out_tasks()), 1u);

  auto reclaimed = *run_task(w2->claim("w2"));
  ASSERT_TRUE(reclaimed);
  EXPECT_EQ(reclaimed->attempt, 1u);  // a lost lease costs no attempt
  // The task is running again, so a check of the status alone would let w1 finish work that w2 now
  // holds. Each of the three calls must also compare the holder with the worker id of the queue
  // that makes it.
  EXPECT_EQ(run_task(w1->complete("t1", "stale")).error().message(),
            "invalid state transition for task t1: expected Running, got running under worker \"w2\", not \"w1\": "
            "the lease passed to that worker");
  EXPECT_EQ(run_task(w1->fail("t1", "stale")).error().kind(), TaskQueueError::Kind::InvalidTransition);
  EXPECT_EQ(run_task(w1->extend_visibility("t1", 30)).error().message(),
            "invalid state transition for task t1: expected Running, got running under worker \"w2\", not \"w1\": "
            "the lease passed to that worker");
  // An id without a row is reported as not found, which keeps it apart from a lease held by
  // someone else.
  EXPECT_EQ(run_task(w1->extend_visibility("gone", 30)).error().message(), "task not found: gone");
  ASSERT_TRUE(run_task(w2->complete("t1", "run-2")));
  EXPECT_EQ((*run_task(w2->status("t1")))->status.text(), "Completed(run_id=run-2)");
}

TEST_P(SqlTaskQueueTest, WorkerRegistryAndDeadWorkerReaper) {
  auto w1 = queue("w1");
  auto w2 = queue("w2");
  ASSERT_TRUE(run_task(w1->register_worker()));
  clocks_.advance(seconds(5));
  // Registering again updates the worker's row and adds none, so the count below is 2 after three
  // registrations.
  ASSERT_TRUE(run_task(w1->register_worker()));
  ASSERT_TRUE(run_task(w2->register_worker()));
  auto count = row("SELECT COUNT(*) FROM _verided_workers").get<std::int64_t>(0);
  EXPECT_EQ(*count, 2);
  auto started = row("SELECT started_at FROM _verided_workers WHERE worker_id = 'w1'").get<std::string>(0);
  // On PostgreSQL a repeated registration keeps the first start time; on SQLite it is replaced by
  // the time of the second one, five seconds later.
  EXPECT_EQ(*started, pg() ? "2026-01-01T00:00:00Z" : "2026-01-01T00:00:05Z");

  ASSERT_TRUE(run_task(w1->submit(task("a"))));
  ASSERT_TRUE(run_task(w1->submit(task("b"))));
  ASSERT_TRUE(*run_task(w1->claim("w1")));
  ASSERT_TRUE(*run_task(w2->claim("w2")));
  EXPECT_EQ(*run_task(w1->reap_dead_workers(60)), 0u);

  // Without a new heartbeat both workers would now be 100 s old, past the limit of 60 s. The
  // heartbeat below refreshes w2 only, so w1 is the one that is reaped.
  clocks_.advance(seconds(100));
  ASSERT_TRUE(run_task(w2->heartbeat(1)));
  // The capture starts just before the reaper runs, so the single event expected below can only
  // come from it.
  verided::testing::DiagCapture capture;
  EXPECT_EQ(*run_task(w2->reap_dead_workers(60)), 1u);
  const auto events = capture.events_for("verided_core::task_queue");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "reclaimed tasks from dead workers");
  EXPECT_EQ(*events[0].field("reclaimed"), "1");
  // The reaper also removes the dead worker's row, so only w2 remains registered.
  EXPECT_EQ(*row("SELECT COUNT(*) FROM _verided_workers").get<std::int64_t>(0), 1);
  EXPECT_EQ(*run_task(w1->pending_count()), 1u);
  // The dead worker's task is claimable again; its old holder is refused.
  ASSERT_TRUE(*run_task(w2->claim("w2")));
  EXPECT_EQ(run_task(w1->complete("a", "r")).error().kind(), TaskQueueError::Kind::InvalidTransition);
  // The reaped worker is alive after all: its next heartbeat registers it again, so that it
  // is judged by its heartbeats from then on, and says so.
  capture.clear();
  // This heartbeat finds no row to update, so it has to insert one. The task count it carries, 3,
  // must be in the new row.
  ASSERT_TRUE(run_task(w1->heartbeat(3)));
  const auto warned = capture.events_for("verided_core::task_queue");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, verided::observability::Level::Warn);
  EXPECT_EQ(*warned[0].field("worker_id"), "w1");
  auto back = row("SELECT status, task_count FROM _verided_workers WHERE worker_id = 'w1'");
  EXPECT_EQ(*back.get<std::string>(0), "active");
  EXPECT_EQ(*back.get<std::int64_t>(1), 3);
}

TEST_P(SqlTaskQueueTest, ReaperNeverReapsItsCaller) {
  auto self = queue("self");
  auto other = queue("other");
  ASSERT_TRUE(run_task(self->register_worker()));
  ASSERT_TRUE(run_task(other->register_worker()));
  ASSERT_TRUE(run_task(self->submit(task("mine"))));
  ASSERT_TRUE(run_task(self->submit(task("theirs"))));
  // The checks below depend on who gets which task: "mine" has to go to the caller of the reaper
  // and "theirs" to the other worker.
  ASSERT_TRUE(*run_task(self->claim("self")));
  ASSERT_TRUE(*run_task(other->claim("other")));
  clocks_.advance(seconds(100));
  // Both heartbeats are stale; the caller is alive all the same and keeps its task.
  EXPECT_EQ(*run_task(self->reap_dead_workers(0)), 1u);
  EXPECT_EQ((*run_task(self->status("mine")))->status.text(), "Running(worker=self)");
  EXPECT_EQ((*run_task(self->status("theirs")))->status.text(), "Pending");
  // The row that remains belongs to the caller; the other worker's registration went together with
  // its lease.
  EXPECT_EQ(*row("SELECT COUNT(*) FROM _verided_workers").get<std::int64_t>(0), 1);
  ASSERT_TRUE(run_task(self->complete("mine", "run-1")));
}

TEST_P(SqlTaskQueueTest, CapacityUsesACountAtMostOncePerSecond) {
  auto q = queue("w1");
  // With room for two, "a" is admitted on a fresh count of 0, and "b" on the same count. A second
  // later the count is taken again, finds 2 and refuses "c". The claim lowers the real number to
  // 1, but the kept count still says 2 until another second has passed.
  q->set_capacity(2);
  ASSERT_TRUE(run_task(q->submit(task("a"))));
  ASSERT_TRUE(run_task(q->submit(task("b"))));  // admitted against the count taken before "a"
  clocks_.advance(seconds(1));
  EXPECT_EQ(run_task(q->submit(task("c"))).error().message(), "queue is full (capacity: 2)");
  ASSERT_TRUE(*run_task(q->claim("w1")));
  EXPECT_EQ(run_task(q->submit(task("c"))).error().kind(), TaskQueueError::Kind::QueueFull);  // stale count
  clocks_.advance(seconds(1));
  EXPECT_TRUE(run_task(q->submit(task("c"))));
}

TEST_P(SqlTaskQueueTest, PoolTimeoutIsClassified) {
  // One connection and a wait of 150 ms let the test use up the pool and reach the time-out
  // quickly.
  auto small = open_pool(1, milliseconds(150));
  ASSERT_TRUE(small);
  SqlxTaskQueue q(*small, "w1", 1800);
  // The schema is set up while the connection is free; once it is held below, no statement can
  // run.
  ASSERT_TRUE(run_task(q.ensure_schema()));
  {
    // The connection is held only inside this block, so it is released before the pool is closed.
    auto held = run_task(small->acquire());
    ASSERT_TRUE(held);
    auto count = run_task(q.pending_count());
    ASSERT_FALSE(count);
    EXPECT_EQ(count.error().message(), "queue backend error: pool_timeout: task queue pending_count failed");
  }
  run_task(small->close());
  // A closed pool is reported as a failed connection, a different class from a pool that is merely
  // busy.
  EXPECT_EQ(run_task(q.pending_count()).error().message(),
            "queue backend error: connection_failed: task queue pending_count failed");
}

// Eight workers claim and complete every task; none is claimed twice and none is lost.
// Each worker has its own single-threaded runtime and pool, as a worker process would.
TEST_P(SqlTaskQueueTest, EightWorkersShareOneQueue) {
  // SQLite lets one writer in at a time, so it gets a tenth of the tasks to keep the run short.
  const int kTasks = pg() ? 2000 : 200;
  auto producer = queue("producer");
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_TRUE(run_task(producer->submit(task(fmt::format("t{:05}", i), i % 5))));
  }
  std::vector<std::vector<std::string>> claimed(8);
  std::vector<std::string> errors(8);
  std::vector<std::thread> threads;
  for (int w = 0; w < 8; ++w) {
    // Every thread writes only to its own entries of claimed and errors, both sized beforehand,
    // and the main thread reads them after the joins. Assertions are left to the main thread; a
    // worker records its error text and stops.
    threads.emplace_back([&, w] {
      async::testing::TaskRunner worker({async::RuntimeFlavour::SingleThread, 1, fmt::format("worker{}", w)});
      sql::PoolOptions options;
      options.max_connections = 2;
      auto connect = sql::ConnectOptions::parse(url_);
      if (!connect) {
        errors[w] = connect.error().display_text();
        return;
      }
      if (const auto* lite = connect->sqlite()) {
        // Eight writers on one file of a loaded machine can wait past the default busy
        // time-out; the test is about claims, not about that bound.
        auto longer = *lite;
        longer.busy_timeout = std::chrono::seconds(60);
        connect = sql::ConnectOptions(std::move(longer));
      }
      auto pool = worker.run(sql::Pool::connect_with(std::move(*connect), options));
      if (!pool) {
        errors[w] = pool.error().display_text();
        return;
      }
      SqlxTaskQueue q(*pool, fmt::format("w{}", w), 1800);
      if (auto r = worker.run(q.ensure_schema()); !r) errors[w] = r.error().message();
      // An error stored anywhere in the body also ends the loop, including a failed schema set-up
      // just above or a failed completion below.
      while (errors[w].empty()) {
        auto t = worker.run(q.claim(q.worker_id()));
        if (!t) {
          errors[w] = t.error().message();
          break;
        }
        if (!*t) {
          // On SQLite a lost compare-and-swap also gives none; stop only when nothing is pending.
          auto left = worker.run(q.pending_count());
          // Nothing pending is enough to stop, even if other workers are still busy: each
          // completes what it claimed, and without retries or a reaper no task comes back to the
          // queue.
          if (!left || *left == 0) break;
          continue;
        }
        claimed[w].push_back((*t)->task_id);
        if (auto done = worker.run(q.complete((*t)->task_id, "run-" + (*t)->task_id)); !done) {
          errors[w] = done.error().message();
        }
      }
      // The pool is closed on the runtime that opened it, before that runtime goes out of scope.
      worker.run(pool->close());
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  std::set<std::string> all;
  std::size_t total = 0;
  int busy_workers = 0;
  for (const auto& ids : claimed) {
    total += ids.size();
    // Counts the workers that got at least one task. If one worker had drained the queue alone,
    // the other checks would pass without any real sharing, so more than one is required.
    busy_workers += ids.empty() ? 0 : 1;
    all.insert(ids.begin(), ids.end());
  }
  EXPECT_EQ(total, static_cast<std::size_t>(kTasks));
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kTasks));
  EXPECT_GT(busy_workers, 1);
  // The table must agree with what the workers recorded: every task ends as completed, and none is
  // left running or pending.
  EXPECT_EQ(*row("SELECT COUNT(*) FROM _verided_tasks WHERE status = 'completed'").get<std::int64_t>(0), kTasks);
}

// The queue's statements exist for PostgreSQL and SQLite only; a MySQL/MariaDB pool is
// refused before any of them is sent.
TEST(SqlTaskQueueMySqlTest, SchemaSetUpRefusesMySql) {
  auto pool = run_task(sql::Pool::connect(sql::testing::mysql_url()));
  // Without a reachable server there is nothing to test, so the test is skipped and does not fail.
  if (!pool) GTEST_SKIP() << "MariaDB not reachable: " << pool.error().display_text();
  SqlxTaskQueue q(*pool, "w1");
  auto schema = run_task(q.ensure_schema());
  ASSERT_FALSE(schema);
  EXPECT_EQ(schema.error().message(),
            "queue backend error: backend_unsupported: task queue supports PostgreSQL and SQLite only, not "
            "MySQL/MariaDB");
  run_task(pool->close());
}

// The generated suffix turns false into "Sqlite" and true into "Postgres", so a failure names its
// backend and a filter can pick one.
INSTANTIATE_TEST_SUITE_P(Backends, SqlTaskQueueTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Postgres" : "Sqlite"; });

}  // namespace
}  // namespace verided::infra
