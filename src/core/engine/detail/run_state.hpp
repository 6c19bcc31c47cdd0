// The engine's internal state: the runtime's shared parts (Runtime::Impl), the handle of an
// active run, the active-run table and the state of one run, with the operations of the
// run driver, level pass, node execution and cycle loop. Internal to the engine's sources.
//
// A RunState is touched only on its run's strand, except for the atomics and tokens, which
// any thread may use. Runtime::Impl is shared by every run and thread-safe as documented.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "core/engine/cancellation_token.hpp"
#include "core/engine/detail/strand_signal.hpp"
#include "core/engine/event_bus.hpp"
#include "core/engine/lifecycle_forwarder.hpp"
#include "core/infra/checkpoint_store.hpp"
#include "core/infra/dead_letter_queue.hpp"
#include "core/infra/execution_store.hpp"
#include "core/infra/history_records.hpp"
#include "core/infra/history_store.hpp"
#include "core/infra/idempotency_store.hpp"
#include "core/engine/permit_semaphore.hpp"
#include "core/engine/run_error.hpp"
#include "core/engine/runtime.hpp"
#include "core/resource_registry.hpp"
#include "observability/diag.hpp"
#include "observability/runtime_metrics.hpp"

namespace verided::core::engine {

inline constexpr std::uint64_t kNotHeld = ~std::uint64_t{0};
inline constexpr std::uint8_t kCauseDrainTimeout = 2;

// The level hold of one run: a held run waits before its next level until released.
struct HoldState {
  std::atomic<bool> hold{false};
  std::atomic<std::uint64_t> held_at_level{kNotHeld};
  std::mutex mu;
  std::function<void()> waker;  // under mu: wakes the run's hold wait

  void wake() {
    std::function<void()> w;
    {
      std::lock_guard lock(mu);
      w = waker;
    }
    if (w) w();
  }
};

// The shared handle of one admitted run, registered under its run id.
struct ActiveRun {
  CancellationToken cancel;
  std::shared_ptr<std::atomic<std::uint8_t>> cancel_cause;
  std::shared_ptr<std::atomic<std::uint8_t>> signal;  // the run's watch cell, 255 initially
  std::shared_ptr<HoldState> hold;
  std::uint64_t generation = 0;
};

// Run id to ActiveRun, sharded, each shard behind its own reader-writer lock.
class ActiveRuns {
 public:
  // Inserts unless the id is present; false when it is.
  bool try_insert(const std::string& run_id, ActiveRun run);
  // Removes the entry while it still carries `generation`.
  void remove_if_generation(const std::string& run_id, std::uint64_t generation);
  std::optional<ActiveRun> get(std::string_view run_id) const;
  std::vector<ActiveRun> snapshot() const;
  std::size_t size() const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Shard {
    mutable std::shared_mutex mu;
    std::unordered_map<std::string, ActiveRun, Hash, std::equal_to<>> runs;
  };
  static constexpr std::size_t kShards = 16;
  Shard& shard_of(std::string_view id) { return shards_[Hash{}(id) % kShards]; }
  const Shard& shard_of(std::string_view id) const { return shards_[Hash{}(id) % kShards]; }
  std::array<Shard, kShards> shards_;
};

// The optional services of a runtime, as a run reads them when it starts.
struct RunServices {
  std::shared_ptr<CheckpointStore> checkpoints;
  std::shared_ptr<ExecutionStore> executions;
  std::shared_ptr<HistoryStore> history;
  std::shared_ptr<IdempotencyStore> idempotency;
  std::shared_ptr<DeadLetterQueue> dead_letters;
  std::shared_ptr<DomainEventBus> bus;
  std::shared_ptr<const OutputClassification> classification;
};

// What a runtime works out once per workflow: its hash and its node indices in ascending
// order of node id (the order of the run tables' maps).
struct WorkflowFacts {
  std::string hash;
  std::vector<NodeIndex> by_id;
};

// One value per node of a run, found by node index; the map by node id that records and
// the result carry is made from it when asked for, in one pass in id order.
template <class T>
class NodeSlots {
 public:
  NodeSlots() = default;
  NodeSlots(const Workflow& workflow, std::shared_ptr<const WorkflowFacts> facts)
      : workflow_(&workflow), facts_(std::move(facts)), slots_(workflow.node_count()) {}

  const T* find(NodeIndex n) const { return n < slots_.size() && slots_[n] ? &*slots_[n] : nullptr; }
  bool contains(NodeIndex n) const { return find(n) != nullptr; }
  void set(NodeIndex n, T value) {
    if (!slots_[n]) ++count_;
    slots_[n] = std::move(value);
  }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const std::vector<std::optional<T>>& slots() const { return slots_; }

  template <class Map>
  Map copy_to() const {
    Map out;
    for (NodeIndex n : facts_->by_id) {
      if (slots_[n]) out.emplace_hint(out.end(), workflow_->node_id(n).str(), *slots_[n]);
    }
    return out;
  }
  template <class Map>
  Map take() {
    Map out;
    for (NodeIndex n : facts_->by_id) {
      if (slots_[n]) out.emplace_hint(out.end(), workflow_->node_id(n).str(), std::move(*slots_[n]));
    }
    slots_.assign(slots_.size(), std::nullopt);
    count_ = 0;
    return out;
  }

 private:
  const Workflow* workflow_ = nullptr;
  std::shared_ptr<const WorkflowFacts> facts_;
  std::vector<std::optional<T>> slots_;
  std::size_t count_ = 0;
};

using DurationTable = std::map<std::string, std::chrono::nanoseconds, std::less<>>;

struct Runtime::Impl {
  RuntimeConfig config;
  std::shared_ptr<const NodeRegistry> registry;
  std::shared_ptr<core::Runtime> async;
  detail::Executor executor;
  std::shared_ptr<PermitSemaphore> node_permits;
  std::shared_ptr<PermitSemaphore> run_permits;  // null without max_concurrent_workflows
  observability::RuntimeMetrics metrics;
  ActiveRuns active;
  std::atomic<bool> draining{false};

  std::shared_ptr<ResourceRegistry> resources;

  mutable std::shared_mutex ext_mu;
  std::shared_ptr<const ExtensionMap> extensions = std::make_shared<const ExtensionMap>();  // replaced whole
  std::shared_ptr<const TerminationCallbacks> callbacks;
  RunServices services;  // under ext_mu, except `classification`, read from the extensions

  // The facts of each workflow, worked out once per workflow.
  std::mutex facts_mu;
  std::unordered_map<const Workflow*, std::pair<std::weak_ptr<const Workflow>, std::shared_ptr<const WorkflowFacts>>>
      facts;

  std::shared_ptr<const WorkflowFacts> workflow_facts(const std::shared_ptr<const Workflow>& workflow);
  std::optional<std::string> tenant() const;
  std::shared_ptr<const ExtensionMap> extension_snapshot() const;
  std::shared_ptr<const TerminationCallbacks> termination_callbacks() const;
  RunServices run_services() const;
};

struct RunState {
  std::shared_ptr<Runtime::Impl> rt;
  std::shared_ptr<const Workflow> workflow;
  std::string run_id;
  SharedText run_id_text;  // the same id, as nodes receive it
  std::string workflow_hash;
  std::shared_ptr<const ValueMap> inputs;
  std::shared_ptr<const ExtensionMap> extensions;
  detail::Executor strand;
  CancellationToken cancel;
  std::shared_ptr<std::atomic<std::uint8_t>> cause;
  std::shared_ptr<HoldState> hold;
  std::shared_ptr<std::atomic<std::uint8_t>> signal;
  std::optional<CancellationToken> soft_limit;
  std::optional<std::string> tenant;
  RunServices services;
  EventSender events;
  std::shared_ptr<RunNodeRecords> node_records = std::make_shared<RunNodeRecords>();

  // The run tables; the strand serialises every access.
  NodeSlots<ValueMap> outputs;
  SkipTable skipped;
  InertGates inert_gates;
  NodeSlots<std::chrono::nanoseconds> durations;
  std::size_t executed = 0;

  CancelCause cancel_cause() const {
    return cause->load(std::memory_order_acquire) == kCauseDrainTimeout ? CancelCause::DrainTimeout
                                                                        : CancelCause::Requested;
  }
  bool debug() const { return rt->config.debug; }
};

using StepResult = Result<void, RuntimeError>;

struct NodeFilter {
  enum class Kind { All, Only, OnlyRerun };
  Kind kind = Kind::All;
  std::vector<bool> members;  // by node index, for Only and OnlyRerun

  bool admits(NodeIndex n) const { return kind == Kind::All || (n < members.size() && members[n]); }
};

// `abandon` is cancelled when whoever awaits the work stops waiting for it (a run or
// iteration time limit): the work then ends at its next wait without recording anything,
// and node bodies still running are left detached.
// `resume` starts the loop of the named cycle group at its next iteration; the run entry
// passes none.
Task<StepResult> run_levels(std::shared_ptr<RunState> run, CancellationToken abandon,
                            std::optional<CheckpointCyclePosition> resume = std::nullopt);
Task<StepResult> execute_level_pass(std::shared_ptr<RunState> run, NodeFilter filter,
                                    const std::vector<std::vector<NodeIndex>>* levels,
                                    std::optional<CycleIterationContext> cycle, bool checkpoint,
                                    CancellationToken abandon);
Task<StepResult> run_cycle_group(std::shared_ptr<RunState> run, const CycleGroup* group, CancellationToken abandon,
                                 std::optional<CheckpointCyclePosition> resume);

// Runs `work` on `strand` and waits for it until `deadline`. When the deadline comes first,
// `abandon` is cancelled and nothing is returned; the work is never awaited again.
Task<std::optional<StepResult>> race_deadline(detail::Executor strand, Task<StepResult> work,
                                              detail::TimePoint deadline, CancellationToken abandon);

// Writes a checkpoint of the run tables as they stand, when the runtime has a checkpoint store.
Task<void> checkpoint_run(std::shared_ptr<RunState> run, std::uint64_t current_level,
                          std::optional<CheckpointCyclePosition> cycle_position);

// The error a cancelled run reports.
inline RuntimeError run_cancelled(const RunState& run) { return RuntimeError::cancelled(run.cancel_cause()); }

void emit_debug(const RunState& run, std::string_view message, std::vector<observability::Field> fields);

}  // namespace verided::core::engine
