// SQLTransactionNode: `begin_and_execute` runs BEGIN, a list of statements and COMMIT on one
// connection, rolling back on any failure. The separate begin, commit, rollback and
// savepoint actions hold no connection between executions, so they are only sound on a
// pool of one connection; on a larger pool they are refused before anything is sent. On a
// one-connection pool the transaction `begin` opens is marked to stay open when the
// connection goes back to the pool, until `commit` or `rollback` ends it.
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "core/sharded_map.hpp"
#include "core/uuid.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/node_config.hpp"
#include "nodes/node_settings.hpp"
#include "nodes/node_sql.hpp"
#include "nodes/sql/sql_nodes.hpp"
#include "observability/diag.hpp"

namespace verided::nodes::sql_nodes {

namespace transaction_node {

using builtin::Describe;
using builtin::make_params;
using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using Kind = workflow::ParamType::Kind;

// One spelling serves the catalogue row, the node's own name and the reading of its configuration.
constexpr std::string_view kTypeName = "SQLTransactionNode";
constexpr std::string_view kTarget = "verided_nodes::sql::sql_transaction";
// "ReadCommitted" and "read committed" read as read_committed. Queries of another kind are
// refused: dropped, the transaction would run none of them.
const workflow::NodeSettings& transaction_settings() {
  using settings::SettingKind;
  using settings::SettingRead;
  // Built on the first call and shared from then on by the factory, the node's declared inputs and
  // both readings of the settings. The order of two word lists matters: the position of an action
  // or isolation_level word is cast straight to its enum, so "begin_and_execute" at position 3
  // becomes Action::BeginAndExecute. Move a word and its enumerator together.
  static const workflow::NodeSettings declared{{
      {.key = "pool", .kind = SettingKind::Text, .description = "Pool registry key", .required = true},
      {.key = "action",
       .kind = SettingKind::Word,
       .description = "Transaction action: begin, commit, rollback, begin_and_execute, savepoint, release_savepoint, "
                      "rollback_to_savepoint",
       .required = true,
       .words = {"begin", "commit", "rollback", "begin_and_execute", "savepoint", "release_savepoint",
                 "rollback_to_savepoint"}},
      {.key = "transaction_id", .kind = SettingKind::Text, .description = "ID of existing transaction"},
      {.key = "queries",
       .kind = SettingKind::Array,
       .description = "Array of {query, params} objects",
       .element = SettingKind::Object,
       .members = {{.key = "query", .kind = SettingKind::Text, .description = "The statement"},
                   {.key = "params", .kind = SettingKind::Array, .description = "The statement's parameters"}}},
      {.key = "savepoint_name",
       .kind = SettingKind::Text,
       .read = SettingRead::Both,
       .description = "Savepoint name (overrides config)"},
      {.key = "isolation_level",
       .kind = SettingKind::Word,
       .read = SettingRead::Construction,
       .description = "Isolation of a begun transaction: read_committed, repeatable_read or serializable",
       .default_value = Value("read_committed"),
       .words = {"read_committed", "repeatable_read", "serializable"}},
  }};
  return declared;
}

// The argument picks only between two wordings of the descriptions; names and kinds are the same
// for the node (Yes) and its catalogue entry (No).
std::vector<workflow::ParamDef> transaction_outputs(Describe describe) {
  const bool node = describe == Describe::Yes;
  return make_params(
      {{"transaction_id", Kind::String, false, std::nullopt, node ? "Transaction identifier" : "Transaction ID"},
       {"status", Kind::String, false, std::nullopt,
        node ? "Transaction status (begun, committed, rolled_back, etc.)" : "Transaction status"},
       {"rows_affected", Kind::Integer, false, std::nullopt, "Total rows affected"},
       {"results", workflow::ParamType::array_of(Kind::Object), false, std::nullopt,
        node ? "Results from each executed query" : "Query results"}},
      Describe::Yes);
}

// In the order of the isolation_level words.
enum class IsolationLevel { ReadCommitted, RepeatableRead, Serializable };

std::string_view isolation_sql(IsolationLevel level) {
  switch (level) {
    case IsolationLevel::ReadCommitted: return "READ COMMITTED";
    case IsolationLevel::RepeatableRead: return "REPEATABLE READ";
    case IsolationLevel::Serializable: return "SERIALIZABLE";
  }
  // Reached only by a value outside the enum, which then gets the same level as the setting's
  // default.
  return "READ COMMITTED";
}

// In the order of the action words.
enum class Action { Begin, Commit, Rollback, BeginAndExecute, Savepoint, ReleaseSavepoint, RollbackToSavepoint };

// What one execution was asked to do, held as owned copies so that it can be moved into a
// coroutine and outlive the input map it was read from.
struct Inputs {
  std::string pool;
  Action action;
  // Commit and rollback demand it, the savepoint actions merely echo it, and the two beginning
  // actions ignore it and make a new one.
  std::optional<std::string> transaction_id;
  core::Array queries;
  std::optional<std::string> savepoint_name;
};

// Which transaction ids `begin` opened on which pool: bookkeeping only, never read by the
// actions. Process-wide and never evicted.
core::ShardedMap<std::string>& open_sql_transactions() {
  // Keyed by transaction id, with the pool's registry key as value. An entry goes in once `begin`
  // has succeeded and comes out once a COMMIT or ROLLBACK has succeeded, so an id whose COMMIT
  // failed stays recorded.
  static core::ShardedMap<std::string> map;
  return map;
}

// The braces fill Inputs by position, so their order must follow the order of its members; the
// queries start empty there and are filled in afterwards.
Inputs read_inputs(const settings::Values& now, const ValueMap& inputs) {
  Inputs in{now.text("pool").str(), static_cast<Action>(now.word("action")),
            now.optional_text("transaction_id"), {}, now.optional_text("savepoint_name")};
  // Taken from the execution's inputs directly. When there is no such array the list stays empty,
  // which begin_and_execute treats as nothing to do.
  if (const core::Array* queries = node_config::find_array(inputs, "queries")) in.queries = *queries;
  return in;
}

// A savepoint name is an identifier and cannot be bound as an argument, so it is written into the
// SQL text and must be limited here first. The ranges are spelled out so that the locale has no
// say: "sp_1" passes, while "", "a b" and "a;b" are refused.
Result<void, NodeError> check_savepoint_name(const std::string& name) {
  const bool ok = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
  if (ok) return {};
  return unexpected(
      NodeError::invalid_input("savepoint_name", "non-empty alphanumeric characters and underscores", name));
}

// The defaults let the actions that run no list of queries give the same four keys, with 0 rows
// and an empty results array.
ValueMap output(std::string transaction_id, std::string_view status, std::int64_t rows_affected = 0,
                core::Array results = {}) {
  ValueMap out;
  out.insert("results", Value(std::move(results)));
  out.insert("rows_affected", Value(rows_affected));
  out.insert("status", Value(status));
  out.insert("transaction_id", Value(std::move(transaction_id)));
  return out;
}

NodeError no_pool(const std::string& key) {
  return NodeError::execution_failed(fmt::format("no pool registered under key '{}'", key));
}

// The separate actions send one statement on whatever connection the pool hands out: sound
// only when the pool can hold no more than one.
Result<void, NodeError> require_single_connection(const sql::Pool& pool, const std::string& key,
                                                  std::string_view action) {
  // The configured maximum decides, not how many connections are open now: a pool that may grow to
  // 5 is refused even while it holds one.
  const std::uint32_t max = pool.options().max_connections;
  if (max <= 1) return {};
  return unexpected(NodeError::execution_failed(fmt::format(
      "separate '{}' action refused on pool '{}': it may hold {} connections, so the statements of one transaction "
      "could run on different connections; use begin_and_execute instead",
      action, key, max)));
}

// The statements that open a transaction at the node's isolation level on this backend.
std::vector<std::string> begin_statements(sql::Backend backend, IsolationLevel level) {
  // The statement that opens the transaction must stay last, because begin_and_execute takes the
  // last one off and sends it separately. For Serializable, MySQL gets two statements, "SET
  // TRANSACTION ISOLATION LEVEL SERIALIZABLE" and then "BEGIN"; the other backends get one.
  switch (backend) {
    case sql::Backend::Postgres: return {fmt::format("BEGIN ISOLATION LEVEL {}", isolation_sql(level))};
    case sql::Backend::MySql: return {fmt::format("SET TRANSACTION ISOLATION LEVEL {}", isolation_sql(level)), "BEGIN"};
    case sql::Backend::Sqlite: break;  // always serializable
  }
  return {"BEGIN"};
}

// Sends the statements in order and stops at the first error, leaving the rest unsent. An empty
// list succeeds without sending anything, which begin_and_execute relies on where BEGIN is the
// sole opening statement.
async::Task<Result<void, sql::SqlError>> run_each(sql::Connection& conn, std::vector<std::string> statements) {
  for (auto& statement : statements) {
    auto running = conn.run(sql::Query(std::move(statement)));
    VERIDED_CO_TRY(done, co_await std::move(running));
  }
  co_return Result<void, sql::SqlError>{};
}

// The parameters are taken by value because they live in the coroutine's frame: the function that
// creates the task has returned by the time it resumes after a wait.
async::Task<NodeResult> begin(Inputs in, sql::Pool pool, IsolationLevel level) {
  auto acquiring = pool.acquire();
  auto conn = co_await std::move(acquiring);
  if (!conn) co_return unexpected(node_sql::driver_failure("failed to begin transaction: ", conn.error()));
  auto beginning = run_each(*conn, begin_statements(conn->backend(), level));
  auto begun = co_await std::move(beginning);
  // This return must come before the connection is marked, so that a failed BEGIN leaves no mark
  // behind.
  if (!begun) co_return unexpected(node_sql::driver_failure("failed to begin transaction: ", begun.error()));
  // The pool is pinned to this one connection: the transaction stays open on it for the
  // commit or rollback that ends it.
  conn->keep_transaction_open(true);
  // The id is made here and never sent to the database; it serves the caller and the record of
  // open transactions.
  std::string id = core::Uuid::new_v4().to_string();
  open_sql_transactions().insert(id, in.pool);
  co_return output(std::move(id), "begun");
}

// Needs `transaction_id` to be set, which finish_action checks beforehand. `status` and `failure`
// are views kept across the waits, so they must point at text that outlives the task; the callers
// pass string literals. The statement ends whatever transaction is open on the connection, as the
// id is not compared with anything.
async::Task<NodeResult> finish(Inputs in, sql::Pool pool, std::string statement, std::string_view status,
                               std::string_view failure) {
  auto acquiring = pool.acquire();
  auto conn = co_await std::move(acquiring);
  if (!conn) co_return unexpected(node_sql::driver_failure(failure, conn.error()));
  auto running = conn->run(sql::Query(std::move(statement)));
  auto done = co_await std::move(running);
  // Whatever the outcome, nothing is kept open any more: a transaction left by a failed
  // COMMIT is rolled back when the connection goes back.
  conn->keep_transaction_open(false);
  if (!done) co_return unexpected(node_sql::driver_failure(failure, done.error()));
  // Only a successful statement removes the record, and it must do so before the next line moves
  // the id out.
  open_sql_transactions().erase(*in.transaction_id);
  co_return output(std::move(*in.transaction_id), status);
}

// No keep-open mark has to change here, so the statement goes through the pool's own run instead
// of an acquired connection. The failure text is an owned string because it is built for each
// call, while `status` is a view of a literal.
async::Task<NodeResult> savepoint_statement(Inputs in, sql::Pool pool, std::string statement,
                                            std::string_view status, std::string failure_prefix) {
  auto running = pool.run(sql::Query(std::move(statement)));
  auto done = co_await std::move(running);
  if (!done) co_return unexpected(node_sql::driver_failure(failure_prefix, done.error()));
  // A savepoint action may come without a transaction id; the output then says "none".
  co_return output(in.transaction_id.value_or("none"), status);
}

// Rolls back what the transaction did so far; a failed ROLLBACK leaves it to the layer,
// which rolls back or closes the connection when it goes back.
async::Task<void> roll_back(sql::Transaction& tx) {
  // The result is dropped on purpose: the caller goes on to report the error that made the
  // rollback necessary, which a second error would hide.
  auto rolling = tx.rollback();
  (void)co_await std::move(rolling);
}

// Turns one element of the queries list into a statement; the index serves only the messages, so a
// third element without text is reported as "queries[2].query".
Result<sql::Query, NodeError> statement_at(const Value& element, std::size_t i) {
  const ValueMap* object = element.if_object();
  if (!object)
    return unexpected(NodeError::invalid_input("queries", "array of objects with 'query' key",
                                               fmt::format("non-object at index {}", i)));
  const Value* text = object->find("query");
  if (!text || !text->is_string())
    return unexpected(
        NodeError::invalid_input(fmt::format("queries[{}].query", i), "string", "missing or non-string"));
  sql::Query query(text->as_string().str());
  // Arguments are appended in list order. The text is used as written, with no rewriting of
  // `:name` placeholders, and without a params array the statement has no arguments.
  if (const Value* params = object->find("params"); params && params->is_array())
    for (const Value& v : params->as_array()) node_sql::value_to_sql_argument(query.params(), v);
  return query;
}

// Every statement runs on the one connection acquired here, which is why this action works on a
// pool of any size. After BEGIN, a malformed or failing query rolls back before its error is
// returned.
async::Task<NodeResult> begin_and_execute(Inputs in, sql::Pool pool, IsolationLevel level) {
  std::string id = core::Uuid::new_v4().to_string();
  // An empty list counts as committed, with 0 rows and no results; no connection is taken and no
  // BEGIN is sent.
  if (in.queries.empty()) co_return output(std::move(id), "committed");
  auto acquiring = pool.acquire();
  auto conn = co_await std::move(acquiring);
  if (!conn)
    co_return unexpected(
        node_sql::driver_failure(fmt::format("failed to acquire connection from pool '{}': ", in.pool), conn.error()));

  // The isolation level of MySQL applies to the next transaction, so it is set first.
  std::vector<std::string> opening = begin_statements(conn->backend(), level);
  // BEGIN goes through the connection's `begin`, which yields the transaction object that commit
  // and rollback need. On MySQL that leaves the SET TRANSACTION statement in the list; on the
  // other backends the list is then empty.
  std::string begin_statement = std::move(opening.back());
  // The moved-from string has to go, or run_each would send it as a statement of its own.
  opening.pop_back();
  auto preparing = run_each(*conn, std::move(opening));
  auto prepared = co_await std::move(preparing);
  if (!prepared) co_return unexpected(node_sql::driver_failure("failed to begin transaction: ", prepared.error()));
  auto beginning = conn->begin(std::move(begin_statement));
  auto tx = co_await std::move(beginning);
  if (!tx) co_return unexpected(node_sql::driver_failure("failed to begin transaction: ", tx.error()));

  std::int64_t total = 0;
  core::Array results;
  results.reserve(in.queries.size());
  for (std::size_t i = 0; i < in.queries.size(); ++i) {
    // Each element is checked only when its turn comes, so a malformed third one is found after
    // the first two have run, and their work must be undone.
    auto query = statement_at(in.queries[i], i);
    if (!query) {
      co_await roll_back(*tx);
      co_return unexpected(std::move(query.error()));
    }
    auto running = (*tx)->run(std::move(*query));
    auto done = co_await std::move(running);
    if (!done) {
      // Roll back first, then report the statement's own error. The index in the message counts
      // from 0, so the second query is "transaction query 1".
      co_await roll_back(*tx);
      co_return unexpected(node_sql::driver_failure(fmt::format("transaction query {} failed (rolled back): ", i),
                                                    done.error()));
    }
    const auto n = static_cast<std::int64_t>(done->rows_affected);
    // Two statements that affect 2 and 3 rows report 5 in total, with 2 and 3 in their own
    // results.
    total += n;
    // The status can only be "ok", since a failing statement has already returned above.
    results.emplace_back(ValueMap{{"query_index", static_cast<std::int64_t>(i)}, {"rows_affected", n}, {"status", "ok"}});
  }
  auto committing = tx->commit();
  auto committed = co_await std::move(committing);
  // When COMMIT fails the collected results are dropped and only the error is returned.
  if (!committed) co_return unexpected(node_sql::driver_failure("failed to commit transaction: ", committed.error()));
  co_return output(std::move(id), "committed", total, std::move(results));
}

using builtin::ready;

// Holds just the settings read at construction and never changes them; what belongs to one
// execution travels in Inputs and the coroutine frames.
class SQLTransactionNode final : public builtin::BuiltinNode {
 public:
  explicit SQLTransactionNode(settings::Values made)
      : BuiltinNode(kTypeName, workflow::declared_inputs(transaction_settings(), true),
                    transaction_outputs(Describe::Yes)),
        made_(std::move(made)) {}

  // Not a coroutine itself: the settings are read, the pool looked up and the refusals decided
  // during the call, with `ready` wrapping an early answer as a task. Only the database work is
  // left to the returned task.
  async::Task<NodeResult> execute(ValueMap inputs, workflow::ExecutionContext ctx) const override {
    // The constructed settings are passed along because savepoint_name may be configured as well
    // as fed, and a fed one overrides it.
    auto now = settings::read_when_run(transaction_settings(), inputs, &made_);
    if (!now) return ready(unexpected(std::move(now.error())));
    Inputs in = read_inputs(*now, inputs);
    // The action helpers use the registry only before they return; the task they create owns its
    // pool and keeps no reference to the registry.
    auto registry = node_sql::sql_pool_registry(ctx);
    switch (in.action) {
      case Action::Begin: return begin_action(std::move(in), *registry);
      case Action::Commit: return finish_action(std::move(in), *registry, "COMMIT", "committed", "commit");
      case Action::Rollback: return finish_action(std::move(in), *registry, "ROLLBACK", "rolled_back", "rollback");
      // No single-connection check here, unlike the other actions, because the whole transaction
      // stays on one acquired connection.
      case Action::BeginAndExecute: {
        auto pool = registry->get(in.pool);
        if (!pool) return ready(unexpected(no_pool(in.pool)));
        return begin_and_execute(std::move(in), std::move(*pool), isolation());
      }
      case Action::Savepoint:
        return savepoint_action(std::move(in), *registry, "SAVEPOINT", "savepoint_created", "create savepoint");
      case Action::ReleaseSavepoint:
        return savepoint_action(std::move(in), *registry, "RELEASE SAVEPOINT", "savepoint_released",
                                "release savepoint");
      case Action::RollbackToSavepoint:
        return savepoint_action(std::move(in), *registry, "ROLLBACK TO SAVEPOINT", "rolled_back_to_savepoint",
                                "rollback to savepoint");
    }
    return ready(unexpected(NodeError::internal("unknown transaction action")));
  }

 private:
  // Read from the constructed settings because isolation_level is declared as read at construction
  // only.
  IsolationLevel isolation() const { return static_cast<IsolationLevel>(made_.word("isolation_level")); }

  async::Task<NodeResult> begin_action(Inputs in, const node_sql::SqlPoolRegistry& registry) const {
    // Logged before the pool is looked up, so a `begin` that is then refused leaves the warning
    // too.
    observability::emit(observability::Level::Warn, kTarget,
                        "Using deprecated separate `begin` action \xe2\x80\x94 transaction operations may execute on "
                        "different connections when max_connections > 1. Prefer `begin_and_execute` for correct "
                        "transaction semantics.",
                        {{"pool_key", in.pool}});
    auto pool = registry.get(in.pool);
    if (!pool) return ready(unexpected(no_pool(in.pool)));
    if (auto single = require_single_connection(*pool, in.pool, "begin"); !single)
      return ready(unexpected(std::move(single.error())));
    return begin(std::move(in), std::move(*pool), isolation());
  }

  // A missing id is reported before an unknown pool. `verb` does two jobs: it names the action in
  // the refusal for larger pools, and it selects the failure text, where anything but "commit"
  // reads as rollback.
  async::Task<NodeResult> finish_action(Inputs in, const node_sql::SqlPoolRegistry& registry, std::string statement,
                                        std::string_view status, std::string_view verb) const {
    if (!in.transaction_id) return ready(unexpected(NodeError::missing_input("transaction_id")));
    auto pool = registry.get(in.pool);
    if (!pool) return ready(unexpected(no_pool(in.pool)));
    if (auto single = require_single_connection(*pool, in.pool, verb); !single)
      return ready(unexpected(std::move(single.error())));
    return finish(std::move(in), std::move(*pool), std::move(statement), status,
                  verb == "commit" ? "failed to commit transaction: " : "failed to rollback transaction: ");
  }

  async::Task<NodeResult> savepoint_action(Inputs in, const node_sql::SqlPoolRegistry& registry,
                                           std::string_view keyword, std::string_view status,
                                           std::string_view verb) const {
    std::optional<std::string> name = in.savepoint_name;
    if (!name) return ready(unexpected(NodeError::missing_input("savepoint_name")));
    // The name must pass before anything is built from it, since the statement below takes it in
    // unquoted.
    if (auto checked = check_savepoint_name(*name); !checked) return ready(unexpected(std::move(checked.error())));
    auto pool = registry.get(in.pool);
    if (!pool) return ready(unexpected(no_pool(in.pool)));
    // Of the three savepoint actions only the creating one warns, and it does so before the size
    // check, so a refused one is logged as well.
    if (keyword == "SAVEPOINT")
      observability::emit(observability::Level::Warn, kTarget,
                          "Savepoint operations via pool may execute on different connections when max_connections > "
                          "1. Consider using begin_and_execute instead.",
                          {{"pool_key", in.pool}});
    // The refusal names the action as the caller wrote it, which neither the SQL keyword nor
    // `verb` matches.
    const std::string action_name = keyword == "SAVEPOINT"           ? "savepoint"
                                    : keyword == "RELEASE SAVEPOINT" ? "release_savepoint"
                                                                     : "rollback_to_savepoint";
    if (auto single = require_single_connection(*pool, in.pool, action_name); !single)
      return ready(unexpected(std::move(single.error())));
    // Only a name of ASCII letters, digits and '_' is ever written into the statement.
    std::string statement = fmt::format("{} {}", keyword, *name);
    // For creating "sp_1" the statement is "SAVEPOINT sp_1" and this prefix is "failed to create
    // savepoint 'sp_1': ". Both are moved into the task, as these locals end with this call.
    std::string failure = fmt::format("failed to {} '{}': ", verb, *name);
    return savepoint_statement(std::move(in), std::move(*pool), std::move(statement), status, std::move(failure));
  }

  settings::Values made_;
};

}  // namespace transaction_node

std::unique_ptr<workflow::NodeFactory> sql_transaction_factory() {
  using namespace transaction_node;
  // The same declaration feeds the catalogue entry here and the reading of each configuration
  // below, so the described settings and the accepted ones stay together.
  return std::make_unique<catalogue::Factory>(
      settings::declared(catalogue::metadata(catalogue::row(kTypeName, "sql"), {}, transaction_outputs(Describe::No)),
                         transaction_settings()),
      [](ValueMap config) -> Result<std::unique_ptr<workflow::Node>, NodeError> {
        // A refused configuration returns its error from here, so no node is made with settings
        // that failed to read.
        VERIDED_TRY(made, settings::read_when_made(kTypeName, transaction_settings(), config));
        return std::make_unique<SQLTransactionNode>(std::move(*made));
      });
}

void register_sql_transaction_node(workflow::NodeRegistry& registry) {
  (void)registry.register_factory(sql_transaction_factory());
}

// True from a successful `begin` until a COMMIT or ROLLBACK given the same id succeeds, and only
// in this process. Ids from begin_and_execute are never recorded, so they give false.
bool sql_transaction_is_recorded(const std::string& transaction_id) {
  return transaction_node::open_sql_transactions().get(transaction_id).has_value();
}

}  // namespace verided::nodes::sql_nodes
