#include "vantor/connection/transaction.hpp"

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "core/result_try.hpp"
#include "core/utf8.hpp"
#include "observability/diag.hpp"
#include "redact/driver_error_redact.hpp"
#include "vantor/connection/engine.hpp"
#include "vantor/query/read_statements.hpp"
#include "vantor/query/write_statements.hpp"
#include "vantor/reservoir.hpp"
#include "vantor/sql_text/cast_hints.hpp"
#include "vantor/sql_text/placeholder_translation.hpp"

namespace verided::vantor::connection {

namespace {

constexpr std::string_view kTransactionTarget = "verided_vantor::transaction";
// The largest statement whose room a transaction keeps for its next write.
constexpr std::size_t kKeptStatementText = 4096;
constexpr std::size_t kKeptStatementArguments = 64;

VantorError begin_failed(const sql::SqlError& error) {
  return VantorError::TransactionBeginFailed{redact::redact_driver_error(error)};
}

std::string_view display_name(Dialect dialect) { return dialect == Dialect::MySql ? "MySQL" : "SQLite"; }

// What begin needs of the engine, taken on the calling thread.
struct BeginInputs {
  sql::Pool pool;
  classification::ClassificationBinding context;
};

Result<BeginInputs, VantorError> begin_inputs(const Engine& engine) {
  if (auto allowed = reservoir::check_caller_boundary(engine.reservoir_binding()); !allowed)
    return std::unexpected(allowed.error());
  return BeginInputs{engine.primary_pool(), engine.models().binding()};
}

// Every row as a record, each cell as the driver gave it (a later column of the same name
// wins). A column of a type the framework has no reading for keeps the text the server
// sent; inside a transaction nothing is re-run to read it otherwise.
Records records_of(const std::vector<sql::Row>& rows) {
  Records out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    Record record;
    const auto& columns = row.columns();
    for (std::size_t c = 0; c < columns.size(); ++c) record[columns[c].name] = decode_cell(row.cell(c));
    out.push_back(std::move(record));
  }
  return out;
}

}  // namespace

// Opens transactions; a friend of VantorTransaction.
struct TransactionOpening {
  using Opened = Result<std::unique_ptr<VantorTransaction>, VantorError>;

  static async::Task<Opened> open(Result<BeginInputs, VantorError> inputs, std::optional<std::string> tenant) {
    if (!inputs) co_return unexpected(std::move(inputs.error()));
    auto begin = inputs->pool.begin();
    auto tx = co_await std::move(begin);
    if (!tx) co_return unexpected(begin_failed(tx.error()));
    auto owned = std::make_unique<sql::Transaction>(std::move(*tx));
    TenantBinding binding;
    if (tenant) {
      auto applied = apply_tenant(*owned, inputs->context.dialect, *tenant);
      VERIDED_CO_TRY(bound, co_await std::move(applied));
      binding = std::move(*bound);
    }
    co_return std::unique_ptr<VantorTransaction>(
        new VantorTransaction(std::move(owned), std::move(binding), std::move(inputs->context)));
  }

  static async::Task<Opened> open_raw(Result<BeginInputs, VantorError> inputs) {
    if (!inputs) co_return unexpected(std::move(inputs.error()));
    auto acquiring = inputs->pool.acquire();
    auto connection = co_await std::move(acquiring);
    if (!connection) co_return unexpected(begin_failed(connection.error()));
    auto owned = std::make_unique<sql::Connection>(std::move(*connection));
    auto beginning = owned->execute(sql::Query("BEGIN"));
    if (auto begun = co_await std::move(beginning); !begun) co_return unexpected(begin_failed(begun.error()));
    co_return std::unique_ptr<VantorTransaction>(new VantorTransaction(std::move(owned), std::move(inputs->context)));
  }

  // PostgreSQL keeps the tenant in the session for the rest of the transaction only
  // (set_config's third argument), so it never reaches the connection's next user.
  static async::Task<Result<TenantBinding, VantorError>> apply_tenant(sql::Transaction& tx, Dialect dialect,
                                                                      std::string tenant) {
    if (dialect != Dialect::Postgres)
      co_return TenantBinding{TenantBinding::Kind::NotApplied, std::move(tenant), std::string(display_name(dialect))};
    auto set = tx->execute(sql::Query("SELECT set_config($1, $2, true)").bind("app.current_tenant").bind(tenant));
    auto done = co_await std::move(set);
    if (!done) {
      auto failure = begin_failed(done.error());
      auto abandon = tx.rollback();
      (void)co_await std::move(abandon);
      co_return unexpected(std::move(failure));
    }
    co_return TenantBinding{TenantBinding::Kind::Applied, std::move(tenant), {}};
  }
};

async::Task<Result<std::unique_ptr<VantorTransaction>, VantorError>> begin(const Engine& engine) {
  return TransactionOpening::open(begin_inputs(engine), std::nullopt);
}

async::Task<Result<std::unique_ptr<VantorTransaction>, VantorError>> begin_raw(const Engine& engine) {
  return TransactionOpening::open_raw(begin_inputs(engine));
}

async::Task<Result<std::unique_ptr<VantorTransaction>, VantorError>> begin_with_tenant(const Engine& engine,
                                                                                       std::string tenant) {
  if (core::utf8::trim_white_space(tenant).empty())
    return TransactionOpening::open(unexpected(VantorError::TenantRequired{"<begin_with_tenant>"}), std::nullopt);
  return TransactionOpening::open(begin_inputs(engine), std::move(tenant));
}

VantorTransaction::VantorTransaction(std::unique_ptr<sql::Transaction> tx, TenantBinding binding,
                                     classification::ClassificationBinding context)
    : tx_(std::move(tx)), binding_(std::move(binding)), context_(std::move(context)) {}

VantorTransaction::VantorTransaction(std::unique_ptr<sql::Connection> raw,
                                     classification::ClassificationBinding context)
    : raw_(std::move(raw)), context_(std::move(context)) {}

namespace {

// Ends the transaction of a dropped raw handle and gives its connection back to the pool
// (when the task ends, or with the task if the runtime drops it unrun).
async::Task<void> rollback_dropped(std::unique_ptr<sql::Connection> connection) {
  auto rolling = connection->execute(sql::Query("ROLLBACK"));
  if (auto rolled = co_await std::move(rolling); !rolled)
    observability::emit(
        observability::Level::Error, kTransactionTarget,
        fmt::format("failed to rollback dropped transaction: {}", redact::redact_driver_error(rolled.error())), {});
}

void drop_raw(std::unique_ptr<sql::Connection> connection) {
  async::Runtime* runtime = async::Runtime::current();
  if (runtime == nullptr) {
    // No runtime to run the ROLLBACK on: the pool ends the transaction when the
    // connection comes back, before anyone else gets it.
    observability::emit(observability::Level::Warn, kTransactionTarget,
                        "VantorTransaction (raw) dropped without commit or rollback outside an async runtime -- "
                        "ROLLBACK task skipped; the connection goes back to its pool, which rolls the transaction "
                        "back before reuse");
    return;
  }
  observability::emit(observability::Level::Warn, kTransactionTarget,
                      "VantorTransaction (raw) dropped without commit or rollback -- scheduling ROLLBACK");
  runtime->spawn(rollback_dropped(std::move(connection)));
}

}  // namespace

VantorTransaction::~VantorTransaction() {
  if (raw_ && !finished_) {
    drop_raw(std::move(raw_));
    return;
  }
  if (tx_ && !finished_)
    observability::emit(observability::Level::Warn, kTransactionTarget,
                        "VantorTransaction dropped without commit or rollback -- implicit rollback will occur");
  // The driver's guard now marks the transaction for rollback; its connection rolls it
  // back before it goes back to the pool.
}

std::optional<std::string> VantorTransaction::tenant_id() const {
  if (binding_.kind == TenantBinding::Kind::Unbound) return std::nullopt;
  return binding_.tenant;
}

Result<sql::Connection*, VantorError> VantorTransaction::pinned() {
  if (!tx_ && !raw_) return std::unexpected(VantorError::TransactionFinished{});
  // MySQL runs the statements after a rolled-back transaction one by one in autocommit:
  // they would commit piecemeal what the caller meant as one transaction.
  if (ended_by_ && dialect() == Dialect::MySql) return std::unexpected(*ended_by_);
  return raw_ ? raw_.get() : &tx_->connection();
}

namespace {

// Whether the server ended the whole database transaction on this error: PostgreSQL
// aborts it on any statement error (until a rollback to a savepoint); MySQL rolls it back
// on a deadlock or serialization failure.
bool ends_transaction(const sql::SqlError& error, Dialect dialect) {
  const sql::DatabaseErrorInfo* info = error.database_info();
  if (info == nullptr) return false;
  if (dialect == Dialect::Postgres) return true;
  return dialect == Dialect::MySql && (info->code == "40001" || info->number == 1213);
}

}  // namespace

VantorError VantorTransaction::statement_failed(sql::SqlError error) {
  const bool ended = ends_transaction(error, dialect());
  VantorError converted = driver_error(std::move(error));
  if (ended) ended_by_ = converted;
  return converted;
}

void VantorTransaction::statement_succeeded() {
  // On PostgreSQL only a rollback to a savepoint succeeds in an aborted transaction.
  if (dialect() == Dialect::Postgres) ended_by_.reset();
}

Result<std::optional<std::string>, VantorError> VantorTransaction::resolve_tenant(
    const model::ModelDefinition& model, const std::optional<std::string>& requested) const {
  if (binding_.kind == TenantBinding::Kind::Unbound) return requested;
  if (!requested || *requested == binding_.tenant) return std::optional<std::string>(binding_.tenant);
  return std::unexpected(VantorError::TenantMismatch{model.name, binding_.tenant, *requested});
}

async::Task<Result<std::uint64_t, VantorError>> VantorTransaction::execute(std::string sql) {
  VERIDED_CO_TRY(connection, pinned());
  auto run = (*connection)->rows_affected(sql::Query(std::move(sql)));
  auto affected = co_await std::move(run);
  if (!affected) co_return unexpected(statement_failed(std::move(affected.error())));
  statement_succeeded();
  co_return *affected;
}

async::Task<Result<Records, VantorError>> VantorTransaction::query(std::string sql, std::vector<core::Value> params) {
  VERIDED_CO_TRY(translated, placeholder_translation::translate_statement(sql, dialect()));
  VERIDED_CO_TRY(connection, pinned());
  auto fetch = (*connection)->fetch_all(query_with_cast_hints(std::move(*translated), params));
  auto rows = co_await std::move(fetch);
  if (!rows) co_return unexpected(statement_failed(std::move(rows.error())));
  statement_succeeded();
  co_return records_of(*rows);
}

async::Task<Result<void, VantorError>> VantorTransaction::finish_raw(bool commit) {
  // The slot is empty from here on, whatever the outcome; a transaction a failed end left
  // open is rolled back by the pool before the connection serves anyone else.
  std::unique_ptr<sql::Connection> connection = std::move(raw_);
  if (commit && ended_by_) {
    auto abandon = connection->execute(sql::Query("ROLLBACK"));
    (void)co_await std::move(abandon);
    co_return unexpected(*ended_by_);
  }
  auto end = connection->execute(sql::Query(commit ? "COMMIT" : "ROLLBACK"));
  if (auto done = co_await std::move(end); !done) co_return unexpected(driver_error(std::move(done.error())));
  finished_ = true;
  co_return Result<void, VantorError>{};
}

async::Task<Result<void, VantorError>> VantorTransaction::finish(bool commit) {
  if (raw_) co_return co_await finish_raw(commit);
  // The slot is empty from here on, whatever the outcome.
  std::unique_ptr<sql::Transaction> tx = std::move(tx_);
  if (!tx) co_return unexpected(VantorError::TransactionFinished{});
  if (commit && ended_by_) {
    // The server already ended the transaction: PostgreSQL would answer COMMIT with a
    // rollback and no error. Nothing is committed; the failure that ended it is the answer.
    auto abandon = tx->rollback();
    (void)co_await std::move(abandon);
    co_return unexpected(*ended_by_);
  }
  auto end = commit ? tx->commit() : tx->rollback();
  auto done = co_await std::move(end);
  // A failed end leaves the driver's transaction marked for rollback; the connection
  // rolls it back before it is used again.
  if (!done) co_return unexpected(driver_error(std::move(done.error())));
  finished_ = true;
  co_return Result<void, VantorError>{};
}

async::Task<Result<void, VantorError>> VantorTransaction::commit() { return finish(true); }
async::Task<Result<void, VantorError>> VantorTransaction::rollback() { return finish(false); }

Result<void, VantorError> VantorTransaction::translate_write(std::string& sql) {
  if (dialect() != Dialect::Postgres) return placeholder_translation::translate_in_place(sql, dialect());
  if (!translated_from_.empty() && sql == translated_from_) {
    sql = translated_;
    return {};
  }
  VERIDED_TRY(translated, placeholder_translation::translate_statement(sql, dialect()));
  translated_from_ = std::move(sql);
  translated_ = std::move(*translated);
  sql = translated_;
  return {};
}

Result<sql::Query, VantorError> VantorTransaction::hinted_write(std::string sql, const std::vector<core::Value>& params,
                                                                const std::vector<std::uint8_t>& hints) {
  if (auto translated = translate_write(sql); !translated) return unexpected(std::move(translated.error()));
  return bound_typed(std::move(sql), params, hints);
}

// A plain function rather than a coroutine: the statement's own task is the one returned.
async::Task<Result<std::uint64_t, VantorError>> VantorTransaction::write_step(std::string sql,
                                                                             std::vector<core::Value> params,
                                                                             std::vector<std::uint8_t> hints) {
  auto statement = hinted_write(std::move(sql), params, hints);
  if (!statement) return async::ready<Result<std::uint64_t, VantorError>>(unexpected(std::move(statement.error())));
  return send_write(held(std::move(*statement)));
}

VantorTransaction::HeldStatement VantorTransaction::spare() {
  if (spare_statement_) return std::move(spare_statement_);
  return std::make_unique<sql::Query>(std::string());
}

VantorTransaction::HeldStatement VantorTransaction::held(sql::Query statement) {
  HeldStatement holder = spare();
  *holder = std::move(statement);
  return holder;
}

async::Task<Result<std::uint64_t, VantorError>> VantorTransaction::send_write(HeldStatement statement) {
  VERIDED_CO_TRY(connection, pinned());
  // Most statements in a transaction are over in the first half: no second task to await.
  auto affected = (*connection)->rows_affected_now(*statement);
  if (!affected) {
    auto rest = (*connection)->rows_affected_rest(std::move(*statement));
    affected.emplace(co_await std::move(rest));
  }
  if (statement->sql().capacity() <= kKeptStatementText && statement->params().capacity() <= kKeptStatementArguments)
    spare_statement_ = std::move(statement);
  if (!*affected) co_return unexpected(statement_failed(std::move(affected->error())));
  statement_succeeded();
  co_return **affected;
}

async::Task<Result<Records, VantorError>> VantorTransaction::row_step(std::string final_sql,
                                                                     std::vector<core::Value> params) {
  VERIDED_CO_TRY(connection, pinned());
  auto fetch = (*connection)->fetch_all(bound_untyped(std::move(final_sql), params));
  auto rows = co_await std::move(fetch);
  if (!rows) co_return unexpected(statement_failed(std::move(rows.error())));
  statement_succeeded();
  co_return records_of(*rows);
}

async::Task<Result<std::optional<Record>, VantorError>> VantorTransaction::optional_row_step(
    std::string sql, std::vector<core::Value> params) {
  if (auto translated = placeholder_translation::translate_in_place(sql, dialect()); !translated)
    co_return unexpected(std::move(translated.error()));
  VERIDED_CO_TRY(connection, pinned());
  auto fetch = (*connection)->fetch_optional(bound_untyped(std::move(sql), params));
  auto row = co_await std::move(fetch);
  if (!row) co_return unexpected(statement_failed(std::move(row.error())));
  statement_succeeded();
  if (!*row) co_return std::optional<Record>();
  std::vector<sql::Row> one;
  one.push_back(std::move(**row));
  co_return std::optional<Record>(std::move(records_of(one).front()));
}

async::Task<Result<bool, VantorError>> VantorTransaction::presence_check(model::ModelDefinition model, core::Value key,
                                                                        Tenant tenant, std::uint8_t clearance) {
  VERIDED_CO_TRY(read, query::build_read_by_pk_sql(model, key, true));
  VERIDED_CO_TRY(scoped, query::append_tenant_conjunct(model, query::WhereClause{std::move(read->sql), std::move(read->values)},
                                                       tenant));
  // A row above the caller's clearance is not there for the caller.
  VERIDED_CO_TRY(bounded, query::apply_row_classification_filter(
      model, query::BuiltStatement{std::move(scoped->text), std::move(scoped->values), {}}, clearance));
  auto step = optional_row_step(std::move(bounded->sql), std::move(bounded->values));
  VERIDED_CO_TRY(row, co_await std::move(step));
  co_return row->has_value();
}

}  // namespace verided::vantor::connection
