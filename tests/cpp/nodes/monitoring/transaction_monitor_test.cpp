// TransactionMonitorNode: event sequences in a batch, the single-event mode over a fresh
// store, metadata merging, and the missing and invalid operation errors.
#include <gtest/gtest.h>

#include "monitoring_test_support.hpp"

namespace verided::nodes::monitoring {
namespace {

using core::Value;
using core::ValueMap;
using testing::int_at;
using testing::list;
using testing::object;
using testing::outputs_of;
using testing::run_monitor;

// Feeds the transaction node start, update, complete and fail events and checks the six fields it
// reports. A batch is replayed in order into one store, so later events build on earlier ones. A
// lone event meets an empty store, where a start is the one operation that leaves a trace. The
// report mixes two scopes: status, duration and steps describe the transaction with the greatest
// id, while the success rate and the settled and active counts cover the whole store.
Value tx_event(std::string id, std::string operation, std::int64_t duration = 0) {
  return object({{"transaction_id", Value(std::move(id))},
                 {"operation", Value(std::move(operation))},
                 {"duration_ms", Value(duration)}});
}

// With nothing stored the status is "unknown". The success rate is a Value because it is null
// until something settles. The settled field counts complete and fail events that took effect, not
// distinct transactions.
struct TransactionReport {
  std::string status;
  std::int64_t duration_ms;
  std::int64_t step_count;
  Value success_rate;
  std::int64_t settled;
  std::int64_t active;
};

// The success rate is compared as a whole Value, since a null one cannot be read as a float. The
// size check catches an output that is added without a test.
void expect_report(const ValueMap& out, const TransactionReport& want, const char* what) {
  EXPECT_EQ(out.find("status")->as_string().view(), want.status) << what;
  EXPECT_EQ(int_at(out, "duration_ms"), want.duration_ms) << what;
  EXPECT_EQ(int_at(out, "step_count"), want.step_count) << what;
  EXPECT_EQ(*out.find("success_rate"), want.success_rate) << what;
  EXPECT_EQ(int_at(out, "settled_transactions"), want.settled) << what;
  EXPECT_EQ(int_at(out, "active_transactions"), want.active) << what;
  EXPECT_EQ(out.size(), 6u) << what;
}

TEST(TransactionMonitor, BatchesReplayEventsInOrder) {
  struct Case {
    const char* what;
    std::vector<Value> events;
    TransactionReport want;
  };
  // In the case that counts in both, A fails and then completes, and B fails. That is one
  // completion out of three settlements, so the rate is 1/3 and settled is 3 for two transactions.
  // In the restart case the duration goes back from 9 to 0, but the earlier failure still holds
  // the rate at 0.0.
  const Case cases[] = {
      {"empty batch", {}, {"unknown", 0, 0, Value(), 0, 0}},
      {"a completed transaction with its updates",
       {tx_event("A", "start"), tx_event("A", "update"), tx_event("A", "update"), tx_event("A", "complete", 120)},
       {"completed", 120, 2, Value(1.0), 1, 0}},
      {"the greatest id is reported, not the last touched",
       {tx_event("b", "start"), tx_event("a", "start"), tx_event("a", "complete", 50)},
       {"active", 0, 0, Value(1.0), 1, 1}},
      {"a restart keeps the settle counts",
       {tx_event("A", "start"), tx_event("A", "fail", 9), tx_event("A", "start")},
       {"active", 0, 0, Value(0.0), 1, 1}},
      {"settling twice counts twice",
       {tx_event("A", "start"), tx_event("A", "complete", 1), tx_event("A", "complete", 2)},
       {"completed", 2, 0, Value(1.0), 2, 0}},
      {"a failed transaction completed later counts in both",
       {tx_event("A", "start"), tx_event("A", "fail", 1), tx_event("A", "complete", 2), tx_event("B", "start"),
        tx_event("B", "fail", 3)},
       {"failed", 3, 0, Value(1.0 / 3.0), 3, 0}},
      {"events for ids never started are ignored",
       {tx_event("x", "update"), tx_event("x", "complete", 5), tx_event("y", "fail", 5)},
       {"unknown", 0, 0, Value(), 0, 0}},
      {"non-objects are skipped; operations read as setting words",
       {Value(3), Value("start"), tx_event("A", "Start"), tx_event("A", " COMPLETE", 2)},
       {"completed", 2, 0, Value(1.0), 1, 0}},
      {"a missing operation is a start",
       {object({{"transaction_id", Value("A")}}), tx_event("B", "start"), tx_event("B", "complete", 4)},
       {"completed", 4, 0, Value(1.0), 1, 1}},
  };
  // The extra id "zzz" sorts after every id in the table. If its start were applied, it would
  // become the reported transaction and show as active, so each case would notice.
  for (const Case& c : cases) {
    // The single-event inputs are ignored whenever the batch is an array.
    const ValueMap out =
        outputs_of("TransactionMonitorNode",
                   {{"transactions", list(c.events)}, {"transaction_id", Value("zzz")}, {"operation", Value("start")}});
    expect_report(out, c.want, c.what);
  }
  // An operation or a duration of another kind is refused naming its element, never a start.
  EXPECT_EQ(nodes::testing::error_of(run_monitor(
                "TransactionMonitorNode", {{"transactions", list({object({{"transaction_id", Value("A")},
                                                                           {"operation", Value(1)}})})}})),
            "invalid input 'transactions[0].operation': expected a string, one of \"start\", \"update\", \"complete\", "
            "\"fail\", got an integer (value not shown)");
  // An element without its transaction's id is refused: read as a stand-in id, the events
  // of every such element would settle one transaction nobody started.
  EXPECT_EQ(nodes::testing::error_of(run_monitor("TransactionMonitorNode", {{"transactions", list({Value(ValueMap{})})}})),
            "missing required input: transactions[0].transaction_id");
}

TEST(TransactionMonitor, ASingleEventSeesAnEmptyStore) {
  // The rate is null rather than 0, because a started transaction has not settled yet.
  expect_report(outputs_of("TransactionMonitorNode", {{"transaction_id", Value("t1")}, {"operation", Value("start")}}),
                {"active", 0, 0, Value(), 0, 1}, "start");
  // These three need an earlier start. With none in the fresh store, the event is dropped without
  // an error, and its duration of 10 does not reach the report.
  for (const char* operation : {"update", "complete", "fail"})
    expect_report(
        outputs_of("TransactionMonitorNode",
                   {{"transaction_id", Value("t1")}, {"operation", Value(operation)}, {"duration_ms", Value(10)}}),
        {"unknown", 0, 0, Value(), 0, 0}, operation);
}

TEST(TransactionMonitor, UpdatesCountStepsWhateverTheirMetadata) {
  // Start does not count as a step, so the three updates give 3. The second update carries
  // metadata that is not an object; it is neither refused nor left out of the count.
  const ValueMap out =
      outputs_of("TransactionMonitorNode",
                 {{"transactions", list({object({{"transaction_id", Value("A")},
                                                 {"operation", Value("start")},
                                                 {"metadata", object({{"k", Value(1)}, {"j", Value(2)}})}}),
                                         object({{"transaction_id", Value("A")},
                                                 {"operation", Value("update")},
                                                 {"metadata", object({{"k", Value(3)}})}}),
                                         object({{"transaction_id", Value("A")},
                                                 {"operation", Value("update")},
                                                 {"metadata", Value("not an object")}}),
                                         tx_event("A", "update")})}});
  expect_report(out, {"active", 0, 3, Value(), 0, 1}, "three updates");
}

TEST(TransactionMonitor, MissingAndUnknownOperationsFail) {
  struct Case {
    ValueMap inputs;
    std::string message;
  };
  const std::string known = R"("start", "update", "complete", "fail")";
  // The table also fixes the order of checks: with no inputs at all, the missing transaction_id is
  // named before the missing operation. An operation of the wrong kind is refused even beside a
  // batch, although a batch ignores a valid one. A near miss such as "strat" gets a suggestion and
  // "abort" gets none. Errors inside a batch carry the element's index, counted from 0.
  const Case cases[] = {
      {{}, "missing required input: transaction_id"},
      {{{"operation", Value("start")}, {"transaction_id", Value(5)}},
       "invalid input 'transaction_id': expected a string, got an integer (value not shown)"},
      {{{"transaction_id", Value("t")}}, "missing required input: operation"},
      {{{"transaction_id", Value("t")}, {"operation", Value(1)}},
       "invalid input 'operation': expected a string, one of " + known + ", got an integer (value not shown)"},
      {{{"transactions", list({})}, {"operation", Value(1)}},
       "invalid input 'operation': expected a string, one of " + known + ", got an integer (value not shown)"},
      // A batch of another kind is refused, not dropped for the single event.
      {{{"transactions", object({})}, {"transaction_id", Value("t1")}, {"operation", Value("start")}},
       "invalid input 'transactions': expected an array, got an object (value not shown)"},
      {{{"transaction_id", Value("t")}, {"operation", Value("strat")}},
       "invalid input 'operation': expected one of " + known + ", got \"strat\" (did you mean \"start\"?)"},
      {{{"transactions", list({tx_event("A", "start"), tx_event("A", "abort")})}},
       "invalid input 'transactions[1].operation': expected one of " + known + ", got \"abort\""},
  };
  for (const Case& c : cases) {
    auto out = run_monitor("TransactionMonitorNode", c.inputs);
    // This has to stop the test, because error() may be read only from a failed result.
    ASSERT_FALSE(out) << c.message;
    EXPECT_EQ(out.error().message(), c.message);
  }
}

}  // namespace
}  // namespace verided::nodes::monitoring
