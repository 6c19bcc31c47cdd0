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
#include <utility>

#include "engine/detail/inline_launch.hpp"
#include "engine/detail/run_state.hpp"

namespace verided::engine {

// One node the pass decided to run.
struct PreparedNode {
  workflow::NodeIndex index = 0;
  std::size_t level = 0;
  core::ValueMap inputs;
  std::optional<std::chrono::nanoseconds> time_limit;
  bool checkpoint = false;
  // The token the node's body sees: the pass's own token, or a child of it for a node with
  // a time limit, so that the limit can signal that one body alone.
  async::CancellationToken token;
  std::optional<workflow::CycleIterationContext> cycle;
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
  explicit LevelWait(async::detail::Executor ex) : signal(std::move(ex)) {}
  async::detail::StrandSignal signal;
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

// One node's execution, as a thread of its own on the run's strand, started with
// `detail::launch_inline`. It runs the node's steps in order (permit, start records,
// idempotency lookup, input check, the body under its time limit, the records of its end,
// the per-node checkpoint) and reports how it ended through `start`, whose address in its
// frame it stores in `*report_out` (see ExecReport). A node whose body completes without
// suspending, in a run without stores or bus, is done when the launch returns.
detail::EntryPoint execute_node(std::shared_ptr<RunState> run, PreparedNode prepared, async::CancellationToken abandon,
                                ExecReport start, ExecReport** report_out);

}  // namespace verided::engine
