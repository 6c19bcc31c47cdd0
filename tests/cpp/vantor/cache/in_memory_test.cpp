// The in-memory query cache backend through its asynchronous interface: key texts,
// versions, expiry, conditional stores, the sweep at the size threshold and model
// invalidation by tenant.
#include <gtest/gtest.h>

#include "support/run_task.hpp"
#include "vantor/cache/in_memory.hpp"

namespace verided::vantor::cache {
namespace {

using async::testing::run_task;
using core::Value;
using Kind = SetIfVersionOutcome::Kind;

QueryCacheKey key(std::string digest, std::optional<std::string> tenant = std::nullopt, std::string model = "Order") {
  return QueryCacheKey{"db1", std::move(model), "read", std::move(digest), std::move(tenant)};
}

TEST(InMemoryCache, KeyTextsNameTheTenantOnlyWhenThereIsOne) {
  EXPECT_EQ(key("d1").text(), "vantor:v3:db1:Order:read:d1");
  EXPECT_EQ(key("d1", "t1").text(), "vantor:v3:db1:t1:Order:read:d1");
  InMemoryCacheBackend cache(std::chrono::seconds(60), 100);
  ASSERT_TRUE(run_task(cache.set(key("d1"), Value(1))));
  EXPECT_FALSE(*run_task(cache.get(key("d1", "t1"))));
  EXPECT_EQ(cache.debug(), "InMemoryCacheBackend { entries: 1, ttl: 60s, max_entries: 100, version_counter: 1 }");
}

TEST(InMemoryCache, SetGetExpiryAndVersions) {
  InMemoryCacheBackend cache(std::chrono::seconds(60), 100);
  const std::uint64_t v = *run_task(cache.set(key("a"), Value("x")));
  auto hit = *run_task(cache.get(key("a")));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->value, Value("x"));
  EXPECT_EQ(hit->version, v);
  cache.set_clock_offset(std::chrono::seconds(60));
  EXPECT_FALSE(*run_task(cache.get(key("a"))));
  EXPECT_EQ(cache.size(), 0u);

  InMemoryCacheBackend forever(std::chrono::seconds(0), 100);
  ASSERT_TRUE(run_task(forever.set(key("a"), Value(1))));
  forever.set_clock_offset(std::chrono::hours(24 * 365));
  EXPECT_TRUE(*run_task(forever.get(key("a"))));
  ASSERT_TRUE(run_task(forever.remove(key("a"))));
  EXPECT_FALSE(*run_task(forever.get(key("a"))));
}

TEST(InMemoryCache, ConditionalStoresInsertIfAbsentAndCompareVersions) {
  InMemoryCacheBackend cache(std::chrono::seconds(60), 100);
  const auto first = *run_task(cache.set_if_version(key("k"), Value(1), std::nullopt));
  ASSERT_EQ(first.kind, Kind::Stored);
  EXPECT_EQ(*run_task(cache.set_if_version(key("k"), Value(2), std::nullopt)), SetIfVersionOutcome::present(first.version));
  EXPECT_EQ((*run_task(cache.get(key("k"))))->value, Value(1));
  // The refused call consumed a version.
  EXPECT_EQ(*run_task(cache.set(key("other"), Value(0))), first.version + 2);
  const auto swapped = *run_task(cache.set_if_version(key("k"), Value(3), first.version));
  EXPECT_EQ(swapped.kind, Kind::Stored);
  EXPECT_GT(swapped.version, first.version);
  EXPECT_EQ(*run_task(cache.set_if_version(key("absent"), Value(4), std::uint64_t{1})), SetIfVersionOutcome::missing());
  EXPECT_FALSE(*run_task(cache.get(key("absent"))));
  // An expired entry: replaced by an insert-if-absent, removed by a compare.
  cache.set_clock_offset(std::chrono::seconds(61));
  EXPECT_EQ(run_task(cache.set_if_version(key("k"), Value(5), swapped.version))->kind, Kind::Missing);
  EXPECT_EQ(run_task(cache.set_if_version(key("other"), Value(6), std::nullopt))->kind, Kind::Stored);
}

TEST(InMemoryCache, TheSweepRemovesOnlyExpiredEntriesAtTheThreshold) {
  InMemoryCacheBackend cache(std::chrono::seconds(60), 2);
  for (const char* d : {"a", "b", "c"}) ASSERT_TRUE(run_task(cache.set(key(d), Value(1))));
  EXPECT_EQ(cache.size(), 3u);  // live entries are never swept
  cache.set_clock_offset(std::chrono::seconds(61));
  ASSERT_TRUE(run_task(cache.set(key("d"), Value(1))));
  EXPECT_EQ(cache.size(), 1u);
}

TEST(InMemoryCache, InvalidateModelByTenantOrWhole) {
  InMemoryCacheBackend cache(std::chrono::seconds(60), 100);
  for (const auto& k : {key("1", "t1"), key("2", "t1"), key("1", "t2"), key("1"), key("1", "t1", "Item")})
    ASSERT_TRUE(run_task(cache.set(k, Value(1))));
  EXPECT_EQ(*run_task(cache.invalidate_model("Order", std::string("t1"))), 2u);
  EXPECT_TRUE(*run_task(cache.get(key("1", "t2"))));
  EXPECT_EQ(*run_task(cache.invalidate_model("Order", std::nullopt)), 2u);
  EXPECT_TRUE(*run_task(cache.get(key("1", "t1", "Item"))));
}

}  // namespace
}  // namespace verided::vantor::cache
