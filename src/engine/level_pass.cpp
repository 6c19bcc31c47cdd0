// The level pass: decides each node of each level (filter, resume skip, gate, skip
// propagation, required inputs) and runs a level's nodes side by side on the run's strand,
// each through `execute_node`; also the level hold, the run checkpoint and the deadline race
// of a run or an iteration.
#include <exception>

#include <fmt/format.h>

#include "engine/internal/node_execution.hpp"
#include "engine/checkpoint_writer.hpp"
#include "engine/internal/input_gathering.hpp"
#include "engine/internal/diag_target.hpp"
#include "observability/diag.hpp"

namespace verided::engine {

namespace {

namespace asio = boost::asio;
using observability::Field;
using observability::Level;

// Waits for the executions of a level that suspended; false when the pass was abandoned
// meanwhile.
async::Task<bool> wait_level(std::shared_ptr<LevelWait> wait, async::CancellationToken abandon) {
  // Without this registration a cancelled pass would sleep on, as the wait below has no deadline.
  // The callback shares ownership of the wait, so it stays valid however late it fires.
  auto reg = abandon.on_cancel([wait] { async::notify_on(wait); });
  while (wait->remaining > 0) {
    if (abandon.is_cancelled()) co_return false;
    co_await wait->signal.wait_until(async::TimePoint::max());
  }
  // An abandoned pass gives false even when its last execution has just finished.
  co_return !abandon.is_cancelled();
}

// The level hold; false when the run was cancelled while held.
async::Task<bool> wait_hold(std::shared_ptr<RunState> run, std::size_t level) {
  HoldState& hold = *run->hold;
  struct Waker {
    explicit Waker(async::Executor ex) : signal(std::move(ex)) {}
    async::StrandSignal signal;
  };
  // Shared, because both callbacks below keep the waker and may outlive a single turn of this
  // coroutine.
  auto waker = std::make_shared<Waker>(run->strand);
  {
    std::lock_guard lock(hold.mu);
    // Installed before the flag is first read below, so whoever clears the flag after that read
    // finds a waker to call.
    hold.waker = [waker] { async::notify_on(waker); };
  }
  auto reg = run->cancel.on_cancel([waker] { async::notify_on(waker); });
  bool ok = true;
  while (hold.hold.load(std::memory_order_acquire)) {
    hold.held_at_level.store(level, std::memory_order_release);
    // A cancel wakes the signal but leaves the hold flag set, so without this check the loop would
    // go back to sleep. A cancel that comes once the hold is lifted still returns true; the pass
    // catches it in its later checks.
    if (run->cancel.is_cancelled()) {
      ok = false;
      break;
    }
    co_await waker->signal.wait_until(async::TimePoint::max());
  }
  // Both ways out of the loop pass here, so neither the level nor the waker of a finished hold
  // stays visible.
  hold.held_at_level.store(kNotHeld, std::memory_order_release);
  {
    std::lock_guard lock(hold.mu);
    hold.waker = nullptr;
  }
  co_return ok;
}

}  // namespace

// Does nothing without a checkpoint store. A failed write is kept in the run's
// `checkpoint_failures` and not returned, so the run goes on.
async::Task<void> checkpoint_run(std::shared_ptr<RunState> run, std::uint64_t current_level,
                          std::optional<infra::CheckpointCyclePosition> cycle_position) {
  if (!run->services.checkpoints) co_return;
  // The tables are read in one go before the write suspends, so nodes that finish during the write
  // are not in this checkpoint.
  infra::WorkflowCheckpoint checkpoint =
      assemble_checkpoint(run->run_id, *run->workflow, run->workflow_hash(), run->outputs.copy_to<OutputTable>(),
                          run->skipped, run->inert_gates, *run->inputs, current_level, cycle_position);
  auto failed = co_await write_checkpoint(run->services.checkpoints, std::move(checkpoint));
  if (failed) run->checkpoint_failures.push_back(std::move(*failed));
}

// Does not look at the debug setting itself: callers test `run.debug()` first, which also saves
// them building the fields.
void emit_debug(const RunState& run, std::string_view message, std::vector<Field> fields) {
  (void)run;
  fields.insert(fields.begin(), Field{"message", std::string(message)});
  observability::emit(Level::Debug, kRuntimeTarget, message, std::move(fields));
}

void emit_warning(std::string_view message, std::vector<Field> fields) {
  fields.insert(fields.begin(), Field{"message", std::string(message)});
  observability::emit(Level::Warn, kRuntimeTarget, message, std::move(fields));
}

// The names of the required inputs the gathered inputs lack, in declared order.
std::vector<std::string> missing_required_inputs(const std::vector<workflow::ParamDef>& declared,
                                                 const core::ValueMap& inputs) {
  // Only presence counts: a required input that is there passes whatever its value.
  std::vector<std::string> missing;
  for (const auto& p : declared)
    if (p.required && !inputs.contains(p.name.view())) missing.push_back(p.name.str());
  return missing;
}

// A negative difference becomes zero. History records convert durations to unsigned microseconds,
// where a negative one would turn into a huge number.
std::chrono::nanoseconds elapsed_since(async::TimePoint start) {
  auto d = async::Clock::now() - start;
  return d.count() < 0 ? std::chrono::nanoseconds(0) : std::chrono::duration_cast<std::chrono::nanoseconds>(d);
}

// Runs the work as a coroutine of its own on the strand and waits for its end or the deadline. An
// empty result means the deadline passed; an exception from the work is thrown on to the caller.
async::Task<std::optional<StepResult>> race_deadline(async::Executor strand, async::Task<StepResult> work,
                                              async::TimePoint deadline, async::CancellationToken abandon) {
  struct Slot {
    explicit Slot(async::Executor ex) : signal(std::move(ex)) {}
    async::StrandSignal signal;
    std::optional<StepResult> result;
    std::exception_ptr error;
  };
  // Shared with the completion handler, since work that overran the deadline still ends later and
  // writes its result here.
  auto slot = std::make_shared<Slot>(strand);
  asio::co_spawn(strand, std::move(work), [slot](std::exception_ptr e, StepResult r) {
    if (e) {
      slot->error = e;
    } else {
      slot->result.emplace(std::move(r));
    }
    slot->signal.notify();
  });
  for (;;) {
    // The outcome is looked at before the clock, so finished work wins over a deadline that has
    // passed too: with a deadline at 100 ms, work done at 99 ms counts even if this coroutine
    // wakes at 101 ms.
    if (slot->error) std::rethrow_exception(slot->error);
    if (slot->result) co_return std::move(*slot->result);
    if (async::Clock::now() >= deadline) {
      // The work is not destroyed, only told to stop; a level pass given the same token then
      // cancels its bodies and ends as abandoned.
      abandon.cancel();
      co_return std::nullopt;
    }
    co_await slot->signal.wait_until(deadline);
  }
}

// Takes the levels in order, each in two phases: first every node is decided, then the decided
// ones are started and awaited. A node's inputs therefore never include outputs from its own
// level's current executions. The caller keeps `levels` alive until the pass ends.
async::Task<StepResult> execute_level_pass(std::shared_ptr<RunState> run, NodeFilter filter,
                                    const std::vector<std::vector<workflow::NodeIndex>>* levels,
                                    std::optional<workflow::CycleIterationContext> cycle, bool checkpoint,
                                    async::CancellationToken abandon) {
  const workflow::Workflow& wf = *run->workflow;
  const RuntimeConfig& cfg = run->rt->config;
  // False outside a cycle and in iteration 0, true from iteration 1 on.
  const bool precedence = cycle && cycle->iteration != 0;
  std::optional<RuntimeError> level_error;
  // The token the bodies of this pass see: cancelled with the run, and when whoever awaits
  // the pass stops waiting for it.
  const async::CancellationToken body_token = run->cancel.child();
  // Cancels the child token and not the run's, so giving up one pass does not cancel the whole
  // run.
  auto abandon_bodies = abandon.on_cancel([body_token] { body_token.cancel(); });

  const bool quiet = quiet_run(*run, checkpoint);
  std::vector<DecidedNode> decided;
  LevelStarts starts;
  for (std::size_t i = 0; i < levels->size(); ++i) {
    const auto& level = (*levels)[i];
    if (run->cancel.is_cancelled()) co_return unexpected(run_cancelled(*run));
    if (run->hold->hold.load(std::memory_order_acquire)) {
      if (!co_await wait_hold(run, i)) co_return unexpected(run_cancelled(*run));
    }
    // The hold watches only the run's token, so a pass abandoned while held finds out here.
    if (abandon.is_cancelled()) co_return unexpected(RuntimeError::internal("abandoned"));
    if (run->debug()) {
      emit_debug(*run, "executing level",
                 {{"run_id", run->run_id}, {"level", std::to_string(i)}, {"node_count", std::to_string(level.size())}});
    }

    decided.reserve(level.size());
    for (workflow::NodeIndex n : level) {
      if (!filter.admits(n)) continue;
      if (n >= wf.node_count()) {
        co_return unexpected(RuntimeError::internal(fmt::format("node index {} not found in workflow graph", n)));
      }
      const std::string_view id = wf.node_id(n).view();
      // Under OnlyRerun, nodes run again although they already have outputs, so the resume skip
      // must not apply to them.
      if (filter.kind != NodeFilter::Kind::OnlyRerun && run->outputs.contains(n)) {
        if (run->debug()) {
          emit_debug(*run, "skipping already-completed node (resume)",
                     {{"run_id", run->run_id}, {"node_id", std::string(id)}, {"level", std::to_string(i)}});
        }
        continue;
      }
      // Gathered ahead of the gate, which decides from these values; the same map later goes to
      // the body.
      core::ValueMap inputs = gather_node_inputs(wf, n, run->outputs.slots(), *run->inputs, precedence);
      workflow::GateVerdict verdict = wf.node(n).gate(inputs);
      switch (verdict.kind()) {
        case workflow::GateVerdict::Kind::NotAGate:
        case workflow::GateVerdict::Kind::Open:
          break;
        case workflow::GateVerdict::Kind::Inert:
          if (run->debug()) {
            emit_debug(*run, "running an INERT gate: it carries no `when`, so it decided nothing",
                       {{"run_id", run->run_id}, {"node_id", std::string(id)}, {"level", std::to_string(i)}});
          }
          run->inert_gates.ids.emplace(id);
          break;
        case workflow::GateVerdict::Kind::Closed:
          if (run->debug()) {
            emit_debug(*run, "skipping node: its gate is closed",
                       {{"run_id", run->run_id}, {"node_id", std::string(id)}, {"level", std::to_string(i)}});
          }
          run->skipped.insert_or_assign(std::string(id), SkipReason::gate_closed());
          continue;
        case workflow::GateVerdict::Kind::Undetermined:
          // Ends the pass while no node of this level has started, so there is nothing to wait
          // for.
          co_return unexpected(RuntimeError(run_errors::GateUndetermined{std::string(id), verdict.reason()}));
      }
      auto incoming = wf.incoming(n);
      if (!incoming.empty()) {
        if (auto via = transitive_gate_source(wf, n, run->skipped)) {
          if (run->debug()) {
            emit_debug(*run, "skipping node: every incoming route's source was skipped",
                       {{"run_id", run->run_id},
                        {"node_id", std::string(id)},
                        {"level", std::to_string(i)},
                        {"via", *via}});
          }
          run->skipped.insert_or_assign(std::string(id), SkipReason::transitively_gated(std::move(*via)));
          continue;
        }
      }
      const auto& declared = wf.node(n).input_params();
      // A node that nothing feeds is not skipped here; it goes on to run even when a required
      // input is missing.
      if (cfg.conditional_execution == ConditionalExecution::SkipBranches && !incoming.empty() && !declared.empty()) {
        std::vector<std::string> missing = missing_required_inputs(declared, inputs);
        if (!missing.empty()) {
          if (run->debug()) {
            emit_debug(*run, "skipping node: missing required inputs",
                       {{"run_id", run->run_id}, {"node_id", std::string(id)}});
          }
          // Kept apart from `skipped`, the table `transitive_gate_source` is given, so this skip
          // does not count as a closed gate for the nodes downstream.
          run->missing_inputs.insert_or_assign(std::string(id), std::move(missing));
          continue;
        }
        // A later iteration of a cycle that does feed the node runs it after all.
        if (auto it = run->missing_inputs.find(id); it != run->missing_inputs.end()) run->missing_inputs.erase(it);
      }
      std::optional<std::chrono::nanoseconds> time_limit = cfg.node_timeout;
      if (!cfg.node_timeouts.empty()) {
        // An entry for the node replaces the general limit, whether shorter or longer: with 30 s
        // in general and 60 s for this node, it gets 60 s.
        if (auto it = cfg.node_timeouts.find(id); it != cfg.node_timeouts.end()) time_limit = it->second;
      }
      decided.emplace_back(n, std::move(inputs), time_limit);
    }

    // Each execution starts in turn and runs until it completes or first waits; those that
    // wait go on side by side on the strand while the next ones start.
    if (!decided.empty()) {
      const PassLevel pass_level{.level = i, .checkpoint = checkpoint, .token = &body_token, .cycle = &cycle};
      starts.begin(decided.size());
      {
        QuietHandover handover;  // gives back the permit it holds before the pass waits
        for (std::size_t k = 0; k < decided.size(); ++k) {
          if (quiet) {
            // Returns the position of the first node not started, for which no permit was free.
            // With five nodes and a return of 3, node 3 goes through `execute_node`, which can
            // wait in line, and the quiet start is tried again from node 4.
            k = start_quietly(run, pass_level, decided, k, abandon, starts, handover);
            if (k == decided.size()) break;  // every node started quietly
          }
          ExecReport* report = nullptr;
          internal::launch_inline(run->strand, execute_node(run, PreparedNode(pass_level, std::move(decided[k])).kept(), abandon,
                                                          starts.report_of(k), &report));
          starts.started(k, report);
        }
      }
      // An execution that went on may have finished meanwhile, through a handler run inline.
      auto& pending = starts.pending;
      // A report lives in its execution's frame, so those of finished executions must go before
      // the loop below writes through the pointers.
      std::erase_if(pending, [&](const auto& p) { return starts.done[p.first] != 0; });
      LevelOutcome& outcome = starts.outcome;
      if (!pending.empty()) {
        auto wait = std::make_shared<LevelWait>(run->strand);
        // Nothing suspends between the pruning above and the wait, so the count and the reports
        // handed the wait agree.
        wait->remaining = pending.size();
        for (auto& [k, report] : pending) report->wait = wait;
        auto waited = wait_level(wait, abandon);
        if (!co_await std::move(waited)) co_return unexpected(RuntimeError::internal("abandoned"));
        outcome.merge(std::move(wait->outcome));
      }
      // An exception goes first, ahead of abandonment and of ordinary node failures.
      if (outcome.error) std::rethrow_exception(outcome.error);
      if (abandon.is_cancelled()) co_return unexpected(RuntimeError::internal("abandoned"));
      // A failure does not stop its siblings: the level has finished by now. Leaving the loop
      // skips this level's checkpoint and all later levels.
      if (outcome.first_failure) {
        level_error.emplace(std::move(outcome.first_failure->second));
        break;
      }
    }
    decided.clear();
    // Names the level to go on with: after level 0 the checkpoint says 1. A level in which no node
    // ran writes one too.
    if (checkpoint && cfg.checkpoint_policy == CheckpointPolicy::PerLevel) co_await checkpoint_run(run, i + 1, std::nullopt);
  }
  // Cancellation is tested before the level's error, so a cancelled run reports that and not the
  // node failure it may have caused.
  if (run->cancel.is_cancelled()) co_return unexpected(run_cancelled(*run));
  if (level_error) co_return unexpected(std::move(*level_error));
  co_return StepResult{};
}

}  // namespace verided::engine
