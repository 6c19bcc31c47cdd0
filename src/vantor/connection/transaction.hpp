// VantorTransaction: the database framework's transaction. `begin` and
// `begin_with_tenant` open a database transaction on one connection of the engine's main
// pool and pin that connection to the transaction until it is committed, rolled back or
// dropped; every statement and model operation issued through it runs there, so its reads
// see its own uncommitted writes and everything commits or rolls back together.
//
// A transaction may be bound to a tenant. On PostgreSQL the binding is also applied to the
// session ("app.current_tenant", local to the transaction). The tenant decides every model
// operation's tenant: an operation may name the same tenant or none, never another.
// Begin takes a copy of the engine's classification settings; the model operations bind
// the model they are given with that copy before using it.
//
// The model operations apply the tenant and clearance rules of the express data API:
// reads are bounded by the caller's clearance on row-classified models and masked for
// it; update, delete and compare-and-set reach only rows at or below that clearance (a row
// above it counts as absent); read_one, update, delete and compare-and-set refuse an
// identifier that is not a scalar. A failure before a statement is sent leaves the
// transaction open and usable; a driver error leaves it open too, and the caller decides
// whether to roll back.
//
// When the server itself ends the database transaction on a failed statement (any error
// on PostgreSQL, a deadlock on MySQL), commit rolls back and returns that failure instead
// of a success that committed nothing; on MySQL later statements are refused with it.
//
// Dropped while open: a WARN event, and the database transaction is rolled back before
// its connection is used again.
//
// A raw transaction (`begin_raw`) holds a pooled connection on which it sent "BEGIN"
// itself. Dropped while open inside a runtime, it hands the connection to a detached task
// on that runtime which sends "ROLLBACK" (a failure is logged as an ERROR with the
// redacted driver error) and gives the connection back to its pool; outside any runtime
// the connection goes straight back, and the pool rolls the transaction back before
// anyone else gets it.
//
// Thread safety: one operation at a time (each holds the object for its whole duration);
// the object may move between threads between operations. The caller clearance is read on
// the thread that calls an operation, the reservoir check on the thread that calls begin.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "core/value.hpp"
#include "sql/connection.hpp"
#include "vantor/classification/field_rules.hpp"
#include "vantor/connection/insert_text.hpp"
#include "vantor/connection/model_ops.hpp"
#include "vantor/connection/raw_sql.hpp"
#include "vantor/dialect.hpp"
#include "vantor/error.hpp"
#include "vantor/model/model_definition.hpp"
#include "vantor/model/model_snapshot.hpp"
#include "vantor/query/statement.hpp"
#include "vantor/query/write_statements.hpp"

namespace verided::vantor::connection {

class Engine;

// How begin bound the transaction to a tenant.
struct TenantBinding {
  enum class Kind : std::uint8_t { Unbound, Applied, NotApplied };
  Kind kind = Kind::Unbound;
  std::string tenant;        // exactly as passed to begin; empty when unbound
  std::string dialect_name;  // "MySQL" or "SQLite" for NotApplied
};

class VantorTransaction {
 public:
  ~VantorTransaction();
  VantorTransaction(const VantorTransaction&) = delete;
  VantorTransaction& operator=(const VantorTransaction&) = delete;

  const TenantBinding& tenant_binding() const { return binding_; }
  // The bound tenant, or none.
  std::optional<std::string> tenant_id() const;
  // Committed or rolled back successfully. A failed commit or rollback ends the
  // transaction without setting it.
  bool is_finished() const { return finished_; }
  // Until commit or rollback, whatever their outcome.
  bool is_open() const { return tx_ != nullptr || raw_ != nullptr; }
  Dialect dialect() const { return context_.dialect; }
  const classification::ClassificationBinding& model_context() const { return context_; }

  // ---- statements ----
  // The statement sent as it is (no translation), without parameters; rows affected.
  async::Task<Result<std::uint64_t, VantorError>> execute(std::string sql);
  // A statement with `?` placeholders and its parameters (cast hints of the text apply);
  // every result row as a record, none for a statement without a result set.
  async::Task<Result<Records, VantorError>> query(std::string sql, std::vector<core::Value> params);
  async::Task<Result<void, VantorError>> commit();
  async::Task<Result<void, VantorError>> rollback();

  // The tenant of an operation: an unbound transaction uses the requested one; a bound one
  // its own, unless another is requested (TenantMismatch).
  Result<std::optional<std::string>, VantorError> resolve_tenant(const model::ModelDefinition& model,
                                                                 const std::optional<std::string>& requested) const;

  // ---- model operations ----
  using Tenant = std::optional<std::string>;
  // The rows inserted. Refused on a row-classified model (no classification to write).
  // The model is read during the call only: it is bound and checked, and the INSERT
  // built, before the task is returned; the task sends it. A model given again unchanged
  // in the same transaction is not bound and checked again, and a record of the same keys
  // as its last create's reuses that INSERT's text and hints.
  async::Task<Result<std::uint64_t, VantorError>> create(const model::ModelDefinition& model, Record data,
                                                         Tenant tenant);
  // Insert or update by primary key; on a multi-tenant model a row of another tenant is
  // left untouched and reported as NotFound.
  async::Task<Result<void, VantorError>> upsert(model::ModelDefinition model, Record data, Tenant tenant);
  // By key, bounded by the caller's clearance, not masked.
  async::Task<Result<std::optional<Record>, VantorError>> read(model::ModelDefinition model, core::Value id,
                                                               Tenant tenant);
  // By key, bounded by and masked for the caller's clearance; `for_update` locks the row
  // (refused on SQLite).
  async::Task<Result<std::optional<Record>, VantorError>> read_one(model::ModelDefinition model, core::Value id,
                                                                   Tenant tenant, bool for_update = false);
  async::Task<Result<Records, VantorError>> list(model::ModelDefinition model, ListOptions options, Tenant tenant);
  async::Task<Result<std::int64_t, VantorError>> count(model::ModelDefinition model,
                                                       std::vector<query::FilterCondition> conditions,
                                                       bool include_deleted, Tenant tenant);
  async::Task<Result<WriteOutcome, VantorError>> update(model::ModelDefinition model, core::Value id, Record patch,
                                                        Tenant tenant);
  // The delete by key (a soft delete on a model with a soft-delete column).
  async::Task<Result<WriteOutcome, VantorError>> remove(model::ModelDefinition model, core::Value id, Tenant tenant);
  // The patch and the next revision written only while the row holds `expected_revision`.
  async::Task<Result<CasOutcome, VantorError>> compare_and_set(model::ModelDefinition model, core::Value id,
                                                               Record patch, std::string revision_column,
                                                               std::int64_t expected_revision, Tenant tenant);

  // ---- statement steps of the model operations ----
  // Translated (in the call), bound with the hints (none beyond them); rows affected.
  async::Task<Result<std::uint64_t, VantorError>> write_step(std::string sql, std::vector<core::Value> params,
                                                             std::vector<std::uint8_t> hints);
  // An already final statement bound without hints; every row, undecoded.
  async::Task<Result<Records, VantorError>> row_step(std::string final_sql, std::vector<core::Value> params);
  // Translated, bound without hints; the first row, undecoded, or none.
  async::Task<Result<std::optional<Record>, VantorError>> optional_row_step(std::string sql,
                                                                            std::vector<core::Value> params);
  // Whether a row with the key is there for the tenant (soft-deleted rows included) at or
  // below the clearance.
  async::Task<Result<bool, VantorError>> presence_check(model::ModelDefinition model, core::Value key, Tenant tenant,
                                                        std::uint8_t clearance);

 private:
  friend struct TransactionOpening;
  VantorTransaction(std::unique_ptr<sql::Transaction> tx, TenantBinding binding,
                    classification::ClassificationBinding context);
  VantorTransaction(std::unique_ptr<sql::Connection> raw, classification::ClassificationBinding context);

  // The pinned connection, or TransactionFinished (or, on MySQL, the error with which the
  // server rolled the transaction back).
  Result<sql::Connection*, VantorError> pinned();
  // A statement's driver error, converted; noted when the server ended the transaction
  // with it. A later statement that succeeds on PostgreSQL (after a rollback to a
  // savepoint) clears the note.
  VantorError statement_failed(sql::SqlError error);
  void statement_succeeded();
  async::Task<Result<void, VantorError>> finish(bool commit);
  async::Task<Result<void, VantorError>> finish_raw(bool commit);

  struct Prepared;
  struct BoundModel;
  // The model bound to the transaction's classification context, then checked.
  Result<void, VantorError> bind_model(model::ModelDefinition& model) const;
  // The common prologue: the model bound and checked, the tenant resolved and required.
  Result<Prepared, VantorError> prepare(model::ModelDefinition model, const Tenant& requested) const;
  // The tenant of an operation on the bound model, required on a multi-tenant one.
  Result<Tenant, VantorError> operation_tenant(const model::ModelDefinition& model, const Tenant& requested) const;
  // A statement in a holder of its own, which goes from write to write: a task owns the
  // statement it sends, and moving it between them costs one pointer.
  using HeldStatement = std::unique_ptr<sql::Query>;
  // The holder the last write left, with its statement, or a new one with an empty statement.
  HeldStatement spare();
  // The statement in the holder the last write left, or in a new one.
  HeldStatement held(sql::Query statement);
  // The INSERT of a create, bound: the model bound and checked (or found so among the
  // models this transaction bound before), then as for `known_insert`.
  Result<HeldStatement, VantorError> insert_of(const model::ModelDefinition& given, Record& data,
                                               const Tenant& requested);
  // The INSERT of a create of a model bound before: admitted, then built by the model's
  // insert plan when the record fits it, else by a new plan kept in its place.
  Result<HeldStatement, VantorError> known_insert(BoundModel& known, Record& data, const Tenant& requested);
  // A create on a bound model: tenant resolved and required, the row classification
  // refused, the tenant written into the record.
  Result<void, VantorError> admit_create(const model::ModelDefinition& bound, Record& data,
                                         const Tenant& requested) const;
  // The model as bound before, or null. The model of the last create is tried first.
  BoundModel* known_bound(const model::ModelDefinition& given);
  // Whether the binding of the model is kept for its later creates (else it is bound
  // afresh each time).
  bool keeps_bound(const model::ModelDefinition& given, const model::ModelDefinition& bound) const;
  BoundModel& remember_bound(const model::ModelDefinition& given, model::ModelDefinition bound);
  // The statement text of a write, placeholders translated for the dialect; the last
  // translation is kept, since a run of writes usually repeats one text.
  Result<void, VantorError> translate_write(std::string& sql);
  // A statement translated and bound with the hints.
  Result<sql::Query, VantorError> hinted_write(std::string sql, const std::vector<core::Value>& params,
                                               const std::vector<std::uint8_t>& hints);
  // Sends a bound write; rows affected.
  async::Task<Result<std::uint64_t, VantorError>> send_write(HeldStatement statement);
  async::Task<Result<WriteOutcome, VantorError>> interpret_write(std::uint64_t rows, model::ModelDefinition model,
                                                                 core::Value id, Tenant tenant,
                                                                 std::uint8_t clearance);
  async::Task<Result<std::optional<Record>, VantorError>> read_one_on(model::ModelDefinition model, core::Value id,
                                                                      Tenant tenant, bool for_update,
                                                                      std::uint8_t clearance);
  async::Task<Result<Records, VantorError>> list_on(model::ModelDefinition model, ListOptions options,
                                                    Tenant tenant, std::uint8_t clearance);
  async::Task<Result<std::int64_t, VantorError>> count_on(model::ModelDefinition model,
                                                          std::vector<query::FilterCondition> conditions,
                                                          bool include_deleted, Tenant tenant,
                                                          std::uint8_t clearance);
  async::Task<Result<std::optional<Record>, VantorError>> read_on(model::ModelDefinition model, core::Value id,
                                                                  Tenant tenant, std::uint8_t clearance);
  async::Task<Result<WriteOutcome, VantorError>> update_on(model::ModelDefinition model, core::Value id,
                                                           Record patch, Tenant tenant, std::uint8_t clearance);
  async::Task<Result<WriteOutcome, VantorError>> remove_on(model::ModelDefinition model, core::Value id,
                                                           Tenant tenant, std::uint8_t clearance);
  async::Task<Result<CasOutcome, VantorError>> compare_and_set_on(model::ModelDefinition model, core::Value id,
                                                                  Record patch, std::string revision_column,
                                                                  std::int64_t expected_revision, Tenant tenant,
                                                                  std::uint8_t clearance);

  std::unique_ptr<sql::Transaction> tx_;
  // The raw form's connection, with the transaction it began by a plain "BEGIN".
  std::unique_ptr<sql::Connection> raw_;
  TenantBinding binding_;
  classification::ClassificationBinding context_;
  bool finished_ = false;
  // The error with which the server ended the database transaction, if it did.
  std::optional<VantorError> ended_by_;
  // Models as given to create, beside their bound and checked copies (context_ is fixed
  // for the transaction, so the binding of an equal model is the same) and the INSERT
  // planned for the keys of the last record whose keys the plan before did not fit, its
  // text translated.
  struct BoundModel {
    model::ModelSnapshot given;
    model::ModelDefinition bound;
    std::optional<InsertText> insert;
  };
  std::vector<BoundModel> bound_models_;
  std::size_t last_bound_ = 0;  // the entry of the last create's model
  std::string translated_from_;
  std::string translated_;
  // The last write's statement once it is over, unless it was a large one (a bulk write's,
  // whose room the transaction would hold to its end): a create of a known model builds its
  // INSERT in it, with no new text or argument list.
  HeldStatement spare_statement_;
};

// Opens a transaction on the engine's main pool, unbound. The reservoir check runs first,
// on the calling thread: an engine bound to a reservoir serves only a caller of that
// reservoir (ReservoirDenied, no connection taken). A failed begin is
// TransactionBeginFailed with the redacted driver error.
async::Task<Result<std::unique_ptr<VantorTransaction>, VantorError>> begin(const Engine& engine);

// The raw form, unbound: a connection of the main pool on which "BEGIN" is sent as a plain
// statement, ended by "COMMIT" or "ROLLBACK" statements. The reservoir check and a failed
// begin as for `begin`.
async::Task<Result<std::unique_ptr<VantorTransaction>, VantorError>> begin_raw(const Engine& engine);

// The same, bound to the tenant (kept exactly as given); a blank tenant is TenantRequired
// "<begin_with_tenant>" before anything else. On PostgreSQL "app.current_tenant" is set to
// the tenant for the rest of the transaction; a failure there rolls back and is
// TransactionBeginFailed.
async::Task<Result<std::unique_ptr<VantorTransaction>, VantorError>> begin_with_tenant(const Engine& engine,
                                                                                       std::string tenant);

}  // namespace verided::vantor::connection
