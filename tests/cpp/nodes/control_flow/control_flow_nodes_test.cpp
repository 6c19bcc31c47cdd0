/*
 * Drives the control flow nodes one type at a time, then their registration as a set. A test makes
 * a node from a factory and a config, runs it on an input map, and compares the whole output map
 * or the exact error text. Refusals while reading the config are gathered in one table for several
 * node types. Delays are tested in two ways: short ones run to their end against a lower bound,
 * and enormous ones are only watched briefly to see that they have not ended. The registry tests
 * fix the order of registration and what remains after a refusal.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <utility>

#include "nodes/control_flow/conditional_node.hpp"
#include "nodes/control_flow/control_flow_nodes.hpp"
#include "nodes/control_flow/error_handler_node.hpp"
#include "nodes/control_flow/loop_node.hpp"
#include "nodes/control_flow/merge_node.hpp"
#include "nodes/control_flow/parallel_node.hpp"
#include "nodes/control_flow/retry_node.hpp"
#include "nodes/control_flow/switch_node.hpp"
#include "nodes/control_flow/wait_node.hpp"
#include "support/node_driver.hpp"

using namespace verided;
using namespace verided::core;
using namespace verided::nodes::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The cast drops fractions of a millisecond, so a measured 50 means that at least 50 ms passed and
// the lower bounds in the tests hold strictly.
std::chrono::milliseconds elapsed_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Success is turned into the text "<ok>", so accepted and refused configs can be compared in the
// same way.
std::string creation_error(const workflow::NodeFactory& factory, ValueMap config) {
  auto node = factory.create(std::move(config));
  return node ? "<ok>" : node.error().message();
}

// Starts the execution on its own runtime and reports whether it is still waiting after
// `grace`; the runtime is then shut down, dropping the wait.
bool still_waiting_after(const workflow::Node& node, ValueMap inputs, std::chrono::milliseconds grace) {
  async::testing::TaskRunner single({async::RuntimeFlavour::SingleThread, 1, "wait-test"});
  // The task gets its own share of the flag. On return this local goes before the runtime does,
  // and the task's share keeps the flag alive until the runtime has dropped it.
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The lambda captures nothing and takes what it needs as parameters. Those are stored with the
  // coroutine, while captures would live in the temporary lambda object, which is gone once this
  // statement ends. The node is passed by reference, so the caller must keep it alive until this
  // function returns.
  single.spawn([](const workflow::Node& n, ValueMap in, std::shared_ptr<std::atomic<bool>> flag) -> async::Task<void> {
    // Built before the co_await: a context temporary inside the expression would be
    // destroyed twice by g++ 12.
    auto execution = n.execute(std::move(in), workflow::ExecutionContext{});
    (void)co_await std::move(execution);
    // Set when the execution ends in any result, so a node that fails at once counts as no longer
    // waiting.
    flag->store(true);
  }(node, std::move(inputs), done));
  std::this_thread::sleep_for(grace);
  return !done->load();
}

}  // namespace

TEST(SwitchNode, MatchesByTextFormAndFallsBackToTheDefault) {
  nodes::SwitchNodeFactory factory;
  // Case keys are text, so a condition is first brought to text and then looked up.
  const ValueMap cases{{"1", "one"}, {"true", "yes"}};
  // A null default_branch means that no default is configured, which is why this node can fail to
  // match.
  auto plain = make_node(factory, {{"cases", cases}, {"default_branch", Value()}});
  auto with_default = make_node(factory, {{"cases", cases}, {"default_branch", "other"}});

  struct Case {
    Value condition;
    std::string plain;  // "matched" text, or the error message
    Value defaulted;
  };
  // The integer 1 and the string "1" have the same text form and find the same case. The float
  // gives "1.0", which is a different key, and null gives "null".
  const Case table[] = {
      {1, "one", "one"},
      {"1", "one", "one"},
      {true, "yes", "yes"},
      {1.0, "node execution failed: no matching case for condition '1.0' and no default branch configured", "other"},
      {Value(), "node execution failed: no matching case for condition 'null' and no default branch configured",
       "other"},
  };
  for (const Case& c : table) {
    auto out = run(*plain, {{"condition", c.condition}, {"data", 9}});
    // One column serves both outcomes: the matched value on success, the message on failure. A run
    // that ends the wrong way fails the comparison.
    if (out) {
      EXPECT_EQ(*out, (ValueMap{{"matched", c.plain}, {"data", 9}})) << c.condition.debug();
    } else {
      EXPECT_EQ(out.error().message(), c.plain) << c.condition.debug();
    }
    auto d = run(*with_default, {{"condition", c.condition}});
    ASSERT_TRUE(d) << error_of(d);
    // No data was fed here, and it comes out as null without an error.
    EXPECT_EQ(*d, (ValueMap{{"matched", c.defaulted}, {"data", Value()}}));
  }

  auto empty = make_node(factory);
  // The message shows a string condition with its quotes, although matching uses the bare text.
  EXPECT_EQ(error_of(run(*empty, {{"condition", "x"}})),
            "node execution failed: no matching case for condition '\"x\"' and no default branch configured");
  EXPECT_EQ(error_of(run(*empty, {{"data", 1}})), "missing required input: condition");
}

TEST(SwitchNode, CaseValuesAreCopiedWhole) {
  nodes::SwitchNodeFactory factory;
  auto node = make_node(factory, {{"cases", ValueMap{{"a", Array{1, ValueMap{{"k", "v"}}}}}}});
  auto out = run(*node, {{"condition", "a"}});
  ASSERT_TRUE(out);
  // A case may hold any nested value, not just a name; the array and the object inside it come
  // through unchanged.
  EXPECT_EQ(*out->find("matched"), Value(Array{1, ValueMap{{"k", "v"}}}));
}

TEST(ConfigReading, CreationRefusals) {
  // The factory is held by reference, so the factories are declared before the table and outlive
  // it.
  struct Case {
    const workflow::NodeFactory& factory;
    ValueMap config;
    std::string message;
  };
  nodes::SwitchNodeFactory sw;
  nodes::ParallelNodeFactory par;
  nodes::WaitNodeFactory wait;
  nodes::RetryNodeFactory retry;
  const std::string u32 = "an integer from 0 to 4294967295";
  // Values are not converted to an integer setting: "50", 200.0 and true are refused for
  // duration_ms. The multiplier does take an integer and treats it as a float, so a configured 0
  // is reported as 0.0. The row with 4294967296 is 2^32, one past the largest accepted count. The
  // declared keys in the messages include the inputs as well as the settings.
  const Case cases[] = {
      {sw, {{"cases", Array{}}}, "invalid input 'cases': expected an object, got an array (value not shown)"},
      {sw, {{"default_branch", 5}}, "invalid input 'default_branch': expected a string, got an integer (value not shown)"},
      {par, {{"branches", "a"}}, "invalid input 'branches': expected an array of strings, got a string (value not shown)"},
      {par, {{"branches", Array{"a", 2, Value()}}},
       "invalid input 'branches[1]': expected a string, got an integer (value not shown)"},
      {wait, {{"duration_ms", -5}}, "invalid input 'duration_ms': expected a non-negative integer, got -5"},
      {wait, {{"duration_ms", "50"}}, "invalid input 'duration_ms': expected a non-negative integer, got a string (value not shown)"},
      {wait, {{"duration_ms", 200.0}}, "invalid input 'duration_ms': expected a non-negative integer, got a float (value not shown)"},
      {wait, {{"duration_ms", true}}, "invalid input 'duration_ms': expected a non-negative integer, got a boolean (value not shown)"},
      {retry, {{"max_retries", -1}}, "invalid input 'max_retries': expected " + u32 + ", got -1"},
      {retry, {{"max_retries", 4294967296}}, "invalid input 'max_retries': expected " + u32 + ", got 4294967296"},
      {retry, {{"max_retries", 2.0}}, "invalid input 'max_retries': expected " + u32 + ", got a float (value not shown)"},
      {retry, {{"initial_delay_ms", 1.5}},
       "invalid input 'initial_delay_ms': expected a non-negative integer, got a float (value not shown)"},
      {retry, {{"initial_delay_ms", -3}},
       "invalid input 'initial_delay_ms': expected a non-negative integer, got -3"},
      {retry, {{"backoff_multiplier", "2"}},
       "invalid input 'backoff_multiplier': expected a finite number greater than 0, got a string (value not shown)"},
      {retry, {{"backoff_multiplier", 0}},
       "invalid input 'backoff_multiplier': expected a finite number greater than 0, got 0.0"},
      {retry, {{"backoff_multiplier", -1.5}},
       "invalid input 'backoff_multiplier': expected a finite number greater than 0, got -1.5"},
      {retry, {{"backoff_multiplier", std::nan("")}},
       "invalid input 'backoff_multiplier': expected a finite number greater than 0, got nan"},
      {retry, {{"backoff_multiplier", HUGE_VAL}},
       "invalid input 'backoff_multiplier': expected a finite number greater than 0, got inf"},
      // Settings are read in declaration order; the first refusal is reported.
      {retry, {{"max_retries", 4294967296}, {"backoff_multiplier", 0}},
       "invalid input 'max_retries': expected " + u32 + ", got 4294967296"},
      {retry, {{"max_retries", -1}, {"initial_delay_ms", "x"}},
       "invalid input 'max_retries': expected " + u32 + ", got -1"},
      // A key the type does not declare is refused with the nearest declared one, before any value.
      {sw, {{"default_branch", Value()}, {"colour", 1}},
       "unknown parameter(s) for node 'SwitchNode': [\"colour\"] (declared: [\"condition\", \"data\", \"cases\", "
       "\"default_branch\"])"},
      {retry, {{"max_retry", 1}, {"max_retries", -1}},
       "unknown parameter(s) for node 'RetryNode': [\"max_retry\"] (declared: [\"data\", \"attempt\", \"error\", "
       "\"max_retries\", \"initial_delay_ms\", \"backoff_multiplier\"]) (did you mean \"max_retries\"?)"},
      {wait, {{"duraton_ms", 5}},
       "unknown parameter(s) for node 'WaitNode': [\"duraton_ms\"] (declared: [\"data\", \"duration_ms\"]) (did you "
       "mean \"duration_ms\"?)"},
  };
  for (const Case& c : cases) EXPECT_EQ(creation_error(c.factory, c.config), c.message) << c.config.debug();

  // Accepted: absent or null keys take defaults; unknown keys only when the node opts out.
  EXPECT_EQ(creation_error(sw, {{"default_branch", Value()}, {"cases", Value()}}), "<ok>");
  EXPECT_EQ(creation_error(retry, {{"max_retries", Value()}, {"backoff_multiplier", 1}}), "<ok>");
  // The upper bound itself, 2^32 - 1, is accepted.
  EXPECT_EQ(creation_error(retry, {{"max_retries", 4294967295}}), "<ok>");
  EXPECT_EQ(creation_error(par, {{"branches", Value()}}), "<ok>");
  EXPECT_EQ(creation_error(wait, {{"duraton_ms", 5}, {"allow_unknown_config_keys", true}}), "<ok>");
  // A duration of another kind is refused, never read as the default delay.
  for (const Value& other : {Value("50"), Value(true), Value(50.0)})
    EXPECT_NE(creation_error(wait, {{"duration_ms", other}}).find("invalid input 'duration_ms': expected a non-negative integer"),
              std::string::npos)
        << other.debug();
}

TEST(ConditionalNode, PicksByTruthiness) {
  nodes::ConditionalNodeFactory factory;
  auto node = make_node(factory);
  // NaN counts as true, and so does a container with something in it, even if that is a zero or a
  // null. The text "0" is true because it is not empty. The bytes value needs its explicit length:
  // built from the bare literal, the view would stop at the zero byte and be empty.
  const Value truthy[] = {std::nan(""), "0", Array{0}, true, -1, 0.5, Value::bytes(std::string_view("\0", 1)), ValueMap{{"a", Value()}}};
  // Zeros of either sign, empty containers, empty text and bytes, null and false.
  const Value falsy[] = {0, 0.0, -0.0, "", Array{}, ValueMap{}, Value(), false, Value::bytes("")};
  for (const Value& c : truthy) {
    auto out = run(*node, {{"condition", c}, {"if_value", "yes"}, {"else_value", "no"}});
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, (ValueMap{{"result", "yes"}})) << c.debug();
  }
  for (const Value& c : falsy) {
    auto out = run(*node, {{"condition", c}, {"if_value", "yes"}, {"else_value", "no"}});
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, (ValueMap{{"result", "no"}})) << c.debug();
  }
  // The chosen side was not fed, so the result is null; the other side's value is not used in its
  // place.
  auto missing_branch = run(*node, {{"condition", 1}, {"else_value", "no"}});
  ASSERT_TRUE(missing_branch);
  EXPECT_EQ(*missing_branch, (ValueMap{{"result", Value()}}));
  EXPECT_EQ(error_of(run(*node, {{"if_value", 1}})), "missing required input: condition");
}

TEST(LoopNode, TakesABoundedRunOfItems) {
  nodes::LoopNodeFactory factory;
  auto node = make_node(factory);
  Array items;
  // 150 items lie above the default bound of 100 and below the bound of 1000 used in the table, so
  // both a cut and a bound larger than the array are covered.
  for (int i = 0; i < 150; ++i) items.emplace_back(i);

  // An absent limit leaves the key out of the inputs, while a null Value sends the key with null.
  // Both lead to the default of 100.
  struct Case {
    std::optional<Value> limit;
    std::size_t expected;
  };
  // A bound of 0 takes no items and does not mean unlimited. The count is the smaller of bound and
  // length, so 1000 gives 150.
  const Case cases[] = {{std::nullopt, 100}, {Value(0), 0}, {Value(), 100}, {Value(7), 7}, {Value(1000), 150}};
  for (const Case& c : cases) {
    ValueMap in{{"items", items}};
    if (c.limit) in.insert("max_iterations", *c.limit);
    auto out = run(*node, std::move(in));
    ASSERT_TRUE(out);
    // The items taken are the first ones, in their original order.
    Array expected(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(c.expected));
    EXPECT_EQ(*out, (ValueMap{{"results", expected}, {"count", static_cast<std::int64_t>(c.expected)}}))
        << (c.limit ? c.limit->debug() : "none");
  }
  // A negative bound (every item) or one of another kind (the default) is refused.
  const std::pair<Value, std::string> refused[] = {{Value(-1), "-1"},
                                                   {Value(true), "a boolean (value not shown)"},
                                                   {Value(5.0), "a float (value not shown)"},
                                                   {Value("3"), "a string (value not shown)"}};
  for (const auto& [limit, got] : refused)
    EXPECT_EQ(error_of(run(*node, {{"items", items}, {"max_iterations", limit}})),
              "invalid input 'max_iterations': expected a non-negative integer, got " + got);
  EXPECT_EQ(error_of(run(*node, {})), "missing required input: items");
  EXPECT_EQ(error_of(run(*node, {{"items", "abc"}})),
            "invalid input 'items': expected an array, got a string (value not shown)");
  // An object is refused, not walked as a list of its values.
  EXPECT_EQ(error_of(run(*node, {{"items", ValueMap{{"a", 1}}}})),
            "invalid input 'items': expected an array, got an object (value not shown)");
}

TEST(ParallelNode, CopiesDataUnderEachBranchName) {
  nodes::ParallelNodeFactory factory;
  // The repeated name ends up as one entry, because results is keyed by branch name.
  auto node = make_node(factory, {{"branches", Array{"a", "b", "a"}}});
  auto out = run(*node, {{"data", 7}});
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, (ValueMap{{"results", ValueMap{{"a", 7}, {"b", 7}}}}));
  EXPECT_EQ(error_of(run(*node, {{"x", 1}})), "missing required input: data");

  auto none = make_node(factory);
  // Without branches the run still succeeds, with an empty map.
  EXPECT_EQ(*run(*none, {{"data", 1}}), (ValueMap{{"results", ValueMap{}}}));
  // Names given to the factory's constructor apply when the config has no branches.
  nodes::ParallelNodeFactory with_defaults({"x", "y"});
  auto defaulted = make_node(with_defaults);
  // Data that is present but null is accepted and copied. The refusal above is for a missing key.
  EXPECT_EQ(*run(*defaulted, {{"data", Value()}}), (ValueMap{{"results", ValueMap{{"x", Value()}, {"y", Value()}}}}));
}

TEST(ErrorHandlerNode, CoalescesNullAndAbsentData) {
  nodes::ErrorHandlerNodeFactory factory;
  auto node = make_node(factory);
  struct Case {
    ValueMap inputs;
    Value result;
  };
  // The fallback replaces null or absent data and nothing else: false, 0 and empty text are real
  // values and pass through. With neither data nor fallback the result is null.
  const Case cases[] = {
      {{{"data", Value()}, {"fallback_value", 5}}, 5},
      {{{"fallback_value", 5}}, 5},
      {{{"data", false}, {"fallback_value", 5}}, false},
      {{{"data", 0}, {"fallback_value", 5}}, 0},
      {{{"data", ""}}, ""},
      {{}, Value()},
  };
  for (const Case& c : cases) {
    auto out = run(*node, c.inputs);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, (ValueMap{{"result", c.result}, {"error", Value()}})) << c.inputs.debug();
  }
}

// The delays not meant to apply are a minute long, far beyond the bound that tells them apart.
TEST(WaitNode, WaitsTheInputDurationOrTheConfiguredOne) {
  // The constructor argument is the delay used when neither the inputs nor the config gives one.
  nodes::WaitNodeFactory factory(60000);
  auto node = make_node(factory);
  auto start = Clock::now();
  auto out = run(*node, {{"duration_ms", 50}, {"data", "d"}});
  auto took = elapsed_since(start);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, (ValueMap{{"data", "d"}}));
  // The floor shows that the node did wait; the bound after it shows that the minute long default
  // was not used.
  EXPECT_GE(took, 50ms);
  EXPECT_LT(took, 60s) << "the default delay applied";  // against the default itself

  // Without a fed duration the configured one applies.
  auto configured = make_node(factory, {{"duration_ms", 80}});
  start = Clock::now();
  // The inputs are empty, so the configured 80 ms take the place of the factory's minute. In order
  // of precedence come the input, the config and the factory default.
  out = run(*configured, {});
  took = elapsed_since(start);
  ASSERT_TRUE(out);
  EXPECT_GE(took, 80ms);
  EXPECT_LT(took, 60s) << "the default delay applied";

  // A fed duration of another kind is refused, never read as the configured delay.
  EXPECT_EQ(error_of(run(*configured, {{"duration_ms", "60000"}})),
            "invalid input 'duration_ms': expected a non-negative integer, got a string (value not shown)");
  EXPECT_EQ(error_of(run(*node, {{"duration_ms", -1}})),
            "invalid input 'duration_ms': expected a non-negative integer, got -1");
}

TEST(WaitNode, WaitsHoldNoThread) {
  // Four 1.5 s waits on a runtime with one worker finish together, far sooner than the 6 s
  // they would take one after another.
  async::testing::TaskRunner single({async::RuntimeFlavour::SingleThread, 1, "wait-one"});
  nodes::WaitNodeFactory factory(1500);
  auto node = make_node(factory);
  auto start = Clock::now();
  std::vector<std::thread> callers;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i) {
    // Each caller blocks its own thread in run, while the four executions share the single worker.
    // Capturing by reference is fine because the threads are joined before the locals go out of
    // scope.
    callers.emplace_back([&] {
      if (single.run(node->execute({{"data", 1}}, workflow::ExecutionContext{}))) ok.fetch_add(1);
    });
  }
  // Joining first makes sure that the counter is final and that the time measured covers all four
  // waits.
  for (auto& t : callers) t.join();
  EXPECT_EQ(ok.load(), 4);
  // Against the four waits one after another, which is what a held thread would give.
  EXPECT_LT(elapsed_since(start), 6000ms);
}

TEST(WaitNode, HugeDelaysAreClampedNotWrapped) {
  nodes::WaitNodeFactory factory;
  auto node = make_node(factory);
  // INT64_MAX ms in nanoseconds overflows a 64-bit count; a wrapped deadline would fire at once.
  EXPECT_TRUE(still_waiting_after(*node, {{"duration_ms", std::numeric_limits<std::int64_t>::max()}}, 100ms));
  // This value times 1000000 is just above the largest signed 64-bit count, 9223372036854775807,
  // and one millisecond less would still fit. It tests the edge, where the case above goes far
  // past it.
  EXPECT_TRUE(still_waiting_after(*node, {{"duration_ms", std::int64_t{9'223'372'036'855}}}, 100ms));
}

TEST(RetryNode, SuccessPassesThroughWithoutWaitOrLimit) {
  nodes::RetryNodeFactory factory;
  auto node = make_node(factory);
  // The attempt fed in counts from 0, and the attempts reported are one higher.
  struct Case {
    ValueMap inputs;
    std::int64_t attempts;
    bool retry;
  };
  // Without an error, or with a null one, the data passes through with no delay. The retry output
  // is true for any attempt other than 0. The last row goes from 4294967295 to 4294967296, so the
  // sum must be made in more than 32 bits or it would wrap to 0.
  const Case cases[] = {
      {{{"data", 5}}, 1, false},
      {{{"data", 5}, {"attempt", 2}, {"error", Value()}}, 3, true},
      {{{"data", 5}, {"attempt", 4}}, 5, true},  // beyond the maximum: no check on success
      {{{"data", 5}, {"attempt", Value()}}, 1, false},
      {{{"data", 5}, {"attempt", 4294967295}}, 4294967296, true},
  };
  for (const Case& c : cases) {
    auto out = run(*node, c.inputs);
    ASSERT_TRUE(out) << error_of(out);
    EXPECT_EQ(*out, (ValueMap{{"result", 5}, {"attempts", c.attempts}, {"retry", c.retry}, {"delay_ms", 0}}))
        << c.inputs.debug();
  }
  // Data is required here, unlike in the error handler, where absent data is replaced.
  EXPECT_EQ(error_of(run(*node, {{"attempt", 1}})), "missing required input: data");
  // An attempt that is no count of 32 bits is refused, never read as the first attempt.
  const std::pair<Value, std::string> refused[] = {{Value(-7), "-7"},
                                                   {Value("3"), "a string (value not shown)"},
                                                   {Value(3.0), "a float (value not shown)"},
                                                   {Value(std::int64_t{4294967296} + 2), "4294967298"}};
  for (const auto& [attempt, got] : refused)
    EXPECT_EQ(error_of(run(*node, {{"data", 5}, {"attempt", attempt}})),
              "invalid input 'attempt': expected an integer from 0 to 4294967295, got " + got);
}

TEST(RetryNode, ErrorsWaitTheBackoffUntilAttemptsRunOut) {
  nodes::RetryNodeFactory factory;
  auto defaults = make_node(factory);
  struct Case {
    std::int64_t attempt;
    std::int64_t delay;
  };
  // With the default 100 ms and factor 2, attempt 1 waits 100 and attempt 2 waits 100 * 2 = 200.
  // Attempt 0 goes through at once even though an error is present.
  for (const Case c : {Case{0, 0}, Case{1, 100}, Case{2, 200}}) {
    auto start = Clock::now();
    auto out = run(*defaults, {{"data", "d"}, {"attempt", c.attempt}, {"error", "boom"}});
    auto took = elapsed_since(start);
    ASSERT_TRUE(out) << error_of(out);
    EXPECT_EQ(*out, (ValueMap{{"result", "d"}, {"attempts", c.attempt + 1}, {"retry", c.attempt != 0},
                              {"delay_ms", c.delay}}));
    EXPECT_GE(took, std::chrono::milliseconds(c.delay));
  }
  // The error value is false and still counts as an error, since only null or absence means
  // success. Attempt 3 has reached the default maximum of 3, so the node fails and does not wait.
  EXPECT_EQ(error_of(run(*defaults, {{"data", 1}, {"attempt", 3}, {"error", false}})),
            "node execution failed: max retries exceeded (3 attempts)");

  auto tripled = make_node(factory, {{"initial_delay_ms", 100}, {"backoff_multiplier", 3.0}});
  auto start = Clock::now();
  // An empty object is an error as well. The factor is applied once by attempt 2, giving 100 * 3 =
  // 300 ms.
  auto out = run(*tripled, {{"data", 1}, {"attempt", 2}, {"error", ValueMap{}}});
  ASSERT_TRUE(out);
  EXPECT_GE(elapsed_since(start), 300ms);
  EXPECT_EQ(*out->find("delay_ms"), Value(300));

  // With a maximum of 0 even the first attempt is refused, because an absent attempt counts as 0
  // and 0 is already the limit.
  auto never = make_node(factory, {{"max_retries", 0}});
  EXPECT_EQ(error_of(run(*never, {{"data", 1}, {"error", "e"}})),
            "node execution failed: max retries exceeded (0 attempts)");
}

TEST(RetryNode, BackoffArithmeticSaturates) {
  nodes::RetrySettings s;  // 100 ms, x2.0
  EXPECT_EQ(nodes::retry_backoff_ms(s, 0), 0u);
  EXPECT_EQ(nodes::retry_backoff_ms(s, 1), 100u);
  // The exponent is one less than the attempt: 100 * 2^10 = 102400.
  EXPECT_EQ(nodes::retry_backoff_ms(s, 11), 102400u);
  // 2^3999 is beyond the range of a double, so the result must be held at the largest count and
  // not converted from infinity.
  EXPECT_EQ(nodes::retry_backoff_ms(s, 4000), std::numeric_limits<std::uint64_t>::max());
  s.backoff_multiplier = 1.0;
  // A factor of 1 keeps the delay constant however high the attempt is.
  EXPECT_EQ(nodes::retry_backoff_ms(s, 4000), 100u);
  s.backoff_multiplier = 0.5;
  s.initial_delay_ms = 3;
  EXPECT_EQ(nodes::retry_backoff_ms(s, 2), 1u);  // 1.5 truncates
  // The product becomes too small for a double and ends at 0, which is a valid delay.
  EXPECT_EQ(nodes::retry_backoff_ms(s, 3000), 0u);
}

TEST(RetryNode, DelaysBeyondTheIntegerRangeAreClamped) {
  nodes::RetryNodeFactory factory;
  // The maximum is raised to its upper bound so that attempt 41 reaches the backoff and is not
  // refused for having run out of attempts.
  auto node = make_node(factory, {{"max_retries", 4294967295}, {"backoff_multiplier", 10}});
  // 100 × 10^40 ms: far beyond what a clock or an Integer holds. The wait must not wrap
  // into the past.
  EXPECT_TRUE(still_waiting_after(*node, {{"data", 1}, {"attempt", 41}, {"error", 1}}, 100ms));
}

TEST(ControlFlowNodes, RegistersInOrderAndStopsAtTheFirstRefusal) {
  workflow::NodeRegistry registry;
  // Taking one name in advance makes the group registration collide partway through.
  ASSERT_TRUE(registry.register_factory(std::make_unique<nodes::MergeNodeFactory>()));
  auto r = nodes::register_control_flow_nodes(registry);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().type_name(), "MergeNode");
  // SwitchNode comes before the collision and stays registered; the types after it were not tried.
  // A refusal does not undo earlier registrations.
  EXPECT_NE(registry.has_type("SwitchNode"), nullptr);
  for (const char* later : {"LoopNode", "ConditionalNode", "WaitNode", "ParallelNode", "ErrorHandlerNode", "RetryNode", "GateNode"})
    EXPECT_EQ(registry.has_type(later), nullptr) << later;
  auto again = nodes::register_control_flow_nodes(registry);
  ASSERT_FALSE(again);
  // The second call already fails at SwitchNode, left there by the first, so repeating the call on
  // the same registry does not complete the set.
  EXPECT_EQ(again.error().type_name(), "SwitchNode");

  workflow::NodeRegistry fresh;
  ASSERT_TRUE(nodes::register_control_flow_nodes(fresh));
  EXPECT_EQ(fresh.size(), 9u);
  EXPECT_NE(fresh.has_type("GateNode"), nullptr);
  // The checks below hold for each registered type: the shared category, three tags led by that
  // category, and a version that differs for RetryNode alone.
  for (std::string_view name : fresh.list_types()) {
    const workflow::NodeMetadata* m = fresh.has_type(name);
    EXPECT_EQ(m->category, "control_flow");
    EXPECT_EQ(m->tags.size(), 3u);
    EXPECT_EQ(m->tags[0], "control_flow");
    EXPECT_EQ(m->version, name == "RetryNode" ? "0.2.0" : "0.1.0");
    // Creation with an empty config must succeed for each type, so their settings need defaults.
    // The name of the created node must equal the one it was registered under.
    auto node = fresh.create(name, {});
    ASSERT_TRUE(node) << name;
    EXPECT_EQ((*node)->type_name(), name);
  }
}

TEST(ControlFlowNodes, RegisteredParamsHaveNoDescriptionsButCreatedOnesDo) {
  workflow::NodeRegistry registry;
  ASSERT_TRUE(nodes::register_control_flow_nodes(registry));

  const workflow::NodeMetadata* sw = registry.has_type("SwitchNode");
  // Two inputs are listed, condition and data. The settings cases and default_branch are not among
  // them, although they are accepted as config keys.
  ASSERT_EQ(sw->inputs.size(), 2u);
  ASSERT_EQ(sw->outputs.size(), 2u);
  EXPECT_EQ(sw->description, "Routes execution based on condition value matching");
  for (const auto* list : {&sw->inputs, &sw->outputs})
    for (const workflow::ParamDef& p : *list) EXPECT_FALSE(p.description.has_value()) << p.name.view();
  auto node = registry.create("SwitchNode", {});
  ASSERT_TRUE(node);
  // The created node describes its parameters; the registered metadata checked above leaves the
  // descriptions out.
  const auto& ins = (*node)->input_params();
  EXPECT_EQ(ins[0].name, "condition");
  EXPECT_TRUE(ins[0].required);
  EXPECT_EQ(ins[0].description, "The value to match against case keys");
  EXPECT_EQ((*node)->output_params()[0].description, "The matched branch name");

  const workflow::NodeMetadata* retry = registry.has_type("RetryNode");
  ASSERT_EQ(retry->inputs.size(), 3u);
  EXPECT_EQ(retry->inputs[1].name, "attempt");
  // The default is stated both in the metadata and on the created node below, and the two must
  // stay equal.
  EXPECT_EQ(retry->inputs[1].default_value, Value(0));
  auto rnode = registry.create("RetryNode", {});
  ASSERT_TRUE(rnode);
  EXPECT_EQ((*rnode)->input_params()[1].default_value, Value(0));
  EXPECT_EQ((*rnode)->output_params().size(), 4u);

  const workflow::NodeMetadata* loop = registry.has_type("LoopNode");
  EXPECT_EQ(loop->inputs[0].type, workflow::ParamType::array_of(workflow::ParamType::Kind::Any));
  // The same 100 that bounds a loop when max_iterations is absent or null.
  EXPECT_EQ(loop->inputs[1].default_value, Value(100));
  // The merge node declares no inputs in its registered metadata.
  EXPECT_TRUE(registry.has_type("MergeNode")->inputs.empty());
}
