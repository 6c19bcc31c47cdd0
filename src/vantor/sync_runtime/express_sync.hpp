// VantorExpressSync: the framework's blocking express API. It owns one express instance
// (its engine, pools and models) and one reference to an OwnedRuntime, and runs every
// operation that reaches the database to completion on that runtime through the blocking
// bridge (sync_runtime.hpp): on the calling thread when it is in no runtime, else on one
// offload thread that carries the caller's clearance.
//
// VantorTransactionSync: one open database transaction driven by a blocking caller
// statement by statement and ended exactly once, by commit, by rollback or by its
// destruction, which rolls back. It holds its own reference to the OwnedRuntime, so the
// runtime outlives the VantorExpressSync that began it while the handle exists.
//
// While a transaction it began is open on a one-connection primary pool (an in-memory
// SQLite database), every other operation of the VantorExpressSync that needs a
// connection fails at once with Conflict: waiting for the pool could only end at its
// acquire time-out, since the connection comes back only when the caller ends the
// transaction.
//
// Thread safety: VantorExpressSync's methods may be called from any thread (the express
// instance is thread-safe); the caller that wants one operation at a time per object (the
// Python class) adds its own lock. A VantorTransactionSync is used by one thread at a
// time; it may move between threads between calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/value.hpp"
#include "vantor/connection/config.hpp"
#include "vantor/connection/raw_sql.hpp"
#include "vantor/connection/transaction.hpp"
#include "vantor/error.hpp"
#include "vantor/express/express.hpp"
#include "vantor/model/model_definition.hpp"
#include "vantor/query/filter.hpp"
#include "vantor/query/read_statements.hpp"
#include "vantor/sync_runtime/owned_runtime.hpp"

namespace verided::vantor::sync_runtime {

using express::Record;
using express::Records;
using Filters = std::optional<std::vector<query::FilterCondition>>;

class VantorTransactionSync;

// The count of open transactions an express object began: each transaction holds one
// mark from its begin until it ends, however it ends.
using OpenTransactionCount = std::shared_ptr<std::atomic<std::uint32_t>>;
class OpenTransactionMark {
 public:
  OpenTransactionMark() = default;
  explicit OpenTransactionMark(OpenTransactionCount count);
  OpenTransactionMark(OpenTransactionMark&& other) noexcept : count_(std::move(other.count_)) {}
  OpenTransactionMark& operator=(OpenTransactionMark&&) = delete;
  ~OpenTransactionMark() { clear(); }
  // Gives the mark up (once).
  void clear();

 private:
  OpenTransactionCount count_;
};

// "VantorExpressSync(url={})": the URL as it is, or, when it holds a user name or password,
// only its scheme, "***@", host, port and path.
std::string express_sync_repr(std::string_view database_url);

class VantorExpressSync {
 public:
  // Builds the owning runtime, then opens the express API for the URL with the express
  // defaults (`VantorExpress::default_config`). A failed open leaves no runtime
  // running.
  static Result<VantorExpressSync, VantorError> open(std::string database_url, bool auto_migrate = true);
  // The same with exactly this configuration, its migration window included.
  static Result<VantorExpressSync, VantorError> from_config(connection::VantorConfig config);
  // Opens on a runtime the caller provides (tests choose its flavour).
  static Result<VantorExpressSync, VantorError> open_on(OwnedRuntimePtr runtime, connection::VantorConfig config);

  // ---- models and tables ----
  // Registers the model on the engine without any database work (on the calling thread).
  Result<void, VantorError> add_model(model::ModelDefinition model);
  // The engine's auto-migrate setting: whether a registration is followed by create_tables.
  bool auto_migrate() const;
  // The tables of every registered model; re-running it succeeds.
  Result<void, VantorError> create_tables();

  // ---- records ----
  Result<Record, VantorError> create(std::string model, Record data);
  Result<std::optional<Record>, VantorError> read(std::string model, core::Value id, bool include_deleted = false);
  // The read with required fields and a tenant scope, as the express read gives it.
  Result<std::optional<Record>, VantorError> read_required_fields(std::string model, core::Value id,
                                                                  std::vector<std::string> required_fields,
                                                                  std::optional<std::string> tenant_id = {},
                                                                  bool include_deleted = false);
  Result<Record, VantorError> update(std::string model, core::Value id, Record data);
  // Whether a record was deleted (soft on a soft-delete model).
  Result<bool, VantorError> remove(std::string model, core::Value id);
  Result<bool, VantorError> restore(std::string model, core::Value id);
  Result<Record, VantorError> upsert(std::string model, Record data);
  Result<Records, VantorError> list(std::string model, express::ListOptions options = {});
  Result<std::int64_t, VantorError> count(std::string model, Filters filters = {}, bool include_deleted = false);
  Result<Records, VantorError> bulk_create(std::string model, std::vector<Record> items);

  // ---- aggregates ----
  Result<Records, VantorError> count_by(std::string model, std::string group_by, Filters filters = {});
  Result<Records, VantorError> sum_by(std::string model, std::string field, std::string group_by,
                                      Filters filters = {});
  Result<Records, VantorError> aggregate(std::string model, std::vector<query::AggregateSpec> specs,
                                         std::vector<std::string> group_by, Filters filters = {});

  // ---- engine ----
  // Begins a transaction on a pooled connection; the handle shares this object's runtime.
  Result<VantorTransactionSync, VantorError> transaction();
  // One statement with `?` parameters through the engine's blocking raw-SQL path on this
  // object's runtime and primary pool; the statement runs without the caller clearance.
  Result<Records, connection::BlockingError> execute_raw_blocking(std::string sql, std::vector<core::Value> params);
  // Closes the engine's pools; a second call does nothing.
  void close();

  // express_sync_repr of the configured URL.
  std::string repr() const;

  const std::shared_ptr<express::VantorExpress>& express() const { return express_; }
  const OwnedRuntimePtr& owned_runtime() const { return runtime_; }

 private:
  VantorExpressSync(OwnedRuntimePtr runtime, std::shared_ptr<express::VantorExpress> express);

  template <class T>
  T run(async::Task<T> operation) const;
  // `run` for an operation that takes a pool connection, refused first when the pool's
  // only connection is held by an open transaction of this object.
  template <class T>
  Result<T, VantorError> run_pooled(async::Task<Result<T, VantorError>> operation) const;
  Result<void, VantorError> check_pool_free() const;

  // Declared first: the express instance goes before its runtime's reference does.
  OwnedRuntimePtr runtime_;
  std::shared_ptr<express::VantorExpress> express_;
  OpenTransactionCount open_transactions_ = std::make_shared<std::atomic<std::uint32_t>>(0);
};

class VantorTransactionSync {
 public:
  // `mark` counts the transaction among the open ones of the express object that began it.
  VantorTransactionSync(std::unique_ptr<connection::VantorTransaction> transaction, OwnedRuntimePtr runtime,
                        OpenTransactionMark mark = {});
  // Rolls back a transaction still held; a failed rollback is only logged (ERROR
  // "VantorTransactionSync drop rollback failed (owned runtime): {}", target
  // "verided_vantor::express_sync").
  ~VantorTransactionSync();
  VantorTransactionSync(VantorTransactionSync&&) noexcept = default;
  VantorTransactionSync& operator=(VantorTransactionSync&&) = delete;
  VantorTransactionSync(const VantorTransactionSync&) = delete;
  VantorTransactionSync& operator=(const VantorTransactionSync&) = delete;

  // Whether the transaction is still held (neither committed, rolled back nor released).
  bool is_open() const { return transaction_ != nullptr; }

  // REQUIRES: is_open() (fatal "transaction already consumed" otherwise).
  // One statement without parameters; rows affected. The transaction stays open.
  Result<std::uint64_t, VantorError> execute_raw(std::string sql);
  // One statement with its parameters bound to its `?` placeholders; the result rows (none
  // for a statement without a result set). The transaction stays open.
  Result<Records, VantorError> execute_raw_params(std::string sql, std::vector<core::Value> params);

  // REQUIRES: is_open() (fatal "transaction already consumed" otherwise).
  // Both consume the handle whatever their outcome; a failed commit is not followed by a
  // rollback here (the database ends that transaction itself).
  Result<void, VantorError> commit();
  Result<void, VantorError> rollback();
  // The end of a scope over the transaction: a commit after a clean body (its failure
  // returned), a rollback after a raising one, whose failure is logged (WARN
  // "VantorTransactionSync: rollback on scope exit failed; the body's exception is
  // re-raised and the transaction did not commit", target "verided_vantor::express_sync",
  // field `error`) and not returned, since the body's own failure is what the caller must
  // see. Consumes the handle like commit and rollback.
  Result<void, VantorError> end_scope(bool body_raised);

 private:
  connection::VantorTransaction& held();
  std::unique_ptr<connection::VantorTransaction> take();

  // Runs an operation on the held transaction; the runtime stays referenced for the call.
  template <class T>
  T run_held(async::Task<T> operation);

  // Hands the transaction to its ending operation and gives up this handle's runtime.
  using Ending = async::Task<Result<void, VantorError>> (*)(std::unique_ptr<connection::VantorTransaction>);
  Result<void, VantorError> end_with(Ending ending);

  std::unique_ptr<connection::VantorTransaction> transaction_;
  OwnedRuntimePtr runtime_;
  // Given up once the transaction's connection went back (the endings and the destructor
  // release the transaction first).
  OpenTransactionMark mark_;
};

}  // namespace verided::vantor::sync_runtime
