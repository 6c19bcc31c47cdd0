// engine::Runtime: runs built workflows level by level, with gates, skip propagation,
// declared cycles, node and run time limits, cancellation, a drain state and admission
// refusals. It owns an async runtime (io_context and workers), the node permits shared by
// every run, the optional run permits, the metrics and the table of active runs; each run
// executes on a strand of its own.
//
// Thread safety: a Runtime is shared by all of its runs; every member may be called from any
// thread. Its configuration never changes after construction. This header is free of Asio.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "engine/run_error.hpp"
#include "engine/runtime_config.hpp"
#include "workflow/node.hpp"
#include "workflow/node_registry.hpp"
#include "core/result.hpp"
#include "workflow/termination.hpp"
#include "core/value.hpp"
#include "workflow/workflow.hpp"

namespace verided::observability {
struct RuntimeMetrics;
}

namespace verided::workflow {
class ResourceRegistry;
}  // namespace verided::workflow

namespace verided::infra {
class CheckpointStore;
class ExecutionStore;
class HistoryStore;
class IdempotencyStore;
class DeadLetterQueue;
class SagaStore;
}  // namespace verided::infra

namespace verided::events {
class DomainEventBus;
}  // namespace verided::events

namespace verided::engine {


// The tenant this runtime serves; looked up by type among the runtime's extensions.
struct TenantId {
  std::string value;
};

// What a drain did to the runs that were still active when it gave up.
struct DrainReport {
  std::size_t cancelled_runs = 0;
};

class Runtime {
 public:
  struct Impl;

  // Builds a runtime over `registry`. Runs execute on `async` when given, otherwise on an
  // async runtime of its own with one worker per processor. Fails only for a configuration
  // that `validate` refuses, or when the workers cannot be started.
  static Result<std::shared_ptr<Runtime>, ConfigError> create(RuntimeConfig config,
                                                              std::shared_ptr<const workflow::NodeRegistry> registry,
                                                              std::shared_ptr<async::Runtime> async = nullptr);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  const RuntimeConfig& config() const;
  const std::shared_ptr<const workflow::NodeRegistry>& registry() const;
  async::Runtime& async_runtime() const;
  observability::RuntimeMetrics& metrics() const;
  // The closeable resources of this runtime (256 at most); nodes reach it through their
  // execution context. `shutdown` closes them.
  const std::shared_ptr<workflow::ResourceRegistry>& resources() const;

  // Runs the workflow once under a fresh run id. The task may be awaited on any executor;
  // the run itself executes on its own strand of this runtime's async runtime.
  async::Task<RunResult> execute(std::shared_ptr<const workflow::Workflow> workflow, core::ValueMap inputs);
  async::Task<RunResult> execute_with_opts(std::shared_ptr<const workflow::Workflow> workflow, core::ValueMap inputs, ExecuteOpts opts);
  // What the contexts of this runtime's nodes carry as `runtime_key`.
  const void* key() const;
  // The blocking form: runs `execute_with_opts` on this runtime's async runtime and waits.
  RunResult run(std::shared_ptr<const workflow::Workflow> workflow, core::ValueMap inputs, ExecuteOpts opts = {});

  // Acting on an active run by its id; false when no such run is active.
  bool cancel(std::string_view run_id);
  // A held run waits before starting its next level until released (or cancelled).
  bool hold(std::string_view run_id);
  bool release(std::string_view run_id);
  // Sets the byte of the run's signal cell, which its nodes read through their context.
  bool signal(std::string_view run_id, std::uint8_t value);
  std::size_t active_run_count() const;
  bool is_active(std::string_view run_id) const;

  // Stops admitting runs, waits up to `drain_timeout` for the active ones and cancels those
  // still running then (they end as cancelled by the drain and stay resumable). Without a
  // timeout it waits for every active run. Then closes the registered resources, last
  // registered first. A runtime released without it, inside an async runtime, reports the
  // resources left open.
  async::Task<DrainReport> shutdown(std::optional<Duration> drain_timeout = std::nullopt);
  bool is_draining() const;

  // Typed extensions (TenantId and the like), replaced by type.
  template <class T>
  void set_extension(T value) {
    set_extension_erased(std::type_index(typeid(T)), std::make_shared<const T>(std::move(value)));
  }
  template <class T>
  std::shared_ptr<const T> extension() const {
    return std::static_pointer_cast<const T>(extension_erased(std::type_index(typeid(T))));
  }
  // The declared tenant's text, if any.
  std::optional<std::string> declared_tenant_id() const;

  // The resolver of named termination callbacks that declared cycles consult.
  void set_termination_callbacks(std::shared_ptr<const workflow::TerminationCallbacks> callbacks);

  // The services runs report to; each is optional and read when a run starts. A run that
  // finds one absent skips what it would record there.
  void set_checkpoint_store(std::shared_ptr<infra::CheckpointStore> store);
  void set_execution_store(std::shared_ptr<infra::ExecutionStore> store);
  void set_history_store(std::shared_ptr<infra::HistoryStore> store);
  void set_idempotency_store(std::shared_ptr<infra::IdempotencyStore> store);
  void set_dead_letter_queue(std::shared_ptr<infra::DeadLetterQueue> queue);
  // Lifecycle events of every later run are forwarded to this bus.
  void set_event_bus(std::shared_ptr<events::DomainEventBus> bus);
  // Held for the saga nodes and bindings that run on this runtime; runs do not write to it.
  void set_saga_store(std::shared_ptr<infra::SagaStore> store);
  std::shared_ptr<infra::SagaStore> saga_store() const;

  // Continues run `run_id` from its latest checkpoint in this runtime's checkpoint store,
  // under the same run id and with the checkpoint's workflow inputs: completed nodes are
  // passed over with their recorded outputs, the gate decisions and a cycle's position are
  // restored. Refused with ResumeRefused when the checkpoint cannot be verified (no store,
  // unreadable or absent, the run killed by an operator after it was taken) and with
  // CheckpointNotResumable when the record itself is unusable for `workflow`.
  async::Task<RunResult> resume(std::shared_ptr<const workflow::Workflow> workflow, std::string run_id, ExecuteOpts opts = {});

  Impl& impl() const { return *impl_; }

 private:
  explicit Runtime(std::shared_ptr<Impl> impl);
  void set_extension_erased(std::type_index type, std::shared_ptr<const void> value);
  std::shared_ptr<const void> extension_erased(std::type_index type) const;

  std::shared_ptr<Impl> impl_;
};

}  // namespace verided::engine
