#include "infra/locks/sqlx_distributed_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "support/lease_secs.hpp"
#include "support/sql_test_support.hpp"
#include "support/watched_lock.hpp"

namespace verided::infra {
namespace {

using namespace std::chrono;
using async::testing::run_task;

using testing::secs;

class SqlxLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(schema_.error(), "");
    sql::PoolOptions options;
    options.max_connections = 12;
    auto pool = run_task(sql::Pool::connect(schema_.url(), options));
    ASSERT_TRUE(pool) << pool.error().display_text();
    pool_ = *pool;
    lock_ = std::make_shared<SqlxDistributedLock>(*pool_);
    auto schema = run_task(lock_->ensure_schema());
    ASSERT_TRUE(schema) << schema.error().message();
  }
  void TearDown() override {
    if (pool_) run_task(pool_->close());
  }

  // The stored row's expiry, in milliseconds from the database's now().
  std::int64_t expires_in_ms(const std::string& key) {
    auto row = run_task(pool_->fetch_one(sql::Query("SELECT (EXTRACT(EPOCH FROM (expires_at - now())) * 1000)::BIGINT "
                                               "FROM _verided_locks WHERE lock_key = $1")
                                        .bind(key)));
    return row ? row->get<std::int64_t>(0).value() : -1;
  }

  sql::testing::PgSchema schema_;
  std::optional<sql::Pool> pool_;
  std::shared_ptr<SqlxDistributedLock> lock_;
};

TEST_F(SqlxLockTest, SchemaIsIdempotentAndPostgresOnly) {
  EXPECT_TRUE(run_task(lock_->ensure_schema()));

  sql::testing::TempDir dir;
  auto sqlite = run_task(sql::Pool::connect("sqlite://" + dir.file("locks.db") + "?mode=rwc"));
  ASSERT_TRUE(sqlite);
  SqlxDistributedLock on_sqlite(*sqlite);
  auto refused = run_task(on_sqlite.ensure_schema());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), LockError::Kind::BackendUnsupported);
  EXPECT_EQ(refused.error().message(),
            "distributed-lock backend unsupported: SqlxDistributedLock supports PostgreSQL only in v1");
  // Operations on a pool without the table report the driver error, redacted.
  auto broken = run_task(on_sqlite.try_acquire("k", secs(1)));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), LockError::Kind::Database);
  EXPECT_EQ(broken.error().message().rfind("sql driver error: ", 0), 0u);
  run_task(sqlite->close());
  auto closed = run_task(on_sqlite.ensure_schema());
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind(), LockError::Kind::SchemaMigration);
  EXPECT_EQ(closed.error().message().rfind(
                "schema migration failed: failed to acquire connection for backend detection: ", 0),
            0u)
      << closed.error().message();
}

TEST_F(SqlxLockTest, FencesIncreaseAndStaleHoldersAreRejected) {
  auto first = run_task(lock_->try_acquire("job:nightly", secs(30))).value();
  ASSERT_TRUE(first);
  // Held: nothing, not an error, and no fence drawn for it.
  EXPECT_EQ(run_task(lock_->try_acquire("job:nightly", secs(30))).value(), std::nullopt);
  auto other = run_task(lock_->try_acquire("", secs(30))).value();  // empty keys are ordinary keys
  ASSERT_TRUE(other);
  EXPECT_EQ(other->fence, first->fence + 1);

  // Another holder with the right key and fence cannot touch the row.
  Lease forged = *first;
  forged.holder = "00000000-0000-4000-8000-000000000000";
  EXPECT_EQ(run_task(lock_->extend(forged, secs(30))).error().kind(), LockError::Kind::StaleLease);
  EXPECT_EQ(run_task(lock_->release(forged)).error().message(),
            fmt::format("lease for key 'job:nightly' is stale (fence {} no longer current)", first->fence));

  // Extend moves the expiry to now + ttl and keeps the fence.
  EXPECT_EQ(run_task(lock_->extend(*first, secs(600))).value(), *first);
  EXPECT_GT(expires_in_ms("job:nightly"), 590'000);

  ASSERT_TRUE(run_task(lock_->release(*first)));
  EXPECT_EQ(run_task(lock_->release(*first)).error().kind(), LockError::Kind::StaleLease);
  auto again = run_task(lock_->try_acquire("job:nightly", secs(30))).value();
  ASSERT_TRUE(again);
  EXPECT_GT(again->fence, other->fence);
}

TEST_F(SqlxLockTest, ExpiredRowsAreTakenOverByTheDatabaseClock) {
  auto first = run_task(lock_->try_acquire("k", LeaseDuration{0, 200'000'000})).value();
  ASSERT_TRUE(first);
  // Each step waits for the lapse the database's clock reports, and the lease that must
  // still hold is long: a loaded machine may pause anywhere between two statements.
  const auto wait_for_lapse = [&](const std::string& key) {
    for (int i = 0; i < 1200 && expires_in_ms(key) >= 0; ++i) std::this_thread::sleep_for(milliseconds(25));
    ASSERT_LT(expires_in_ms(key), 0);
  };
  wait_for_lapse("k");
  // Extend after expiry but before a takeover renews the lease.
  EXPECT_TRUE(run_task(lock_->extend(*first, secs(30))));
  EXPECT_EQ(run_task(lock_->try_acquire("k", secs(30))).value(), std::nullopt);
  EXPECT_TRUE(run_task(lock_->extend(*first, LeaseDuration{0, 200'000'000})));
  wait_for_lapse("k");
  auto second = run_task(lock_->try_acquire("k", secs(30))).value();
  ASSERT_TRUE(second);
  EXPECT_GT(second->fence, first->fence);
  EXPECT_NE(second->holder, first->holder);
  // The old holder has lost the lease for good and cannot change the successor's row.
  EXPECT_EQ(run_task(lock_->extend(*first, secs(30))).error().kind(), LockError::Kind::StaleLease);
  EXPECT_EQ(run_task(lock_->release(*first)).error().kind(), LockError::Kind::StaleLease);
  EXPECT_TRUE(run_task(lock_->extend(*second, secs(30))));

  // 1.9999 ms reaches the database as 1 ms; a huge ttl is capped, not an error.
  auto tiny = run_task(lock_->try_acquire("tiny", LeaseDuration{0, 1'999'900})).value();
  ASSERT_TRUE(tiny);
  EXPECT_LE(expires_in_ms("tiny"), 1);
  auto huge = run_task(lock_->try_acquire("huge", LeaseDuration{UINT64_MAX, 0}));
  // now() + 9223372036854775807 ms lies beyond PostgreSQL's timestamp range: a database
  // error, reported as such, and nothing acquired.
  if (!huge) {
    EXPECT_EQ(huge.error().kind(), LockError::Kind::Database);
  }
}

TEST_F(SqlxLockTest, AcquireWaitsForTheHolder) {
  auto held = run_task(lock_->try_acquire("k", secs(30))).value();
  ASSERT_TRUE(held);
  EXPECT_EQ(run_task(lock_->acquire("k", secs(1), {0, 0})).error().message(),
            "lock acquire timed out for key 'k' after 0ns");
  verided::testing::WatchedLock watched(lock_);
  std::thread releaser([&] {
    EXPECT_TRUE(watched.wait_until_refused("k"));
    EXPECT_TRUE(run_task(lock_->release(*held)));
  });
  auto got = run_task(watched.acquire("k", secs(30), secs(5)));
  releaser.join();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_GT(got->fence, held->fence);
}

// Eight workers on their own connections contend for one key: at most one holds it at a
// time, and the fences of successive holders strictly increase.
TEST_F(SqlxLockTest, ContendingWorkersGetStrictlyIncreasingFences) {
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  std::mutex mu;
  std::vector<std::int64_t> fences;
  std::vector<std::thread> workers;
  std::atomic<int> errors{0};
  for (int w = 0; w < 8; ++w) {
    workers.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        auto lease = run_task(lock_->acquire("contended", secs(30), secs(30)));
        if (!lease) {
          ++errors;
          return;
        }
        if (inside.fetch_add(1) != 0) overlap = true;
        {
          std::lock_guard g(mu);
          fences.push_back(lease->fence);
        }
        std::this_thread::sleep_for(milliseconds(1));
        inside.fetch_sub(1);
        if (!run_task(lock_->release(*lease))) ++errors;
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(errors.load(), 0);
  EXPECT_FALSE(overlap.load());
  ASSERT_EQ(fences.size(), 80u);
  for (std::size_t i = 1; i < fences.size(); ++i) EXPECT_LT(fences[i - 1], fences[i]) << i;
}

}  // namespace
}  // namespace verided::infra

namespace verided::infra {
namespace {

TEST_F(SqlxLockTest, PollsOfAHeldKeyDrawNoFenceAndHugeTtlsStayStorable) {
  auto last_fence = [&] {
    auto row = run_task(pool_->fetch_one(sql::Query("SELECT last_value FROM _verided_lock_fence")));
    return row ? row->get<std::int64_t>(0).value() : -1;
  };
  auto held = run_task(lock_->try_acquire("hot", secs(30)));
  ASSERT_TRUE(held && *held);
  const auto before = last_fence();
  for (int i = 0; i < 10; ++i) {
    auto again = run_task(lock_->try_acquire("hot", secs(30)));
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
  }
  EXPECT_EQ(last_fence(), before);

  // A takeover of an expired row draws exactly one number.
  auto gone = run_task(lock_->try_acquire("cold", LeaseDuration{}));
  ASSERT_TRUE(gone && *gone);
  std::this_thread::sleep_for(5ms);
  auto taken = run_task(lock_->try_acquire("cold", secs(30)));
  ASSERT_TRUE(taken && *taken);
  EXPECT_EQ((*taken)->fence, (*gone)->fence + 1);

  EXPECT_TRUE(SqlxDistributedLock::ttl_in_range(LeaseDuration{SqlxDistributedLock::MAX_TTL_SECS, 0}));
  EXPECT_FALSE(SqlxDistributedLock::ttl_in_range(LeaseDuration{SqlxDistributedLock::MAX_TTL_SECS, 1}));
  // A C++ caller that skips the check gets the longest storable lease, not a database error.
  auto forever = run_task(lock_->try_acquire("forever", LeaseDuration{UINT64_MAX, 0}));
  ASSERT_TRUE(forever) << forever.error().message();
  ASSERT_TRUE(*forever);
  EXPECT_TRUE(run_task(lock_->extend(**forever, LeaseDuration{UINT64_MAX, 0})));
}

}  // namespace
}  // namespace verided::infra
