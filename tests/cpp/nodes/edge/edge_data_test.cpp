// EdgeDataNode: the process-wide table of hashed, versioned entries through every
// operation, and concurrent writers of one key, which must neither lose an update nor mint
// a version twice. The table is shared by the whole binary, so each test uses its own keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>
#include <thread>

#include "nodes/edge/edge_nodes.hpp"
#include "support/node_driver.hpp"

namespace verided::nodes::edge {
namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using testing::error_of;
using testing::make_node;
using testing::run;

// Stores values under keys through EdgeDataNode, reads them back, and checks the hash and version
// kept with each entry. A write to a key raises its version and a delete ends the count. A sync
// writes one entry's value to another key, and a diff compares two entries by hash. The fixture
// makes a new node for every test, but the entries outlive it, which is why keys carry a prefix
// such as "t3/". The final test lets threads with nodes of their own write one key and then
// accounts for every version.
constexpr std::string_view kNullHash = "74234e98afe7498fb5daf1f36ac2d78acc339464f950703b8c019892f982b90b";

class EdgeDataTest : public ::testing::Test {
 protected:
  // Returns the raw result, for the tests that expect an error.
  workflow::NodeResult call(ValueMap inputs) const { return run(*node_, std::move(inputs)); }
  // A failed call is recorded as a test failure and replaced by an empty map, because ASSERT
  // cannot be used in a function that returns a value.
  ValueMap ok(ValueMap inputs) const {
    auto out = call(std::move(inputs));
    EXPECT_TRUE(out) << error_of(out);
    return out ? *out : ValueMap{};
  }
  // With nullopt the "data" input is left out entirely, which is not the same as passing a null
  // value.
  ValueMap store(std::string_view key, std::optional<Value> data) const {
    ValueMap inputs{{"operation", "store"}, {"key", key}};
    if (data) inputs["data"] = *data;
    return ok(std::move(inputs));
  }
  ValueMap retrieve(std::string_view key) const { return ok({{"operation", "retrieve"}, {"key", key}}); }

  // Must be declared before node_, whose initializer uses it.
  std::unique_ptr<workflow::NodeFactory> factory_ = edge_data_factory();
  std::unique_ptr<workflow::Node> node_ = make_node(*factory_);
};

TEST_F(EdgeDataTest, StoreAndRetrieveRoundTripWithHashAndVersion) {
  // A store without data succeeds and keeps null, so it has a hash and a first version like any
  // other entry.
  EXPECT_EQ(store("t1/null", std::nullopt), (ValueMap{{"key", "t1/null"},
                                                      {"hash", kNullHash},
                                                      {"version", 1},
                                                      {"success", true},
                                                      {"message", "Data stored successfully"}}));
  EXPECT_EQ(retrieve("t1/null"), (ValueMap{{"data", Value()},
                                           {"hash", kNullHash},
                                           {"version", 1},
                                           {"success", true},
                                           {"message", "Retrieved data for key 't1/null'"}}));

  // Members are hashed in key order, whatever order they were given in.
  const ValueMap ba = store("t1/ba", Value(ValueMap::from_entries({{"b", 1}, {"a", 2}})));
  // This map was given as b, a and the next one as a, b. Equal hashes mean that two maps with the
  // same content count as identical in a diff.
  EXPECT_EQ(*ba.find("hash"), Value("d3626ac30a87e6f7a6428233b3c68299976865fa5508e4267c5415c76af7a772"));
  EXPECT_EQ(*store("t1/ab", Value(ValueMap{{"a", 2}, {"b", 1}})).find("hash"), *ba.find("hash"));

  // The two fields differ where a value has no direct JSON form and is changed by being stored.
  struct Case {
    Value stored;
    Value retrieved;
  };
  // JSON has no infinity, so it comes back as null. Bytes come back as base64 text: "hi" is 0x68
  // 0x69, whose 16 bits split into 26, 6 and 36 after padding with zeros, which gives "aGk" and
  // one "=".
  const Case cases[] = {
      {1.5, 1.5},
      {std::numeric_limits<double>::infinity(), Value()},
      {Value::bytes("hi"), "aGk="},
      {Array{1, "x", true}, Array{1, "x", true}},
  };
  for (const auto& c : cases) {
    // All rows overwrite one key, so each read also shows that the previous value is gone.
    store("t1/kind", c.stored);
    EXPECT_EQ(*retrieve("t1/kind").find("data"), c.retrieved) << c.stored.debug();
  }
}

TEST_F(EdgeDataTest, VersionsRiseAndRestartAfterDelete) {
  EXPECT_EQ(*store("t2/k", Value(1)).find("version"), Value(1));
  EXPECT_EQ(*store("t2/k", Value(2)).find("version"), Value(2));
  EXPECT_EQ(retrieve("t2/k").find("data")->as_integer(), 2);
  EXPECT_EQ(*retrieve("t2/k").find("version"), Value(2));
  EXPECT_EQ(ok({{"operation", "delete"}, {"key", "t2/k"}}),
            (ValueMap{{"success", true}, {"message", "Deleted key 't2/k'"}}));
  // Deleting a key that is not there is a normal output with success false, whereas retrieving it,
  // just below, is a node error.
  EXPECT_EQ(ok({{"operation", "delete"}, {"key", "t2/k"}}),
            (ValueMap{{"success", false}, {"message", "Key 't2/k' not found"}}));
  EXPECT_EQ(error_of(call({{"operation", "retrieve"}, {"key", "t2/k"}})),
            "node execution failed: key 't2/k' not found");
  // The count goes away with the entry, so the same key starts again at 1. A version is therefore
  // not unique over the life of a key.
  EXPECT_EQ(*store("t2/k", Value(3)).find("version"), Value(1));
}

TEST_F(EdgeDataTest, SyncCopiesTheSourceAndDiffComparesHashes) {
  store("t3/src", Value(ValueMap{{"v", 1}}));
  EXPECT_EQ(ok({{"operation", "sync"}, {"source_key", "t3/src"}, {"target_key", "t3/dst"}}),
            (ValueMap{{"source_key", "t3/src"},
                      {"target_key", "t3/dst"},
                      {"success", true},
                      {"message", "Data synchronized successfully"}}));
  // Copied into a string because the map returned by retrieve ends with this statement.
  const std::string hash = retrieve("t3/src").find("hash")->as_string().str();
  auto diff = ok({{"operation", "diff"}, {"source_key", "t3/src"}, {"target_key", "t3/dst"}});
  // The verdict appears twice, inside the "diff" object and at the top level, and both must agree.
  EXPECT_EQ(diff, (ValueMap{{"diff", ValueMap{{"source_key", "t3/src"},
                                              {"target_key", "t3/dst"},
                                              {"source_hash", hash},
                                              {"target_hash", hash},
                                              {"source_version", 1},
                                              {"target_version", 1},
                                              {"identical", true}}},
                            {"identical", true},
                            {"success", true},
                            {"message", "Data entries are identical"}}));
  for (const char* key : {"t3/src", "t3/dst"}) {
    EXPECT_EQ(*ok({{"operation", "validate"}, {"key", key}}).find("valid"), Value(true)) << key;
  }

  // Overwriting only the target gives it another hash and version 2, while the source stays as it
  // was.
  store("t3/dst", Value(2));
  diff = ok({{"operation", "diff"}, {"source_key", "t3/src"}, {"target_key", "t3/dst"}});
  EXPECT_EQ(*diff.find("message"), Value("Data entries differ"));
  EXPECT_EQ(*diff.find("diff")->as_object().find("target_version"), Value(2));
  // Syncing a key onto itself raises its version.
  ok({{"operation", "sync"}, {"source_key", "t3/src"}, {"target_key", "t3/src"}});
  // The key was stored once and synced once, so a sync counts as a write even when the value does
  // not change.
  EXPECT_EQ(*retrieve("t3/src").find("version"), Value(2));

  EXPECT_EQ(error_of(call({{"operation", "sync"}, {"source_key", "t3/none"}, {"target_key", "t3/made"}})),
            "node execution failed: source key 't3/none' not found");
  // The failed sync must not have created its target, not even as an empty entry.
  EXPECT_EQ(error_of(call({{"operation", "retrieve"}, {"key", "t3/made"}})),
            "node execution failed: key 't3/made' not found");
  // The source exists here, so the error has to name the target.
  EXPECT_EQ(error_of(call({{"operation", "diff"}, {"source_key", "t3/src"}, {"target_key", "t3/none"}})),
            "node execution failed: target key 't3/none' not found");
  EXPECT_EQ(error_of(call({{"operation", "diff"}, {"target_key", "t3/src"}})), "missing required input: source_key");
  EXPECT_EQ(error_of(call({{"operation", "sync"}, {"source_key", "t3/src"}})), "missing required input: target_key");
}

TEST_F(EdgeDataTest, ValidateAndListAndInputErrors) {
  store("t4/a", Value("x"));
  // Both hashes are compared with the one retrieve reports, so the three ways of reading it must
  // agree.
  EXPECT_EQ(ok({{"operation", "validate"}, {"key", "t4/a"}}),
            (ValueMap{{"valid", true},
                      {"stored_hash", *retrieve("t4/a").find("hash")},
                      {"computed_hash", *retrieve("t4/a").find("hash")},
                      {"success", true},
                      {"message", "Data integrity verified"}}));
  EXPECT_EQ(error_of(call({{"operation", "validate"}, {"key", "t4/none"}})),
            "node execution failed: key 't4/none' not found");

  store("t4/b", std::nullopt);
  // Another node instance sees the same table.
  auto other = make_node(*edge_data_factory());
  // This node comes from a separate factory too, so the entries cannot belong to a node or to its
  // factory.
  auto listed = run(*other, {{"operation", "list"}});
  ASSERT_TRUE(listed) << error_of(listed);
  EXPECT_EQ(*listed->find("message"), Value("Listed all keys"));
  // The reference is fine here because listed stays alive to the end of the test.
  const Array& keys = listed->find("keys")->as_array();
  // Looks for its own keys and does not compare the whole list, since other tests leave entries in
  // the same table.
  for (const char* key : {"t4/a", "t4/b"}) EXPECT_NE(std::ranges::find(keys, Value(key)), keys.end()) << key;
  ok({{"operation", "delete"}, {"key", "t4/b"}});
  // Taken as a copy, unlike the list above: ok returns a temporary map, and a reference into it
  // would dangle after this line.
  const Array after = ok({{"operation", "list"}}).find("keys")->as_array();
  EXPECT_EQ(std::ranges::find(after, Value("t4/b")), after.end());

  EXPECT_EQ(error_of(call({})), "missing required input: operation");
  // "Store" is accepted in spite of its case and fails on the missing key, while the misspelled
  // "stroe" below is refused with a suggestion.
  EXPECT_EQ(error_of(call({{"operation", "Store"}})), "missing required input: key");
  EXPECT_EQ(error_of(call({{"operation", "stroe"}})),
            "invalid input 'operation': expected one of \"store\", \"retrieve\", \"delete\", \"sync\", \"validate\", \"diff\", \"list\", got "
            "\"stroe\" (did you mean \"store\"?)");
  EXPECT_EQ(error_of(call({{"operation", "store"}, {"key", 1}})), "invalid input 'key': expected a string, got an integer (value not shown)");
}

// Concurrent stores and syncs onto one key: every write gets its own version and the last
// version equals the number of writes.
TEST_F(EdgeDataTest, ConcurrentWritersOfOneKeyNeverShareAVersion) {
  // The source must exist before the threads start, or early syncs would fail with "not found".
  store("t5/src", Value("s"));
  constexpr int kThreads = 8;
  constexpr int kWrites = 200;
  // Every thread appends to its own inner list, so no lock is needed. The outer vector gets its
  // full size here and must not grow while the threads run.
  std::vector<std::vector<std::int64_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &seen] {
      // With a node for each thread, nothing held in a node can order the writes. That has to come
      // from the shared table.
      auto node = make_node(*factory_);
      for (int i = 0; i < kWrites; ++i) {
        // Even threads store and odd ones sync, which mixes both kinds of write on one key.
        if (t % 2 == 0) {
          auto out = run(*node, {{"operation", "store"}, {"key", "t5/hot"}, {"data", i}});
          // Real versions start at 1, so -1 is free to mark a failed call. Failures are noted here
          // and asserted later on the main thread.
          seen[t].push_back(out ? out->find("version")->as_integer() : -1);
        } else {
          auto out = run(*node, {{"operation", "sync"}, {"source_key", "t5/src"}, {"target_key", "t5/hot"}});
          // A sync does not report the version it made, so 0 records only that it worked.
          seen[t].push_back(out ? 0 : -1);
        }
      }
    });
  }
  // The lists may be read only once all writers are done.
  for (auto& thread : threads) thread.join();
  std::set<std::int64_t> versions;
  std::size_t stores = 0;
  for (const auto& list : seen) {
    for (const std::int64_t v : list) {
      ASSERT_NE(v, -1);
      if (v > 0) {
        ++stores;
        // The insert reports false when the version is already in the set, meaning two stores were
        // given the same one.
        EXPECT_TRUE(versions.insert(v).second) << "version " << v << " minted twice";
      }
    }
  }
  // Four of the eight threads store 200 times each, which makes 800.
  EXPECT_EQ(stores, std::size_t{kThreads / 2 * kWrites});
  // Syncs raise the version as well, so the final value is 8 times 200, or 1600. A lower one would
  // mean that two writes had shared a version or that one was lost.
  EXPECT_EQ(*retrieve("t5/hot").find("version"), Value(std::int64_t{kThreads * kWrites}));
}

}  // namespace
}  // namespace verided::nodes::edge
