// The native values behind the Python classes of the infrastructure area that are not
// task records: the two task queues, the saga classes, the set-up outcome classes, the
// shutdown token and the event-loop watchdog. The class definitions live in this
// folder's .cpp files; the area registration files add them to the module.
//
// Thread safety: requires the interpreter lock. Stores and queues behind the handles are
// shared by reference count and outlive their Python objects while an operation runs.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "bindings/python/classes/core/core_classes.hpp"
#include "bindings/python/classes/infra/task_records.hpp"
#include "bindings/python/frame/class_builder.hpp"
#include "async/cancellation_token.hpp"
#include "infra/stores/idempotency_key.hpp"
#include "infra/setup/infra_config.hpp"
#include "infra/saga/saga_store.hpp"
#include "infra/queue/sql_task_queue.hpp"
#include "infra/stores/store_records.hpp"
#include "engine/watchdog.hpp"

namespace verided::py {

struct PyInProcessTaskQueue {
  std::shared_ptr<infra::TaskQueue> queue;
};

struct PySqlxTaskQueue {
  std::shared_ptr<infra::SqlxTaskQueue> queue;
};

struct PySagaStepDef {
  infra::SagaStepDef def;
};
struct PySagaDefinition {
  infra::SagaDefinition def;
};
struct PySagaStepStatus {
  infra::SagaStepStatus status;
};
struct PySagaStepState {
  infra::SagaStepState state;
};
struct PySagaStatus {
  infra::SagaStatus status;
};
struct PySagaState {
  infra::SagaState state;
};
struct PyInMemorySagaStore {
  std::shared_ptr<infra::SagaStore> store;
};

struct PyInfraLevel {
  infra::InfraLevel level;
};
struct PyIdempotencyKeyStrategy {
  infra::idempotency::IdempotencyKeyStrategy strategy;
};

// `ConfiguredInfra`: the outcome of `configure_from_env_full`; the runtime can be taken
// out once.
struct PyConfiguredInfra {
  std::string worker_id;
  infra::InfraLevel level;
  std::optional<PyRuntime> runtime;
};

struct PyShutdownToken {
  std::shared_ptr<async::CancellationToken> token;
};

struct PyEventLoopWatchdog {
  // The task slot; the handle stays after its task ended until stop() empties it.
  struct Slot {
    std::mutex mu;
    std::optional<engine::WatchdogHandle> handle;
  };
  std::unique_ptr<Slot> slot;
  std::uint64_t check_interval_ms;
  std::uint64_t warn_threshold_ms;
  std::uint64_t error_threshold_ms;
  std::uint64_t startup_grace_ms;

  PyEventLoopWatchdog(std::uint64_t check, std::uint64_t warn, std::uint64_t error, std::uint64_t grace);
  PyEventLoopWatchdog(PyEventLoopWatchdog&&) noexcept = default;
  // Releasing the object aborts its task.
  ~PyEventLoopWatchdog();
};

#define VERIDED_INFRA_CLASS(T) \
  template <>                  \
  struct PyClass<T> {          \
    static ClassDef<T> define(); \
  }
VERIDED_INFRA_CLASS(PyInProcessTaskQueue);
VERIDED_INFRA_CLASS(PySqlxTaskQueue);
VERIDED_INFRA_CLASS(PySagaStepDef);
VERIDED_INFRA_CLASS(PySagaDefinition);
VERIDED_INFRA_CLASS(PySagaStepStatus);
VERIDED_INFRA_CLASS(PySagaStepState);
VERIDED_INFRA_CLASS(PySagaStatus);
VERIDED_INFRA_CLASS(PySagaState);
VERIDED_INFRA_CLASS(PyInMemorySagaStore);
VERIDED_INFRA_CLASS(PyInfraLevel);
VERIDED_INFRA_CLASS(PyIdempotencyKeyStrategy);
VERIDED_INFRA_CLASS(PyConfiguredInfra);
VERIDED_INFRA_CLASS(PyShutdownToken);
VERIDED_INFRA_CLASS(PyEventLoopWatchdog);
#undef VERIDED_INFRA_CLASS

// The set-up functions' method records (module-level functions of the area).
PyMethodDef* configure_from_env_def();
PyMethodDef* configure_from_env_full_def();

}  // namespace verided::py
