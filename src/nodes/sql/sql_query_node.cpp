// SQLQueryNode: one parameterised statement on a named pool, its rows converted to values.
// Caller values reach the database only as bound arguments; named placeholders become the
// layer's `$n` form. The node keeps only its configuration.
#include <array>
#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/result_try.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/node_config.hpp"
#include "nodes/node_egress.hpp"
#include "nodes/node_sql.hpp"
#include "nodes/node_util.hpp"
#include "nodes/sql/sql_nodes.hpp"
#include "nodes/sql/sql_statement.hpp"

namespace verided::nodes::sql_nodes {

namespace query_node {

namespace asio = boost::asio;
using builtin::Describe;
using builtin::make_params;
using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using Kind = workflow::ParamType::Kind;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTypeName = "SQLQueryNode";

std::vector<workflow::ParamDef> query_inputs(Describe describe) {
  const bool node = describe == Describe::Yes;
  return make_params(
      {{"pool", Kind::String, true, std::nullopt, "Pool registry key"},
       {"query", Kind::String, false, std::nullopt, "SQL query (overrides config)"},
       {"params", Kind::Any, false, std::nullopt,
        node ? "Query parameters (Array for positional, Object for named)" : "Query parameters"}},
      Describe::Yes);
}

std::vector<workflow::ParamDef> query_outputs(Describe describe) {
  const bool node = describe == Describe::Yes;
  return make_params(
      {{"rows", workflow::ParamType::array_of(Kind::Object), false, std::nullopt, "Query result rows"},
       {"row_count", Kind::Integer, false, std::nullopt, "Number of rows returned"},
       {"columns", workflow::ParamType::array_of(Kind::String), false, std::nullopt,
        node ? "Column names in result set" : "Column names"},
       {"elapsed_ms", Kind::Integer, false, std::nullopt,
        node ? "Query execution time in milliseconds" : "Execution time in ms"}},
      Describe::Yes);
}

constexpr node_config::ConfigKey kConfigKeys[] = {{"query", node_config::ConfigKeyKind::String},
                                                  {"param_style", node_config::ConfigKeyKind::String},
                                                  {"max_rows", node_config::ConfigKeyKind::Integer},
                                                  {"timeout_ms", node_config::ConfigKeyKind::Integer}};

// What a running statement reads of the settings: copied into each execution, which the
// texts need not be.
struct StatementLimits {
  std::optional<std::int64_t> max_rows;
  std::optional<std::int64_t> timeout_ms;
};

struct QuerySettings {
  StatementLimits limits;
  std::optional<std::string> query;
  ParamStyle style = ParamStyle::Auto;
};

Result<ParamStyle, NodeError> read_param_style(const ValueMap& config) {
  static constexpr std::array<std::string_view, 3> kStyles{"auto", "positional", "named"};
  static constexpr std::array<ParamStyle, 3> kStyleOfWord{ParamStyle::Auto, ParamStyle::Positional, ParamStyle::Named};
  VERIDED_TRY(style, node_config::word_or(config, "param_style", kStyles, 0));
  return kStyleOfWord[*style];
}

Result<QuerySettings, NodeError> read_settings(const ValueMap& config) {
  VERIDED_TRY(checked, node_config::check_config_keys(kTypeName, config, kConfigKeys));
  QuerySettings s;
  VERIDED_TRY(query, node_config::optional_text(config, "query"));
  s.query = std::move(*query);
  VERIDED_TRY(style, read_param_style(config));
  s.style = *style;
  // A negative row limit is no limit anybody meant: refused, never read as "every row".
  if (node_config::find_integer(config, "max_rows") != nullptr) {
    VERIDED_TRY(rows, node_config::bounded_count(config, "max_rows", 0,
                                                 static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    s.limits.max_rows = static_cast<std::int64_t>(*rows);
  }
  // No limit unless one is set; one that is set must be a real bound, never a negative
  // read as none.
  if (config.find("timeout_ms") != nullptr) {
    VERIDED_TRY(timeout, node_egress::timeout_setting(config, "timeout_ms", std::chrono::milliseconds::zero()));
    s.limits.timeout_ms = timeout->count();
  }
  return s;
}

std::int64_t whole_millis(Clock::duration d) {
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

using QueryOutcome = Result<sql::QueryResult, sql::SqlError>;

// The statement's outcome, or nothing when the limit passed first; a statement that loses
// the race runs on, abandoned, and gives its connection back when it ends.
async::Task<std::optional<QueryOutcome>> run_within(sql::Pool pool, sql::Query query, std::chrono::milliseconds limit) {
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, std::shared_ptr<QueryOutcome>)>;
  auto executor = co_await asio::this_coro::executor;
  auto channel = std::make_shared<Channel>(executor, 1);
  asio::co_spawn(
      executor,
      [pool = std::move(pool), query = std::move(query), channel]() mutable -> async::Task<void> {
        auto running = pool.run(std::move(query));
        auto outcome = std::make_shared<QueryOutcome>(co_await std::move(running));
        channel->try_send(boost::system::error_code{}, std::move(outcome));
      },
      asio::detached);
  asio::steady_timer timer(executor, limit);
  using namespace asio::experimental::awaitable_operators;
  auto racing = channel->async_receive(asio::use_awaitable) || timer.async_wait(asio::use_awaitable);
  auto first = co_await std::move(racing);
  if (first.index() == 1) co_return std::nullopt;
  co_return std::move(*std::get<0>(first));
}

// The output's keys, made once rather than per execution.
const core::SharedText kColumnsKey("columns");
const core::SharedText kElapsedKey("elapsed_ms");
const core::SharedText kRowCountKey("row_count");
const core::SharedText kRowsKey("rows");

// The node's output for the statement's outcome, which arrived `elapsed_ms` after it was sent.
NodeResult statement_output(const QueryOutcome& outcome, const StatementLimits& limits, std::int64_t elapsed_ms) {
  if (!outcome) return unexpected(node_sql::driver_failure("query execution failed: ", outcome.error()));
  std::optional<std::uint64_t> limit;
  if (limits.max_rows) limit = static_cast<std::uint64_t>(*limits.max_rows);
  ConvertedRows converted = convert_rows(outcome->rows, limit);
  const auto row_count = static_cast<std::int64_t>(converted.rows.size());
  // In key order, in one block.
  ValueMap::Entries out;
  out.reserve(4);
  out.emplace_back(kColumnsKey, std::move(converted.columns));
  out.emplace_back(kElapsedKey, elapsed_ms);
  out.emplace_back(kRowCountKey, row_count);
  out.emplace_back(kRowsKey, std::move(converted.rows));
  return ValueMap::from_sorted_entries(std::move(out));
}

async::Task<NodeResult> run_statement(sql::Pool pool, sql::Query query, StatementLimits limits) {
  const auto start = Clock::now();
  // A negative limit reads as a huge unsigned count: no limit in effect.
  if (limits.timeout_ms && *limits.timeout_ms >= 0) {
    const std::chrono::milliseconds limit(*limits.timeout_ms);
    auto racing = run_within(std::move(pool), std::move(query), limit);
    std::optional<QueryOutcome> outcome = co_await std::move(racing);
    if (!outcome) co_return unexpected(NodeError::timeout(limit));
    co_return statement_output(*outcome, limits, whole_millis(Clock::now() - start));
  }
  auto running = pool.run(std::move(query));
  QueryOutcome outcome = co_await std::move(running);
  co_return statement_output(outcome, limits, whole_millis(Clock::now() - start));
}

using builtin::ready;

class SQLQueryNode final : public builtin::BuiltinNode {
 public:
  explicit SQLQueryNode(QuerySettings settings)
      : BuiltinNode(kTypeName, query_inputs(Describe::Yes), query_outputs(Describe::Yes)), settings_(std::move(settings)) {}

  async::Task<NodeResult> execute(ValueMap inputs, workflow::ExecutionContext ctx) const override {
    auto pool = find_pool(inputs, ctx);
    if (!pool) return ready(unexpected(std::move(pool.error())));
    auto query = statement(inputs, pool->backend());
    if (!query) return ready(unexpected(std::move(query.error())));
    return run_statement(std::move(*pool), std::move(*query), settings_.limits);
  }

 private:
  static Result<sql::Pool, NodeError> find_pool(const ValueMap& inputs, const workflow::ExecutionContext& ctx) {
    const Value* key = inputs.find("pool");
    if (!key || !key->is_string()) return unexpected(NodeError::missing_input("pool"));
    auto pool = node_sql::sql_pool_registry(ctx)->get(key->as_string().view());
    if (!pool)
      return unexpected(
          NodeError::execution_failed(fmt::format("no pool registered under key '{}'", key->as_string().view())));
    return std::move(*pool);
  }

  Result<sql::Query, NodeError> statement(const ValueMap& inputs, sql::Backend backend) const {
    std::string sql;
    if (const Value* q = inputs.find("query"); q && q->is_string()) sql = q->as_string().str();
    else if (settings_.query) sql = *settings_.query;
    else return unexpected(NodeError::missing_input("query"));
    return prepare_statement(std::move(sql), settings_.style, inputs.find("params"), backend);
  }

  QuerySettings settings_;
};

}  // namespace query_node

std::unique_ptr<workflow::NodeFactory> sql_query_factory() {
  using namespace query_node;
  return std::make_unique<catalogue::Factory>(
      catalogue::metadata(catalogue::row(kTypeName, "sql"), query_inputs(Describe::No), query_outputs(Describe::No)),
      [](ValueMap config) -> Result<std::unique_ptr<workflow::Node>, NodeError> {
        VERIDED_TRY(settings, read_settings(config));
        return std::make_unique<SQLQueryNode>(std::move(*settings));
      });
}

void register_sql_query_node(workflow::NodeRegistry& registry) {
  (void)registry.register_factory(sql_query_factory());
}

}  // namespace verided::nodes::sql_nodes
