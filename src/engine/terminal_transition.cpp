/*
 * Turns the end of a run into lasting records and detects runs that ended without them. The
 * transition fixes one end time and one purge decision, then awaits the dead letter, execution
 * record, history record and checkpoint purge in turn, skipping a step whose store is absent. A
 * store call that returns an error is logged and the later steps still run. Its last act sets the
 * atomic flag shared with the guard, whose destructor reads it to tell a recorded run from an
 * abandoned one.
 */
#include "engine/terminal_transition.hpp"

#include <fmt/format.h>

#include "engine/internal/diag_target.hpp"
#include "core/time.hpp"
#include "observability/diag.hpp"
#include "observability/metrics.hpp"
#include "observability/runtime_metrics.hpp"

namespace verided::engine {

namespace obs = verided::observability;

namespace {

// A drain cancellation leaves a dead letter but a requested one does not, although
// execution_status_of files both under Cancelled.
bool pushes_dead_letter(TerminalOutcome outcome) {
  return outcome == TerminalOutcome::Failed || outcome == TerminalOutcome::TimedOut ||
         outcome == TerminalOutcome::CancelledByDrain;
}

// The outcome's record text; kept here so the transition does not depend on the run-error
// module's renderings.
std::string outcome_text(TerminalOutcome outcome) {
  switch (outcome) {
    case TerminalOutcome::Completed: return "completed";
    case TerminalOutcome::Failed: return "failed";
    case TerminalOutcome::TimedOut: return "timed_out";
    case TerminalOutcome::CancelledByRequest: return "cancelled_by_request";
    case TerminalOutcome::CancelledByDrain: return "cancelled_by_drain";
  }
  // Reached only by a value outside the five enumerators, which counts as a failure here just as
  // in execution_status_of.
  return "failed";
}

// The dead letter's partial results under redaction: the outputs passed through the
// classification when it names any key, otherwise nothing at all.
std::map<std::string, core::ValueMap> dead_letter_results(infra::NodeOutputs outputs, const TerminalServices& services) {
  std::map<std::string, core::ValueMap> out;
  if (!services.redact_dead_letters) {
    for (auto& [node_id, values] : outputs) out.emplace(node_id, std::move(values));
    return out;
  }
  // With redaction on and no classification to say which keys matter, the entry gets an empty map
  // instead of raw outputs.
  if (!services.classification || services.classification->empty()) return out;
  for (auto& [node_id, values] : outputs) {
    (void)infra::redact_outputs(services.classification.get(), values);
    // The move has to follow the redaction, which works on these values in place.
    out.emplace(node_id, std::move(values));
  }
  return out;
}

// The caller must have checked dead_letters, which is used here without a null test. The reference
// parameters stay valid across the awaits because the caller awaits this task at once and keeps
// the objects in its own frame.
async::Task<void> push_dead_letter(const TerminalServices& services, const TerminalContext& ctx,
                            const std::string& completed_at) {
  infra::NodeOutputs outputs;
  // Without a snapshot function the outputs stay empty and the dead letter is still pushed, with
  // no partial results.
  if (ctx.snapshot_outputs) outputs = co_await ctx.snapshot_outputs();
  infra::DeadLetterEntry entry;
  entry.run_id = ctx.run_id;
  entry.workflow_hash = ctx.workflow_hash;
  entry.error = ctx.error ? *ctx.error
                          : fmt::format("terminal outcome {} carried no error", outcome_text(ctx.outcome));
  entry.failed_at = completed_at;
  entry.partial_results = dead_letter_results(std::move(outputs), services);
  // The classification is applied to outputs only, so the raw inputs are stored just when
  // redaction is off.
  if (!services.redact_dead_letters) entry.inputs = ctx.inputs;
  entry.retry_count = 0;
  auto pushed = co_await services.dead_letters->push(std::move(entry));
  if (!pushed) {
    if (services.metrics) services.metrics->record_dlq_push_failed();
    obs::increment_counter_global("verided_dlq_push_failed_total", {}, 1);
    obs::emit(obs::Level::Error, kRuntimeTarget,
              "failed to push terminal execution to the dead letter queue: this run is NOT on the retry surface",
              {{"run_id", ctx.run_id}, {"outcome", outcome_text(ctx.outcome)}, {"error", pushed.error().message()}});
  }
}

}  // namespace

// The status is coarser than the outcome: a timed-out run is stored as Failed, and only the
// outcome text in the execution record's metadata, "timed_out", tells it from other failures.
infra::ExecutionStatus execution_status_of(TerminalOutcome outcome) {
  switch (outcome) {
    case TerminalOutcome::Completed: return infra::ExecutionStatus::Completed;
    case TerminalOutcome::Failed:
    case TerminalOutcome::TimedOut: return infra::ExecutionStatus::Failed;
    case TerminalOutcome::CancelledByRequest:
    case TerminalOutcome::CancelledByDrain: return infra::ExecutionStatus::Cancelled;
  }
  return infra::ExecutionStatus::Failed;
}

// Both arguments are taken by value so that they live in the coroutine frame across every await,
// whatever becomes of the caller's objects.
async::Task<Result<void, TerminalRecordFailure>> record_terminal_transition(TerminalServices services,
                                                                     TerminalContext ctx) {
  // 1. The terminal moment, the error text and the purge decision.
  const std::string completed_at = core::utc_now_rfc3339();
  // Decided once so that the metadata flag, the kill marker and the deletion in step 6 agree. A
  // drain cancellation never purges, which keeps that run resumable.
  const bool purge = ctx.outcome == TerminalOutcome::CancelledByRequest && services.purge_checkpoint_on_cancel;
  const std::string outcome = outcome_text(ctx.outcome);
  Result<void, TerminalRecordFailure> result;

  // 2.
  if (services.debug) {
    obs::emit(obs::Level::Debug, kRuntimeTarget, "recording terminal transition",
              {{"run_id", ctx.run_id}, {"outcome", outcome}, {"reattach", "false"}});
  }

  // 3. Dead letter.
  if (pushes_dead_letter(ctx.outcome) && services.dead_letters) co_await push_dead_letter(services, ctx, completed_at);

  // 4. Execution record, merged over the row the run's start wrote.
  std::optional<infra::StoreError> record_error;
  if (services.executions) {
    std::map<std::string, std::string> metadata;
    auto prior = co_await services.executions->get(ctx.run_id);
    // An error means the store could not be read; an empty optional inside a success means it has
    // no row, and the merge starts from nothing. The run's entries win on equal keys: a row with
    // a=1, b=2 and a run with b=3 give a=1, b=3.
    if (prior) {
      if (*prior) metadata = std::move((*prior)->metadata);
      for (const auto& [key, value] : ctx.metadata) metadata.insert_or_assign(key, value);
    } else {
      obs::emit(obs::Level::Error, kRuntimeTarget,
                "execution_store.get(terminal) failed: the record below REPLACES the prior row's metadata instead of "
                "merging over it. Any kill marker on this run_id is lost, and a later resume of a pre-kill "
                "checkpoint will not be refused",
                {{"run_id", ctx.run_id}, {"operation", "get"}, {"error", prior.error().message()}});
      metadata = ctx.metadata;
    }
    // Set after the merge so that this outcome replaces one carried over from the prior row or the
    // run's metadata.
    metadata.insert_or_assign(std::string(kTerminalOutcomeKey), outcome);
    metadata.insert_or_assign(std::string(kCheckpointPurgedKey), purge ? "true" : "false");
    std::optional<std::string> kill_marker;
    // The marker goes into the record before step 6 deletes anything, so it does not depend on the
    // deletion succeeding. kill_marker keeps a copy because the metadata is moved into the record,
    // and a refused write still has to report it.
    if (purge) {
      metadata.insert_or_assign(std::string(kRunKilledAtKey), completed_at);
      kill_marker = completed_at;
    }
    infra::ExecutionRecord record;
    record.run_id = ctx.run_id;
    record.workflow_hash = ctx.workflow_hash;
    record.status = execution_status_of(ctx.outcome);
    record.started_at = ctx.started_at;
    record.completed_at = completed_at;
    record.duration_us = ctx.duration_us;
    record.node_count = ctx.node_count;
    record.error = ctx.error;
    record.metadata = std::move(metadata);
    auto written = co_await services.executions->record(std::move(record));
    if (!written) {
      obs::emit(obs::Level::Error, kRuntimeTarget,
                "execution_store.record(terminal) FAILED: the run's row is not its terminal record, and the run "
                "reports this as a terminal-record-not-written runtime error",
                {{"run_id", ctx.run_id},
                 {"outcome", outcome},
                 {"kill_marker_lost", kill_marker ? "true" : "false"},
                 {"error", written.error().message()}});
      // Kept apart from result because the history step below copies the message into its
      // metadata. There is no early return, so history and purge still happen.
      record_error = written.error();
      result = unexpected(TerminalRecordFailure{written.error(), ctx.run_id, kill_marker});
    }
  }

  // 5. History record in its final form.
  if (services.history) {
    infra::RunHistoryRecord history;
    if (ctx.node_records) std::tie(history.nodes, history.tallies) = ctx.node_records->snapshot();
    history.run_id = ctx.run_id;
    history.workflow_hash = ctx.workflow_hash;
    history.started_at = ctx.started_at;
    history.status = execution_status_of(ctx.outcome);
    history.completed_at = completed_at;
    history.duration_us = ctx.duration_us;
    history.error = ctx.error;
    history.tenant = services.tenant;
    history.extension_text = services.extension_text;
    history.node_count = ctx.node_count;
    // This is the run's own metadata, not the merged map, which was moved into the execution
    // record.
    history.metadata = ctx.metadata;
    if (record_error) {
      history.metadata.insert_or_assign(std::string(kExecutionRecordNotWrittenKey), record_error->message());
    } else {
      // Drops a key the run's metadata may have brought along, so that its presence speaks of this
      // write alone.
      history.metadata.erase(std::string(kExecutionRecordNotWrittenKey));
    }
    auto recorded = co_await services.history->record(std::move(history));
    if (!recorded) {
      obs::emit(obs::Level::Warn, kRuntimeTarget, "history_store.record(terminal) failed; continuing",
                {{"run_id", ctx.run_id},
                 {"operation", "record"},
                 {"outcome", outcome},
                 {"error", recorded.error().message()}});
    }
  }

  // 6. Purge of an operator-cancelled run's checkpoints.
  if (purge && services.checkpoints) {
    auto deleted = co_await services.checkpoints->delete_run(ctx.run_id);
    if (deleted) {
      if (services.debug) {
        obs::emit(obs::Level::Debug, kRuntimeTarget, "purged the cancelled run's checkpoint payload",
                  {{"run_id", ctx.run_id}, {"checkpoints_deleted", std::to_string(*deleted)}});
      }
    } else {
      if (services.metrics) services.metrics->record_checkpoint_purge_failed();
      obs::increment_counter_global("verided_checkpoint_purge_failed_total", {}, 1);
      obs::emit(obs::Level::Error, kRuntimeTarget,
                "checkpoint purge FAILED: this run was cancelled and its checkpoint payload — every completed node's "
                "full output plus the raw workflow inputs — is still in the checkpoint store, and still resumable. "
                "Re-run the purge or delete the run's checkpoints out of band.",
                {{"run_id", ctx.run_id}, {"error", deleted.error().message()}});
    }
  }

  // 7.
  if (ctx.terminal_flag) ctx.terminal_flag->store(true, std::memory_order_release);
  // The flag is set even when result holds a failure: it means the transition reached its end, not
  // that each store accepted its record. An exception escaping an earlier step would leave it
  // unset, and the guard would report the run as abandoned.
  co_return result;
}

// The metrics pointer is not owned, so the counters must outlive the guard. The flag is shared and
// stays readable after the transition's context is gone.
ActiveRunGuard::ActiveRunGuard(std::string run_id, std::shared_ptr<std::atomic<bool>> terminal_flag,
                               observability::RuntimeMetrics* metrics, std::function<void()> remove_entry)
    : run_id_(std::move(run_id)),
      terminal_flag_(std::move(terminal_flag)),
      metrics_(metrics),
      remove_entry_(std::move(remove_entry)) {}

ActiveRunGuard::~ActiveRunGuard() {
  // Comes before the flag test so that the table entry is removed for recorded and abandoned runs
  // alike.
  if (remove_entry_) remove_entry_();
  // The acquire load pairs with the transition's release store, so seeing true also makes the
  // writes before it visible. A null flag counts as not set and leads to the abandoned report.
  if (terminal_flag_ && terminal_flag_->load(std::memory_order_acquire)) return;
  if (metrics_) metrics_->record_workflow_abandoned();
  obs::increment_counter_global("verided_workflow_abandoned_total", {}, 1);
  obs::emit(obs::Level::Error, kRuntimeTarget,
            "run ended without a terminal record: its future was dropped or a panic unwound through it before the "
            "terminal transition. No durable record could be written, so the execution store still reports this run "
            "as Running. Usual causes: racing the run's task against another awaitable (cancel the run or give "
            "ExecuteOpts a time_limit instead — both DO record), or a nested run inside a node body whose outer node "
            "was cancelled or timed out.",
            {{"run_id", run_id_}});
}

}  // namespace verided::engine
