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

#include "async/cancellation_token.hpp"
#include "async/strand_signal.hpp"
#include "core/text_hash.hpp"
#include "events/event_bus.hpp"
#include "engine/lifecycle_forwarder.hpp"
#include "infra/stores/checkpoint_store.hpp"
#include "infra/stores/dead_letter_queue.hpp"
#include "infra/stores/execution_store.hpp"
#include "infra/stores/history_records.hpp"
#include "infra/stores/history_store.hpp"
#include "infra/stores/idempotency_store.hpp"
#include "async/permit_semaphore.hpp"
#include "engine/run_error.hpp"
#include "engine/runtime.hpp"
#include "workflow/nested_runs.hpp"
#include "workflow/resource_registry.hpp"
#include "observability/diag.hpp"
#include "observability/runtime_metrics.hpp"

namespace verided::engine {

namespace asio = boost::asio;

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
  async::CancellationToken cancel;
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
  std::size_t size() const { return count_.load(std::memory_order_acquire); }

 private:
  struct Shard {
    mutable std::shared_mutex mu;
    std::unordered_map<std::string, ActiveRun, core::TextHash, std::equal_to<>> runs;
  };
  static constexpr std::size_t kShards = 16;
  Shard& shard_of(std::string_view id) { return shards_[core::TextHash{}(id) % kShards]; }
  const Shard& shard_of(std::string_view id) const { return shards_[core::TextHash{}(id) % kShards]; }
  std::array<Shard, kShards> shards_;
  std::atomic<std::size_t> count_{0};
};

// The optional services of a runtime, as a run reads them when it starts.
struct RunServices {
  std::shared_ptr<infra::CheckpointStore> checkpoints;
  std::shared_ptr<infra::ExecutionStore> executions;
  std::shared_ptr<infra::HistoryStore> history;
  std::shared_ptr<infra::IdempotencyStore> idempotency;
  std::shared_ptr<infra::DeadLetterQueue> dead_letters;
  std::shared_ptr<events::DomainEventBus> bus;
  std::shared_ptr<const infra::OutputClassification> classification;
};

// What a runtime works out once per workflow: its hash. The hash covers the whole
// definition, so it is worked out only when a run first needs it (for a record, a checkpoint
// or a key): runs without stores never pay for it.
struct WorkflowFacts {
  // The hash of `workflow`, the workflow these facts are of; safe from any thread.
  const std::string& hash(const workflow::Workflow& workflow) const;

 private:
  mutable std::once_flag hashed_;
  mutable std::string hash_;
};

// One value per node of a run, found by node index; the map by node id that records and
// the result carry is made from it when asked for, in one pass in id order.
template <class T>
class NodeSlots {
 public:
  NodeSlots() = default;
  explicit NodeSlots(const workflow::Workflow& workflow) : workflow_(&workflow), slots_(workflow.node_count()) {}

  const T* find(workflow::NodeIndex n) const { return n < slots_.size() && slots_[n] ? &*slots_[n] : nullptr; }
  bool contains(workflow::NodeIndex n) const { return find(n) != nullptr; }
  template <class U>
  void set(workflow::NodeIndex n, U&& value) {
    if (!slots_[n]) ++count_;
    slots_[n] = std::forward<U>(value);
  }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const std::vector<std::optional<T>>& slots() const { return slots_; }

  template <class Map>
  Map copy_to() const {
    Map out;
    for (workflow::NodeIndex n : workflow_->nodes_by_id()) {
      if (slots_[n]) out.emplace_hint(out.end(), workflow_->node_id(n).str(), *slots_[n]);
    }
    return out;
  }
  // Empties the slots into a table of the result, in id order.
  NodeTable<T> take() {
    NodeTable<T> out;
    out.reserve(count_);
    for (workflow::NodeIndex n : workflow_->nodes_by_id()) {
      if (slots_[n]) out.append_ascending(workflow_->node_id(n).view(), std::move(*slots_[n]));
    }
    slots_.assign(slots_.size(), std::nullopt);
    count_ = 0;
    return out;
  }

 private:
  const workflow::Workflow* workflow_ = nullptr;
  std::vector<std::optional<T>> slots_;
  std::size_t count_ = 0;
};


// What a resumed run starts with instead of empty run tables.
struct ResumeSeed {
  OutputTable outputs;
  SkipTable skipped;
  InertGates inert_gates;
  std::optional<infra::CheckpointCyclePosition> cycle_position;
};

struct Runtime::Impl {
  RuntimeConfig config;
  std::shared_ptr<const workflow::NodeRegistry> registry;
  std::shared_ptr<async::Runtime> async;
  async::Executor executor;
  std::shared_ptr<async::PermitSemaphore> node_permits;
  std::shared_ptr<async::PermitSemaphore> run_permits;  // null without max_concurrent_workflows
  observability::RuntimeMetrics metrics;
  ActiveRuns active;
  std::atomic<bool> draining{false};

  // Drains waiting for the active runs to end; each is woken whenever a run leaves the table
  // while the runtime drains, and looks at the table again.
  std::mutex drain_mu;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> drain_wakers;
  std::uint64_t next_drain_waker = 0;

  void run_left();

  std::shared_ptr<workflow::ResourceRegistry> resources;
  // Lent to every node of every run through its context.
  std::shared_ptr<const workflow::NestedRuns> nested_runs;

  mutable std::shared_mutex ext_mu;
  std::shared_ptr<const workflow::ExtensionMap> extensions = std::make_shared<const workflow::ExtensionMap>();  // replaced whole
  std::shared_ptr<const workflow::TerminationCallbacks> callbacks;
  RunServices services;  // under ext_mu, except `classification`, read from the extensions
  std::shared_ptr<infra::SagaStore> saga_store;  // under ext_mu

  // The facts of each workflow, worked out once per workflow.
  std::mutex facts_mu;
  std::unordered_map<const workflow::Workflow*, std::pair<std::weak_ptr<const workflow::Workflow>, std::shared_ptr<const WorkflowFacts>>>
      facts;

  std::shared_ptr<const WorkflowFacts> workflow_facts(const std::shared_ptr<const workflow::Workflow>& workflow);
  std::optional<std::string> tenant() const;
  std::shared_ptr<const workflow::ExtensionMap> extension_snapshot() const;
  std::shared_ptr<const workflow::TerminationCallbacks> termination_callbacks() const;
  RunServices run_services() const;
};

struct RunState {
  std::shared_ptr<Runtime::Impl> rt;
  // The node permits this run's nodes take: the runtime's, or the one its caller lends it.
  std::shared_ptr<async::PermitSemaphore> node_permits;
  std::shared_ptr<const workflow::Workflow> workflow;
  std::string run_id;
  core::SharedText run_id_text;  // the same id, as nodes receive it
  std::shared_ptr<const WorkflowFacts> facts;  // of `workflow`
  std::shared_ptr<const core::ValueMap> inputs;
  std::shared_ptr<const workflow::ExtensionMap> extensions;
  async::Executor strand;
  async::CancellationToken cancel;
  std::shared_ptr<std::atomic<std::uint8_t>> cause;
  std::shared_ptr<HoldState> hold;
  std::shared_ptr<std::atomic<std::uint8_t>> signal;
  std::optional<async::CancellationToken> soft_limit;
  std::optional<std::string> tenant;
  RunServices services;
  EventSender events;
  std::shared_ptr<infra::RunNodeRecords> node_records = std::make_shared<infra::RunNodeRecords>();

  // The run tables; the strand serialises every access.
  NodeSlots<core::ValueMap> outputs;
  SkipTable skipped;
  MissingInputTable missing_inputs;
  std::shared_ptr<workflow::NestedSkipLedger> nested_skipped = std::make_shared<workflow::NestedSkipLedger>();
  InertGates inert_gates;
  NodeSlots<std::chrono::nanoseconds> durations;
  std::size_t executed = 0;
  std::vector<CheckpointFailure> checkpoint_failures;

  const std::string& workflow_hash() const { return facts->hash(*workflow); }

  CancelCause cancel_cause() const {
    return cause->load(std::memory_order_acquire) == kCauseDrainTimeout ? CancelCause::DrainTimeout
                                                                        : CancelCause::Requested;
  }
  bool debug() const { return rt->config.debug; }
};

using StepResult = Result<void, RuntimeError>;

// Admits and runs one run under `run_id`; `seed` fills the run tables of a resumed run.
async::Task<RunResult> start_run(std::shared_ptr<Runtime::Impl> rt, std::shared_ptr<const workflow::Workflow> workflow,
                          core::ValueMap inputs, std::string run_id, ExecuteOpts opts,
                          std::shared_ptr<const ResumeSeed> seed);

struct NodeFilter {
  enum class Kind { All, Only, OnlyRerun };
  Kind kind = Kind::All;
  std::vector<bool> members;  // by node index, for Only and OnlyRerun

  bool admits(workflow::NodeIndex n) const { return kind == Kind::All || (n < members.size() && members[n]); }
};

// `abandon` is cancelled when whoever awaits the work stops waiting for it (a run or
// iteration time limit): the work then ends at its next wait without recording anything,
// and node bodies still running are left detached.
// `resume` starts the loop of the named cycle group at its next iteration; the run entry
// passes none.
async::Task<StepResult> run_levels(std::shared_ptr<RunState> run, async::CancellationToken abandon,
                            std::optional<infra::CheckpointCyclePosition> resume = std::nullopt);
async::Task<StepResult> execute_level_pass(std::shared_ptr<RunState> run, NodeFilter filter,
                                    const std::vector<std::vector<workflow::NodeIndex>>* levels,
                                    std::optional<workflow::CycleIterationContext> cycle, bool checkpoint,
                                    async::CancellationToken abandon);
async::Task<StepResult> run_cycle_group(std::shared_ptr<RunState> run, const workflow::CycleGroup* group, async::CancellationToken abandon,
                                 std::optional<infra::CheckpointCyclePosition> resume);

// Runs `work` on `strand` and waits for it until `deadline`. When the deadline comes first,
// `abandon` is cancelled and nothing is returned; the work is never awaited again.
async::Task<std::optional<StepResult>> race_deadline(async::Executor strand, async::Task<StepResult> work,
                                              async::TimePoint deadline, async::CancellationToken abandon);

// Writes a checkpoint of the run tables as they stand, when the runtime has a checkpoint store.
async::Task<void> checkpoint_run(std::shared_ptr<RunState> run, std::uint64_t current_level,
                          std::optional<infra::CheckpointCyclePosition> cycle_position);

// The error a cancelled run reports.
inline RuntimeError run_cancelled(const RunState& run) { return RuntimeError::cancelled(run.cancel_cause()); }

void emit_debug(const RunState& run, std::string_view message, std::vector<observability::Field> fields);
// A warning of the engine's (target "verided_core::runtime"), its message repeated as the
// first field.
void emit_warning(std::string_view message, std::vector<observability::Field> fields);

// The time since `start`; zero when the clock reads earlier.
std::chrono::nanoseconds elapsed_since(async::TimePoint start);

}  // namespace verided::engine
