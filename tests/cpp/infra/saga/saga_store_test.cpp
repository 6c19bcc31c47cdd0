/*
 * Checks the JSON form of saga step lists and the error texts, then runs one set of behaviours
 * against three stores: in memory, SQLite and PostgreSQL. The fixture picks the store from the
 * test parameter, and for the SQL ones it applies the schema statements before opening the store
 * on the pool. All stores read the time from one shared string, so a test moves the clock by
 * changing that string. Most tests use only the common store interface; those that edit a row or
 * the database file itself skip the backends where that is impossible.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "support/sql_test_support.hpp"
#include "infra/saga/postgres_saga_store.hpp"
#include "infra/saga/saga_store.hpp"

namespace verided::infra {
namespace {

using async::testing::run_task;
using StepKind = SagaStepStatus::Kind;

// Leaves the error text empty, so it suits the kinds that carry none; a Failed status goes through
// failed_status, because its text takes part in comparisons and in the JSON.
SagaStepStatus st(StepKind k) { return {k, {}}; }
SagaStepStatus failed_status(std::string error) { return {StepKind::Failed, std::move(error)}; }

TEST(SagaStepsJsonTest, WriteAndRead) {
  const std::vector<SagaStepState> steps = {
      {"charge", "refund", st(StepKind::Pending)},
      {"ship", std::nullopt, failed_status("out of \"stock\"")},
      {"mail", "unmail", st(StepKind::Completed)},
      {"pay", "repay", st(StepKind::Compensated)},
  };
  // The exact text is compared, which pins the key order, the explicit null for a step without an
  // action, and both shapes of a status: a plain string, or an object with one key when an error
  // text goes with it.
  const std::string text = encode_saga_steps(steps);
  EXPECT_EQ(text,
            "[{\"step_name\":\"charge\",\"compensation_action\":\"refund\",\"status\":\"Pending\"},"
            "{\"step_name\":\"ship\",\"compensation_action\":null,\"status\":{\"Failed\":\"out of \\\"stock\\\"\"}},"
            "{\"step_name\":\"mail\",\"compensation_action\":\"unmail\",\"status\":\"Completed\"},"
            "{\"step_name\":\"pay\",\"compensation_action\":\"repay\",\"status\":\"Compensated\"}]");
  // Reading the text back must give equal steps, so the escaped quotes and the null have to
  // survive the round trip.
  EXPECT_EQ(decode_saga_steps(text).value(), steps);
  EXPECT_EQ(encode_saga_steps({}), "[]");

  // A missing action means none; unknown keys are ignored; white space may follow.
  auto lenient = decode_saga_steps(" [ {\"status\": \"Pending\", \"x\": [1], \"step_name\": \"a\"} ] \n");
  ASSERT_TRUE(lenient);
  EXPECT_EQ(lenient->at(0), (SagaStepState{"a", std::nullopt, st(StepKind::Pending)}));
  // A status without text may also come as an object whose value is null, and reads the same as
  // the plain string.
  EXPECT_EQ(decode_saga_steps("[{\"step_name\":\"a\",\"status\":{\"Completed\":null}}]")->at(0).status,
            st(StepKind::Completed));

  struct Bad {
    const char* text;
    const char* message;
  };
  // Each text breaks one rule. Only part of the message is compared, so the decoder may add more
  // around it, such as a position. "Failed" as a bare string is refused because that kind needs
  // its error text.
  for (const Bad& b : {
           Bad{"[{\"status\":\"Pending\"}]", "missing field `step_name`"},
           Bad{"[{\"step_name\":\"a\"}]", "missing field `status`"},
           Bad{"[{\"step_name\":\"a\",\"step_name\":\"b\",\"status\":\"Pending\"}]", "duplicate field `step_name`"},
           Bad{"[{\"step_name\":\"a\",\"status\":\"Running\"}]", "unknown variant `Running`"},
           Bad{"[{\"step_name\":\"a\",\"status\":{\"Oops\":\"x\"}}]", "unknown variant `Oops`"},
           Bad{"[{\"step_name\":\"a\",\"status\":\"Failed\"}]", "invalid type: unit variant, expected newtype variant"},
           Bad{"[] x", "trailing characters"},
           Bad{"oops", "expected value"},
       }) {
    auto r = decode_saga_steps(b.text);
    ASSERT_FALSE(r) << b.text;
    EXPECT_NE(r.error().message.find(b.message), std::string::npos) << r.error().message;
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the message begins with the prefix.
    EXPECT_EQ(SagaStoreError::from_json(r.error()).message().rfind("serialization error: ", 0), 0u);
  }
}

TEST(SagaStoreErrorTest, Messages) {
  EXPECT_EQ(SagaStoreError::saga_not_found("s1").message(), "saga not found: s1");
  // An index equal to the number of steps is the first one out of range: with 3 steps the last
  // good index is 2.
  EXPECT_EQ(SagaStoreError::step_index_out_of_bounds("s1", 3, 3).message(),
            "step index 3 out of bounds for saga s1 (has 3 steps)");
  EXPECT_EQ(SagaStoreError::store("get saga failed: x").message(), "saga store error: get saga failed: x");
  EXPECT_EQ(SagaStoreError::serialization("bad").message(), "serialization error: bad");
}

enum class Backend { Memory, Sqlite, Postgres };

// Gives each backend a readable test name suffix, as in LifeOfASaga/Sqlite. GoogleTest accepts
// only letters, digits and underscores here, and the names must differ from each other.
std::string backend_label(const ::testing::TestParamInfo<Backend>& info) {
  switch (info.param) {
    case Backend::Memory: return "Memory";
    case Backend::Sqlite: return "Sqlite";
    case Backend::Postgres: return "Postgres";
  }
  return "";
}

// Builds a fresh store of the requested kind for each test. Tests work through store_; pool_ and
// sql_store_ are set only for the SQL backends, so code that touches them must check in_sql() or
// the parameter first.
class SagaStoreTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    // The lambda copies the shared pointer, not the string, so a later set_now is seen by a store
    // that is already open.
    SagaClock clock = [now = now_] { return *now; };
    if (GetParam() == Backend::Memory) {
      store_ = std::make_shared<InMemorySagaStore>(clock);
      return;
    }
    std::string url;
    if (GetParam() == Backend::Sqlite) {
      // The mode rwc lets SQLite create the file, which does not exist yet in the new directory.
      url = "sqlite://" + dir_.file("sagas.db") + "?mode=rwc";
    } else {
      // Kept in a member so that the schema object lives until after TearDown has closed the pool.
      schema_ = std::make_unique<sql::testing::PgSchema>();
      ASSERT_EQ(schema_->error(), "");
      url = schema_->url();
    }
    auto pool = run_task(sql::Pool::connect(url));
    ASSERT_TRUE(pool) << pool.error().display_text();
    pool_ = *pool;
    // The tables must exist before the store is used. A failed ASSERT here makes GoogleTest skip
    // the test body but still run TearDown, which is why TearDown asks whether there is a pool.
    for (std::string_view statement : saga_schema_statements()) {
      auto done = run_task(pool_->execute(sql::Query(std::string(statement))));
      ASSERT_TRUE(done) << done.error().display_text();
    }
    sql_store_ = run_task(PostgresSagaStore::open(*pool_, clock));
    EXPECT_EQ(sql_store_->is_postgres(), GetParam() == Backend::Postgres);
    store_ = sql_store_;
  }
  void TearDown() override {
    // Both pointers share one store, so both are dropped before the pool under it is closed.
    store_.reset();
    sql_store_.reset();
    if (pool_) run_task(pool_->close());
  }

  bool in_sql() const { return GetParam() != Backend::Memory; }
  void set_now(std::string t) { *now_ = std::move(t); }
  // Expects the saga to exist. A function that returns a value cannot use ASSERT, so a failed or
  // empty read is recorded with EXPECT and a blank state is returned, which keeps the caller from
  // dereferencing nothing.
  SagaState state(const std::string& id) {
    auto got = run_task(store_->get(id));
    EXPECT_TRUE(got) << got.error().message();
    EXPECT_TRUE(got && *got);
    return got && *got ? **got : SagaState{};
  }
  void create(const std::string& id, std::vector<SagaStepDef> steps, std::string run_id = "run-1") {
    ASSERT_TRUE(run_task(store_->create({id, std::move(run_id), std::move(steps)})));
  }

  // Rewrites the SQLite file's entry for `key` in `index` (on one page) to read `other`, with
  // the store closed, and opens it again: the table is untouched.
  void misdirect_index(const std::string& index, const std::string& key, const std::string& other) {
    // The root page number tells where the index starts in the file. With an index of a single
    // page, the root is also the leaf that holds the keys.
    auto root = run_task(pool_->fetch_one(sql::Query("SELECT rootpage FROM sqlite_master WHERE name = $1").bind(index)));
    auto size = run_task(pool_->fetch_one(sql::Query("PRAGMA page_size")));
    ASSERT_TRUE(root && size);
    const auto page = static_cast<std::size_t>(*size->get<std::int64_t>(0));
    // SQLite counts pages from 1, so with pages of 4096 bytes page 4 starts at byte 3 * 4096 =
    // 12288.
    const auto start = (static_cast<std::size_t>(*root->get<std::int64_t>(0)) - 1) * page;
    // Pages still in a write-ahead log would hide an edit of the main file, so they are moved into
    // it first.
    ASSERT_TRUE(run_task(pool_->execute(sql::Query("PRAGMA wal_checkpoint(TRUNCATE)"))));
    // The store and the pool go away before the file is edited, so that no open connection goes on
    // using pages it read earlier.
    store_.reset();
    sql_store_.reset();
    run_task(pool_->close());
    pool_.reset();
    const std::string path = dir_.file("sagas.db");
    std::string image;
    {
      std::ifstream in(path, std::ios::binary);
      image.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Equal lengths keep the record sizes and offsets in the page valid; only the key text
    // changes.
    ASSERT_EQ(key.size(), other.size());
    // The table holds the same key text, so the search starts at the index page and a hit beyond
    // its end is refused. Without the upper bound the edit could land in a table row.
    const std::size_t at = image.find(key, start);
    ASSERT_TRUE(at != std::string::npos && at < start + page);
    image.replace(at, key.size(), other);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the next connect opens it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << image;
    auto pool = run_task(sql::Pool::connect("sqlite://" + path + "?mode=rwc"));
    ASSERT_TRUE(pool);
    pool_ = *pool;
    // The new store gets a clock over the same shared string, so set_now keeps working after the
    // reopening.
    sql_store_ = run_task(PostgresSagaStore::open(*pool_, [now = now_] { return *now; }));
    store_ = sql_store_;
  }

  // Members are destroyed in reverse order, so the stores and the pool go before the schema and
  // the directory that hold their data.
  std::shared_ptr<std::string> now_ = std::make_shared<std::string>("2025-01-01T00:00:00Z");
  sql::testing::TempDir dir_;
  std::unique_ptr<sql::testing::PgSchema> schema_;
  std::optional<sql::Pool> pool_;
  std::shared_ptr<PostgresSagaStore> sql_store_;
  std::shared_ptr<SagaStore> store_;
};

TEST_P(SagaStoreTest, LifeOfASaga) {
  create("s1", {{"charge", "refund"}, {"ship", "cancel"}});
  SagaState s = state("s1");
  EXPECT_EQ(s.saga_id, "s1");
  EXPECT_EQ(s.workflow_run_id, "run-1");
  EXPECT_EQ(s.status, SagaStatus::Running);
  EXPECT_EQ(s.steps, (std::vector<SagaStepState>{{"charge", "refund", st(StepKind::Pending)},
                                                 {"ship", "cancel", st(StepKind::Pending)}}));
  EXPECT_EQ(s.created_at, "2025-01-01T00:00:00Z");
  EXPECT_EQ(s.updated_at, "2025-01-01T00:00:00Z");
  // Looks at the stored column itself: it holds the same JSON that encode_saga_steps gives.
  if (in_sql()) {
    auto row = run_task(pool_->fetch_one(sql::Query("SELECT steps FROM _verided_sagas WHERE saga_id = $1").bind("s1")));
    EXPECT_EQ(row->get<std::string>(0).value(),
              "[{\"step_name\":\"charge\",\"compensation_action\":\"refund\",\"status\":\"Pending\"},"
              "{\"step_name\":\"ship\",\"compensation_action\":\"cancel\",\"status\":\"Pending\"}]");
  }

  // Five seconds later, so the checks can tell that a step change moves updated_at and leaves
  // created_at alone.
  set_now("2025-01-01T00:00:05Z");
  ASSERT_TRUE(run_task(store_->step_completed("s1", 0)));
  s = state("s1");
  EXPECT_EQ(s.status, SagaStatus::Running);
  EXPECT_EQ(s.updated_at, "2025-01-01T00:00:05Z");
  EXPECT_EQ(s.created_at, "2025-01-01T00:00:00Z");
  // Completing the last pending step completes the saga, which also takes it off the active list.
  ASSERT_TRUE(run_task(store_->step_completed("s1", 1)));
  EXPECT_EQ(state("s1").status, SagaStatus::Completed);
  EXPECT_TRUE(run_task(store_->list_active())->empty());

  create("s2", {{"charge", "refund"}, {"ship", "cancel"}});
  ASSERT_TRUE(run_task(store_->step_failed("s2", 1, "out of stock")));
  s = state("s2");
  EXPECT_EQ(s.status, SagaStatus::Failed);
  EXPECT_EQ(s.steps[1].status, failed_status("out of stock"));
  // A later completion: the status stays Failed in memory and reads "running" again in SQL.
  ASSERT_TRUE(run_task(store_->step_completed("s2", 0)));
  EXPECT_EQ(state("s2").status, in_sql() ? SagaStatus::Running : SagaStatus::Failed);

  // Marks the saga as a whole; neither of its steps was compensated one by one before this.
  ASSERT_TRUE(run_task(store_->mark_compensated("s2")));
  EXPECT_EQ(state("s2").status, SagaStatus::Compensated);
}

TEST_P(SagaStoreTest, CompensationOrder) {
  // Covers each reason to leave a step out: "b" is completed but has no action, "d" failed and "e"
  // never ran. That leaves "c" and "a", listed as indexes 2 and 0, because the latest completed
  // step is undone first.
  create("s", {{"a", "undo-a"}, {"b", std::nullopt}, {"c", "undo-c"}, {"d", "undo-d"}, {"e", "undo-e"}});
  for (std::uint64_t i : {0, 1, 2}) ASSERT_TRUE(run_task(store_->step_completed("s", i)));
  ASSERT_TRUE(run_task(store_->step_failed("s", 3, "boom")));
  auto order = run_task(store_->steps_to_compensate("s")).value();
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0].first, 2u);
  EXPECT_EQ(order[0].second, (SagaStepState{"c", "undo-c", st(StepKind::Completed)}));
  EXPECT_EQ(order[1].first, 0u);

  // A compensated step is no longer Completed, so it drops out of the next list and a repeated
  // pass does not undo it twice.
  ASSERT_TRUE(run_task(store_->step_compensated("s", 2)));
  EXPECT_EQ(state("s").status, SagaStatus::Failed);  // compensation leaves the status alone
  order = run_task(store_->steps_to_compensate("s")).value();
  ASSERT_EQ(order.size(), 1u);
  EXPECT_EQ(order[0].first, 0u);
}

TEST_P(SagaStoreTest, MissingSagasAndBadIndexesChangeNothing) {
  EXPECT_EQ(run_task(store_->get("nope")).value(), std::nullopt);
  for (auto result : {run_task(store_->step_completed("nope", 0)), run_task(store_->step_failed("nope", 0, "x")),
                      run_task(store_->step_compensated("nope", 0))}) {
    EXPECT_EQ(result.error().message(), "saga not found: nope");
  }
  EXPECT_EQ(run_task(store_->steps_to_compensate("nope")).error().message(), "saga not found: nope");
  // In SQL marking an unknown saga changes no row and succeeds.
  EXPECT_EQ(run_task(store_->mark_compensated("nope")).has_value(), in_sql());

  create("three", {{"a", "x"}, {"b", "y"}, {"c", "z"}});
  // The clock moves before the failing calls, so a stray write would show in updated_at when the
  // states are compared.
  set_now("2025-01-01T00:09:00Z");
  const SagaState before = state("three");
  EXPECT_EQ(run_task(store_->step_completed("three", 3)).error().message(),
            "step index 3 out of bounds for saga three (has 3 steps)");
  // The largest index would wrap to 0 if one were added to it, so it checks that the bounds test
  // holds at the top of the range.
  EXPECT_EQ(run_task(store_->step_failed("three", UINT64_MAX, "e")).error().kind(), SagaStoreError::Kind::StepIndexOutOfBounds);
  EXPECT_EQ(state("three"), before);

  // With no steps even index 0 is out of range, and the saga stays Running rather than counting as
  // completed.
  create("empty", {});
  EXPECT_EQ(run_task(store_->step_completed("empty", 0)).error().message(),
            "step index 0 out of bounds for saga empty (has 0 steps)");
  EXPECT_EQ(state("empty").status, SagaStatus::Running);
}

TEST_P(SagaStoreTest, RecreateAndListActive) {
  // Created one second before the others, so that the order of the list can be checked at the end.
  create("old", {{"a", "x"}}, "run-old");
  set_now("2025-01-01T00:00:01Z");
  create("failed", {{"a", "x"}});
  ASSERT_TRUE(run_task(store_->step_failed("failed", 0, "e")));
  create("done", {{"a", "x"}});
  ASSERT_TRUE(run_task(store_->step_completed("done", 0)));
  create("gone", {{"a", "x"}});
  ASSERT_TRUE(run_task(store_->mark_compensated("gone")));

  set_now("2025-01-01T00:00:02Z");
  ASSERT_TRUE(run_task(store_->step_completed("old", 0)));
  ASSERT_EQ(state("old").status, SagaStatus::Completed);
  // Creating a saga under an id already in use succeeds and starts it afresh: Running, with the
  // new steps all Pending.
  create("old", {{"p", "q"}, {"r", std::nullopt}}, "run-new");
  const SagaState old = state("old");
  EXPECT_EQ(old.status, SagaStatus::Running);
  EXPECT_EQ(old.steps,
            (std::vector<SagaStepState>{{"p", "q", st(StepKind::Pending)}, {"r", std::nullopt, st(StepKind::Pending)}}));
  // PostgreSQL keeps the first run id and creation time; SQLite and memory replace the row.
  const bool keeps = GetParam() == Backend::Postgres;
  EXPECT_EQ(old.workflow_run_id, keeps ? "run-old" : "run-new");
  EXPECT_EQ(old.created_at, keeps ? "2025-01-01T00:00:00Z" : "2025-01-01T00:00:02Z");

  auto active = run_task(store_->list_active()).value();
  std::vector<std::string> ids;
  for (const SagaState& s : active) ids.push_back(s.saga_id);
  if (in_sql()) {
    // Both orders agree with the creation times: PostgreSQL still has "old" at second 0, ahead of
    // "failed" at second 1, while in SQLite the recreated "old" is at second 2. Failed sagas count
    // as active; completed and compensated ones do not.
    EXPECT_EQ(ids, (std::vector<std::string>{keeps ? "old" : "failed", keeps ? "failed" : "old"}));
  } else {
    // No order is expected of the memory store, so the ids are sorted before comparing.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"failed", "old"}));
  }
}

TEST_P(SagaStoreTest, UnreadableStepsAreSerializationErrors) {
  if (!in_sql()) GTEST_SKIP() << "only a database row can hold a broken step list";
  create("bad", {{"a", "x"}});
  // Writes to the table directly, since the store itself would encode a valid list.
  ASSERT_TRUE(run_task(pool_->execute(sql::Query("UPDATE _verided_sagas SET steps = 'oops' WHERE saga_id = $1").bind("bad"))));
  EXPECT_EQ(run_task(store_->get("bad")).error().message().rfind("serialization error: expected value", 0), 0u);
  EXPECT_EQ(run_task(store_->step_completed("bad", 0)).error().kind(), SagaStoreError::Kind::Serialization);
  EXPECT_EQ(run_task(store_->steps_to_compensate("bad")).error().kind(), SagaStoreError::Kind::Serialization);
  // One unreadable active row fails the whole listing instead of being left out silently.
  EXPECT_EQ(run_task(store_->list_active()).error().kind(), SagaStoreError::Kind::Serialization);
  // Marking works even with a broken step list. The row then stops being active, so the listing no
  // longer has to read it and succeeds again.
  ASSERT_TRUE(run_task(store_->mark_compensated("bad")));
  EXPECT_TRUE(run_task(store_->list_active())->empty());

  // A status text no store writes is damage, never a running saga.
  create("odd", {});
  ASSERT_TRUE(run_task(pool_->execute(sql::Query("UPDATE _verided_sagas SET status = 'paused' WHERE saga_id = $1").bind("odd"))));
  auto odd = run_task(store_->get("odd"));
  ASSERT_FALSE(odd);
  // A bad status is reported as a Store error, unlike a bad step list, which is a Serialization
  // error.
  EXPECT_EQ(odd.error().kind(), SagaStoreError::Kind::Store);
  EXPECT_NE(odd.error().message().find("get saga failed: saga \"odd\" has the stored status \"paused\", which no "
                                       "store writes: the row is damaged"),
            std::string::npos)
      << odd.error().message();
  EXPECT_EQ(run_task(store_->step_completed("odd", 0)).error().kind(), SagaStoreError::Kind::Store);
}

// A damaged key index (its entry for one saga rewritten to name another, as a bad page
// leaves it) never leads a read or a write to another saga's row, nor hides a saga.
TEST_P(SagaStoreTest, ADamagedKeyIndexLeadsNoWriteAstray) {
  if (GetParam() != Backend::Sqlite) GTEST_SKIP() << "the index is edited in the SQLite file";
  create("saga-a", {{"a", "x"}}, "run-a");
  create("saga-b", {{"b", "y"}}, "run-b");
  // SQLite gives this name to the first index it makes by itself for a table's key. After the edit
  // both entries read "saga-b", though one of them still points to the row of "saga-a".
  misdirect_index("sqlite_autoindex__verided_sagas_1", "saga-a", "saga-b");
  // The two run ids differ, so they show whose row was really read.
  EXPECT_EQ(state("saga-b").workflow_run_id, "run-b");
  EXPECT_EQ(state("saga-a").workflow_run_id, "run-a");
  // The two sagas get opposite outcomes, so a write that landed on the wrong row would show in the
  // statuses below.
  ASSERT_TRUE(run_task(store_->step_completed("saga-b", 0)));
  ASSERT_TRUE(run_task(store_->step_failed("saga-a", 0, "e")));
  EXPECT_EQ(state("saga-b").status, SagaStatus::Completed);
  EXPECT_EQ(state("saga-a").status, SagaStatus::Failed);
  ASSERT_TRUE(run_task(store_->mark_compensated("saga-a")));
  EXPECT_EQ(state("saga-a").status, SagaStatus::Compensated);
  EXPECT_EQ(state("saga-b").status, SagaStatus::Completed);
}

// Step changes on one saga from many threads at once: each change is a read-modify-write
// of the whole step list, and none may be lost.
TEST_P(SagaStoreTest, ConcurrentStepChangesAreNotLost) {
  constexpr int kSteps = 24;
  std::vector<SagaStepDef> defs;
  for (int i = 0; i < kSteps; ++i) defs.push_back({fmt::format("step-{}", i), "undo"});
  create("busy", defs);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Thread t takes every eighth step, so thread 3 completes 3, 11 and 19. Each step has
      // exactly one writer, and a step left Pending means that another thread wrote back an older
      // list.
      for (int i = t; i < kSteps; i += 8) {
        // Failures are only counted in the workers and checked once all threads have joined.
        if (!run_task(store_->step_completed("busy", static_cast<std::uint64_t>(i)))) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  const SagaState s = state("busy");
  for (int i = 0; i < kSteps; ++i) EXPECT_EQ(s.steps[i].status, st(StepKind::Completed)) << "step " << i;
  // The saga completes only if the last change saw all the other steps completed.
  EXPECT_EQ(s.status, SagaStatus::Completed);
}

INSTANTIATE_TEST_SUITE_P(Backends, SagaStoreTest, ::testing::Values(Backend::Memory, Backend::Sqlite, Backend::Postgres),
                         backend_label);

}  // namespace
}  // namespace verided::infra
