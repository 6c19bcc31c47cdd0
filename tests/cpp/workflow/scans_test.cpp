// The engine's scans over node outputs and input keys, the store scans and the store errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

#include "workflow/engine_scans.hpp"
#include "infra/stores/store_error.hpp"
#include "infra/stores/store_scans.hpp"

namespace verided::workflow {
namespace {

// Collects what a scan yields until it returns an empty optional, then asks once more, because a
// finished scan must stay finished. The scan is taken by value and the element type is deduced
// from next(), so one helper serves scans of ids, pairs and whole records.
template <class Scan>
auto drain(Scan scan) {
  std::vector<typename decltype(scan.next())::value_type> out;
  while (auto item = scan.next()) out.push_back(std::move(*item));
  EXPECT_FALSE(scan.next().has_value());  // ended for good
  return out;
}

// The id b is listed but has no entry in the table, so it is skipped without an error. The id a
// has an entry that is an empty map, and that still counts as an output.
TEST(EngineScans, ListedNodeOutputs) {
  std::map<std::string, core::ValueMap, std::less<>> table;
  table["c"] = core::ValueMap{{"x", 3}};
  table["a"] = core::ValueMap{};
  const std::vector<std::string> ids{"a", "b", "c"};
  auto pairs = drain(listed_node_outputs(std::span<const std::string>(ids), table));
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].first, "a");
  EXPECT_TRUE(pairs[0].second.empty());
  EXPECT_EQ(pairs[1].first, "c");
  EXPECT_EQ(pairs[1].second, (core::ValueMap{{"x", 3}}));
  // With the table emptied, ids that are merely listed yield nothing.
  table.clear();
  EXPECT_TRUE(drain(listed_node_outputs(std::span<const std::string>(ids), table)).empty());
}

// A key is known if it appears among the declared inputs, the configuration parameters or the
// extra accepted names. Here data, cases and extra each match one of these, which leaves zzz.
TEST(EngineScans, UnknownInputKeys) {
  const std::vector<ParamDef> declared{ParamDef::make("data", ParamType::Kind::Any, false),
                                       ParamDef::make("mapping", ParamType::Kind::Object, false)};
  const std::vector<ParamDef> config{ParamDef::make("cases", ParamType::Kind::Object, false)};
  AcceptedInputNames accepted{core::SharedText("extra")};
  const core::ValueMap inputs{{"cases", 0}, {"data", 1}, {"extra", 2}, {"zzz", 3}};
  EXPECT_EQ(drain(unknown_input_keys(inputs, declared, config, accepted)), (std::vector<std::string>{"zzz"}));
  // Without the configuration list, cases loses the only source that named it and is reported too.
  EXPECT_EQ(drain(unknown_input_keys(inputs, declared, {}, accepted)), (std::vector<std::string>{"cases", "zzz"}));
  const core::ValueMap other{{"a", 1}, {"B", 2}};
  // Keys come out in byte order, so the upper-case B precedes a although it was given second.
  EXPECT_EQ(drain(unknown_input_keys(other, {}, {}, {})), (std::vector<std::string>{"B", "a"}));
}

TEST(StoreScans, FiltersCopyOnlyMatches) {
  // The second field of each checkpoint is its run id. It is compared exactly, so c2 with RUN does
  // not belong to run.
  core::ShardedMap<infra::WorkflowCheckpoint> checkpoints;
  checkpoints.insert("c1", {"c1", "run"});
  checkpoints.insert("c2", {"c2", "RUN"});
  checkpoints.insert("c3", {"c3", "run"});
  auto ids = drain(infra::checkpoint_ids_for_run(checkpoints, "run"));
  // The order across shards is not part of what is tested, so results are sorted before they are
  // compared.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"c1", "c3"}));
  EXPECT_TRUE(drain(infra::checkpoint_ids_for_run(checkpoints, "none")).empty());

  core::ShardedMap<infra::SagaState> sagas;
  sagas.insert("r", {.saga_id = "r", .status = infra::SagaStatus::Running});
  sagas.insert("c", {.saga_id = "c", .status = infra::SagaStatus::Completed});
  sagas.insert("f", {.saga_id = "f", .status = infra::SagaStatus::Failed});
  sagas.insert("x", {.saga_id = "x", .status = infra::SagaStatus::Compensated});
  auto active = drain(infra::active_sagas(sagas));
  std::vector<std::string> active_ids;
  for (const auto& s : active) active_ids.push_back(s.saga_id);
  std::sort(active_ids.begin(), active_ids.end());
  // A failed saga still counts as active; only the completed and the compensated ones are left
  // out.
  EXPECT_EQ(active_ids, (std::vector<std::string>{"f", "r"}));

  core::ShardedMap<infra::ExecutionRecord> executions;
  infra::ExecutionRecord plain{.run_id = "p", .workflow_hash = "h1", .status = infra::ExecutionStatus::Completed,
                        .started_at = "2026-01-02T00:00:00Z"};
  infra::ExecutionRecord tagged = plain;
  tagged.run_id = "t";
  tagged.metadata = {{"env", "prod"}, {"team", "a"}};
  executions.insert("p", plain);
  executions.insert("t", tagged);
  // Runs one query and returns the sorted run ids, so each expectation below shows just the
  // condition it sets. Fields left out of the query do not restrict it.
  auto runs = [&](infra::ExecutionQuery q) {
    std::vector<std::string> out;
    for (const auto& r : drain(infra::matching_executions(executions, std::move(q)))) out.push_back(r.run_id);
    std::sort(out.begin(), out.end());
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(runs({}), (V{"p", "t"}));
  // The lower bound includes a record that started at exactly that time.
  EXPECT_EQ(runs({.since = "2026-01-02T00:00:00Z"}), (V{"p", "t"}));
  // The upper bound excludes an equal start time.
  EXPECT_EQ(runs({.until = "2026-01-02T00:00:00Z"}), V{});
  // Times are compared as text: with one more character the bound sorts after the start time, so
  // both records now fall before it.
  EXPECT_EQ(runs({.until = "2026-01-02T00:00:00Z!"}), (V{"p", "t"}));
  EXPECT_EQ(runs({.status = infra::ExecutionStatus::Failed}), V{});
  EXPECT_EQ(runs({.workflow_hash = "h2"}), V{});
  // The query's pairs need only be a subset of the record's: t also has a team entry and still
  // matches, while p has no metadata and does not.
  EXPECT_EQ(runs({.metadata = {{"env", "prod"}}}), V{"t"});
  EXPECT_EQ(runs({.metadata = {{"env", "dev"}}}), V{});
}

TEST(StoreScans, AScanHoldsOneShardAtATime) {
  core::ShardedMap<infra::WorkflowCheckpoint, 4> map;
  for (int i = 0; i < 64; ++i) map.insert("k" + std::to_string(i), {"k", "run"});
  // The callback both filters and converts: a returned value is yielded, and an empty optional
  // would skip the entry.
  auto scan = map.scan([](const std::string& id, const infra::WorkflowCheckpoint&) { return std::optional<std::string>(id); });
  ASSERT_TRUE(scan.next());
  // Writers to other shards proceed while the scan holds its shard; after the scan ends
  // every shard is free again.
  std::thread writer([&] { map.insert("later", {"later", "run"}); });
  // Counts the item already taken above. The scan must run on before the join: if later falls into
  // the shard being held, the writer waits for the scan to leave it, and joining first would block
  // both.
  int seen = 1;
  while (scan.next()) ++seen;
  writer.join();
  // The new key may or may not be met, depending on its shard and the timing, so only the original
  // 64 are certain.
  EXPECT_GE(seen, 64);
  // The scan object is still alive here, so this also needs a finished scan to have let go of its
  // last shard.
  EXPECT_TRUE(map.erase("k1"));
}

TEST(StoreErrors, TextsAndChains) {
  EXPECT_EQ(infra::StoreError::storage("disk full").message(), "storage error: disk full");
  EXPECT_EQ(infra::StoreError::storage("disk full").debug(), R"(Storage("disk full"))");
  EXPECT_EQ(infra::StoreError::serialization("bad").message(), "serialization error: bad");
  EXPECT_EQ(infra::StoreError::storage("x").source(), nullptr);
  // Unlike a storage error, which holds only text, an IO error keeps the system error as its
  // source. The code 28 and the wording expected below are those of Linux.
  const infra::StoreError io = infra::StoreError::io(std::make_error_code(std::errc::no_space_on_device));
  EXPECT_EQ(io.message(), "IO error: No space left on device");
  ASSERT_NE(io.source(), nullptr);
  EXPECT_EQ(io.source()->message(), "No space left on device");
  EXPECT_EQ(io.debug(), R"(Io(Os { code: 28, message: "No space left on device" }))");
  // This is a separate error type whose messages use the same prefixes.
  EXPECT_EQ(infra::IdempotencyStoreError::serialization("s").message(), "serialization error: s");
  EXPECT_EQ(infra::IdempotencyStoreError::storage("t").message(), "storage error: t");
}

}  // namespace
}  // namespace verided::workflow
