// Infrastructure set-up from the environment: InfraConfig (the VERIDED_* variables as read
// once), the four levels of durability it chooses between, and `configure_from_env_future`,
// which builds the stores of that level (one pool per call at the database levels) and the
// runtime configuration that goes with them. Nothing is shared between two set-ups; the
// functions may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/task.hpp"
#include "core/error.hpp"
#include "core/result.hpp"
#include "engine/runtime.hpp"
#include "engine/runtime_config.hpp"
#include "infra/queue/sql_task_queue.hpp"
#include "infra/saga/saga_store.hpp"
#include "infra/stores/checkpoint_store.hpp"
#include "infra/stores/dead_letter_queue.hpp"
#include "infra/stores/execution_store.hpp"
#include "infra/stores/idempotency_store.hpp"
#include "infra/stores/store_error.hpp"
#include "sql/pool.hpp"
#include "workflow/node_registry.hpp"

namespace verided::app {

enum class InfraLevel { InMemory, LocalFile, SharedState, MultiWorker };

// "in_memory", "local_file", "shared_state", "multi_worker".
std::string_view infra_level_text(InfraLevel level);
// "Level 0 (in-memory)", "Level 0.5 (local file)", "Level 1 (shared state)",
// "Level 2 (multi-worker)".
std::string_view infra_level_description(InfraLevel level);
// The variant name: "InMemory", "LocalFile", "SharedState", "MultiWorker".
std::string_view infra_level_name(InfraLevel level);

struct InfraConfig {
  std::optional<std::string> database_url;  // an empty value counts as present
  std::string checkpoint_policy = "never";  // lower-cased
  std::string idempotency = "none";         // lower-cased
  std::uint64_t workers = 1;
  std::string worker_id;
  // What the environment set that cannot be read, one message per variable; the set-up
  // refuses to start while any is here.
  std::vector<std::string> refused;

  // Reads VERIDED_DATABASE_URL, VERIDED_CHECKPOINT_POLICY, VERIDED_IDEMPOTENCY,
  // VERIDED_WORKERS and VERIDED_WORKER_ID (else host name, "-" and process id). An unset
  // value, or an empty one where a word or a number is read, takes its default; a value that
  // is not UTF-8 or not a number is kept in `refused`. Never fails.
  static InfraConfig from_env();

  // No URL: InMemory; a URL beginning "sqlite:" (any letter case): LocalFile; otherwise MultiWorker with two
  // or more workers, else SharedState.
  InfraLevel level() const;

  // "never", "per_level" and "per_node", as read by core::setting_words; any other text is
  // refused with a message naming VERIDED_CHECKPOINT_POLICY and the known values.
  static Result<engine::CheckpointPolicy, std::string> parse_checkpoint_policy(std::string_view text);
  // "none" and "execution_scoped", likewise (VERIDED_IDEMPOTENCY).
  static Result<infra::idempotency::IdempotencyKeyStrategy, std::string> parse_idempotency_strategy(
      std::string_view text);
};

// The file the local-file level opens, as sql::sqlite_url_file reads it ("sqlite:///var/x.db"
// and "sqlite:////var/x.db" give "/var/x.db", "sqlite://x.db" gives "x.db", "sqlite::memory:"
// gives ":memory:").
std::string sqlite_path_from_url(std::string_view url);

// A VERIDED_* number: decimal digits with an optional leading "+", fitting in `max`;
// anything else gives none.
std::optional<std::uint64_t> parse_env_unsigned(std::string_view text, std::uint64_t max);

class InfraConfigError final : public ChainedError {
 public:
  enum class Kind { Checkpoint, Database, InvalidConfig };

  static InfraConfigError checkpoint(infra::StoreError error) {
    return InfraConfigError(std::move(error));
  }
  static InfraConfigError database(std::string text) {
    return InfraConfigError(Kind::Database, std::move(text));
  }
  static InfraConfigError invalid_config(std::string text) {
    return InfraConfigError(Kind::InvalidConfig, std::move(text));
  }

  Kind kind() const { return kind_; }
  // "checkpoint store error: {}", "database error: {}", "invalid config: {}".
  std::string message() const override;
  // The store error of Checkpoint; none otherwise.
  const ChainedError* source() const override;
  std::string debug() const override;

 private:
  explicit InfraConfigError(infra::StoreError error)
      : kind_(Kind::Checkpoint),
        checkpoint_(std::make_shared<infra::StoreError>(std::move(error))) {}
  InfraConfigError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  std::shared_ptr<const infra::StoreError> checkpoint_;
};

// The stores the set-up hands to a runtime's store slots.
struct InfraStores {
  std::shared_ptr<infra::CheckpointStore> checkpoint_store;
  std::shared_ptr<infra::ExecutionStore> execution_store;
  std::shared_ptr<infra::DeadLetterQueue> dead_letter_queue;
  std::shared_ptr<infra::IdempotencyStore> idempotency_store;
  std::shared_ptr<infra::SagaStore> saga_store;
};

// The worker settings of the multi-worker level, in their fixed order.
struct WorkerSettings {
  std::uint64_t values[6] = {1, 15, 60, 60, 1, 0};
};

struct ConfiguredInfra {
  // The runtime built over the registry, with the five stores below attached and the
  // checkpoint policy and idempotency strategy set in its configuration.
  std::shared_ptr<engine::Runtime> runtime;
  InfraLevel level = InfraLevel::InMemory;
  std::string worker_id;
  // The runtime settings the environment chose; `apply` writes them into a runtime
  // configuration (RuntimeConfig::defaults() for the set-up's runtime).
  engine::CheckpointPolicy checkpoint_policy = engine::CheckpointPolicy::Never;
  infra::idempotency::IdempotencyKeyStrategy idempotency_strategy;
  void apply(engine::RuntimeConfig& config) const {
    config.checkpoint_policy = checkpoint_policy;
    config.idempotency_strategy = idempotency_strategy;
  }
  // The stores attached to `runtime`.
  InfraStores stores;
  // The database levels' pool, shared by every SQL store of this set-up.
  std::optional<sql::Pool> pool;
  // MultiWorker only: this worker's queue over the pool (schema in place, no capacity
  // bound) and the worker settings.
  std::shared_ptr<infra::SqlxTaskQueue> task_queue;
  std::optional<WorkerSettings> worker_settings;
  std::optional<std::uint64_t> visibility_timeout_secs;
};

// Builds the stores of the level `config` chooses and a runtime over `registry` with those
// stores attached. A setting that cannot be read (`refused`, a policy or strategy word that
// is not known, a VERIDED_DB_MAX_CONNECTIONS or VERIDED_VISIBILITY_TIMEOUT_SECS that is not a
// number) fails first with "invalid config: ..." naming the variable and what it takes. Errors, as displayed: "checkpoint store error: ..." (local file),
// "database error: ..." followed by the connect error, "schema error: ...", "idempotency
// schema initialization failed: ..." or "task queue schema initialization failed: ...". No
// password appears in any of them. Nothing built is kept after a failure. The runtime runs
// on `async` when given (an owner that manages its threads itself), else on its own.
async::Task<Result<ConfiguredInfra, InfraConfigError>> configure_from_env_future(
    InfraConfig config, std::shared_ptr<const workflow::NodeRegistry> registry,
    std::shared_ptr<async::Runtime> async = nullptr);

// Reads the environment, runs the set-up and hands back the runtime alone (the task queue,
// worker settings, level and worker id are dropped). Fails with InvalidConfig when the
// runtime is already shared with another holder.
async::Task<Result<std::shared_ptr<engine::Runtime>, InfraConfigError>> configure_runtime_from_env(
    std::shared_ptr<const workflow::NodeRegistry> registry);

}  // namespace verided::app
