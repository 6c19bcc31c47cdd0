// SagaStore: the record of sagas, ordered lists of named steps with optional compensation
// actions that belong to one workflow run. The store keeps each step's status and the
// saga's, answers which completed steps need compensation (newest first) and records the
// compensation; it never runs a step itself. InMemorySagaStore keeps the sagas in a sharded
// map; each step operation holds its shard's write lock from lookup to change.
//
// Thread-safe: stores are shared by reference counting and every operation may be called
// from any thread. Records go in and out as copies.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "async/task.hpp"
#include "core/sharded_map.hpp"
#include "infra/stores/store_records.hpp"
#include "core/json/error.hpp"
#include "core/result.hpp"

namespace verided::infra {

struct SagaStepDef {
  std::string step_name;
  std::optional<std::string> compensation_action;
};

struct SagaDefinition {
  std::string saga_id;
  std::string workflow_run_id;
  std::vector<SagaStepDef> steps;
};

class SagaStoreError {
 public:
  enum class Kind { SagaNotFound, StepIndexOutOfBounds, Store, Serialization };

  static SagaStoreError saga_not_found(std::string saga_id) { return {Kind::SagaNotFound, std::move(saga_id)}; }
  static SagaStoreError step_index_out_of_bounds(std::string saga_id, std::uint64_t index, std::size_t steps);
  static SagaStoreError store(std::string message) { return {Kind::Store, std::move(message)}; }
  static SagaStoreError serialization(std::string message) { return {Kind::Serialization, std::move(message)}; }
  // The JSON error's message with its position, when it has one.
  static SagaStoreError from_json(const core::json::Error& error) { return serialization(error.to_string()); }

  Kind kind() const { return kind_; }
  // The saga id, or the message of Store and Serialization.
  const std::string& text() const { return text_; }
  std::uint64_t step_index() const { return index_; }
  std::size_t step_count() const { return steps_; }
  std::string message() const;

 private:
  SagaStoreError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
  std::uint64_t index_ = 0;
  std::size_t steps_ = 0;
};

class SagaStore {
 public:
  virtual ~SagaStore() = default;

  // Starts a saga with every step Pending; an existing saga of that id is replaced.
  virtual async::Task<Result<void, SagaStoreError>> create(SagaDefinition definition) = 0;
  virtual async::Task<Result<std::optional<SagaState>, SagaStoreError>> get(std::string saga_id) = 0;
  virtual async::Task<Result<void, SagaStoreError>> step_completed(std::string saga_id, std::uint64_t step_index) = 0;
  virtual async::Task<Result<void, SagaStoreError>> step_failed(std::string saga_id, std::uint64_t step_index,
                                                         std::string error) = 0;
  // Completed steps with a compensation action, highest index first.
  virtual async::Task<Result<std::vector<std::pair<std::uint64_t, SagaStepState>>, SagaStoreError>> steps_to_compensate(
      std::string saga_id) = 0;
  virtual async::Task<Result<void, SagaStoreError>> step_compensated(std::string saga_id, std::uint64_t step_index) = 0;
  virtual async::Task<Result<void, SagaStoreError>> mark_compensated(std::string saga_id) = 0;
  // Sagas whose status is Running or Failed.
  virtual async::Task<Result<std::vector<SagaState>, SagaStoreError>> list_active() = 0;
};

// ---- shared by both stores ----

// "running", "completed", "failed", "compensated".
std::string_view saga_status_text(SagaStatus status);
// None for any other text: a stored status no store writes is damage, not a saga's state.
std::optional<SagaStatus> saga_status_from_text(std::string_view text);

// The compact JSON array of the steps column.
std::string encode_saga_steps(const std::vector<SagaStepState>& steps);
Result<std::vector<SagaStepState>, core::json::Error> decode_saga_steps(std::string_view text);

std::vector<SagaStepState> pending_steps(const std::vector<SagaStepDef>& defs);

enum class SagaStepChange { Completed, Failed, Compensated };

// Checks the index and applies one step change to the saga: the step's status, then the
// saga's (Failed after a failure; Completed once every step is). `updated_at` is set to
// `now`. Nothing changes on error.
Result<void, SagaStoreError> apply_step_change(SagaState& saga, std::uint64_t step_index, SagaStepChange change,
                                               std::string error, const std::string& now);

std::vector<std::pair<std::uint64_t, SagaStepState>> compensation_order(const SagaState& saga);

// The current time as whole-second UTC text.
using SagaClock = std::function<std::string()>;
SagaClock system_saga_clock();

class InMemorySagaStore final : public SagaStore {
 public:
  explicit InMemorySagaStore(SagaClock clock = system_saga_clock()) : clock_(std::move(clock)) {}

  async::Task<Result<void, SagaStoreError>> create(SagaDefinition definition) override;
  async::Task<Result<std::optional<SagaState>, SagaStoreError>> get(std::string saga_id) override;
  async::Task<Result<void, SagaStoreError>> step_completed(std::string saga_id, std::uint64_t step_index) override;
  async::Task<Result<void, SagaStoreError>> step_failed(std::string saga_id, std::uint64_t step_index,
                                                 std::string error) override;
  async::Task<Result<std::vector<std::pair<std::uint64_t, SagaStepState>>, SagaStoreError>> steps_to_compensate(
      std::string saga_id) override;
  async::Task<Result<void, SagaStoreError>> step_compensated(std::string saga_id, std::uint64_t step_index) override;
  async::Task<Result<void, SagaStoreError>> mark_compensated(std::string saga_id) override;
  async::Task<Result<std::vector<SagaState>, SagaStoreError>> list_active() override;

 private:
  Result<void, SagaStoreError> change_step(const std::string& saga_id, std::uint64_t step_index, SagaStepChange change,
                                           std::string error);

  SagaClock clock_;
  core::ShardedMap<SagaState> sagas_;
};

}  // namespace verided::infra
