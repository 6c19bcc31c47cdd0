// The terminal transition: once per admitted run, after the run's end has counted it, it
// records how the run ended (a dead letter for a failed, timed-out or drain-cancelled run;
// the terminal execution record merged over the start row; the run's history record; the
// purge of an operator-cancelled run's checkpoints) and sets the run's terminal flag.
// Also ActiveRunGuard, which removes a run from the active-run table when its task ends and
// reports a run that ended without its terminal transition.
//
// Thread-safety: the transition runs on the run's own task and holds no lock across a
// store call; the terminal flag is an atomic shared with the guard.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "async/task.hpp"
#include "engine/run_error.hpp"
#include "infra/stores/checkpoint_store.hpp"
#include "infra/stores/dead_letter_queue.hpp"
#include "infra/stores/execution_store.hpp"
#include "infra/stores/history_records.hpp"
#include "infra/stores/history_store.hpp"
#include "infra/stores/workflow_checkpoint.hpp"
#include "core/result.hpp"
#include "core/value.hpp"

namespace verided::observability {
struct RuntimeMetrics;
}

namespace verided::engine {

// Metadata keys the transition writes.
inline constexpr std::string_view kTerminalOutcomeKey = "verided_terminal_outcome";
inline constexpr std::string_view kCheckpointPurgedKey = "verided_checkpoint_purged";
inline constexpr std::string_view kRunKilledAtKey = "verided_run_killed_at";
inline constexpr std::string_view kExecutionRecordNotWrittenKey = "verided_execution_record_not_written";

// Completed for "completed"; Failed for "failed" and "timed_out"; Cancelled for both
// cancellations.
infra::ExecutionStatus execution_status_of(TerminalOutcome outcome);

// What of the runtime the transition uses; every store is optional.
struct TerminalServices {
  std::shared_ptr<infra::DeadLetterQueue> dead_letters;
  std::shared_ptr<infra::ExecutionStore> executions;
  std::shared_ptr<infra::HistoryStore> history;
  std::shared_ptr<infra::CheckpointStore> checkpoints;
  bool purge_checkpoint_on_cancel = true;
  bool redact_dead_letters = true;
  bool debug = false;
  // The runtime's output classification extension, when it has one.
  std::shared_ptr<const infra::OutputClassification> classification;
  // The runtime's TenantId text and second text extension, looked up as the run's start
  // looked them up.
  std::optional<std::string> tenant;
  std::optional<std::string> extension_text;
  // The runtime's counters; may be null (nothing is counted then, the global metrics still move).
  observability::RuntimeMetrics* metrics = nullptr;
};

// The run as its end hands it over.
struct TerminalContext {
  std::string run_id;
  // Left empty when the runtime has no dead-letter, execution or history store to write it.
  std::string workflow_hash;
  std::string started_at;
  core::ValueMap inputs;
  // Copies the run's outputs under the outputs lock; called only for a dead letter.
  std::function<async::Task<infra::NodeOutputs>()> snapshot_outputs;
  std::shared_ptr<infra::RunNodeRecords> node_records;  // may be null: no node records
  std::map<std::string, std::string> metadata;
  std::uint64_t node_count = 0;
  std::uint64_t duration_us = 0;
  TerminalOutcome outcome = TerminalOutcome::Completed;
  // The run error's message; present exactly when the run's result is an error.
  std::optional<std::string> error;
  std::shared_ptr<std::atomic<bool>> terminal_flag;
};

// The execution store refused the terminal record.
struct TerminalRecordFailure {
  infra::StoreError source;
  std::string run_id;
  std::optional<std::string> killed_at;
};

// Runs the transition; the only failure reported back is the refused execution record.
// Every other store failure is logged (and counted) and the transition goes on.
async::Task<Result<void, TerminalRecordFailure>> record_terminal_transition(TerminalServices services,
                                                                     TerminalContext context);

// Lives as long as the run's task. On destruction it calls `remove_entry` (which removes
// the run's active-run entry when that entry still carries the run's generation) and, when
// the terminal flag is not set, counts and reports the run as abandoned.
class ActiveRunGuard {
 public:
  ActiveRunGuard(std::string run_id, std::shared_ptr<std::atomic<bool>> terminal_flag,
                 observability::RuntimeMetrics* metrics, std::function<void()> remove_entry);
  ~ActiveRunGuard();
  ActiveRunGuard(const ActiveRunGuard&) = delete;
  ActiveRunGuard& operator=(const ActiveRunGuard&) = delete;

 private:
  std::string run_id_;
  std::shared_ptr<std::atomic<bool>> terminal_flag_;
  observability::RuntimeMetrics* metrics_;
  std::function<void()> remove_entry_;
};

}  // namespace verided::engine
