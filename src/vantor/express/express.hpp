// VantorExpress: the express data API of the database framework. It sits on one connected
// engine (its pools, dialect and reservoir binding), holds the models registered with it,
// an optional read cache and an optional event bus, and runs one asynchronous operation per
// way of reaching a model's rows: create, read by key (through the read cache), list,
// count, update, delete (soft or hard), restore. Every operation reads the caller's
// clearance, checks the reservoir trust boundary, looks the model up by exact name and
// requires a tenant for a multi-tenant model before it builds any statement; reads are
// confined to the tenant and to rows at or below the clearance, writes reach only such
// rows, and returned records are masked for the clearance.
//
// MigratingRegistrar adds registration with automatic table creation and the
// poisoned-schema rule.
//
// Thread safety: every member may be called from any thread; the model list is behind a
// mutex held only to copy an entry in or out, the cache is sharded, events go out on
// detached tasks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "async/permit_semaphore.hpp"
#include "async/task.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "core/value.hpp"
#include "events/event_bus.hpp"
#include "vantor/classification/field_rules.hpp"
#include "vantor/connection/config.hpp"
#include "vantor/connection/engine.hpp"
#include "vantor/error.hpp"
#include "vantor/express/read_cache.hpp"
#include "vantor/model/model_definition.hpp"
#include "vantor/model/validation.hpp"
#include "vantor/query/filter.hpp"
#include "vantor/query/read_statements.hpp"

namespace verided::vantor::express {

using Record = core::ValueMap;
using Records = std::vector<Record>;
using ModelPtr = std::shared_ptr<const model::ModelDefinition>;

namespace frame {
struct ModelPlan;
}

// A registered model with what its operations work out once (internal/model_plan.hpp).
struct RegisteredModel {
  ModelPtr model;
  std::shared_ptr<const frame::ModelPlan> plan;
};

// The scope of one write: the caller's tenant and the row classification it writes at.
struct WriteScope {
  std::optional<std::string> tenant_id;
  std::optional<DataClassification> classification;
};

struct ListOptions {
  std::optional<std::vector<query::FilterCondition>> filters;
  std::optional<std::string> order_by;
  bool descending = false;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
  std::optional<std::string> tenant_id;
  bool include_deleted = false;
};

// The outcome of a bulk write. The counts are signed: a caller that counts affected rows
// may report more successes than it attempted, which shows as a negative failed count.
struct BulkResult {
  std::string operation;
  std::string model;
  std::int64_t attempted = 0;
  std::int64_t succeeded = 0;
  std::int64_t failed = 0;
  std::optional<std::string> first_error;
};

// The most characters (Unicode scalar values) of a first error that an outcome keeps.
inline constexpr std::size_t kBulkErrorChars = 256;

// Logs the outcome (INFO "vantor.bulk.complete" always; WARN "vantor.bulk.partial_failure"
// when failed > 0, its first_error "unknown" when none was given; target
// "verided_vantor::nodes::bulk") and gives it as a BulkResult. The error text is redacted
// and cut after kBulkErrorChars characters, never inside one. Never fails; any thread.
BulkResult report_bulk_outcome(std::string_view operation, std::string_view model, std::int64_t attempted,
                               std::int64_t succeeded, std::int64_t failed,
                               std::optional<std::string> first_error);

class VantorExpress {
 public:
  // The configuration `open` builds: the express defaults, the cache off, one connection
  // when auto-migrating "sqlite::memory:" (each connection would have its own database).
  static connection::VantorConfig default_config(std::string database_url, bool auto_migrate);

  static async::Task<Result<std::shared_ptr<VantorExpress>, VantorError>> open(std::string database_url,
                                                                               bool auto_migrate);
  static async::Task<Result<std::shared_ptr<VantorExpress>, VantorError>> from_config(
      connection::VantorConfig config);

  explicit VantorExpress(std::shared_ptr<connection::Engine> engine,
                         std::shared_ptr<events::DomainEventBus> bus = nullptr);

  // ---- set-up ----
  void set_event_bus(std::shared_ptr<events::DomainEventBus> bus);
  // The deployment policy and migration window applied to models as they register.
  void set_classification_policy(model::ClassificationPolicy policy, std::set<std::string> migration_window = {});
  // The field rules writes are checked with when they ask for validation.
  void set_validation(std::shared_ptr<const validation::ValidationLayer> layer);

  // Registers the model with the engine (checked against the policy and bound to the
  // engine); with auto-migration on, creates every registered table.
  async::Task<Result<void, VantorError>> register_model(model::ModelDefinition model);
  // Adds the model without any DDL; the registered (bound) definition.
  Result<ModelPtr, VantorError> add_model(model::ModelDefinition model);
  // Looks up every model the engine has registered (bound by its registry) from here too,
  // without registering any again: an express made over an engine that already has models.
  void adopt_engine_models();
  async::Task<Result<void, VantorError>> create_table(model::ModelDefinition model);
  async::Task<Result<void, VantorError>> create_tables();
  // The first registered model of exactly this name, else NotFound "model not registered: {}".
  Result<ModelPtr, VantorError> lookup_model(std::string_view name) const;
  // The same lookup with the model's plan.
  Result<RegisteredModel, VantorError> lookup_registered(std::string_view name) const;
  // The same entry without copying it: this thread's last one while no model was
  // registered since, else looked up afresh and kept. Valid until this thread's next call.
  Result<const RegisteredModel*, VantorError> known_registered(std::string_view name) const;
  std::vector<ModelPtr> models() const;

  // ---- operations ----
  async::Task<Result<Record, VantorError>> create(std::string model, Record record);
  async::Task<Result<Record, VantorError>> create_scoped(std::string model, Record record, bool validate,
                                                         WriteScope scope);
  // No record when no visible row has the key. Required fields must come back actual,
  // non-null and visible, else RequiredFieldUnavailable.
  async::Task<Result<std::optional<Record>, VantorError>> read(std::string model, core::Value key,
                                                               std::vector<std::string> required_fields = {},
                                                               std::optional<std::string> tenant_id = {},
                                                               bool include_deleted = false);
  async::Task<Result<Records, VantorError>> list(std::string model, ListOptions options);
  async::Task<Result<std::int64_t, VantorError>> count(std::string model,
                                                       std::optional<std::vector<query::FilterCondition>> filters,
                                                       std::optional<std::string> tenant_id,
                                                       bool include_deleted = false);
  // The updated record; NotFound "record not found after update in model {}" when no row
  // the caller may change had the key.
  async::Task<Result<Record, VantorError>> update(std::string model, core::Value key, Record patch, bool validate,
                                                  WriteScope scope);
  // Inserts the record or, when its key exists, updates it; guarded by tenant so that an
  // upsert never changes another tenant's row. The stored record, masked.
  async::Task<Result<Record, VantorError>> upsert(std::string model, Record record, bool validate, WriteScope scope);
  // Inserts every record, in one statement, or past the dialect's bind limit in chunks
  // inside one transaction (all or none). The result is the tenant's whole list, as the
  // list operation gives it (masked, rows above the caller's clearance left out), not only
  // the rows written.
  async::Task<Result<Records, VantorError>> bulk_create(std::string model, std::vector<Record> records, bool validate,
                                                        WriteScope scope);
  // The patch applied to every row of the tenant that the filter names (every row of the
  // tenant without a filter), only rows at or below the caller's clearance. Without a
  // tenant a multi-tenant model is refused (TenantScopedMethodRequired).
  async::Task<Result<BulkResult, VantorError>> bulk_update(std::string model,
                                                           std::optional<std::vector<query::FilterCondition>> filters,
                                                           Record patch, std::optional<std::string> tenant_id);
  // Deletes (soft on a soft-delete model) the rows of the tenant the filter names, only
  // rows at or below the caller's clearance; the filter must name something beyond the
  // tenant.
  async::Task<Result<BulkResult, VantorError>> bulk_delete(std::string model,
                                                           std::vector<query::FilterCondition> filters,
                                                           std::optional<std::string> tenant_id);
  // Upserts every record in one transaction that rolls back as a whole; a record whose
  // key belongs to another tenant stops the batch (NotFound) and nothing is written.
  async::Task<Result<BulkResult, VantorError>> bulk_upsert(std::string model, std::vector<Record> records,
                                                           WriteScope scope,
                                                           std::optional<std::vector<std::string>> conflict_columns = {});
  // Whether a row was deleted (soft on a soft-delete model).
  async::Task<Result<bool, VantorError>> remove(std::string model, core::Value key,
                                                std::optional<std::string> tenant_id);
  // Whether a soft-deleted row was restored.
  async::Task<Result<bool, VantorError>> restore(std::string model, core::Value key,
                                                 std::optional<std::string> tenant_id);

  // Grouped aggregates over the rows of the caller's tenant (refused on row-classified
  // models), masked by their source columns.
  async::Task<Result<Records, VantorError>> aggregate(std::string model, std::vector<query::AggregateSpec> specs,
                                                      std::vector<std::string> group_by,
                                                      std::optional<std::vector<query::FilterCondition>> filters,
                                                      std::optional<std::string> tenant_id);
  // COUNT(*) as "count" per value of the column.
  async::Task<Result<Records, VantorError>> count_by(std::string model, std::string group_by,
                                                     std::optional<std::vector<query::FilterCondition>> filters,
                                                     std::optional<std::string> tenant_id);
  // SUM(field) as "sum" per value of the column.
  async::Task<Result<Records, VantorError>> sum_by(std::string model, std::string field, std::string group_by,
                                                   std::optional<std::vector<query::FilterCondition>> filters,
                                                   std::optional<std::string> tenant_id);

  // Drops the model's cached reads (one tenant's for a multi-tenant model).
  async::Task<Result<void, VantorError>> invalidate_model_cache(ModelPtr model, std::optional<std::string> tenant_id);

  // Stops the engine's workers and closes its pools; a second call does nothing.
  async::Task<void> close();

  const std::shared_ptr<connection::Engine>& engine() const { return engine_; }
  const std::shared_ptr<read_cache::InMemoryCacheBackend>& cache() const { return cache_; }
  const std::string& database_identity() const { return identity_; }

 private:
  std::shared_ptr<events::DomainEventBus> bus() const;
  void emit_write_event(const model::ModelDefinition& model, std::string_view operation,
                        core::json::JsonObject payload) const;
  // The same on a bus already looked up: a caller that found none need not build the payload.
  void emit_write_event(std::shared_ptr<events::DomainEventBus> target, const model::ModelDefinition& model,
                        std::string_view operation, core::json::JsonObject payload) const;
  Result<void, VantorError> validate_write(const model::ModelDefinition& model, const Record& record) const;
  // The steps of `read` on either side of its database round trip (express_reads.cpp).
  struct KeyRead;
  using ReadAnswer = Result<std::optional<Record>, VantorError>;
  // Fills `read` in place: a returned read would be moved once more on its way out.
  void start_read(KeyRead& read, std::string_view name, const core::Value& key,
                  const std::vector<std::string>& required, const std::optional<std::string>& tenant,
                  bool include_deleted) const;
  // The read cache key text of the read, rendered onto `out`.
  Result<void, VantorError> render_read_key(std::string& out, const RegisteredModel& model, const core::Value& key,
                                            const std::optional<std::string>& tenant) const;
  void finish_read(KeyRead& read, Result<std::optional<sql::Row>, sql::SqlError>&& row,
                   const std::vector<std::string>& required) const;
  // The statement of `list` and its model (express_reads.cpp).
  struct ListStatement;
  Result<ListStatement, VantorError> list_statement(std::string_view name, const ListOptions& options) const;
  // The steps of `create_scoped` on either side of its round trips (express_writes.cpp).
  struct CreatePlan;
  void plan_create(CreatePlan& plan, std::string_view name, Record& record, bool validate,
                   const WriteScope& scope) const;
  Result<Record, VantorError> answer_created(Result<std::optional<Record>, VantorError> row,
                                             const RegisteredModel& model, const core::Value& key) const;
  // Runs a one-row write by key bounded to the tenant and the clearance; when a row changed,
  // drops the model's cached reads and publishes the write event. Whether a row changed.
  async::Task<Result<bool, VantorError>> write_by_key(ModelPtr model, query::BuiltStatement statement,
                                                      core::Value key, std::optional<std::string> tenant,
                                                      std::uint8_t clearance, std::string operation);

  std::shared_ptr<connection::Engine> engine_;
  std::shared_ptr<read_cache::InMemoryCacheBackend> cache_;
  std::string identity_;

  mutable std::mutex mu_;
  std::vector<RegisteredModel> models_;
  // Tells this express apart from any other (for the per-thread entry of `known_registered`),
  // and counts the changes to `models_` (made under `mu_`).
  const std::uint64_t instance_;
  std::atomic<std::uint64_t> models_version_{0};
  std::shared_ptr<events::DomainEventBus> bus_;
  std::shared_ptr<const validation::ValidationLayer> validation_;
};

// How a model's table is created when it registers through MigratingRegistrar.
enum class AutoMigrateMode : std::uint8_t { FailFast = 0, Warn = 1, PerStatement = 2, Off = 3 };

// Registration with automatic table creation. A model whose table creation failed under
// FailFast or Warn is poisoned: every later registration of its name fails with
// SchemaPoisoned before any DDL, for the life of the registrar.
class MigratingRegistrar {
 public:
  MigratingRegistrar(std::shared_ptr<VantorExpress> express, AutoMigrateMode mode)
      : express_(std::move(express)), mode_(mode), gate_(async::PermitSemaphore::create(1)) {}

  async::Task<Result<void, VantorError>> register_model(model::ModelDefinition model);
  bool poisoned(std::string_view name) const;

 private:
  std::shared_ptr<VantorExpress> express_;
  AutoMigrateMode mode_;
  async::Task<Result<void, VantorError>> register_locked(model::ModelDefinition model);

  std::shared_ptr<async::PermitSemaphore> gate_;
  mutable std::mutex poisoned_mu_;
  std::set<std::string, std::less<>> poisoned_;
};

}  // namespace verided::vantor::express
