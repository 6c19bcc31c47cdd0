// SQLQueryNode: one parameterised statement on a named pool, its rows converted to values.
// Caller values reach the database only as bound arguments; named placeholders become the
// layer's `$n` form. The node keeps only its configuration.
#include <chrono>
#include <functional>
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
#include "nodes/node_settings.hpp"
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

// The query is also configured; a fed text overrides it. A fed value of another kind is refused
// rather than leaving the configured statement to run in its place; the reading is the node's own
// because a fed null still means the configured one.
const workflow::NodeSettings& query_settings() {
  using settings::SettingKind;
  using settings::SettingRead;
  static const workflow::NodeSettings declared{{
      {.key = "pool", .kind = SettingKind::Text, .description = "Pool registry key", .required = true},
      {.key = "query", .read = SettingRead::Both, .description = "SQL query; a fed text overrides the configured one"},
      {.key = "params", .description = "Query parameters (Array for positional, Object for named)"},
      {.key = "param_style",
       .kind = SettingKind::Word,
       .read = SettingRead::Construction,
       .description = "How parameters bind: auto, positional, named",
       .default_value = Value("auto"),
       .words = {"auto", "positional", "named"}},
      // A negative row limit is no limit anybody meant: refused, never read as "every row".
      {.key = "max_rows",
       .kind = SettingKind::Count,
       .read = SettingRead::Construction,
       .description = "Most rows returned; every row when absent"},
      // Read by the shared time-out reader, whose refusal names the unit.
      {.key = "timeout_ms",
       .read = SettingRead::Construction,
       .description = "Time-out of the statement, a positive Integer of milliseconds; none when absent"},
  }};
  return declared;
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

Result<QuerySettings, NodeError> read_settings(const ValueMap& config) {
  VERIDED_TRY(made, settings::read_when_made(kTypeName, query_settings(), config));
  QuerySettings s;
  VERIDED_TRY(query, node_config::optional_text(config, "query"));
  s.query = std::move(*query);
  s.style = static_cast<ParamStyle>(made->word("param_style"));
  if (made->has("max_rows")) s.limits.max_rows = static_cast<std::int64_t>(made->count("max_rows"));
  // No limit unless one is set (null is none set); one that is set must be a real bound,
  // never a negative read as none.
  if (const Value* given = config.find("timeout_ms"); given != nullptr && !given->is_null()) {
    VERIDED_TRY(timeout, node_egress::timeout_setting(given, std::chrono::milliseconds::zero()));
    s.limits.timeout_ms = timeout->count();
  }
  return s;
}

std::int64_t whole_millis(Clock::duration d) {
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

using QueryOutcome = Result<sql::QueryResult, sql::SqlError>;

// What runs the statement once it is ready: the pool's run of it, or one connection's.
using StatementStart = std::function<async::Task<QueryOutcome>()>;

// The statement's outcome, or nothing when the limit passed first; a statement that loses
// the race runs on, abandoned, and gives its connection back when it ends.
async::Task<std::optional<QueryOutcome>> run_within(StatementStart start, std::chrono::milliseconds limit) {
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, std::shared_ptr<QueryOutcome>)>;
  auto executor = co_await asio::this_coro::executor;
  auto channel = std::make_shared<Channel>(executor, 1);
  asio::co_spawn(
      executor,
      [start = std::move(start), channel]() mutable -> async::Task<void> {
        auto running = start();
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

async::Task<NodeResult> run_statement(StatementStart start, StatementLimits limits) {
  const auto start_time = Clock::now();
  // A negative limit reads as a huge unsigned count: no limit in effect.
  if (limits.timeout_ms && *limits.timeout_ms >= 0) {
    const std::chrono::milliseconds limit(*limits.timeout_ms);
    auto racing = run_within(std::move(start), limit);
    std::optional<QueryOutcome> outcome = co_await std::move(racing);
    if (!outcome) co_return unexpected(NodeError::timeout(limit));
    co_return statement_output(*outcome, limits, whole_millis(Clock::now() - start_time));
  }
  auto running = start();
  QueryOutcome outcome = co_await std::move(running);
  co_return statement_output(outcome, limits, whole_millis(Clock::now() - start_time));
}

async::Task<NodeResult> run_on_pool(sql::Pool pool, sql::Query query, StatementLimits limits) {
  StatementStart start = [pool = std::move(pool), query = std::move(query)]() mutable {
    return pool.run(std::move(query));
  };
  auto running = run_statement(std::move(start), limits);
  co_return co_await std::move(running);
}

// A MySQL statement whose parameters only its session can tell (a backslash that sql_mode
// NO_BACKSLASH_ESCAPES reads as itself stands before a ':x'): a connection is taken first,
// and the text read as that session reads it now.
async::Task<NodeResult> run_in_session(sql::Pool pool, std::string text, ParamStyle style, core::Value params,
                                       StatementLimits limits) {
  auto acquiring = pool.acquire();
  auto connection = co_await std::move(acquiring);
  if (!connection) co_return unexpected(node_sql::driver_failure("query execution failed: ", connection.error()));
  auto session = std::make_shared<sql::Connection>(std::move(*connection));
  auto query = prepare_statement(std::move(text), style, params.is_null() ? nullptr : &params, session->lexicon());
  if (!query) co_return unexpected(std::move(query.error()));
  StatementStart start = [session, query = std::move(*query)]() mutable { return session->run(std::move(query)); };
  auto running = run_statement(std::move(start), limits);
  co_return co_await std::move(running);
}

using builtin::ready;

class SQLQueryNode final : public builtin::BuiltinNode {
 public:
  explicit SQLQueryNode(QuerySettings settings)
      : BuiltinNode(kTypeName, workflow::declared_inputs(query_settings(), true), query_outputs(Describe::Yes)),
        settings_(std::move(settings)) {}

  async::Task<NodeResult> execute(ValueMap inputs, workflow::ExecutionContext ctx) const override {
    auto now = settings::read_when_run(query_settings(), inputs);
    if (!now) return ready(unexpected(std::move(now.error())));
    auto pool = find_pool(now->text("pool"), ctx);
    if (!pool) return ready(unexpected(std::move(pool.error())));
    auto text = statement_text(inputs);
    if (!text) return ready(unexpected(std::move(text.error())));
    const Value* params = inputs.find("params");
    if (settings_.style != ParamStyle::Positional && !named_params_alike_in_every_session(*text, pool->backend()))
      return run_in_session(std::move(*pool), std::move(*text), settings_.style, params ? *params : Value(),
                            settings_.limits);
    auto query = prepare_statement(std::move(*text), settings_.style, params, pool->backend());
    if (!query) return ready(unexpected(std::move(query.error())));
    return run_on_pool(std::move(*pool), std::move(*query), settings_.limits);
  }

 private:
  static Result<sql::Pool, NodeError> find_pool(const core::SharedText& key, const workflow::ExecutionContext& ctx) {
    auto pool = node_sql::sql_pool_registry(ctx)->get(key.view());
    if (!pool)
      return unexpected(NodeError::execution_failed(fmt::format("no pool registered under key '{}'", key.view())));
    return std::move(*pool);
  }

  Result<std::string, NodeError> statement_text(const ValueMap& inputs) const {
    const Value* fed = inputs.find("query");
    if (fed != nullptr && fed->is_string()) return fed->as_string().str();
    if (fed != nullptr && !fed->is_null()) return unexpected(node_config::wrong_kind("query", "a string", *fed));
    if (settings_.query) return *settings_.query;
    return unexpected(NodeError::missing_input("query"));
  }

  QuerySettings settings_;
};

}  // namespace query_node

std::unique_ptr<workflow::NodeFactory> sql_query_factory() {
  using namespace query_node;
  return std::make_unique<catalogue::Factory>(
      settings::declared(catalogue::metadata(catalogue::row(kTypeName, "sql"), {}, query_outputs(Describe::No)),
                         query_settings()),
      [](ValueMap config) -> Result<std::unique_ptr<workflow::Node>, NodeError> {
        VERIDED_TRY(settings, read_settings(config));
        return std::make_unique<SQLQueryNode>(std::move(*settings));
      });
}

void register_sql_query_node(workflow::NodeRegistry& registry) {
  (void)registry.register_factory(sql_query_factory());
}

}  // namespace verided::nodes::sql_nodes
