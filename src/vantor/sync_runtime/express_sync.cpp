/*
 * Turns coroutine operations of the express API into blocking calls by driving each one to its end
 * on a runtime the object shares with its transactions. Calls that need a pooled connection first
 * pass a check against a shared counter of open transactions, which refuses them when the pool's
 * one connection is already taken. Beginning a transaction raises that counter through a mark
 * stored in the returned handle. Ending the handle moves the transaction into a coroutine, runs
 * it, and only then lowers the counter, so the order of release matters throughout.
 */
#include "vantor/sync_runtime/express_sync.hpp"

#include <exception>
#include <utility>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "observability/diag.hpp"
#include "redact/url_mask.hpp"
#include "vantor/sync_runtime/internal/fatal.hpp"
#include "vantor/sync_runtime/sync_runtime.hpp"

namespace verided::vantor::sync_runtime {

namespace {

using connection::VantorTransaction;
using express::VantorExpress;

// Whether the URL's authority (between "://" and the path) holds a user name or password.
bool has_credentials(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return false;
  std::string_view rest = url.substr(scheme_end + 3);
  return rest.substr(0, rest.find_first_of("/?#")).find('@') != std::string_view::npos;
}

// The ending operations consume the transaction: the coroutine owns it until it is done.
async::Task<Result<void, VantorError>> commit_owned(std::unique_ptr<VantorTransaction> transaction) {
  co_return co_await transaction->commit();
}

// Has the same signature as commit_owned, so that either can be passed to end_with as its Ending;
// the destructor of the handle runs this one directly.
async::Task<Result<void, VantorError>> rollback_owned(std::unique_ptr<VantorTransaction> transaction) {
  co_return co_await transaction->rollback();
}

async::Task<Result<VantorTransactionSync, VantorError>> begin_on(std::shared_ptr<VantorExpress> express,
                                                                 OwnedRuntimePtr runtime, OpenTransactionCount open) {
  // A failed begin returns from here, before the mark exists, so the count rises only for a
  // transaction that was really opened. The coroutine holds its own references to the express
  // object, the runtime and the counter.
  VERIDED_CO_TRY(begun, co_await connection::begin(*express->engine()));
  co_return VantorTransactionSync(std::move(*begun), std::move(runtime), OpenTransactionMark(std::move(open)));
}

constexpr std::string_view kExpressSyncTarget = "verided_vantor::express_sync";
constexpr std::string_view kScopeExitRollbackFailed =
    "VantorTransactionSync: rollback on scope exit failed; the body's exception is re-raised and the transaction did "
    "not commit";

constexpr std::string_view kPoolHeldByTransaction =
    "the connection pool's only connection is held by an open transaction of this VantorExpressSync; commit or roll "
    "back that transaction first (waiting for the pool could only end at its acquire time-out)";

}  // namespace

// ---- OpenTransactionMark ----

OpenTransactionMark::OpenTransactionMark(OpenTransactionCount count) : count_(std::move(count)) {
  // A null count is allowed: a default mark, as a handle built without one gets, counts nothing.
  if (count_) count_->fetch_add(1);
}

void OpenTransactionMark::clear() {
  // The pointer is emptied before the count goes down, so clearing twice, or destroying a mark
  // already cleared or moved from, does nothing more. A second decrement would wrap the unsigned
  // count from 0 to its maximum and make a one-connection pool look held for good.
  if (count_) std::exchange(count_, nullptr)->fetch_sub(1);
}

// ---- VantorExpressSync ----

VantorExpressSync::VantorExpressSync(OwnedRuntimePtr runtime, std::shared_ptr<VantorExpress> express)
    : runtime_(std::move(runtime)), express_(std::move(express)) {}

Result<VantorExpressSync, VantorError> VantorExpressSync::open(std::string database_url, bool auto_migrate) {
  return from_config(VantorExpress::default_config(std::move(database_url), auto_migrate));
}

Result<VantorExpressSync, VantorError> VantorExpressSync::from_config(connection::VantorConfig config) {
  // If the runtime cannot be created, its error is returned here and no express instance is
  // opened.
  VERIDED_TRY(runtime, OwnedRuntime::create());
  return open_on(std::move(*runtime), std::move(config));
}

Result<VantorExpressSync, VantorError> VantorExpressSync::open_on(OwnedRuntimePtr runtime,
                                                                  connection::VantorConfig config) {
  // The express instance is opened on the very runtime that later drives its operations. The
  // reference is moved into the new object only after this has succeeded.
  auto opened = run_on_owning_runtime(runtime->runtime(), VantorExpress::from_config(std::move(config)));
  if (!opened) return std::unexpected(std::move(opened.error()));  // the runtime goes with `runtime`
  return VantorExpressSync(std::move(runtime), std::move(*opened));
}

// The template's body is in this source file, so it can be instantiated only here; a use from
// another translation unit would not link.
template <class T>
T VantorExpressSync::run(async::Task<T> operation) const {
  return run_on_owning_runtime(runtime_->runtime(), std::move(operation));
}

Result<void, VantorError> VantorExpressSync::check_pool_free() const {
  const auto& pool = express_->engine()->primary_pool();
  // Both conditions must hold: with max_connections 1 and one open transaction the call gets
  // Conflict, with max_connections 5 it goes on to the pool. The counter covers only transactions
  // begun through this object.
  if (pool.options().max_connections <= 1 && open_transactions_->load() > 0)
    return std::unexpected(VantorError::Conflict{std::string(kPoolHeldByTransaction)});
  return {};
}

template <class T>
Result<T, VantorError> VantorExpressSync::run_pooled(async::Task<Result<T, VantorError>> operation) const {
  // A refusal returns before the operation is handed to the runtime, so the caller gets Conflict
  // without waiting.
  if (auto free = check_pool_free(); !free) return std::unexpected(std::move(free.error()));
  return run(std::move(operation));
}

Result<void, VantorError> VantorExpressSync::add_model(model::ModelDefinition model) {
  // Only success or the error is passed on; the value of a successful registration is dropped. No
  // pool check is made, since this call does not go through run_pooled.
  VERIDED_TRY(added, express_->add_model(std::move(model)));
  return {};
}

bool VantorExpressSync::auto_migrate() const { return express_->engine()->config().auto_migrate; }

Result<void, VantorError> VantorExpressSync::create_tables() { return run_pooled(express_->create_tables()); }

Result<Record, VantorError> VantorExpressSync::create(std::string model, Record data) {
  return run_pooled(express_->create(std::move(model), std::move(data)));
}

Result<std::optional<Record>, VantorError> VantorExpressSync::read(std::string model, core::Value id,
                                                                   bool include_deleted) {
  // The plain read asks for no required fields and no tenant; read_required_fields is the variant
  // that supplies both.
  return run_pooled(express_->read(std::move(model), std::move(id), {}, std::nullopt, include_deleted));
}

Result<std::optional<Record>, VantorError> VantorExpressSync::read_required_fields(
    std::string model, core::Value id, std::vector<std::string> required_fields,
    std::optional<std::string> tenant_id, bool include_deleted) {
  return run_pooled(express_->read(std::move(model), std::move(id), std::move(required_fields), std::move(tenant_id),
                            include_deleted));
}

Result<Record, VantorError> VantorExpressSync::update(std::string model, core::Value id, Record data) {
  // The last two arguments are fixed here and callers cannot change them; upsert and bulk_create
  // pass the same pair.
  return run_pooled(express_->update(std::move(model), std::move(id), std::move(data), true, express::WriteScope{}));
}

Result<bool, VantorError> VantorExpressSync::remove(std::string model, core::Value id) {
  return run_pooled(express_->remove(std::move(model), std::move(id), std::nullopt));
}

Result<bool, VantorError> VantorExpressSync::restore(std::string model, core::Value id) {
  return run_pooled(express_->restore(std::move(model), std::move(id), std::nullopt));
}

Result<Record, VantorError> VantorExpressSync::upsert(std::string model, Record data) {
  return run_pooled(express_->upsert(std::move(model), std::move(data), true, express::WriteScope{}));
}

Result<Records, VantorError> VantorExpressSync::list(std::string model, express::ListOptions options) {
  return run_pooled(express_->list(std::move(model), std::move(options)));
}

Result<std::int64_t, VantorError> VantorExpressSync::count(std::string model, Filters filters,
                                                           bool include_deleted) {
  return run_pooled(express_->count(std::move(model), std::move(filters), std::nullopt, include_deleted));
}

Result<Records, VantorError> VantorExpressSync::bulk_create(std::string model, std::vector<Record> items) {
  return run_pooled(express_->bulk_create(std::move(model), std::move(items), true, express::WriteScope{}));
}

Result<Records, VantorError> VantorExpressSync::count_by(std::string model, std::string group_by, Filters filters) {
  return run_pooled(express_->count_by(std::move(model), std::move(group_by), std::move(filters), std::nullopt));
}

Result<Records, VantorError> VantorExpressSync::sum_by(std::string model, std::string field, std::string group_by,
                                                       Filters filters) {
  return run_pooled(
      express_->sum_by(std::move(model), std::move(field), std::move(group_by), std::move(filters), std::nullopt));
}

Result<Records, VantorError> VantorExpressSync::aggregate(std::string model, std::vector<query::AggregateSpec> specs,
                                                          std::vector<std::string> group_by, Filters filters) {
  return run_pooled(express_->aggregate(std::move(model), std::move(specs), std::move(group_by), std::move(filters),
                                 std::nullopt));
}

Result<VantorTransactionSync, VantorError> VantorExpressSync::transaction() {
  // Beginning is itself a pooled operation: on a one-connection pool the first call raises the
  // count from 0 to 1, and a second gets Conflict until the first handle has ended.
  return run_pooled(begin_on(express_, runtime_, open_transactions_));
}

Result<Records, connection::BlockingError> VantorExpressSync::execute_raw_blocking(std::string sql,
                                                                                  std::vector<core::Value> params) {
  // The check is repeated here because this path bypasses run_pooled and has another error type,
  // into which the Conflict is wrapped.
  if (auto free = check_pool_free(); !free) return std::unexpected(connection::BlockingError(std::move(free.error())));
  return connection::execute_raw_blocking(runtime_->shared(), express_->engine()->raw_target(), std::move(sql),
                                          std::move(params));
}

// Uses run and not run_pooled, so an open transaction does not cause closing to be refused.
void VantorExpressSync::close() { run(express_->close()); }

std::string express_sync_repr(std::string_view database_url) {
  return fmt::format("VantorExpressSync(url={})", has_credentials(database_url)
                                                      ? redact::url_mask::mask_urls_in_text(database_url)
                                                      : std::string(database_url));
}

std::string VantorExpressSync::repr() const { return express_sync_repr(express_->engine()->config().database_url); }

// ---- VantorTransactionSync ----

VantorTransactionSync::VantorTransactionSync(std::unique_ptr<VantorTransaction> transaction,
                                             OwnedRuntimePtr runtime, OpenTransactionMark mark)
    : transaction_(std::move(transaction)), runtime_(std::move(runtime)), mark_(std::move(mark)) {}

VantorTransactionSync::~VantorTransactionSync() {
  // Empty after commit, rollback or a move of the handle, when nothing is left to roll back.
  if (!transaction_) return;
  std::string failure;
  try {
    // The transaction moves into the coroutine, so it is released before the members are destroyed
    // and mark_ lowers the count.
    auto rolled = run_on_owning_runtime(runtime_->runtime(), rollback_owned(std::move(transaction_)));
    if (!rolled) failure = rolled.error().to_string();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty())
    observability::emit(observability::Level::Error, kExpressSyncTarget,
                        fmt::format("VantorTransactionSync drop rollback failed (owned runtime): {}", failure), {});
}

VantorTransaction& VantorTransactionSync::held() {
  if (!transaction_) internal::fatal("transaction already consumed");
  return *transaction_;
}

std::unique_ptr<VantorTransaction> VantorTransactionSync::take() {
  if (!transaction_) internal::fatal("transaction already consumed");
  // Moving out leaves transaction_ null, so from here is_open() is false, the destructor does
  // nothing and a second ending is fatal.
  return std::move(transaction_);
}

template <class T>
T VantorTransactionSync::run_held(async::Task<T> operation) {
  OwnedRuntimePtr runtime = runtime_;  // kept for the call
  return run_on_owning_runtime(runtime->runtime(), std::move(operation));
}

Result<void, VantorError> VantorTransactionSync::end_with(Ending ending) {
  // Taken before anything else, so the handle counts as consumed even if the ending fails or
  // throws.
  auto transaction = take();
  OwnedRuntimePtr runtime = std::move(runtime_);
  auto ended = run_on_owning_runtime(runtime->runtime(), ending(std::move(transaction)));
  // Cleared only after the ending has run: an earlier clear would let check_pool_free pass while
  // the connection is still out. If the bridge throws, this line is skipped and the mark is given
  // up when the handle is destroyed.
  mark_.clear();
  return ended;
}

Result<std::uint64_t, VantorError> VantorTransactionSync::execute_raw(std::string sql) {
  // held() lends a reference and ownership stays with the handle, so further statements can
  // follow.
  return run_held(held().execute(std::move(sql)));
}

Result<Records, VantorError> VantorTransactionSync::execute_raw_params(std::string sql,
                                                                       std::vector<core::Value> params) {
  return run_held(held().query(std::move(sql), std::move(params)));
}

Result<void, VantorError> VantorTransactionSync::commit() { return end_with(commit_owned); }

Result<void, VantorError> VantorTransactionSync::rollback() { return end_with(rollback_owned); }

Result<void, VantorError> VantorTransactionSync::end_scope(bool body_raised) {
  // Both branches consume the handle, so a body that has already committed or rolled back must not
  // reach this call; is_open() tells beforehand.
  if (!body_raised) return commit();
  auto rolled = rollback();
  if (!rolled)
    observability::emit(observability::Level::Warn, kExpressSyncTarget, kScopeExitRollbackFailed,
                        {{"error", rolled.error().to_string()}});
  return {};
}

}  // namespace verided::vantor::sync_runtime
