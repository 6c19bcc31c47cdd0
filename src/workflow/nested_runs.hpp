// NestedRuns: the service through which a node runs a whole workflow as one step of its own
// execution (a sub-workflow). Nodes reach it only through their ExecutionContext: the
// engine implements it and lends it to every node it runs, so node code never builds a
// runtime itself.
//
// Thread safety: one service is shared by every node of every run; `run` may be called from
// any thread, any number of times at once.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "async/cancellation_token.hpp"
#include "async/task.hpp"
#include "core/error.hpp"
#include "core/result.hpp"
#include "core/value.hpp"

namespace verided::workflow {

class NodeRegistry;
class Workflow;

// The outputs of every node of a completed nested run, by node id in ascending order.
using NestedRunOutputs = std::map<std::string, core::ValueMap, std::less<>>;

// A node a nested run passed over, as its result tells it: `reason` "gate_closed",
// "transitively_gated" (with the gate in `via`) or "missing_required_input" (with the
// inputs that never arrived). A node of a run nested in the nested run is listed under
// "<its subworkflow node's id>.<its id>".
struct NestedSkip {
  std::string reason;
  std::string via;
  std::vector<std::string> inputs;
  friend bool operator==(const NestedSkip&, const NestedSkip&) = default;
};
using NestedSkips = std::map<std::string, NestedSkip, std::less<>>;

// What a completed nested run gives: its nodes' outputs and the nodes it passed over.
struct NestedRunReport {
  NestedRunOutputs outputs;
  NestedSkips skipped;
};

// Where the nodes of one run that run nested workflows leave the inner nodes those passed
// over, by the outer node's id, for the outer run's result to carry. Shared by the run's
// nodes; `record` may be called from any thread.
class NestedSkipLedger {
 public:
  void record(std::string node_id, NestedSkips skipped) {
    if (skipped.empty()) return;
    std::lock_guard lock(mu_);
    entries_.insert_or_assign(std::move(node_id), std::move(skipped));
  }
  std::map<std::string, NestedSkips, std::less<>> take() {
    std::lock_guard lock(mu_);
    return std::exchange(entries_, {});
  }

 private:
  std::mutex mu_;
  std::map<std::string, NestedSkips, std::less<>> entries_;
};

// Why a nested run gave no outputs: the run's own error text and, when the run was
// admitted, the run's error as the cause (null when no run could be set up for it).
struct NestedRunFailure {
  std::string message;
  ErrorSource cause;
};

using NestedRunResult = Result<NestedRunReport, NestedRunFailure>;

class NestedRuns {
 public:
  virtual ~NestedRuns() = default;

  // Runs `workflow` (built against `registry`, whose types its nodes are made of) once to
  // its end, with `inputs` as its workflow inputs, and returns the outputs of its nodes and
  // the nodes it passed over, or how it failed. The nested run is independent of the caller's run: its own run id, its
  // own node permits, none of the caller's stores. When `cancellation` is cancelled before
  // the nested run ends, the nested run is cancelled too and ends as cancelled; it never
  // runs on unobserved.
  virtual async::Task<NestedRunResult> run(std::shared_ptr<const Workflow> workflow,
                                           std::shared_ptr<const NodeRegistry> registry, core::ValueMap inputs,
                                           async::CancellationToken cancellation) const = 0;
};

}  // namespace verided::workflow
