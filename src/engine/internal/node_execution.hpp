// What the level pass and a node's execution share: the node the pass decided to run, how
// the executions of one level report their outcomes to the pass, and `execute_node`, the
// pipeline that runs one node. Internal to the engine's sources.
//
// Everything here is touched only on the run's strand.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "engine/internal/inline_launch.hpp"
#include "engine/internal/run_state.hpp"

namespace verided::engine {

// One node the pass decided to run, as the pass keeps it until the node starts.
struct DecidedNode {
  workflow::NodeIndex index = 0;
  core::ValueMap inputs;
  std::optional<std::chrono::nanoseconds> time_limit;
};

// What the nodes a pass starts in one level share. Lives in the pass's frame.
struct PassLevel {
  std::size_t level = 0;
  bool checkpoint = false;
  // The token of the pass's bodies, kept by the pass while it starts its nodes.
  const async::CancellationToken* token = nullptr;
  const std::optional<workflow::CycleIterationContext>* cycle = nullptr;
};

// One node's execution as it starts: the node the pass decided to run with what the nodes
// of its level share.
struct PreparedNode {
  // A node with a time limit gets a token of its own.
  PreparedNode(const PassLevel& pass, DecidedNode&& node)
      : index(node.index),
        level(pass.level),
        inputs(std::move(node.inputs)),
        time_limit(node.time_limit),
        checkpoint(pass.checkpoint),
        pass_token(pass.token),
        own_token(node.time_limit ? std::optional(pass.token->child()) : std::nullopt),
        cycle(*pass.cycle) {}

  workflow::NodeIndex index = 0;
  std::size_t level = 0;
  core::ValueMap inputs;
  std::optional<std::chrono::nanoseconds> time_limit;
  bool checkpoint = false;
  // The token the node's body sees: the pass's own token (`pass_token`, which the pass keeps
  // while it starts its nodes), or a child of it for a node with a time limit, so that the
  // limit can signal that one body alone (`own_token`).
  const async::CancellationToken* pass_token = nullptr;
  std::optional<async::CancellationToken> own_token;
  std::optional<workflow::CycleIterationContext> cycle;

  const async::CancellationToken& token() const { return own_token ? *own_token : *pass_token; }
  // Keeps the token in the node itself, for an execution that goes on after the pass has
  // started it.
  PreparedNode&& kept() && {
    if (!own_token) own_token = *pass_token;
    return std::move(*this);
  }
};

// What the executions of one level ended with: the failure that comes first in level order,
// and an exception if one escaped a node.
struct LevelOutcome {
  std::optional<std::pair<std::size_t, RuntimeError>> first_failure;
  std::exception_ptr error;

  void add(std::size_t k, StepResult result) {
    if (!result && (!first_failure || k < first_failure->first)) first_failure.emplace(k, std::move(result.error()));
  }
  void merge(LevelOutcome other) {
    if (other.first_failure) add(other.first_failure->first, unexpected(std::move(other.first_failure->second)));
    if (other.error && !error) error = other.error;
  }
};

// Where the executions of a level that suspended report, shared with the pass waiting for
// them; an execution that outlives the pass writes into a slot nobody reads.
struct LevelWait {
  explicit LevelWait(async::Executor ex) : signal(std::move(ex)) {}
  async::StrandSignal signal;
  LevelOutcome outcome;
  std::size_t remaining = 0;
};

// Lives in an execution's frame. Until the execution first suspends it reports into the
// pass's frame (`sync`, with its done flag); the pass hands it `wait` before it lets the
// strand run anything else.
struct ExecReport {
  LevelOutcome* sync = nullptr;
  char* sync_done = nullptr;
  std::size_t k = 0;
  std::shared_ptr<LevelWait> wait;

  void deliver(StepResult result) {
    if (!wait) {
      sync->add(k, std::move(result));
      *sync_done = 1;
      return;
    }
    wait->outcome.add(k, std::move(result));
    if (--wait->remaining == 0) wait->signal.notify();
  }
  void fail(std::exception_ptr error) {
    LevelOutcome& into = wait ? wait->outcome : *sync;
    if (!into.error) into.error = error;
    deliver(unexpected(RuntimeError::internal("node execution raised an exception")));
  }
};

// How a level pass follows the executions it starts: their outcomes, which of them
// reported at once, and the reports of those that suspended.
struct LevelStarts {
  LevelOutcome outcome;
  std::vector<char> done;                                    // by position in the level
  std::vector<std::pair<std::size_t, ExecReport*>> pending;  // executions that suspended

  void begin(std::size_t count) {
    outcome = LevelOutcome{};
    done.assign(count, 0);
    pending.clear();
  }
  // Where the execution at position `k` reports until it suspends.
  ExecReport report_of(std::size_t k) { return ExecReport{&outcome, &done[k], k, nullptr}; }
  // The execution at position `k` was started and reports at `*report` once it suspended.
  void started(std::size_t k, ExecReport* report) {
    if (!done[k]) pending.emplace_back(k, report);
  }
};

// One node's execution, as a thread of its own on the run's strand, started with
// `internal::launch_inline`. It runs the node's steps in order (permit, start records,
// idempotency lookup, input check, the body under its time limit, the records of its end,
// the per-node checkpoint) and reports how it ended through `start`, whose address in its
// frame it stores in `*report_out` (see ExecReport). A node whose body completes without
// suspending, in a run without stores or bus, is done when the launch returns.
internal::EntryPoint execute_node(std::shared_ptr<RunState> run, PreparedNode prepared, async::CancellationToken abandon,
                                ExecReport start, ExecReport** report_out);

// Whether the steps around a node's body have nothing to wait for in this run, in a pass that
// does (`pass_checkpoints`) or does not write checkpoints: no history store, no idempotency
// store under a caching strategy, no checkpoint to write after each node.
bool quiet_run(const RunState& run, bool pass_checkpoints);

// What the last node a quiet pass started hands on to the node the pass starts right after
// it, when it completed without suspending: the clock reading it ended at, where the next
// one starts its clock instead of reading it again, and its node permit, which the next one
// takes over instead of giving it back and taking it again, for a short while (a run waiting
// in line for a permit still gets its turn). Lives in the pass's frame while it starts the
// nodes of one level, and gives back the permit it holds when dropped.
struct QuietHandover {
  QuietHandover() = default;
  QuietHandover(const QuietHandover&) = delete;
  QuietHandover& operator=(const QuietHandover&) = delete;
  ~QuietHandover();

  // A time point that stands for none: plain time points copy without the stalls an
  // optional's flag costs on this path.
  static constexpr async::TimePoint kNone = async::TimePoint::min();

  async::TimePoint ended_at = kNone;
  async::PermitSemaphore* permits = nullptr;  // of the run, with one permit taken
  async::TimePoint permit_taken_at = kNone;
};

// Starts the nodes a quiet pass decided to run in one level, in turn from position `from`
// on, without a thread of
// their own: the same steps as `execute_node`, none of which waits, with the bodies that
// complete without suspending run one after another on one thread. A node whose body
// suspended goes on as a thread of its own that reports as `execute_node` does. Returns the
// position of the first node not started, where no node permit was free (`execute_node`
// then waits in line for one), or the number of nodes. `handover` is what the previous
// execution handed on; the last one leaves its own there.
std::size_t start_quietly(const std::shared_ptr<RunState>& run, const PassLevel& level, std::span<DecidedNode> decided,
                          std::size_t from, const async::CancellationToken& abandon, LevelStarts& starts,
                          QuietHandover& handover);

}  // namespace verided::engine
