// The native values behind the Python classes of the infrastructure set-up: the level of
// durability (`InfraLevel`), the idempotency key strategy, the set-up outcome
// (`ConfiguredInfra`), the shutdown token and the event-loop watchdog, with the method
// records of the two set-up functions. The class definitions live in this folder's .cpp
// files.
//
// Thread safety: requires the interpreter lock.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "bindings/python/workflow/workflow_classes.hpp"
#include "bindings/python/frame/class_builder.hpp"
#include "async/cancellation_token.hpp"
#include "engine/watchdog.hpp"
#include "app/infra_config.hpp"
#include "infra/stores/idempotency_key.hpp"

namespace verided::py::app {

struct PyInfraLevel {
  verided::app::InfraLevel level;
};
struct PyIdempotencyKeyStrategy {
  infra::idempotency::IdempotencyKeyStrategy strategy;
};

// `ConfiguredInfra`: the outcome of `configure_from_env_full`; the runtime can be taken
// out once.
struct PyConfiguredInfra {
  std::string worker_id;
  verided::app::InfraLevel level;
  std::optional<workflow::PyRuntime> runtime;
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

// The set-up functions' method records (module-level functions of the area).
PyMethodDef* configure_from_env_def();
PyMethodDef* configure_from_env_full_def();

}  // namespace verided::py::app

VERIDED_PY_CLASS(verided::py::app::PyInfraLevel);
VERIDED_PY_CLASS(verided::py::app::PyIdempotencyKeyStrategy);
VERIDED_PY_CLASS(verided::py::app::PyConfiguredInfra);
VERIDED_PY_CLASS(verided::py::app::PyShutdownToken);
VERIDED_PY_CLASS(verided::py::app::PyEventLoopWatchdog);
