// The streaming nodes: the consumer's aggregations, the producer's batches and the
// transform's seven operations with their configuration errors.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <latch>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "nodes/streaming/streaming_nodes.hpp"
#include "support/node_driver.hpp"

namespace verided::nodes::streaming {
namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using testing::error_of;
using testing::run;

// Built on the first call and shared by the tests after that. The lambda is there because
// registering needs a registry that can be changed, while callers get a const one. Initialising a
// local static is thread-safe in C++.
const workflow::NodeRegistry& registry() {
  static const auto r = [] {
    auto made = std::make_unique<workflow::NodeRegistry>();
    register_stream_producer_node(*made);
    register_stream_consumer_node(*made);
    register_stream_transform_node(*made);
    return made;
  }();
  return *r;
}

// Makes a fresh node for each call and runs it once. The config must be one the node accepts, as
// the result is used right after the check; tests of refused configurations call create
// themselves.
workflow::NodeResult run_type(std::string_view type, ValueMap config, ValueMap inputs) {
  auto node = registry().create(type, std::move(config));
  EXPECT_TRUE(node.has_value());
  return run(**node, std::move(inputs));
}

Value arr(std::initializer_list<Value> xs) { return Value(Array(xs)); }

workflow::NodeResult consume(Value items, std::string_view op) {
  return run_type("StreamConsumerNode", {}, {{"items", std::move(items)}, {"operation", op}});
}

TEST(StreamConsumer, AggregatesByOperation) {
  // Flatten opens one level only: [1, 2] gives 1 and 2, 3 stays as it is, and [[4]] gives [4].
  // Count looks at the top level, so it finds 3.
  const Value mixed = arr({arr({1, 2}), 3, arr({arr({4})})});
  // Integers add up to an integer and one float makes the sum a float. An integer sum past the
  // maximum wraps around: max + 1 is min, so max + 2 is min + 1. Over no items, sum and count give
  // 0, first and last give null, and collect and flatten give an empty array.
  const std::vector<std::tuple<Value, std::string_view, Value>> cases = {
      {arr({1, 2, 3}), "sum", Value(6)},
      {arr({1, 2.5}), "sum", Value(3.5)},
      {arr({}), "sum", Value(0)},
      {arr({std::numeric_limits<std::int64_t>::max(), 2}), "sum", Value(std::numeric_limits<std::int64_t>::min() + 1)},
      {arr({}), "first", Value()},
      {arr({}), "last", Value()},
      {arr({}), "count", Value(0)},
      {arr({}), "collect", arr({})},
      {arr({}), "flatten", arr({})},
      {arr({"a", "b"}), "first", Value("a")},
      {arr({"a", "b"}), "last", Value("b")},
      {arr({"a", 1}), "collect", arr({"a", 1})},
      {mixed, "count", Value(3)},
      {mixed, "flatten", arr({1, 2, 3, arr({4})})},
  };
  for (const auto& [items, op, want] : cases) {
    auto out = consume(items, op);
    ASSERT_TRUE(out) << op << ": " << error_of(out);
    // Compares the whole output, so a further key beside result would fail too.
    EXPECT_EQ(*out, (ValueMap{{"result", want}})) << op << " over " << items.debug();
  }
}

TEST(StreamConsumer, RefusesBadInputsInOrder) {
  // The error gives the position, counted from 0, and the kind of the bad item, but not its text.
  EXPECT_EQ(error_of(consume(arr({1, "x"}), "sum")),
            "invalid input 'items[1]': expected a number, got a string (value not shown)");
  // The operation reads as a setting word; one nobody listed, or of another kind, is refused.
  EXPECT_EQ(*consume(arr({1, 2}), "Sum")->find("result"), Value(3));
  const std::string known = R"("collect", "count", "first", "last", "sum", "flatten")";
  EXPECT_EQ(error_of(consume(arr({}), "total")), "invalid input 'operation': expected one of " + known + ", got \"total\"");
  // With both inputs missing, items is the one reported; operation is named only once items is
  // there.
  EXPECT_EQ(error_of(run_type("StreamConsumerNode", {}, {})), "missing required input: items");
  EXPECT_EQ(error_of(run_type("StreamConsumerNode", {}, {{"items", arr({})}})), "missing required input: operation");
  EXPECT_EQ(error_of(run_type("StreamConsumerNode", {}, {{"items", arr({})}, {"operation", 1}})),
            "invalid input 'operation': expected a string, one of " + known + ", got an integer (value not shown)");
}

TEST(StreamProducer, CutsDataIntoBatches) {
  const Value five = arr({"a", "b", "c", "d", "e"});
  // `config` goes to the node when it is made and `extra` is merged into the inputs of the run, so
  // a row can set batch_size in either place or in both.
  struct Case {
    ValueMap config;
    ValueMap extra;
    Value data;
    Value items;
    std::int64_t batches;
  };
  // Without a batch size the items come out unwrapped and each counts as a batch, so five items
  // make 5. A size of 2 cuts them into 2 + 2 + 1, which is 3 batches with a short last one. A size
  // of 10 over three items still wraps them in one inner array, and empty data gives no batch at
  // all.
  const std::vector<Case> cases = {
      {{}, {}, five, five, 5},
      {{}, {{"batch_size", 2}}, five, arr({arr({"a", "b"}), arr({"c", "d"}), arr({"e"})}), 3},
      {{{"batch_size", 10}}, {}, arr({1, 2, 3}), arr({arr({1, 2, 3})}), 1},
      {{{"batch_size", 2}}, {{"batch_size", Value()}}, arr({1, 2, 3}), arr({arr({1, 2}), arr({3})}), 2},  // null: unset
      {{{"batch_size", 4}}, {}, arr({}), arr({}), 0},
  };
  for (const Case& c : cases) {
    ValueMap inputs = c.extra;
    inputs.insert("data", c.data);
    auto out = run_type("StreamProducerNode", c.config, std::move(inputs));
    ASSERT_TRUE(out) << error_of(out);
    EXPECT_EQ(*out->find("items"), c.items);
    EXPECT_EQ(*out->find("batch_count"), Value(c.batches));
    // total_count is the number of items in data however they are cut: 5 for the five letters,
    // both in 5 batches and in 3.
    EXPECT_EQ(*out->find("total_count"), Value(static_cast<std::int64_t>(c.data.as_array().size())));
  }
}

TEST(StreamProducer, RefusesBatchSizesBelowOneOrOfAnotherKind) {
  const std::string expected = "invalid input 'batch_size': expected an integer of 1 or more, got ";
  // Integers below 1 are refused with their value shown. Other kinds are refused with only the
  // kind named, even where they could be converted: 2.0, "3" and true are not read as numbers.
  const std::vector<std::pair<Value, std::string>> refused{
      {Value(0), "0"}, {Value(-3), "-3"}, {Value(2.0), "a float (value not shown)"},
      {Value("3"), "a string (value not shown)"}, {Value(true), "a boolean (value not shown)"}};
  for (const auto& [value, got] : refused) {
    // Given at run time: refused, never the configured size in its place.
    EXPECT_EQ(error_of(run_type("StreamProducerNode", {{"batch_size", 3}}, {{"data", arr({1})}, {"batch_size", value}})),
              expected + got);
    // Configured: the node is not made.
    auto made = registry().create("StreamProducerNode", ValueMap{{"batch_size", value}});
    // The assertion comes first because error() may only be read when no node was made.
    ASSERT_FALSE(made) << value.debug();
    EXPECT_EQ(made.error().message(), expected + got);
  }
  EXPECT_EQ(error_of(run_type("StreamProducerNode", {}, {})), "missing required input: data");
  EXPECT_EQ(error_of(run_type("StreamProducerNode", {}, {{"data", "x"}})),
            "invalid input 'data': expected an array, got a string (value not shown)");
}

// The operation is an input of the run, while the settings it uses, such as field, value, count
// and ascending, sit in the node's config.
workflow::NodeResult transform(ValueMap config, Value items, std::string_view op) {
  return run_type("StreamTransformNode", std::move(config), {{"items", std::move(items)}, {"operation", op}});
}

TEST(StreamTransform, AppliesEachOperation) {
  const Value objects = arr({ValueMap{{"a", 1}}, ValueMap{{"b", 2}}, 3});
  // Filtering for the integer 1 keeps only the first item, since 1.0 is another kind. Filtering
  // for null keeps the explicit null as well as the items without the field, including 3, which is
  // no object.
  const Value filterable = arr({ValueMap{{"a", 1}}, ValueMap{{"a", 1.0}}, ValueMap{{"b", 2}}, 3, ValueMap{{"a", Value()}}});
  // One value of several kinds each, to show how kinds rank in a sort: null, then booleans,
  // numbers and strings. The numbers 1.5 and 2 are compared by value across integer and float.
  const Value mixed = arr({"b", 2, true, Value(), "a", 1.5});
  // Items without k sort as null, so 7 and the object with j come first when ascending and last
  // when descending. The two tie, and keep their input order in both directions.
  const Value keyed = arr({ValueMap{{"k", 2}}, 7, ValueMap{{"k", 1}}, ValueMap{{"j", 0}}});
  struct Case {
    ValueMap config;
    Value items;
    std::string_view op;
    Value want;
  };
  // map_field gives null for an item without the field, so the length stays the same, and it takes
  // the name from expression as well. Sort does not: given only expression, it compares the items
  // themselves, leaving the objects in input order ahead of 7. A count beyond the end takes or
  // skips what there is. Unique keeps the first of equals and tells 1, 1.0 and "1" apart.
  const std::vector<Case> cases = {
      {{{"field", "a"}}, objects, "map_field", arr({1, Value(), Value()})},
      {{{"expression", "b"}}, objects, "map_field", arr({Value(), 2, Value()})},
      {{{"field", "a"}, {"value", 1}}, filterable, "filter_field", arr({ValueMap{{"a", 1}}})},
      {{{"field", "a"}, {"value", Value()}}, filterable, "filter_field",
       arr({ValueMap{{"b", 2}}, 3, ValueMap{{"a", Value()}}})},
      {{{"count", 0}}, objects, "take", arr({})},
      {{{"count", 2}}, objects, "take", arr({ValueMap{{"a", 1}}, ValueMap{{"b", 2}}})},
      {{{"count", 10}}, objects, "skip", arr({})},
      {{{"count", 1}}, arr({1, 2, 3}), "skip", arr({2, 3})},
      {{}, arr({1, 2, 3}), "reverse", arr({3, 2, 1})},
      {{}, arr({1, 1.0, 1, "1"}), "unique", arr({1, 1.0, "1"})},
      {{}, mixed, "sort", arr({Value(), true, 1.5, 2, "a", "b"})},
      {{{"ascending", false}}, mixed, "sort", arr({"b", "a", 2, 1.5, true, Value()})},
      {{{"ascending", false}}, arr({1, 2}), "Sort", arr({2, 1})},
      {{{"field", "k"}}, keyed, "sort", arr({7, ValueMap{{"j", 0}}, ValueMap{{"k", 1}}, ValueMap{{"k", 2}}})},
      {{{"field", "k"}, {"ascending", false}}, keyed, "sort",
       arr({ValueMap{{"k", 2}}, ValueMap{{"k", 1}}, 7, ValueMap{{"j", 0}}})},
      {{{"expression", "k"}}, keyed, "sort", arr({ValueMap{{"k", 2}}, ValueMap{{"k", 1}}, ValueMap{{"j", 0}}, 7})},
      {{}, arr({}), "unique", arr({})},
  };
  for (const Case& c : cases) {
    auto out = transform(c.config, c.items, c.op);
    ASSERT_TRUE(out) << c.op << ": " << error_of(out);
    EXPECT_EQ(*out, (ValueMap{{"items", c.want}})) << c.op << " with " << c.config.debug();
  }
}

TEST(StreamTransform, SortWithNaNKeepsEveryItem) {
  // Every < or > with NaN is false, so a plain comparison would make NaN equal to all numbers at
  // once, an order that standard sorts do not allow. Here NaN ranks after the other numbers and
  // before strings: 0.5, 1, 2, 3, NaN, NaN, "x".
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto out = transform({}, arr({3, nan, 1, nan, 2, "x", 0.5}), "sort");
  ASSERT_TRUE(out) << error_of(out);
  const Array& items = out->find("items")->as_array();
  ASSERT_EQ(items.size(), 7u);
  EXPECT_EQ(items[0], Value(0.5));
  EXPECT_EQ(items[1], Value(1));
  EXPECT_EQ(items[3], Value(3));
  // NaN is not equal even to itself, so these two places are tested with isnan and not compared.
  EXPECT_TRUE(std::isnan(items[4].as_float()) && std::isnan(items[5].as_float()));
  EXPECT_EQ(items[6], Value("x"));
}

TEST(StreamTransform, ReportsMissingConfigurationAndBadInputs) {
  // The items are empty in nearly all rows, which shows that a missing setting is reported even
  // when there is nothing to work on. An expression does not stand in for the field in
  // filter_field.
  const std::vector<std::tuple<ValueMap, Value, std::string_view, std::string>> cases = {
      {{}, arr({}), "map_field", "invalid input 'field': expected field name in config, got none"},
      {{{"expression", "e"}}, arr({}), "filter_field", "invalid input 'field': expected field name in config, got none"},
      {{{"field", "a"}}, arr({}), "filter_field", "invalid input 'value': expected filter value in config, got none"},
      {{}, arr({}), "take", "invalid input 'count': expected count in config, got none"},
      {{}, arr({}), "srot",
       "invalid input 'operation': expected one of \"map_field\", \"filter_field\", \"take\", \"skip\", \"reverse\", "
       "\"unique\", \"sort\", got \"srot\" (did you mean \"sort\"?)"},
      {{}, Value("x"), "sort", "invalid input 'items': expected an array, got a string (value not shown)"},
  };
  for (const auto& [config, items, op, message] : cases) EXPECT_EQ(error_of(transform(config, items, op)), message) << op;
  EXPECT_EQ(error_of(run_type("StreamTransformNode", {}, {{"items", arr({})}})), "missing required input: operation");
  EXPECT_EQ(error_of(run_type("StreamTransformNode", {}, {{"operation", "sort"}})), "missing required input: items");
  // A setting of another kind is refused when the node is made: read as absent, "false" would
  // sort ascending and a field of 7 would sort the items themselves.
  const std::vector<std::pair<ValueMap, std::string>> refused{
      {{{"ascending", "false"}}, "invalid input 'ascending': expected a boolean, got a string (value not shown)"},
      {{{"ascending", 0}}, "invalid input 'ascending': expected a boolean, got an integer (value not shown)"},
      {{{"field", 7}}, "invalid input 'field': expected a string, got an integer (value not shown)"},
      {{{"expression", true}}, "invalid input 'expression': expected a string, got a boolean (value not shown)"},
      {{{"count", 2.5}}, "invalid input 'count': expected a non-negative integer, got a float (value not shown)"},
      {{{"count", "2"}}, "invalid input 'count': expected a non-negative integer, got a string (value not shown)"},
      {{{"count", -1}}, "invalid input 'count': expected a non-negative integer, got -1"}};
  // These go straight to create, as the refusal must come before there is any node to run.
  for (const auto& [config, message] : refused) {
    auto made = registry().create("StreamTransformNode", config);
    ASSERT_FALSE(made) << config.debug();
    EXPECT_EQ(made.error().message(), message);
  }
}

TEST(StreamConcurrency, OneNodeServesManyThreadsAtOnce) {
  // A single node is shared by all the threads; the test fails if a run leaves state in the node
  // that another run can see.
  auto node = std::move(*registry().create("StreamTransformNode", {{"field", "k"}}));
  constexpr int kThreads = 8;
  // Each thread builds its items first and then waits here for the other seven, so that the sorts
  // overlap instead of running one after another.
  std::latch start(kThreads);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      Array items;
      // 37 and 200 have no common factor, so i * 37 % 200 takes each value from 0 to 199 once: 0,
      // 37, 74, 111, 148, 185, 22 and so on. Adding t shifts the order per thread but not the set
      // of keys.
      for (int i = 0; i < 200; ++i) items.emplace_back(ValueMap{{"k", (i * 37 + t) % 200}});
      start.arrive_and_wait();
      for (int round = 0; round < 20; ++round) {
        auto out = run(*node, {{"items", Value(items)}, {"operation", "sort"}});
        // Failures are counted in an atomic and checked once by the main thread, after the joins.
        if (!out) { ++wrong; continue; }
        const Array& sorted = out->find("items")->as_array();
        // As the keys are exactly 0 to 199, a correct sort puts key i at position i.
        for (std::size_t i = 0; i < sorted.size(); ++i)
          if (*sorted[i].as_object().find("k") != Value(static_cast<std::int64_t>(i))) ++wrong;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace verided::nodes::streaming
