// The caller clearance carried across blocking calls to real databases: from a plain
// thread, from a worker of a multi-threaded runtime and from inside a current-thread
// runtime, the operation decides by its caller's verdict after every round trip, and the
// slots of every thread involved are as before once the call returns, on success and on
// failure. Two callers of different clearances interleaved on one multi-worker runtime
// each keep their own verdict.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "async/runtime.hpp"
#include "sql/pool.hpp"
#include "support/sql_test_support.hpp"
#include "vantor/classification/clearance.hpp"

namespace verided::vantor::classification {
namespace {

using async::CallerClearance;
using async::CallerClearanceScope;
using async::ClearanceVerdict;
using async::Runtime;
using async::RuntimeFlavour;
using async::Task;

std::shared_ptr<Runtime> make_runtime(RuntimeFlavour flavour, std::size_t workers) {
  return Runtime::create({flavour, workers, "clr-test"}).value();
}

// `trips` round trips, each followed by a read of the verdict the operation decides by.
Task<std::vector<ClearanceVerdict>> round_trips(sql::Pool pool, int trips) {
  std::vector<ClearanceVerdict> seen;
  for (int i = 0; i < trips; ++i) {
    auto row = co_await pool.fetch_one(sql::Query("SELECT 1"));
    if (!row) throw std::runtime_error(row.error().display_text());
    seen.push_back(current_caller_clearance());
  }
  co_return seen;
}

// A statement the database refuses: the error travels back as a value.
Task<bool> failing_trip(sql::Pool pool) {
  auto row = co_await pool.fetch_one(sql::Query("SELECT * FROM no_such_table_for_clearance"));
  co_return !row.has_value() && current_caller_clearance() == ClearanceVerdict::verified(4);
}

class ClearanceCarrier : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    owning_ = make_runtime(RuntimeFlavour::MultiThread, 4);
    const std::string url = GetParam() == "postgres" ? sql::testing::pg_url()
                                                     : "sqlite:" + dir_.file("carrier.db") + "?mode=rwc";
    sql::PoolOptions options;
    options.max_connections = 4;
    auto pool = owning_->block_on(sql::Pool::connect(url, options));
    if (!pool) GTEST_SKIP() << pool.error().display_text();
    pool_ = std::make_shared<sql::Pool>(std::move(*pool));
  }
  void TearDown() override {
    if (pool_) owning_->block_on(pool_->close());
    EXPECT_EQ(async::current_clearance_slots(), async::ClearanceSlots{});
  }

  static void expect_all(const std::vector<ClearanceVerdict>& seen, ClearanceVerdict expected, std::size_t n) {
    ASSERT_EQ(seen.size(), n);
    for (auto v : seen) EXPECT_EQ(v, expected);
  }

  sql::testing::TempDir dir_;
  std::shared_ptr<Runtime> owning_;
  std::shared_ptr<sql::Pool> pool_;
};

TEST_P(ClearanceCarrier, FromAPlainThread) {
  {
    CallerClearanceScope pii(std::uint8_t{3});
    expect_all(owning_->block_on(round_trips(*pool_, 5)), ClearanceVerdict::verified(3), 5);
    EXPECT_EQ(async::current_caller_clearance(), CallerClearance{3});
  }
  // No clearance: the workers that ran the calls above hold none of it any more.
  expect_all(owning_->block_on(round_trips(*pool_, 5)), ClearanceVerdict::absent(), 5);
  // A verified Public caller stays verified, never absent.
  CallerClearanceScope pub(std::uint8_t{0});
  expect_all(owning_->block_on(round_trips(*pool_, 2)), ClearanceVerdict::verified(0), 2);
}

TEST_P(ClearanceCarrier, FromAWorkerOfAMultiThreadedRuntime) {
  auto ambient = make_runtime(RuntimeFlavour::MultiThread, 2);
  auto outer = [](std::shared_ptr<Runtime> owning, sql::Pool pool) -> Task<std::vector<ClearanceVerdict>> {
    CallerClearanceScope sensitive(std::uint8_t{2});
    auto seen = owning->block_on(round_trips(pool, 5));
    EXPECT_EQ(async::current_caller_clearance(), CallerClearance{2});
    co_return seen;
  };
  expect_all(ambient->block_on(outer(owning_, *pool_)), ClearanceVerdict::verified(2), 5);
  // The worker's own slots went back to nothing.
  auto bare = []() -> Task<ClearanceVerdict> { co_return current_caller_clearance(); };
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ambient->block_on(bare()), ClearanceVerdict::absent());
}

TEST_P(ClearanceCarrier, FromInsideACurrentThreadRuntime) {
  auto single = make_runtime(RuntimeFlavour::SingleThread, 1);
  auto outer = [](std::shared_ptr<Runtime> owning, sql::Pool pool) -> Task<std::vector<ClearanceVerdict>> {
    CallerClearanceScope gdpr(std::uint8_t{4});
    auto seen = owning->block_on(round_trips(pool, 5));  // offloaded to a helper thread
    EXPECT_EQ(async::current_caller_clearance(), CallerClearance{4});
    co_return seen;
  };
  expect_all(single->block_on(outer(owning_, *pool_)), ClearanceVerdict::verified(4), 5);
}

TEST_P(ClearanceCarrier, AFailedOperationRestoresTheSlotsToo) {
  auto single = make_runtime(RuntimeFlavour::SingleThread, 1);
  CallerClearanceScope gdpr(std::uint8_t{4});
  EXPECT_TRUE(owning_->block_on(failing_trip(*pool_)));
  EXPECT_EQ(async::current_caller_clearance(), CallerClearance{4});
  auto outer = [](std::shared_ptr<Runtime> owning, sql::Pool pool) -> Task<bool> {
    CallerClearanceScope again(std::uint8_t{4});
    const async::ClearanceSlots before = async::current_clearance_slots();
    bool ok = false;
    try {
      ok = owning->block_on([](sql::Pool pool) -> Task<bool> {
        const bool seen = co_await failing_trip(pool);
        if (seen) throw std::logic_error("failed on purpose");
        co_return false;
      }(pool));
    } catch (const std::logic_error&) {
      ok = async::current_clearance_slots() == before;
    }
    co_return ok;
  };
  EXPECT_TRUE(single->block_on(outer(owning_, *pool_)));
  EXPECT_EQ(async::current_clearance_slots(), (async::ClearanceSlots{CallerClearance{4}, std::nullopt}));
}

// Two callers of different clearances share the owning runtime's workers; their round
// trips interleave and every step of each reads the caller's own verdict.
TEST_P(ClearanceCarrier, InterleavedCallersEachKeepTheirOwnVerdict) {
  constexpr int kTrips = 200;
  std::vector<ClearanceVerdict> internal, confidential;
  std::thread a([&] {
    CallerClearanceScope low(std::uint8_t{1});
    internal = owning_->block_on(round_trips(*pool_, kTrips));
  });
  std::thread b([&] {
    CallerClearanceScope high(std::uint8_t{5});
    confidential = owning_->block_on(round_trips(*pool_, kTrips));
  });
  a.join();
  b.join();
  expect_all(internal, ClearanceVerdict::verified(1), kTrips);
  expect_all(confidential, ClearanceVerdict::verified(5), kTrips);
}

INSTANTIATE_TEST_SUITE_P(Databases, ClearanceCarrier, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace verided::vantor::classification
