// The run's end as the caller sees it: ExecutionResult for a run that succeeded, otherwise
// RuntimeError, the engine's single run-level error, whose variants render fixed messages.
// Also the skip vocabulary of the run tables, the terminal outcome names and the resume
// refusal reasons. Immutable values; safe to share between threads.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "workflow/build_error.hpp"
#include "workflow/condensation.hpp"
#include "core/error.hpp"
#include "workflow/gate_verdict.hpp"
#include "workflow/nested_runs.hpp"
#include "infra/stores/store_error.hpp"
#include "infra/stores/workflow_checkpoint.hpp"
#include "workflow/node_error.hpp"
#include "workflow/termination.hpp"
#include "core/value.hpp"

namespace verided::engine {

// The skip vocabulary of the run tables is the checkpoint record's own: a run's tables go
// into its checkpoints as they stand.
using SkipReason = infra::SkipReason;
using InertGates = infra::InertGates;
// GateClosed / TransitivelyGated { via: "a" }
std::string debug_text(const SkipReason& reason);
// Complete({"g"}) / IncompleteBelowResume { known: {"g"} }
std::string debug_text(const InertGates& gates);

using SkipTable = std::map<std::string, SkipReason, std::less<>>;
// The nodes passed over because a required input never arrived (a branch that was not taken,
// an upstream node that produced no such output), each with the names of those inputs. Not a
// gate decision: it propagates nothing and is not checkpointed, but a run's result says it.
using MissingInputTable = std::map<std::string, std::vector<std::string>, std::less<>>;
using OutputTable = std::map<std::string, core::ValueMap, std::less<>>;

// A table of a run's result: one entry per node, in ascending order of node id. Made in one
// pass from the run's per-node slots, which are walked in id order already, so it is a sorted
// sequence rather than a tree: no allocation per node, and readers walk it in order or find
// an id by binary search.
template <class T>
class NodeTable {
 public:
  using value_type = std::pair<std::string, T>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  NodeTable() = default;

  void reserve(std::size_t n) { entries_.reserve(n); }
  // Appends the entry of a node whose id is above every id in the table.
  void append_ascending(std::string_view id, T&& value) {
    entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(id), std::forward_as_tuple(std::move(value)));
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  const_iterator find(std::string_view id) const {
    auto it = std::ranges::lower_bound(entries_, id, std::less<>{}, [](const value_type& e) -> std::string_view { return e.first; });
    return it != entries_.end() && it->first == id ? it : entries_.end();
  }
  bool contains(std::string_view id) const { return find(id) != entries_.end(); }
  // The entry of `id`; std::out_of_range when the table has none.
  const T& at(std::string_view id) const {
    auto it = find(id);
    if (it == entries_.end()) throw std::out_of_range("no node with this id in the run table");
    return it->second;
  }

  friend bool operator==(const NodeTable&, const NodeTable&) = default;

 private:
  std::vector<value_type> entries_;
};

struct ExecutionMetadata {
  std::chrono::nanoseconds total_duration{0};
  NodeTable<std::chrono::nanoseconds> node_durations;
  std::size_t nodes_executed = 0;
  std::size_t levels_executed = 0;
};

// A checkpoint the run asked for and could not write: the run went on without it, so a
// resume after this point starts from an earlier checkpoint (or from the beginning).
struct CheckpointFailure {
  std::string checkpoint_id;
  std::uint64_t current_level = 0;
  std::string error;  // the store's error, as displayed
  friend bool operator==(const CheckpointFailure&, const CheckpointFailure&) = default;
};

struct ExecutionResult {
  NodeTable<core::ValueMap> results;
  std::string run_id;
  ExecutionMetadata metadata;
  SkipTable skipped;
  MissingInputTable missing_inputs;
  // The inner nodes the nested runs of sub-workflow nodes passed over, by the outer node's
  // id (workflow/nested_runs.hpp). Not checkpointed: a resumed run reports those of the
  // nodes it ran itself.
  std::map<std::string, workflow::NestedSkips, std::less<>> nested_skipped;
  InertGates inert_gates;
  // In the order the writes failed; empty when every checkpoint was written.
  std::vector<CheckpointFailure> checkpoint_failures;
};

enum class CancelCause { Requested, DrainTimeout };
using IterationCapSource = workflow::IterationLimitSource;
enum class CycleLimitKind { Iteration, Cycle };
enum class IterationDisposition { Dropped, Detached, Undetermined };

std::string_view cancel_cause_name(CancelCause cause);
std::string_view cap_source_text(IterationCapSource source);
std::string_view cap_source_name(IterationCapSource source);
std::string_view limit_kind_text(CycleLimitKind kind);
std::string_view disposition_text(IterationDisposition disposition);

// Why resuming a run from a checkpoint is refused; its text continues the sentence
// "refusing to resume run_id {}: checkpoint {} ".
struct ResumeRefusal {
  enum class Kind { NoCheckpointStore, CheckpointAbsent, CheckpointStoreUnreadable, ExecutionRecordUnreadable,
                    KilledByOperator };
  Kind kind = Kind::NoCheckpointStore;
  std::string field;  // detail, or killed_at for KilledByOperator

  std::string text() const;
  // NoCheckpointStore / CheckpointStoreUnreadable { detail: "..." } / KilledByOperator { killed_at: "..." }
  std::string debug() const;
};

// How a run ended, as records, metadata and events name it.
enum class TerminalOutcome { Completed, Failed, TimedOut, CancelledByRequest, CancelledByDrain };
// "completed", "failed", "timed_out", "cancelled_by_request", "cancelled_by_drain".
std::string_view terminal_outcome_text(TerminalOutcome outcome);

class RuntimeError;
// A run's own result, as TerminalRecordNotWritten carries it.
struct RunOutcome;

namespace run_errors {
struct BuildFailed {
  std::shared_ptr<const workflow::BuildError> source;
};
struct NodeFailed {
  std::string node_id;
  std::shared_ptr<const workflow::NodeError> source;
};
struct Timeout {
  std::chrono::nanoseconds duration;
};
struct Cancelled {
  CancelCause cause = CancelCause::Requested;
};
struct RunAlreadyActive {
  std::string run_id;
};
struct TenantRequired {
  std::string entry_point;
};
struct Internal {
  std::string message;
};
struct CheckpointNotResumable {
  std::string run_id;
  std::string checkpoint_id;
  std::uint32_t version = 0;
  ErrorSource fault;  // the checkpoint's fault; its message is shown
};
struct ResumeRefused {
  std::string run_id;
  std::string checkpoint_id;
  ResumeRefusal reason;
};
struct CycleIterationsExhausted {
  std::string cycle_id;
  std::uint32_t performed = 0;
  std::uint32_t max = 0;
  IterationCapSource cap_source = IterationCapSource::Declared;
};
struct CycleIterationInterrupted {
  std::string cycle_id;
  std::uint32_t iteration = 0;
  CycleLimitKind limit = CycleLimitKind::Iteration;
  std::chrono::nanoseconds configured{0};
  IterationDisposition disposition = IterationDisposition::Undetermined;
};
struct CycleTerminationFaulted {
  std::string cycle_id;
  std::uint32_t iteration = 0;
  std::shared_ptr<const workflow::TerminationError> fault;
};
struct GateUndetermined {
  std::string node_id;
  workflow::GateUndeterminedReason reason;
};
struct TerminalRecordNotWritten {
  std::string run_id;
  std::shared_ptr<const RunOutcome> run_result;
  std::optional<std::string> killed_at;
  std::shared_ptr<const infra::StoreError> source;
};
}  // namespace run_errors

class RuntimeError final
    : public VariantError<run_errors::BuildFailed, run_errors::NodeFailed, run_errors::Timeout,
                          run_errors::Cancelled, run_errors::RunAlreadyActive, run_errors::TenantRequired,
                          run_errors::Internal, run_errors::CheckpointNotResumable, run_errors::ResumeRefused,
                          run_errors::CycleIterationsExhausted, run_errors::CycleIterationInterrupted,
                          run_errors::CycleTerminationFaulted, run_errors::GateUndetermined,
                          run_errors::TerminalRecordNotWritten> {
 public:
  using VariantError::VariantError;

  static RuntimeError node_failed(std::string node_id, workflow::NodeError error) {
    return run_errors::NodeFailed{std::move(node_id), std::make_shared<const workflow::NodeError>(std::move(error))};
  }
  static RuntimeError timeout(std::chrono::nanoseconds d) { return run_errors::Timeout{d}; }
  static RuntimeError cancelled(CancelCause cause) { return run_errors::Cancelled{cause}; }
  static RuntimeError internal(std::string message) { return run_errors::Internal{std::move(message)}; }

  std::string message() const override;
  const ChainedError* source() const override;
  std::string debug() const override;

};

struct RunOutcome {
  std::variant<ExecutionResult, RuntimeError> value;
};

using RunResult = Result<ExecutionResult, RuntimeError>;

// The outcome of a run's result; TerminalRecordNotWritten counts as the result it carries.
TerminalOutcome terminal_outcome(const RunResult& result);
TerminalOutcome terminal_outcome(const RuntimeError& error);

}  // namespace verided::engine
