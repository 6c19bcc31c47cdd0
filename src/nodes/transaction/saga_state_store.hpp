// The saga state store: a host's optional place for snapshots of the sagas that
// `SagaCoordinatorNode` coordinates. The library has no store of its own. A host files one
// among the runtime's typed extensions under the type `SagaStateStore`
// (`extensions.set(typeid(SagaStateStore), store)`); the coordinator then saves a snapshot
// after every operation that can change a saga and only logs a failed save. Nothing is
// ever read back.
//
// `save` is called from any worker thread, concurrently for different sagas: a store must
// be safe to use from several threads at once.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "async/task.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"

namespace verided::nodes::transaction {

// One configured step as a snapshot shows it: "completed", "failed" or "pending".
struct SagaStepSnapshot {
  std::string step_id;
  std::string status;
  core::json::Json compensate_action;
};

// A saga as it stood after an operation. Times are whole seconds in UTC
// ("2024-05-01T09:03:07Z"); both are the time of the save. Forward actions are left out.
struct SagaStateSnapshot {
  std::string saga_id;
  std::string status;
  std::vector<SagaStepSnapshot> steps;
  std::vector<std::string> completed_steps;
  std::vector<core::json::Json> compensation_results;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> failed_step;
};

// Why a save failed: "IO error: {}", "serialization error: {}", "storage error: {}".
class SagaStateStoreError {
 public:
  enum class Kind { Io, Serialization, Storage };

  SagaStateStoreError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  static SagaStateStoreError io(std::string text) { return {Kind::Io, std::move(text)}; }
  static SagaStateStoreError serialization(std::string text) { return {Kind::Serialization, std::move(text)}; }
  static SagaStateStoreError storage(std::string text) { return {Kind::Storage, std::move(text)}; }

  Kind kind() const { return kind_; }
  std::string message() const;

 private:
  Kind kind_;
  std::string text_;
};

class SagaStateStore {
 public:
  virtual ~SagaStateStore() = default;
  // Stores the snapshot, replacing whatever the store held for the saga.
  virtual async::Task<Result<void, SagaStateStoreError>> save(SagaStateSnapshot snapshot) const = 0;
};

}  // namespace verided::nodes::transaction
