// DatabaseConnectionNode: connects, pings, reports and disconnects the pool filed under the
// node's pool key. The node holds only its settings; the pool lives in the SqlPoolRegistry
// of the run, so every node with the same key acts on the same pool.
#include <chrono>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/node_settings.hpp"
#include "nodes/sql/sql_nodes.hpp"
#include "nodes/sql/sql_pool.hpp"
#include "observability/diag.hpp"
#include "redact/driver_error_redact.hpp"

namespace verided::nodes::sql_nodes {

namespace connection_node {

using builtin::Describe;
using builtin::make_params;
using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using Kind = workflow::ParamType::Kind;

constexpr std::string_view kTypeName = "DatabaseConnectionNode";

std::vector<workflow::ParamDef> connection_outputs() {
  return make_params({{"connected", Kind::Boolean, false, std::nullopt, "Whether the pool is active"},
                      {"pool_key", Kind::String, false, std::nullopt, "The registry key for this pool"},
                      {"pool_size", Kind::Integer, false, std::nullopt, "Total connections in the pool"},
                      {"idle_connections", Kind::Integer, false, std::nullopt, "Number of idle connections"},
                      {"latency_ms", Kind::Integer, false, std::nullopt, "Ping latency in milliseconds"},
                      {"driver", Kind::String, false, std::nullopt, "Detected database driver name"}},
                     Describe::Yes);
}

// In the order of the action's words.
enum class Action { Connect, Ping, Disconnect, PoolStatus };

// The default values are the answer for "no pool": disconnect and pool_status return them
// unchanged.
struct Report {
  bool connected = false;
  std::int64_t pool_size = 0;
  std::int64_t idle = 0;
  std::int64_t latency_ms = 0;
  std::string driver = "none";
};

// Every successful action answers through this one map, so its keys must stay the same as those
// declared in connection_outputs.
ValueMap output(const std::string& pool_key, const Report& r) {
  return ValueMap{{"connected", r.connected},   {"pool_key", pool_key},         {"pool_size", r.pool_size},
                  {"idle_connections", r.idle}, {"latency_ms", r.latency_ms}, {"driver", r.driver}};
}

// Reads the counts from the pool at this moment. The driver's name is not kept with the pool, so
// "detected" stands in for it; only connect reports the real name. The latency stays 0 unless ping
// fills it in.
Report live_report(const sql::Pool& pool) {
  return {true, static_cast<std::int64_t>(pool.size()), static_cast<std::int64_t>(pool.num_idle()), 0, "detected"};
}

// Like the other coroutines here it takes its arguments by value: execute returns the task and its
// own locals are gone before the work is finished, so references to them would dangle.
async::Task<NodeResult> connect(PoolSettings settings, std::shared_ptr<const node_sql::SqlPoolRegistry> registry,
                                std::shared_ptr<workflow::ResourceRegistry> resources) {
  // The key and the limit are copied out before settings is moved into open_pool. The report then
  // gives the configured maximum as pool_size and 0 as idle, without asking the new pool.
  const std::string pool_key = settings.pool_key;
  const auto max_connections = static_cast<std::int64_t>(settings.max_connections);
  auto opening = open_pool(std::move(settings), std::move(registry), std::move(resources));
  auto driver = co_await std::move(opening);
  if (!driver) co_return unexpected(NodeError::execution_failed(std::move(driver.error())));
  co_return output(pool_key, Report{true, max_connections, 0, 0, std::move(*driver)});
}

// A missing pool is an error here, whereas pool_status and disconnect answer it with an ordinary
// "not connected" report.
async::Task<NodeResult> ping(std::string pool_key, std::shared_ptr<const node_sql::SqlPoolRegistry> registry) {
  auto pool = registry->get(pool_key);
  if (!pool) co_return unexpected(NodeError::execution_failed(fmt::format("no pool registered under key '{}'", pool_key)));
  // The clock starts after the lookup and stops once the query is done, so everything that run
  // does is counted.
  const auto start = std::chrono::steady_clock::now();
  auto running = pool->run(sql::Query("SELECT 1"));
  auto done = co_await std::move(running);
  if (!done) {
    // The driver's text goes to the debug log only, and redacted; the node's error is a fixed
    // sentence.
    observability::emit(observability::Level::Debug, kConnectionTarget, "Database ping failed",
                        {{"error", redact::redact_driver_error(done.error())}});
    co_return unexpected(NodeError::execution_failed("database ping failed"));
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  Report report = live_report(*pool);
  // The cast cuts off fractions: 1.9 ms is reported as 1, and a ping under a millisecond as 0.
  report.latency_ms = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  co_return output(pool_key, report);
}

// Can be repeated without error: with no pool under the key the close is skipped, the removals
// find nothing, and the same default report comes back. If there is a pool, its close is awaited
// before the key is released.
async::Task<NodeResult> disconnect(std::string pool_key, std::shared_ptr<const node_sql::SqlPoolRegistry> registry,
                                   std::shared_ptr<workflow::ResourceRegistry> resources) {
  if (auto pool = registry->get(pool_key)) {
    auto closing = pool->close();
    co_await std::move(closing);
  }
  (void)registry->remove(pool_key);
  // Takes out the entry that open_pool filed under the same key. The registry is optional, and an
  // entry that was never filed is no failure, so the result is ignored.
  if (resources) (void)resources->unregister(pool_key);
  co_return output(pool_key, Report{});
}

// Sends no query: connected means that a pool is filed under the key, not that the database
// answers. Use ping to test that.
NodeResult pool_status(const std::string& pool_key, const node_sql::SqlPoolRegistry& registry) {
  auto pool = registry.get(pool_key);
  return output(pool_key, pool ? live_report(*pool) : Report{});
}

using builtin::ready;

// The pool settings are fixed when the node is made; only the action is read anew on each run.
// execute is const and changes nothing in the node, as the pool itself is held by the registry.
class DatabaseConnectionNode final : public builtin::BuiltinNode {
 public:
  explicit DatabaseConnectionNode(PoolSettings settings)
      : BuiltinNode(kTypeName, workflow::declared_inputs(connection_settings(), true), connection_outputs()),
        settings_(std::move(settings)) {}

  async::Task<NodeResult> execute(ValueMap inputs, workflow::ExecutionContext ctx) const override {
    auto now = settings::read_when_run(connection_settings(), inputs);
    if (!now) return ready(unexpected(std::move(now.error())));
    auto registry = node_sql::sql_pool_registry(ctx);
    // The word's index in the declared list is cast straight to Action, so "ping", at index 1,
    // becomes Action::Ping. Reordering the words in connection_settings or the enumerators alone
    // would run the wrong action.
    switch (static_cast<Action>(now->word("action"))) {
      case Action::Connect: return connect(settings_, std::move(registry), ctx.resources);
      case Action::Ping: return ping(settings_.pool_key, std::move(registry));
      case Action::Disconnect: return disconnect(settings_.pool_key, std::move(registry), ctx.resources);
      case Action::PoolStatus: break;
    }
    // pool_status needs no waiting, so its result is computed here and wrapped as a finished task.
    return ready(pool_status(settings_.pool_key, *registry));
  }

 private:
  PoolSettings settings_;
};

}  // namespace connection_node

// The metadata and the node's construction both use connection_settings(), so what is advertised
// and what is accepted cannot drift apart.
std::unique_ptr<workflow::NodeFactory> database_connection_factory() {
  using namespace connection_node;
  return std::make_unique<catalogue::Factory>(
      settings::declared(catalogue::metadata(catalogue::row(kTypeName, "sql"), {}, connection_outputs()),
                         connection_settings()),
      [](ValueMap config) -> Result<std::unique_ptr<workflow::Node>, NodeError> {
        // A refused setting ends creation here, before a node exists; no database is contacted
        // until a connect action runs.
        VERIDED_TRY(settings, PoolSettings::from_config(config));
        return std::make_unique<DatabaseConnectionNode>(std::move(*settings));
      });
}

void register_database_connection_node(workflow::NodeRegistry& registry) {
  (void)registry.register_factory(database_connection_factory());
}

}  // namespace verided::nodes::sql_nodes
