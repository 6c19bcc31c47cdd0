// The batch processor: the node's outputs under the three error strategies and its input
// and configuration errors, and the engine under a step of the test's own: the concurrency
// bound reached and never passed, collection in item order, retries and the stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "async/permit_semaphore.hpp"
#include "async/runtime.hpp"
#include "nodes/transaction/batch_runner.hpp"
#include "nodes/transaction/transaction_nodes.hpp"
#include "txn_driver.hpp"

namespace verided::nodes::transaction {
namespace {

using namespace testing;

struct Batch : Driver {
  explicit Batch(ValueMap config = {}) : Driver(batch_processor_factory(), std::move(config)) {}
};

Value processed(Value item) { return ValueMap{{"item", std::move(item)}, {"status", "processed"}}; }
const Value kNullError = ValueMap{{"error", "cannot process null item"}};

TEST(BatchProcessor, ReportsResultsAndErrorsInItemOrderUnderEachStrategy) {
  Batch b;
  struct Case {
    ValueMap extra;
    std::int64_t processed;
    std::int64_t failed;
    Array results;
  };
  const Array items{1, Value(), 3};
  const std::vector<Case> cases{
      {{}, 2, 1, {processed(1), processed(3)}},
      {{{"on_error", "Stop"}}, 1, 1, {processed(1)}},  // the policy reads as a setting word
      {{{"on_error", "stop"}}, 1, 1, {processed(1)}},
      {{{"on_error", "stop"}, {"batch_size", 1}}, 1, 1, {processed(1)}},
      {{{"on_error", "retry"}, {"retry_attempts", 2}}, 2, 1, {processed(1), processed(3)}},
      {{{"batch_size", Value()}, {"concurrency", 1}}, 2, 1, {processed(1), processed(3)}},  // null: unset
  };
  for (const Case& c : cases) {
    ValueMap inputs = c.extra;
    inputs.insert("items", items);
    auto out = b.ok(inputs);
    EXPECT_EQ(*out.find("processed"), Value(c.processed)) << c.extra.debug();
    EXPECT_EQ(*out.find("failed"), Value(c.failed)) << c.extra.debug();
    EXPECT_EQ(*out.find("results"), Value(c.results)) << c.extra.debug();
    EXPECT_EQ(*out.find("errors"), Value(Array{kNullError})) << c.extra.debug();
    EXPECT_TRUE(out.find("duration_ms")->is_integer());
    // A batch done within the first millisecond still has a finite rate, which JSON carries.
    EXPECT_TRUE(std::isfinite(out.find("throughput_ops_per_sec")->as_float())) << c.extra.debug();
    EXPECT_GT(out.find("throughput_ops_per_sec")->as_float(), 0.0) << c.extra.debug();
  }
}

TEST(BatchProcessor, ItemsPassThroughTheirJsonForm) {
  Batch b;
  auto out = b.ok({{"items", Array{core::Value::bytes("hi"), std::numeric_limits<double>::quiet_NaN(),
                                   ValueMap{{"k", Array{1, "x"}}}}}});
  EXPECT_EQ(*out.find("results"), Value(Array{processed("aGk="), processed(Value()), processed(ValueMap{{"k", Array{1, "x"}}})}));
  auto empty = b.ok({{"items", Array{}}});
  EXPECT_EQ(*empty.find("processed"), Value(0));
  EXPECT_EQ(*empty.find("throughput_ops_per_sec"), Value(0.0));
}

std::string range_refusal(std::string_view key) {
  return "invalid input '" + std::string(key) + "': expected an integer from 1 to 2305843009213693951, ";
}

TEST(BatchProcessor, RefusesBadInputAndConfiguration) {
  Batch b;
  EXPECT_EQ(b.fails({}), "missing required input: items");
  EXPECT_EQ(b.fails({{"items", ValueMap{{"a", 1}}}}),
            "invalid input 'items': expected an array, got an object (value not shown)");
  EXPECT_EQ(b.fails({{"items", 5}}), "invalid input 'items': expected an array, got an integer (value not shown)");
  auto factory = batch_processor_factory();
  struct Case {
    ValueMap config;
    std::string message;
  };
  const std::vector<Case> cases{
      {{{"batch_size", 0}}, range_refusal("batch_size") + "got 0"},
      {{{"batch_size", -3}, {"concurrency", 0}}, range_refusal("batch_size") + "got -3"},
      {{{"concurrency", -2}}, range_refusal("concurrency") + "got -2"},
      {{{"batch_size", 0.0}}, range_refusal("batch_size") + "got a float (value not shown)"},
      {{{"concurrency", "4"}}, range_refusal("concurrency") + "got a string (value not shown)"},
      {{{"batch_size", true}}, range_refusal("batch_size") + "got a boolean (value not shown)"},
      {{{"retry_attempts", -1}}, "invalid input 'retry_attempts': expected an integer from 0 to 2305843009213693951, got -1"},
      {{{"retry_attempts", 2.5}},
       "invalid input 'retry_attempts': expected an integer from 0 to 2305843009213693951, got a float (value not shown)"},
  };
  for (const Case& c : cases) {
    auto made = factory->create(c.config);
    ASSERT_FALSE(made) << c.config.debug();
    EXPECT_EQ(made.error().message(), c.message);
    // The same value given at run time is refused as well, never clamped or replaced.
    ValueMap inputs = c.config;
    inputs.insert("items", Array{1});
    EXPECT_EQ(b.fails(inputs), c.message) << c.config.debug();
  }
  EXPECT_TRUE(factory->create({{"batch_size", Value()}, {"on_error", Value()}}));
  // A key the processor does not read is refused, not ignored.
  EXPECT_TRUE(factory->create({{"on_eror", "stop"}}).error().message().starts_with(
      "unknown parameter(s) for node 'BatchProcessorNode': [\"on_eror\"]"));
  // An error strategy of another kind, or one nobody listed, is refused, never read as
  // "continue", at build and at run time.
  EXPECT_EQ(factory->create({{"on_error", true}}).error().message(),
            "invalid input 'on_error': expected a string, one of \"continue\", \"stop\", \"retry\", got a boolean (value not "
            "shown)");
  const std::string abort = "invalid input 'on_error': expected one of \"continue\", \"stop\", \"retry\", got \"abort\"";
  EXPECT_EQ(factory->create({{"on_error", "abort"}}).error().message(), abort);
  EXPECT_EQ(b.fails({{"items", Array{1}}, {"on_error", "abort"}}), abort);
}

// ---- the engine under a step of the test's own

using StepResult = Result<Value, std::string>;

// A gate that steps wait on; the wait is bounded so that a fault fails the test instead of
// hanging it.
struct Gate {
  std::shared_ptr<async::PermitSemaphore> permits = async::PermitSemaphore::create(0);
  void open(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) permits->release();
  }
  async::Task<bool> pass() const {
    auto waiting = permits->acquire(nullptr, nullptr, std::chrono::steady_clock::now() + std::chrono::seconds(10));
    co_return co_await std::move(waiting) == async::PermitSemaphore::Outcome::Acquired;
  }
};

BatchOutcome run_engine(Array items, BatchSettings settings, BatchItemStep step) {
  return async::testing::run_task(run_batches(std::move(items), std::move(settings), std::move(step), {}));
}

Array numbers(int n) {
  Array out;
  for (int i = 0; i < n; ++i) out.push_back(i);
  return out;
}

TEST(BatchEngine, ReachesTheConcurrencyBoundAndNeverPassesIt) {
  for (std::int64_t bound : {1, 3}) {
    struct Count {
      std::atomic<int> in_flight{0};
      std::atomic<int> most{0};
      Gate gate;
    };
    auto count = std::make_shared<Count>();
    BatchItemStep step = [count, bound](Value item) -> async::Task<StepResult> {
      const int now = ++count->in_flight;
      int seen = count->most.load();
      while (now > seen && !count->most.compare_exchange_weak(seen, now)) {
      }
      // The gate opens once the bound is reached (fewer permits than the bound wait here
      // until the gate gives up). The opener first lets any other task that holds a permit
      // enter, so that more permits than the bound show in `most`; a correct engine passes
      // whatever the scheduling.
      if (now == bound) {
        auto settling = async::sleep_for(std::chrono::milliseconds(5));
        co_await std::move(settling);
        count->gate.open(64);
      }
      auto passing = count->gate.pass();
      const bool passed = co_await std::move(passing);
      --count->in_flight;
      if (!passed) co_return std::unexpected(std::string("bound never reached"));
      co_return item;
    };
    auto out = run_engine(numbers(12), {.batch_size = 12, .concurrency = bound}, step);
    EXPECT_EQ(out.processed, 12) << bound;
    EXPECT_EQ(out.results, numbers(12)) << bound;
    EXPECT_EQ(count->most.load(), bound);
  }
}

TEST(BatchEngine, CollectsInItemOrderWhenLaterItemsFinishFirst) {
  auto gate = std::make_shared<Gate>();
  // Item 0 waits until every later item of its batch has finished.
  BatchItemStep step = [gate](Value item) -> async::Task<StepResult> {
    if (item.as_integer() == 0) {
      auto passing = gate->pass();
      if (!co_await std::move(passing)) co_return std::unexpected(std::string("later items never finished"));
    } else if (item.as_integer() == 3) {
      gate->open(1);
    }
    co_return item;
  };
  auto out = run_engine(numbers(4), {.batch_size = 4, .concurrency = 4}, step);
  EXPECT_EQ(out.results, numbers(4));
}

TEST(BatchEngine, RetriesAFailingItemAndStopsAtTheFirstFailure) {
  struct Case {
    BatchSettings settings;
    int items;
    int calls;  // steps started
    std::int64_t failed;
  };
  const std::vector<Case> cases{
      {{.batch_size = 10, .concurrency = 1, .on_error = "retry", .retry_attempts = 3}, 1, 4, 1},
      {{.batch_size = 10, .concurrency = 1, .on_error = "retry", .retry_attempts = -5}, 1, 1, 1},
      {{.batch_size = 10, .concurrency = 1, .on_error = "continue", .retry_attempts = 3}, 1, 1, 1},
      // One item per batch: nothing after the failure starts.
      {{.batch_size = 1, .concurrency = 4, .on_error = "stop"}, 4, 1, 1},
      {{.batch_size = 1, .concurrency = 4, .on_error = "continue"}, 4, 4, 4},
  };
  for (const Case& c : cases) {
    auto calls = std::make_shared<std::atomic<int>>(0);
    BatchItemStep step = [calls](Value) -> async::Task<StepResult> {
      ++*calls;
      co_return std::unexpected(std::string("refused"));
    };
    auto out = run_engine(numbers(c.items), c.settings, step);
    EXPECT_EQ(calls->load(), c.calls) << c.settings.on_error << " " << c.settings.retry_attempts;
    EXPECT_EQ(out.failed, c.failed);
    EXPECT_EQ(out.errors.front(), Value(ValueMap{{"error", "refused"}}));
  }
}

TEST(BatchEngine, AnAbandonedExecutionStopsRetryingAndStartsNoFurtherBatch) {
  async::CancellationToken abandoned;
  auto calls = std::make_shared<std::atomic<int>>(0);
  // The first attempt gives up the execution, as the engine does when its time limit passes.
  BatchItemStep step = [calls, abandoned](Value) -> async::Task<StepResult> {
    ++*calls;
    abandoned.cancel();
    co_return std::unexpected(std::string("refused"));
  };
  auto out = async::testing::run_task(run_batches(numbers(3), {.batch_size = 1, .concurrency = 1, .on_error = "retry",
                                                                .retry_attempts = 1000000},
                                                  step, abandoned));
  EXPECT_EQ(calls->load(), 1);
  EXPECT_EQ(out.failed, 1);
}

TEST(BatchEngine, AStepThatThrowsIsAJoinError) {
  BatchItemStep step = [](Value item) -> async::Task<StepResult> {
    if (item.as_integer() == 1) throw std::runtime_error("boom");
    co_return item;
  };
  auto out = run_engine(numbers(3), {.batch_size = 3, .concurrency = 2}, step);
  EXPECT_EQ(out.processed, 2);
  EXPECT_EQ(out.errors, (Array{ValueMap{{"error", "task join error: boom"}}}));
}

}  // namespace
}  // namespace verided::nodes::transaction
