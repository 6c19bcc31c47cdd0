// Transaction contexts and the distributed transaction manager: their operations, the
// refusals, and deadlines that are compared with the clock when an operation runs and
// that saturate instead of wrapping.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>
#include <utility>

#include "nodes/node_util.hpp"
#include "nodes/transaction/status_texts.hpp"
#include "nodes/transaction/transaction_nodes.hpp"
#include "txn_driver.hpp"

namespace verided::nodes::transaction {
namespace {

using namespace testing;

constexpr std::int64_t kForever = std::numeric_limits<std::int64_t>::max();

struct Contexts : Driver {
  explicit Contexts(ValueMap config = {}) : Driver(transaction_context_factory(), std::move(config)) {}
  ValueMap create(ValueMap extra = {}) const {
    extra.insert("operation", "create");
    return ok(std::move(extra));
  }
  ValueMap op(std::string_view operation, const std::string& id, ValueMap extra = {}) const {
    extra.insert("operation", operation);
    extra.insert("transaction_id", id);
    return ok(std::move(extra));
  }
};

TEST(TransactionContext, CreatesUpdatesAndEnds) {
  Contexts c;
  const auto before = static_cast<std::int64_t>(node_util::unix_now());
  auto created = c.create({{"participant", "ignored"}, {"transaction_id", "ignored"}});
  const std::string id = text(created, "transaction_id");
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(text(created, "status"), "active");
  EXPECT_GE(created.find("created_at")->as_integer(), before);
  EXPECT_EQ(*created.find("metadata"), Value(ValueMap()));
  EXPECT_EQ(*created.find("participants"), Value(Array{}));

  c.op("update", id, {{"participant", "db"}, {"metadata", ValueMap{{"a", 1}, {"c", ValueMap{{"x", 1}}}}}});
  c.op("update", id, {{"participant", "queue"}});
  auto updated = c.op("update", id, {{"participant", "db"}, {"metadata", ValueMap{{"b", 2}, {"c", ValueMap{{"y", 2}}}}}});
  EXPECT_EQ(*updated.find("participants"), Value(Array{"db", "queue"}));
  EXPECT_EQ(c.fails({{"operation", "update"}, {"transaction_id", Value(id)}, {"participant", 3}}),
            "invalid input 'participant': expected a string, got an integer (value not shown)");
  // Top-level members merge; a nested object is replaced whole.
  EXPECT_EQ(*updated.find("metadata"), Value(ValueMap{{"a", 1}, {"b", 2}, {"c", ValueMap{{"y", 2}}}}));
  // Metadata that is not an object replaces the stored one, and is replaced by an object.
  EXPECT_EQ(*c.op("update", id, {{"metadata", "plain"}}).find("metadata"), Value("plain"));
  EXPECT_EQ(*c.op("update", id, {{"metadata", ValueMap{{"k", 1}}}}).find("metadata"), Value(ValueMap{{"k", 1}}));

  EXPECT_EQ(c.fails({{"operation", "end"}, {"transaction_id", Value(id)}, {"end_status", "aborted"}}),
            "invalid input 'end_status': expected one of \"committed\", \"rolled_back\", got \"aborted\"");
  EXPECT_EQ(text(c.op("end", id, {{"end_status", "Rolled Back"}}), "status"), "rolled_back");
  EXPECT_EQ(c.fails({{"operation", "end"}, {"transaction_id", Value(id)}, {"end_status", "committed"}}),
            "node execution failed: cannot end transaction '" + id + "': status is 'rolled_back'");
  EXPECT_EQ(c.fails({{"operation", "update"}, {"transaction_id", Value(id)}, {"participant", "x"}}),
            "node execution failed: cannot update transaction '" + id + "': status is 'rolled_back'");
  EXPECT_EQ(text(c.op("get", id), "status"), "rolled_back");
}

TEST(TransactionContext, DeadlinesAreCheckedWhenOperationsRunAndSaturate) {
  Contexts c;
  // A lifetime of 0 has passed at once: get reports it, update fails and the mark stays.
  const std::string due = text(c.create({{"timeout_seconds", 0}}), "transaction_id");
  EXPECT_EQ(c.fails({{"operation", "update"}, {"transaction_id", Value(due)}, {"participant", "p"}}),
            "node execution failed: transaction '" + due + "' has timed out");
  EXPECT_EQ(text(c.op("get", due), "status"), "timed_out");
  EXPECT_EQ(c.fails({{"operation", "update"}, {"transaction_id", Value(due)}}),
            "node execution failed: cannot update transaction '" + due + "': status is 'timed_out'");

  // An overdue context cannot be committed, even before anything marked it; it may be
  // rolled back.
  const std::string overdue = text(c.create({{"timeout_seconds", 0}}), "transaction_id");
  EXPECT_EQ(c.fails({{"operation", "end"}, {"transaction_id", Value(overdue)}, {"end_status", "committed"}}),
            "node execution failed: transaction '" + overdue + "' has timed out");
  EXPECT_EQ(text(c.op("get", overdue), "status"), "timed_out");
  const std::string abandoned = text(c.create({{"timeout_seconds", 0}}), "transaction_id");
  EXPECT_EQ(text(c.op("end", abandoned, {{"end_status", "rolled_back"}}), "status"), "rolled_back");

  // The largest lifetime never wraps into the past; a negative one has passed.
  Contexts forever({{"timeout_seconds", kForever}});
  const std::string lasting = text(forever.create(), "transaction_id");
  EXPECT_EQ(text(forever.op("update", lasting, {{"participant", "p"}}), "status"), "active");
  EXPECT_EQ(text(forever.op("get", lasting), "status"), "active");
  const std::string negative = text(c.create({{"timeout_seconds", -5}}), "transaction_id");
  EXPECT_EQ(text(c.op("get", negative), "status"), "timed_out");
  // A lifetime of another kind is refused, configured or given: never the default of 300 s.
  // Null is the caller's "unset" and keeps the default.
  const std::string refusal = "invalid input 'timeout_seconds': expected a non-negative integer, got ";
  const std::vector<std::pair<Value, std::string>> hostile{
      {Value(0.0), "a float"}, {Value(std::numeric_limits<double>::quiet_NaN()), "a float"},
      {Value(1e308), "a float"}, {Value("300"), "a string"}, {Value(true), "a boolean"}};
  for (const auto& [value, kind] : hostile) {
    const std::string message = refusal + kind + " (value not shown)";
    auto made = transaction_context_factory()->create(ValueMap{{"timeout_seconds", value}});
    ASSERT_FALSE(made) << value.debug();
    EXPECT_EQ(made.error().message(), message);
    EXPECT_EQ(c.fails({{"operation", "create"}, {"timeout_seconds", value}}), message);
  }
  Contexts unset({{"timeout_seconds", Value()}});
  EXPECT_EQ(text(unset.op("get", text(unset.create({{"timeout_seconds", Value()}}), "transaction_id")), "status"),
            "active");
}

TEST(TransactionContext, RefusesBadInput) {
  Contexts c;
  struct Case {
    ValueMap inputs;
    std::string message;
  };
  const std::vector<Case> cases{
      {{}, "missing required input: operation"},
      {{{"operation", "Get"}}, "missing required input: transaction_id"},  // the operation reads as a setting word
      {{{"operation", "delete"}},
       "invalid input 'operation': expected one of \"create\", \"get\", \"update\", \"end\", got \"delete\""},
      {{{"operation", "get"}}, "missing required input: transaction_id"},
      {{{"operation", "get"}, {"transaction_id", "tc:never"}}, "node execution failed: transaction 'tc:never' not found"},
      {{{"operation", "update"}, {"transaction_id", "tc:never"}}, "node execution failed: transaction 'tc:never' not found"},
      // The missing end status is reported before the absent context.
      {{{"operation", "end"}, {"transaction_id", "tc:never"}}, "missing required input: end_status"},
  };
  for (const Case& k : cases) EXPECT_EQ(c.fails(k.inputs), k.message) << k.inputs.debug();
  EXPECT_EQ(transaction_status_text(TransactionStatus::TimedOut), "timed_out");
}

// ---- the distributed transaction manager

struct Manager : Driver {
  explicit Manager(ValueMap config = {}) : Driver(transaction_manager_factory(), std::move(config)) {}
  ValueMap begin(std::string_view type, ValueMap extra = {}) const {
    extra.insert("operation", "begin");
    extra.insert("transaction_type", type);
    return ok(std::move(extra));
  }
  ValueMap op(std::string_view operation, const std::string& id, ValueMap extra = {}) const {
    extra.insert("operation", operation);
    extra.insert("transaction_id", id);
    return ok(std::move(extra));
  }
  std::int64_t active() const { return ok({{"operation", "list"}}).find("active_transactions")->as_integer(); }
};

ValueMap resource(std::string_view type, std::string_view connection) {
  return ValueMap{{"type", type}, {"connection_string", connection}};
}

TEST(TransactionManager, BeginsEnlistsCommitsAndRollsBack) {
  Manager m;
  auto begun = m.begin("saga", {{"transaction_id", "ignored"}});
  const std::string id = text(begun, "transaction_id");
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(text(begun, "status"), "active");
  EXPECT_EQ(text(begun, "transaction_type"), "saga");
  EXPECT_EQ(*begun.find("enlisted_resources"), Value(Array{}));
  EXPECT_GE(begun.find("active_transactions")->as_integer(), 1);

  m.op("enlist", id, {{"resource", resource("database", "db1")}});
  m.op("enlist", id, {{"resource", ValueMap{{"type", "database"}}}});
  m.op("enlist", id, {{"resource", "a plain string"}});
  auto enlisted = m.op("enlist", id, {{"resource", resource("postgres", "postgres://alice:s3cret@db.internal/app")}});
  EXPECT_EQ(*enlisted.find("enlisted_resources"),
            Value(Array{"database:db1", "database:default", "unknown:default", "postgres:postgres://***@db.internal/app"}));
  // The same resource under other credentials is the same key, and no password is named.
  const std::string again =
      m.fails({{"operation", "enlist"}, {"transaction_id", Value(id)}, {"resource", resource("postgres", "postgres://bob:other@db.internal/app")}});
  EXPECT_EQ(again, "node execution failed: resource 'postgres:postgres://***@db.internal/app' is already enlisted in "
                   "transaction '" + id + "'");
  EXPECT_EQ(again.find("other"), std::string::npos);
  // A key/value connection string keeps no password either.
  auto settings = m.op("enlist", id, {{"resource", resource("pg", "host=db user=alice password=s3cret")}});
  const std::string key = settings.find("enlisted_resources")->as_array().back().as_string().str();
  EXPECT_EQ(key.rfind("pg:host=db user=alice", 0), 0u) << key;
  EXPECT_EQ(key.find("s3cret"), std::string::npos) << key;

  const std::int64_t active_before = m.active();
  auto committed = m.op("commit", id);
  EXPECT_EQ(text(committed, "status"), "committed");
  EXPECT_EQ(committed.find("active_transactions")->as_integer(), active_before - 1);
  EXPECT_EQ(m.fails({{"operation", "commit"}, {"transaction_id", Value(id)}}),
            "node execution failed: cannot commit transaction '" + id + "': status is 'committed'");
  EXPECT_EQ(m.fails({{"operation", "enlist"}, {"transaction_id", Value(id)}, {"resource", resource("x", "y")}}),
            "node execution failed: cannot enlist resource in transaction '" + id + "': status is 'committed'");
  EXPECT_EQ(text(m.op("rollback", id), "status"), "rolled_back");
  EXPECT_EQ(text(m.op("status", id), "status"), "rolled_back");
}

TEST(TransactionManager, APastDeadlineIsReportedAndStopsEnlistingAndCommitting) {
  Manager m;
  const std::string due = text(m.begin("2pc", {{"timeout_seconds", 0}}), "transaction_id");
  EXPECT_EQ(text(m.op("status", due), "status"), "timed_out");
  const std::int64_t counted = m.active();
  EXPECT_GE(counted, 1);  // still active in the books
  EXPECT_EQ(m.fails({{"operation", "enlist"}, {"transaction_id", Value(due)}, {"resource", resource("cache", "c1")}}),
            "node execution failed: cannot enlist resource in transaction '" + due + "': status is 'timed_out'");
  EXPECT_EQ(m.fails({{"operation", "commit"}, {"transaction_id", Value(due)}}),
            "node execution failed: cannot commit transaction '" + due + "': status is 'timed_out'");
  EXPECT_EQ(text(m.op("rollback", due), "status"), "rolled_back");

  Manager forever({{"timeout_seconds", kForever}});
  EXPECT_EQ(text(forever.op("status", text(forever.begin("saga"), "transaction_id")), "status"), "active");
  const std::string negative = text(m.begin("saga", {{"timeout_seconds", std::numeric_limits<std::int64_t>::min()}}),
                                    "transaction_id");
  EXPECT_EQ(text(m.op("status", negative), "status"), "timed_out");
}

TEST(TransactionManager, RefusesBadInput) {
  Manager m;
  EXPECT_EQ(m.ok({{"operation", "list"}}).find("transaction_id")->is_null(), true);
  struct Case {
    ValueMap inputs;
    std::string message;
  };
  const std::vector<Case> cases{
      {{}, "missing required input: operation"},
      {{{"operation", "Commit"}}, "missing required input: transaction_id"},  // the operation reads as a setting word
      {{{"operation", "prepare"}},
       "invalid input 'operation': expected one of \"begin\", \"enlist\", \"status\", \"list\", \"rollback\", "
       "\"commit\", got \"prepare\""},
      {{{"operation", "begin"}}, "missing required input: transaction_type"},
      {{{"operation", "begin"}, {"transaction_type", "xa"}},
       "invalid input 'transaction_type': expected one of \"saga\", \"2pc\", got \"xa\""},
      {{{"operation", "enlist"}, {"resource", ValueMap()}}, "missing required input: transaction_id"},
      {{{"operation", "enlist"}, {"transaction_id", "tm:never"}}, "missing required input: resource"},
      {{{"operation", "status"}, {"transaction_id", "tm:never"}}, "node execution failed: transaction 'tm:never' not found"},
      {{{"operation", "rollback"}, {"transaction_id", "tm:never"}},
       "node execution failed: transaction 'tm:never' not found"},
  };
  for (const Case& k : cases) EXPECT_EQ(m.fails(k.inputs), k.message) << k.inputs.debug();
}

}  // namespace
}  // namespace verided::nodes::transaction
