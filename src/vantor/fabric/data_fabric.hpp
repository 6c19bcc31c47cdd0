// DataFabricEngine: one engine's express data API joined with a table of named external
// data sources. Each source sits behind a circuit breaker: after `failure_threshold`
// consecutive failed fetches it opens, and until its cool-down has passed the fabric
// answers from the last value fetched successfully (marked degraded) or refuses, without
// calling the source. The record entry points (create, read, update, delete, list, count)
// run the write guard where they write, time the express operation and record it
// (statistics, metrics, slow-query warning). Model registration may create the model's
// table (auto-migration); the fabric also answers a field's declared classification and
// the retention action for data of a field at an age.
//
// Thread safety: any thread. The source table is behind one mutex held only for the
// breaker check and the outcome update, never across an adapter call; entries are never
// removed, so an adapter outlives every fetch that uses it. `exclusively` runs whole
// operations one after another, for callers (the Python engine) that promise that order.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/permit_semaphore.hpp"
#include "async/task.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "core/value.hpp"
#include "vantor/error.hpp"
#include "vantor/express/express.hpp"
#include "vantor/express/fabric_guard.hpp"
#include "vantor/retention.hpp"

namespace verided::vantor::fabric {

// The life of a source's connection; shown by the member name.
enum class AdapterState : std::uint8_t { Registered, Connecting, Active, Paused, Error, Disconnected };
std::string_view adapter_state_text(AdapterState state);

enum class CircuitState : std::uint8_t { Closed, Open, HalfOpen };
// "Closed", "Open", "HalfOpen".
std::string_view circuit_state_text(CircuitState state);

class SourceAdapter {
 public:
  virtual ~SourceAdapter() = default;
  virtual async::Task<Result<void, VantorError>> connect() = 0;
  virtual async::Task<Result<void, VantorError>> disconnect() = 0;
  virtual async::Task<Result<bool, VantorError>> health_check() = 0;
  virtual async::Task<Result<core::Value, VantorError>> fetch(std::optional<std::string> query) = 0;
  virtual async::Task<Result<bool, VantorError>> has_changed() = 0;
  virtual AdapterState state() const = 0;
  virtual const core::Value* last_value() const = 0;
  virtual std::uint8_t kind_code() const = 0;
};

struct FetchResult {
  core::Value data;
  std::string fetched_at;  // RFC 3339, UTC
  std::string status_message;
  std::string source_tag;  // "source:{name}"
  double freshness = 1.0;  // 1.0 live, 0.5 from the last-known-good value
  std::uint8_t kind_code = 0;
};

// A source's breaker as a caller may inspect it.
struct BreakerSnapshot {
  CircuitState state = CircuitState::Closed;
  std::uint32_t consecutive_failures = 0;
  bool has_last_good = false;
};

struct FabricClocks {
  std::function<std::chrono::steady_clock::time_point()> monotonic = [] { return std::chrono::steady_clock::now(); };
  core::WallClock wall = core::system_wall_clock();
};

// The options of `DataFabricEngine::list`. No direction is ascending.
struct FabricListOptions {
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
  std::optional<std::vector<query::FilterCondition>> filters;
  std::optional<std::string> order_by;
  bool descending = false;
};

class DataFabricEngine {
 public:
  static constexpr std::chrono::seconds kCoolDown{30};
  static constexpr std::uint32_t kFailureThreshold = 3;

  // Opens the database at the URL with the express defaults. With `auto_migrate` each
  // model's table is created as the model registers (a failed creation poisons the model
  // name); without it registration runs no DDL.
  static async::Task<Result<std::shared_ptr<DataFabricEngine>, VantorError>> connect(
      std::string database_url, bool auto_migrate, std::chrono::milliseconds slow_query_threshold);

  explicit DataFabricEngine(std::shared_ptr<express::VantorExpress> express,
                            std::chrono::milliseconds slow_query_threshold = std::chrono::milliseconds(1000),
                            FabricClocks clocks = {},
                            express::AutoMigrateMode auto_migrate = express::AutoMigrateMode::Off);

  // Runs the operation while no other operation passed here runs; callers queue in
  // arrival order.
  template <class T>
  async::Task<Result<T, VantorError>> exclusively(async::Task<Result<T, VantorError>> operation);

  // Registers the model (a copy is kept); with auto-migration on, runs its CREATE TABLE
  // and index statements, the first failure returned. SchemaPoisoned for a model whose
  // table creation failed before.
  async::Task<Result<void, VantorError>> register_model(model::ModelDefinition model);

  // Config "source adapter already registered: {}" for a taken name (the first stays).
  Result<void, VantorError> register_source(std::string name, std::unique_ptr<SourceAdapter> adapter);
  std::vector<std::string> source_names() const;
  std::optional<BreakerSnapshot> breaker(std::string_view name) const;

  async::Task<Result<FetchResult, VantorError>> fetch_source(std::string name, std::optional<std::string> query);

  async::Task<Result<express::Record, VantorError>> create(std::string model, express::Record data);
  // The record with the key, classified fields masked for the caller's clearance; none
  // when no visible row has it.
  async::Task<Result<std::optional<express::Record>, VantorError>> read(std::string model, core::Value id);
  async::Task<Result<express::Record, VantorError>> update(std::string model, core::Value id, express::Record data);
  // Whether a record was deleted (soft on a soft-delete model).
  async::Task<Result<bool, VantorError>> remove(std::string model, core::Value id);
  // The records in query order, masked for the caller's clearance. The order column goes
  // through the list builder's identifier and model-field checks, never into SQL as text.
  async::Task<Result<express::Records, VantorError>> list(std::string model, FabricListOptions options);
  // Every record of the model; no filter.
  async::Task<Result<std::int64_t, VantorError>> count(std::string model);

  // The declared classification of the field of the registered model; none for an
  // unknown model or field, or a field without one. Names compare byte for byte.
  std::optional<DataClassification> field_classification(std::string_view model, std::string_view field) const;

  // The retention configuration and the classification policy this fabric holds; a
  // fabric opened by `connect` holds neither.
  void set_retention(retention::DataRetentionEnforcer retention);
  void set_classification_policy(model::ClassificationPolicy policy);
  bool has_retention() const;
  bool has_classification_policy() const;
  // The action of the first retention entry for the field: none without a retention
  // configuration, Retain for a field it does not list. A years policy whose day count
  // overflows 32 bits retains at every age.
  std::optional<retention::RetentionAction> retention_action(std::string_view field, std::uint32_t age_days) const;
  // "DataFabricEngine(classification={}, retention={})", each true or false.
  std::string representation() const;

  // Statistics under "{operation}.{model label}", query metrics, and the slow-query
  // warning above the threshold.
  void record_query(std::string_view operation, std::string_view model,
                    std::chrono::steady_clock::time_point started, bool ok);

  express::IntegrityState& write_state() { return write_state_; }
  const express::QueryTracker& queries() const { return queries_; }

 private:
  struct SourceEntry {
    std::shared_ptr<SourceAdapter> adapter;
    std::uint32_t consecutive_failures = 0;
    CircuitState state = CircuitState::Closed;
    std::optional<std::chrono::steady_clock::time_point> last_failure_at;
    std::optional<std::chrono::steady_clock::time_point> last_success_at;
    std::optional<core::Value> last_good;
  };
  // Either the adapter to call or the answer decided without calling it.
  struct Admission {
    std::shared_ptr<SourceAdapter> adapter;
    std::optional<FetchResult> degraded;
  };
  Result<Admission, VantorError> admit(const std::string& name);
  Result<void, VantorError> settle(const std::string& name, const Result<core::Value, VantorError>& outcome);
  FetchResult result(const std::string& name, core::Value data, bool live, std::uint8_t kind) const;

  std::shared_ptr<express::VantorExpress> express_;
  std::shared_ptr<express::MigratingRegistrar> registrar_;
  std::shared_ptr<async::PermitSemaphore> turn_ = async::PermitSemaphore::create(1);
  FabricClocks clocks_;
  express::IntegrityState write_state_;
  express::QueryTracker queries_;
  mutable std::mutex sources_mu_;
  std::map<std::string, SourceEntry, std::less<>> sources_;

  mutable std::mutex governance_mu_;
  std::optional<retention::DataRetentionEnforcer> retention_;
  std::optional<model::ClassificationPolicy> classification_policy_;
};

template <class T>
async::Task<Result<T, VantorError>> DataFabricEngine::exclusively(async::Task<Result<T, VantorError>> operation) {
  auto acquiring = turn_->acquire();
  if (co_await std::move(acquiring) != async::PermitSemaphore::Outcome::Acquired)
    co_return std::unexpected(VantorError::Config{"data fabric is shut down"});
  async::Permit held(turn_);
  co_return co_await std::move(operation);
}

}  // namespace verided::vantor::fabric
