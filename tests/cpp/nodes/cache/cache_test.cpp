// The process-wide cache and its three nodes: time-to-live and its default, expiry on read,
// exact and prefix invalidation, the input checks, sharing across registries, and many
// threads setting, reading and invalidating at once. The cache is process-wide, so every
// test works under a key prefix of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "nodes/cache/store.hpp"
#include "support/node_driver.hpp"

namespace verided::nodes::cache {
namespace {

using core::Value;
using core::ValueMap;
using nodes::testing::error_of;

// Bundles a registry with one node of each kind made from it. The entries do not live here: they
// are in the process-wide store, so a second Cache sees what the first wrote and a new one does
// not start empty. set_config reaches the set node alone. The results of create are dereferenced
// unchecked, so pass only a configuration that is accepted.
struct Cache {
  workflow::NodeRegistry registry;
  std::unique_ptr<workflow::Node> get, set, invalidate;
  explicit Cache(ValueMap set_config = {}) {
    register_cache_get_node(registry);
    register_cache_set_node(registry);
    register_cache_invalidate_node(registry);
    get = std::move(*registry.create("CacheGetNode", {}));
    set = std::move(*registry.create("CacheSetNode", std::move(set_config)));
    invalidate = std::move(*registry.create("CacheInvalidateNode", {}));
  }
  // A null ttl is left out of the inputs, not sent as null, so the node falls back on its default
  // lifetime. A failed set is reported here and gives an empty map, so use the set node directly
  // where an error is expected.
  ValueMap put(std::string key, Value value, Value ttl = Value()) const {
    ValueMap inputs{{"key", Value(key)}, {"value", std::move(value)}};
    if (!ttl.is_null()) inputs.insert("ttl_secs", std::move(ttl));
    auto out = nodes::testing::run(*set, std::move(inputs));
    EXPECT_TRUE(out) << error_of(out);
    return out ? *out : ValueMap{};
  }
  // value() throws when the node fails, so this suits only keys the node accepts. A miss is no
  // failure: it comes back as a result with hit false.
  ValueMap read(std::string key) const { return nodes::testing::run(*get, {{"key", Value(key)}}).value(); }
  bool hit(std::string key) const { return read(key).find("hit")->as_bool(); }
  workflow::NodeResult drop(ValueMap inputs) const { return nodes::testing::run(*invalidate, std::move(inputs)); }
  // As with read, a refused call throws here; tests that expect an error call drop and look at its
  // result.
  std::int64_t dropped(ValueMap inputs) const { return drop(std::move(inputs)).value().find("removed_count")->as_integer(); }
};

// A stored null has the same value as a miss, so hit is the only thing that tells the two apart.
const ValueMap kMiss{{"value", nullptr}, {"hit", false}};

TEST(CacheNodes, SetGetAndTimeToLive) {
  Cache cache;
  EXPECT_EQ(cache.put("ttl:a", 5), (ValueMap{{"key", "ttl:a"}, {"success", true}}));
  EXPECT_EQ(cache.read("ttl:a"), (ValueMap{{"value", 5}, {"hit", true}}));
  // Writing to a key again replaces its value, here an integer by a string, as well as its
  // lifetime.
  cache.put("ttl:a", "second", 3600);
  EXPECT_EQ(cache.read("ttl:a"), (ValueMap{{"value", "second"}, {"hit", true}}));
  cache.put("ttl:null", nullptr);  // Null is a value
  EXPECT_EQ(cache.read("ttl:null"), (ValueMap{{"value", nullptr}, {"hit", true}}));

  // A lifetime of zero is accepted, but the entry has expired by the time it is read.
  cache.put("ttl:zero", 1, 0);
  EXPECT_EQ(cache.read("ttl:zero"), kMiss);
  EXPECT_FALSE(cache_store().get("ttl:zero").has_value());  // read after expiry removes it
  cache.put("ttl:big", 1, std::numeric_limits<std::int64_t>::max());  // saturates, never wraps
  EXPECT_TRUE(cache.hit("ttl:big"));

  cache.put("ttl:one", 1, 1);
  EXPECT_TRUE(cache.hit("ttl:one"));
  // The wait runs 100 ms past the one-second lifetime. The hit just above has to be read within
  // that second, so keep slow steps out from between the put and that read.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_FALSE(cache.hit("ttl:one"));
  EXPECT_EQ(cache.read("ttl:never"), kMiss);
}

TEST(CacheNodes, DefaultTimeToLiveAppliesWithoutAUsableTtl) {
  // With a default of zero, an entry set without a ttl misses at once, which shows the default was
  // used. def:d gives 60 of its own and stays, so an explicit ttl wins over the default.
  Cache expiring({{"default_ttl_secs", 0}});
  expiring.put("def:a", 1);
  expiring.put("def:d", 1, 60);
  EXPECT_FALSE(expiring.hit("def:a"));
  EXPECT_TRUE(expiring.hit("def:d"));
  // A lifetime of another kind, or a negative one, is refused: read as absent, "10" or -5
  // could keep the entry for ever.
  EXPECT_EQ(error_of(nodes::testing::run(*expiring.set, {{"key", "def:c"}, {"value", 1}, {"ttl_secs", "10"}})),
            "invalid input 'ttl_secs': expected a non-negative integer, got a string (value not shown)");
  EXPECT_EQ(error_of(nodes::testing::run(*expiring.set, {{"key", "def:b"}, {"value", 1}, {"ttl_secs", -5}})),
            "invalid input 'ttl_secs': expected a non-negative integer, got -5");
  // A hit here would mean that -5 had been taken as a lasting lifetime, since the default of zero
  // gives a miss by itself.
  EXPECT_FALSE(expiring.hit("def:b"));
  Cache lasting;
  lasting.put("def:e", 1);
  EXPECT_TRUE(lasting.hit("def:e"));
  // A bad default is refused when the node is created, before any run. The kind counts as well as
  // the number: 0.0 is refused though the integer 0 is valid. Each value gets a registry of its
  // own because Cache would dereference the failed result.
  for (Value bad : {Value("0"), Value(0.0), Value(-1)}) {
    workflow::NodeRegistry registry;
    register_cache_set_node(registry);
    auto made = registry.create("CacheSetNode", {{"default_ttl_secs", bad}});
    ASSERT_FALSE(made) << bad.debug();
    EXPECT_TRUE(made.error().message().starts_with("invalid input 'default_ttl_secs': expected a non-negative integer"));
  }
}

TEST(CacheNodes, InvalidateByKeyAndPattern) {
  Cache cache;
  // "inv:user:" is both a whole key and the prefix used below, while "inv:users" differs from that
  // prefix at its last character and must survive it.
  for (std::string key : {"inv:user:1", "inv:user:2", "inv:user:", "inv:users", "inv:other"}) cache.put(key, 1);
  cache.put("inv:user:3", 1, 0);  // expired entries are counted too
  EXPECT_EQ(cache.dropped({{"pattern", "inv:user:"}}), 1);  // no final '*': one exact key
  // After the exact removal above, user:1, user:2 and the expired user:3 are left under the
  // prefix. user:1 is matched by the key and by the pattern, yet the total is 3, not 4.
  EXPECT_EQ(cache.dropped({{"key", "inv:user:1"}, {"pattern", "inv:user:*"}}), 3);  // the key once
  EXPECT_EQ(cache.dropped({{"pattern", "inv:user:*"}}), 0);
  EXPECT_TRUE(cache.hit("inv:users"));
  // The pattern's type is checked even when a usable key is given with it.
  EXPECT_EQ(error_of(cache.drop({{"key", "inv:absent"}, {"pattern", 5}})),
            "invalid input 'pattern': expected a string, got an integer (value not shown)");
  cache.put("inv:*star", 1);
  // Taking off the final '*' leaves the prefix "inv:*", whose star is an ordinary character, so
  // just "inv:*star" matches.
  EXPECT_EQ(cache.dropped({{"pattern", "inv:**"}}), 1);  // only the final '*' is special
  // What remains by now is "inv:users" and "inv:other".
  EXPECT_EQ(cache.dropped({{"pattern", "inv:*"}}), 2);

  EXPECT_EQ(error_of(cache.drop({})), "node execution failed: at least one of 'key' or 'pattern' must be provided");
  EXPECT_EQ(error_of(cache.drop({{"key", 1}})), "invalid input 'key': expected a string, got an integer (value not shown)");
}

TEST(CacheNodes, InputErrorsAndSharingAcrossRegistries) {
  Cache cache;
  EXPECT_EQ(error_of(nodes::testing::run(*cache.set, {{"value", 1}})), "missing required input: key");
  EXPECT_EQ(error_of(nodes::testing::run(*cache.set, {{"key", "share:x"}})), "missing required input: value");
  EXPECT_EQ(error_of(nodes::testing::run(*cache.get, {{"key", 3}})),
            "invalid input 'key': expected a string, got an integer (value not shown)");
  // The set refused above for want of a value left no entry under its key. This has to come before
  // the put below, which uses the same key.
  EXPECT_FALSE(cache.hit("share:x"));
  Cache other;
  cache.put("share:x", "from one");
  EXPECT_EQ(other.read("share:x"), (ValueMap{{"value", "from one"}, {"hit", true}}));
}

TEST(CacheNodes, ConcurrentSetsReadsAndInvalidationsStayConsistent) {
  Cache cache;
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&cache, t] {
      const std::string mine = "conc:" + std::to_string(t) + ":";
      for (int i = 0; i < 300; ++i) {
        // Ten keys per thread are overwritten again and again, and every seventh round, starting
        // with i = 0, stores an entry that is already expired. Reads therefore meet live, expired
        // and removed entries, and their results are not compared.
        cache.put(mine + std::to_string(i % 10), i, i % 7 == 0 ? Value(0) : Value());
        (void)cache.read(mine + std::to_string((i + 3) % 10));
        // Each thread does this six times, at i = 49, 99 and so on to 299, and the pattern takes
        // the other threads' entries too.
        if (i % 50 == 49) (void)cache.dropped({{"pattern", "conc:*"}});
      }
      // "concfinal:" does not begin with "conc:", so a thread still at work cannot remove this
      // entry, and its value can be checked after the join.
      cache.put("concfinal:" + std::to_string(t), t);
    });
  // The threads hold a reference to cache, so they must all have ended before it is read for the
  // final check or goes out of scope.
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(cache.read("concfinal:" + std::to_string(t)), (ValueMap{{"value", t}, {"hit", true}}));
}

}  // namespace
}  // namespace verided::nodes::cache
