// Engine: the open state of a database-framework engine (the connection object): its
// primary pool, the optional lightweight and read-replica pools, the replica health
// flag, the pool monitor, the leak detector and the background tasks that keep replica
// health and credentials current. `Engine::connect` opens it from a VantorConfig on the
// runtime that runs it (its tasks run there too); `clone` gives a second object over
// the same pools that starts no task and owns no pool; `close` ends it.
//
// Thread safety: every member may be called from any thread. The engine is held by
// shared_ptr; the pools are shared handles.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "async/task.hpp"
#include "core/result.hpp"
#include "sql/pool.hpp"
#include "vantor/connection/config.hpp"
#include "vantor/connection/leak_detector.hpp"
#include "vantor/connection/model_registry.hpp"
#include "vantor/connection/pool_monitor.hpp"
#include "vantor/cache/in_memory.hpp"
#include "vantor/connection/query_cache.hpp"
#include "vantor/connection/raw_sql.hpp"
#include "vantor/dialect.hpp"
#include "vantor/error.hpp"

namespace verided::vantor::connection {

namespace detail {
class TaskControl;
}

// Periods of the engine's background tasks. The credential refresh period is part of
// the configuration.
struct BackgroundPeriods {
  std::chrono::milliseconds pool_monitor{std::chrono::seconds(5)};
  std::chrono::milliseconds leak_scan{std::chrono::seconds(30)};
  std::chrono::milliseconds replica_probe{std::chrono::seconds(30)};
};

// The settings connect gave the primary pool, as it reports them.
struct PrimaryPoolPlan {
  std::uint32_t max_connections = 0;
  bool connection_private = false;  // SQLite storage private to each connection
  bool transient = false;           // SQLite storage gone with its connections
};

class Engine {
 public:
  static async::Task<Result<std::shared_ptr<Engine>, VantorError>> connect(VantorConfig config,
                                                                            BackgroundPeriods periods = {});

  // A second object over the same pools, caches and replica flag: no task, no monitor,
  // no leak detector, and it owns no pool.
  std::shared_ptr<Engine> clone() const;

  // Stops the monitor, the leak detector and the background tasks, then closes the
  // pools if this object owns them (one opened by connect does; a clone does not).
  // A second call finds nothing left to do.
  async::Task<void> close();

  Dialect dialect() const { return dialect_; }
  const VantorConfig& config() const { return config_; }
  const std::string& cache_key() const { return *cache_key_; }
  bool owns_pools() const { return owns_pools_; }

  const sql::Pool& primary_pool() const { return pool_; }
  // The lightweight pool for read-only queries, else the primary pool.
  const sql::Pool& lightweight_pool() const { return lightweight_ ? *lightweight_ : pool_; }
  bool has_lightweight_pool() const { return lightweight_.has_value(); }
  const std::optional<sql::Pool>& replica_pool() const { return replica_; }
  bool replica_healthy() const { return replica_healthy_->load(std::memory_order_relaxed); }
  // Where a read goes: the replica while it is healthy, else the primary pool.
  const sql::Pool& read_pool() const { return replica_ && replica_healthy() ? *replica_ : pool_; }

  // What raw SQL runs on: the pools, the dialect and the reservoir binding.
  RawTarget raw_target() const;
  // Raw SQL with `?` placeholders (translated for the dialect) on the primary pool, or on
  // the lightweight pool when there is one; the rows a statement changed; a framework
  // statement without parameters.
  async::Task<Result<Records, VantorError>> execute_raw(std::string sql, std::vector<core::Value> params) const;
  async::Task<Result<Records, VantorError>> execute_lightweight(std::string sql, std::vector<core::Value> params) const;
  async::Task<Result<std::uint64_t, VantorError>> execute_raw_params_affected(std::string sql,
                                                                              std::vector<core::Value> params) const;
  async::Task<Result<void, VantorError>> execute_statement(std::string sql) const;

  // The query caches, present when the configuration enables them.
  const std::shared_ptr<QueryCache>& query_cache() const { return query_cache_; }
  const std::shared_ptr<cache::InMemoryCacheBackend>& cache_backend() const { return cache_backend_; }

  // The latest snapshot of the monitor connect started, or none (no monitor, a clone,
  // or a closed engine).
  std::optional<PoolMetrics> pool_metrics() const;
  // The leak detector connect created, or nullptr.
  std::shared_ptr<LeakDetector> leak_detector() const;

  // A recommended pool size for the strategy (the configured one when absent); for Auto
  // it asks the server for its connection limit.
  async::Task<Result<std::uint32_t, VantorError>> resolve_pool_size(std::optional<PoolSize> strategy) const;

  // The registered models and the classification settings that bind them; a clone
  // shares them.
  ModelRegistry& models() const { return *models_; }

  std::optional<std::string> reservoir_binding() const;
  void set_reservoir_binding(std::optional<std::string> binding);

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

 private:
  Engine(VantorConfig config, Dialect dialect, sql::Pool pool);

  friend struct ConnectSteps;

  VantorConfig config_;
  Dialect dialect_;
  sql::Pool pool_;
  std::optional<sql::Pool> lightweight_;
  std::optional<sql::Pool> replica_;
  std::shared_ptr<std::atomic<bool>> replica_healthy_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<const std::string> cache_key_;
  std::shared_ptr<QueryCache> query_cache_;
  std::shared_ptr<cache::InMemoryCacheBackend> cache_backend_;
  bool owns_pools_ = true;
  std::shared_ptr<ModelRegistry> models_;

  mutable std::mutex monitor_mu_;
  std::shared_ptr<PoolMonitor> monitor_;
  mutable std::mutex leak_mu_;
  std::shared_ptr<LeakDetector> leak_detector_;
  std::unique_ptr<LeakDetector::Handle> leak_task_;
  mutable std::mutex replica_task_mu_;
  std::shared_ptr<detail::TaskControl> replica_task_;
  mutable std::mutex refresh_task_mu_;
  std::shared_ptr<detail::TaskControl> refresh_task_;
  mutable std::mutex reservoir_mu_;
  std::optional<std::string> reservoir_;
  std::atomic<bool> reservoir_bound_{false};  // reservoir_ has a value; written under reservoir_mu_
};

// The SQLite storage rules of the primary pool for a SQLite URL: whether its storage is
// private to each connection and whether it is transient.
Result<PrimaryPoolPlan, VantorError> sqlite_storage_plan(std::string_view url);

// A server's connection limit as text: white space around it, an optional "+", digits
// that fit in 32 bits.
std::optional<std::uint32_t> parse_server_limit(std::string_view text);

// The recommended size of `resolve_pool_size` from a server limit and a worker count.
std::uint32_t pool_size_from_server_limit(std::uint32_t server_limit, std::uint32_t workers);

}  // namespace verided::vantor::connection
