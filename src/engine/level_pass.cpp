// The level pass and node execution: decides each node of each level (filter, resume skip,
// gate, skip propagation, required inputs), runs a level's nodes side by side on the run's
// strand under the node permits and time limits, and records their outputs.
#include <exception>
#include <random>

#include <fmt/format.h>

#include "engine/detail/inline_launch.hpp"
#include "engine/detail/run_state.hpp"
#include "engine/checkpoint_writer.hpp"
#include "engine/input_gathering.hpp"
#include "core/time.hpp"
#include "workflow/engine_scans.hpp"
#include "core/text_forms.hpp"
#include "observability/diag.hpp"
#include "observability/metrics.hpp"

namespace verided::engine {

using namespace core::text_forms;

namespace {

namespace asio = boost::asio;
using observability::Field;
using observability::Level;

constexpr std::string_view kTarget = "verided_core::runtime";

std::string micros_text(std::chrono::nanoseconds d) { return core::text_forms::duration_debug(d); }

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

constexpr std::uint64_t kIdempotencyTtlSecs = 86'400;


// What a node body ended with: its result, or the exception it threw.
struct BodyOutcome {
  std::optional<workflow::NodeResult> result;
  std::exception_ptr error;
  bool done() const { return result.has_value() || error != nullptr; }
};

// Where a body that suspended reports, shared with the execution waiting for it: a body that
// outlives its waiter writes into a slot nobody reads.
struct BodyWait {
  explicit BodyWait(async::detail::Executor ex) : signal(std::move(ex)) {}
  async::detail::StrandSignal signal;
  BodyOutcome outcome;
};

// Lives in the body's entry frame. Until the body first suspends it reports into the
// launching execution's frame (`sync`); the execution hands it `wait` before it lets the
// strand run anything else, so a body resumed later always finds it.
struct BodyReport {
  BodyOutcome* sync = nullptr;
  std::shared_ptr<BodyWait> wait;

  void deliver(BodyOutcome outcome) {
    if (!wait) {
      *sync = std::move(outcome);
      return;
    }
    wait->outcome = std::move(outcome);
    wait->signal.notify();
  }
};

// A node body as a thread of its own on the run's strand. It keeps the workflow (and so the
// node) alive, so a body the run stopped waiting for may finish on its own.
detail::EntryPoint run_body(std::shared_ptr<const workflow::Workflow> wf, workflow::NodeIndex index, core::ValueMap inputs,
                            workflow::ExecutionContext ctx, BodyOutcome* sync, BodyReport** report_out) {
  BodyReport report{sync, nullptr};
  *report_out = &report;
  BodyOutcome outcome;
  try {
    auto task = wf->node(index).execute(std::move(inputs), std::move(ctx));
    outcome.result.emplace(co_await std::move(task));
  } catch (...) {
    outcome.error = std::current_exception();
  }
  report.deliver(std::move(outcome));
}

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

void warn(std::string_view message, std::vector<Field> fields) {
  fields.insert(fields.begin(), Field{"message", std::string(message)});
  observability::emit(Level::Warn, kTarget, message, std::move(fields));
}

std::uint64_t whole_micros(std::chrono::nanoseconds d) { return static_cast<std::uint64_t>(d.count() / 1000); }

async::Task<void> append_history(std::shared_ptr<RunState> run, infra::NodeHistoryRecord record, std::string_view message) {
  if (!run->services.history) co_return;
  std::string node_id = record.node_id;
  auto r = co_await run->services.history->append_node(run->run_id, std::move(record));
  if (!r) {
    warn(message, {{"run_id", run->run_id},
                   {"node_id", std::move(node_id)},
                   {"operation", "append_node"},
                   {"error", r.error().message()}});
  }
}

bool coin() {
  thread_local std::minstd_rand bits(std::random_device{}());
  return (bits() & 1u) != 0;
}

void count_node_failed(RunState& run) { run.rt->metrics.record_node_failed(); }

void count_node_executed(RunState& run) {
  ++run.executed;
  run.rt->metrics.record_node_executed();
}

std::chrono::nanoseconds since(async::detail::TimePoint start) {
  auto d = async::detail::Clock::now() - start;
  return d.count() < 0 ? std::chrono::nanoseconds(0) : std::chrono::duration_cast<std::chrono::nanoseconds>(d);
}

// One node's execution, as a thread of its own on the run's strand; it reports its outcome
// through `report` (see ExecReport).
detail::EntryPoint execute_node(std::shared_ptr<RunState> run, PreparedNode prepared, async::CancellationToken abandon,
                                ExecReport start, ExecReport** report_out) {
  ExecReport report = std::move(start);
  *report_out = &report;
  try {
    const workflow::Workflow& wf = *run->workflow;
    const workflow::NodeIndex index = prepared.index;
    const workflow::Node& node = wf.node(index);
    const async::CancellationToken& node_token = prepared.token;
    const auto& cfg = run->rt->config;

    // A free permit is taken without suspending; otherwise wait in line.
    async::Permit permit;
    if (run->rt->node_permits->try_acquire()) {
      permit = async::Permit(run->rt->node_permits);
    } else {
      auto outcome = co_await run->rt->node_permits->acquire(&node_token, &abandon);
      if (outcome == async::PermitSemaphore::Outcome::Closed) {
        co_return report.deliver(unexpected(RuntimeError::internal("semaphore closed unexpectedly")));
      }
      if (outcome == async::PermitSemaphore::Outcome::Acquired) permit = async::Permit(run->rt->node_permits);
    }
    if (abandon.is_cancelled()) co_return report.deliver(unexpected(RuntimeError::internal("abandoned")));
    std::string node_id = wf.node_id(index).str();
    if (node_token.is_cancelled()) {
      if (run->cancel.is_cancelled()) co_return report.deliver(unexpected(run_cancelled(*run)));
      co_return report.deliver(unexpected(RuntimeError::node_failed(std::move(node_id), workflow::NodeError::cancelled())));
    }

    if (run->debug()) emit_debug(*run, "executing node", {{"run_id", run->run_id}, {"node_id", node_id}});
    const std::string_view type_name = node.type_name();
    if (run->events.has_channel()) emit_execution_event(run->events, events::NodeStarted{node_id, std::string(type_name)});
    const std::string started_at = run->services.history ? core::utc_now_rfc3339() : std::string();
    if (run->services.history) {
      infra::NodeHistoryRecord start_record;
      start_record.node_id = node_id;
      start_record.node_type = std::string(type_name);
      start_record.status = infra::NodeRunStatus::Running;
      start_record.started_at = started_at;
      co_await append_history(run, std::move(start_record), "history_store.append_node(start) failed; continuing");
    }

    workflow::ExecutionContext ctx{.run_id = run->run_id_text,
                         .node_id = wf.node_id(index),
                         .cycle = std::move(prepared.cycle),
                         .extensions = run->extensions,
                         .workflow_inputs = run->inputs,
                         .debug = run->debug(),
                         .cancellation = node_token,
                         .soft_limit = run->soft_limit,
                         .resources = run->rt->resources,
                         .signal = workflow::RunSignal(run->signal)};
    const async::detail::TimePoint start = async::detail::Clock::now();

    // Idempotency: a key is derived only under a caching strategy for a type not exempt.
    std::optional<std::string> idem_key;
    if (cfg.idempotency_strategy.kind() != infra::idempotency::IdempotencyKeyStrategy::Kind::None &&
        !cfg.idempotency_exempt_node_types.contains(type_name)) {
      auto key = infra::idempotency::generate_key(cfg.idempotency_strategy,
                                           run->tenant ? std::optional<std::string_view>(*run->tenant) : std::nullopt,
                                           run->workflow_hash, run->run_id, node_id, prepared.inputs,
                                           wf.node_config(index));
      if (key.kind == infra::idempotency::KeyOutcome::Kind::Refused) {
        warn(infra::idempotency::kUntenantedRefusalWarning,
             {{"run_id", run->run_id}, {"node_id", node_id}, {"strategy", std::string(cfg.idempotency_strategy.text())}});
      } else if (key.kind == infra::idempotency::KeyOutcome::Kind::Key) {
        idem_key = std::move(key.key);
      }
    }
    if (idem_key && run->services.idempotency) {
      auto cached = co_await run->services.idempotency->get(*idem_key);
      if (abandon.is_cancelled()) co_return report.deliver(unexpected(RuntimeError::internal("abandoned")));
      if (cached && *cached) {
        if (run->debug()) {
          emit_debug(*run, "idempotency hit: using cached result",
                     {{"run_id", run->run_id}, {"node_id", node_id}, {"idempotency_key", *idem_key}});
        }
        const auto elapsed = since(start);
        if (run->events.has_channel()) {
          emit_execution_event(run->events, events::NodeCompleted{node_id, std::string(type_name), elapsed});
        }
        run->durations.set(index, elapsed);
        run->outputs.set(index, std::move(**cached));
        count_node_executed(*run);
        co_return report.deliver(StepResult{});
      }
    }

    // Unknown inputs: only for a connected node that declares inputs and received some.
    auto incoming = wf.incoming(index);
    const auto& declared = node.input_params();
    if (cfg.reject_unknown_inputs && !incoming.empty() && !declared.empty() && !prepared.inputs.empty()) {
      workflow::AcceptedInputNames accepted;
      for (const auto& conn : incoming) accepted.insert(conn.target_input);
      auto scan = workflow::unknown_input_keys(prepared.inputs, declared, accepted);
      std::vector<std::string> unknown;
      while (auto key = scan.next()) unknown.push_back(std::move(*key));
      if (!unknown.empty()) {
        std::vector<std::string> names;
        for (const auto& p : declared) names.push_back(p.name.str());
        co_return report.deliver(unexpected(RuntimeError::node_failed(
            node_id, workflow::NodeError::unknown_parameters(std::string(type_name), std::move(unknown), std::move(names)))));
      }
    }

    // The body starts at once on this strand. One that completes without suspending is done
    // here; one that suspends goes on as a thread of its own, and this execution waits for
    // its result, the node's cancellation, the time limit or the abandonment of the run,
    // whichever comes first. A body left behind is told so through its token.
    BodyOutcome sync;
    BodyReport* body_report = nullptr;
    auto body = run_body(run->workflow, index, std::move(prepared.inputs), std::move(ctx), &sync, &body_report);
    detail::launch_inline(run->strand, std::move(body));
    BodyOutcome* outcome = &sync;
    std::shared_ptr<BodyWait> wait;
    std::optional<RuntimeError> failure;
    if (!sync.done()) {
      wait = std::make_shared<BodyWait>(run->strand);
      body_report->wait = wait;
      outcome = &wait->outcome;
      auto wake = [wait] { async::detail::notify_on(wait); };
      auto r_node = node_token.on_cancel(wake);
      auto r_abandon = abandon.on_cancel(wake);
      const async::detail::TimePoint deadline =
          prepared.time_limit ? async::detail::deadline_after(*prepared.time_limit) : async::detail::TimePoint::max();
      for (;;) {
        if (abandon.is_cancelled()) co_return report.deliver(unexpected(RuntimeError::internal("abandoned")));
        if (outcome->done() || node_token.is_cancelled()) break;
        if (deadline != async::detail::TimePoint::max() && async::detail::Clock::now() >= deadline) {
          failure.emplace(RuntimeError::node_failed(node_id, workflow::NodeError::timeout(*prepared.time_limit)));
          node_token.cancel();  // the body is abandoned: tell it so
          break;
        }
        co_await wait->signal.wait_until(deadline);
      }
    }
    std::optional<core::ValueMap> outputs;
    if (!failure) {
      if (outcome->error) std::rethrow_exception(outcome->error);
      // When the result and the cancellation are both there, a coin decides which counts.
      const bool cancellation_first = node_token.is_cancelled() && (!outcome->result || coin());
      if (cancellation_first) {
        failure.emplace(run->cancel.is_cancelled() ? run_cancelled(*run)
                                                   : RuntimeError::node_failed(node_id, workflow::NodeError::cancelled()));
      } else if (*outcome->result) {
        outputs.emplace(std::move(**outcome->result));
      } else {
        failure.emplace(RuntimeError::node_failed(node_id, std::move(outcome->result->error())));
      }
    }
    const auto duration = since(start);

    if (abandon.is_cancelled()) co_return report.deliver(unexpected(RuntimeError::internal("abandoned")));
    if (failure) {
      count_node_failed(*run);
      if (run->events.has_channel() || run->services.history) {
        const std::string error_text = failure->message();
        if (run->events.has_channel()) {
          emit_execution_event(run->events, events::NodeFailed{node_id, std::string(type_name), error_text});
        }
        if (run->services.history) {
          infra::NodeHistoryRecord record;
          record.node_id = node_id;
          record.node_type = std::string(type_name);
          record.status = failure->is<run_errors::Cancelled>() ? infra::NodeRunStatus::Cancelled : infra::NodeRunStatus::Failed;
          record.started_at = started_at;
          record.completed_at = core::utc_now_rfc3339();
          record.duration_us = whole_micros(duration);
          record.error = error_text;
          co_await append_history(run, record, "history_store.append_node(failed) failed; continuing");
          run->node_records->upsert(std::move(record), {});
        }
      }
      co_return report.deliver(unexpected(std::move(*failure)));
    }

    if (run->debug()) {
      emit_debug(*run, "node completed",
                 {{"run_id", run->run_id}, {"node_id", node_id}, {"duration", micros_text(duration)}});
    }
    if (run->events.has_channel()) {
      emit_execution_event(run->events, events::NodeCompleted{node_id, std::string(type_name), duration});
    }
    if (run->services.history) {
      infra::NodeHistoryRecord record;
      record.node_id = node_id;
      record.node_type = std::string(type_name);
      record.status = infra::NodeRunStatus::Completed;
      record.started_at = started_at;
      record.completed_at = core::utc_now_rfc3339();
      record.duration_us = whole_micros(duration);
      core::ValueMap copy = *outputs;
      infra::RedactionTallies tallies = infra::redact_outputs(run->services.classification.get(), copy);
      record.outputs = std::move(copy);
      co_await append_history(run, record, "history_store.append_node(complete) failed; continuing");
      run->node_records->upsert(std::move(record), tallies);
    }
    if (idem_key && run->services.idempotency) {
      auto put = co_await run->services.idempotency->put(*idem_key, node_id, run->workflow_hash, *outputs,
                                                         kIdempotencyTtlSecs);
      if (!put) {
        warn("failed to store idempotency result (best-effort, continuing)",
             {{"run_id", run->run_id}, {"node_id", node_id}, {"idempotency_key", *idem_key},
              {"error", put.error().message()}});
      }
    }
    if (abandon.is_cancelled()) co_return report.deliver(unexpected(RuntimeError::internal("abandoned")));
    run->durations.set(index, duration);
    run->outputs.set(index, std::move(*outputs));
    count_node_executed(*run);
    if (prepared.checkpoint && cfg.checkpoint_policy == CheckpointPolicy::PerNode) {
      // The run's strand keeps the per-node checkpoints of one run one at a time.
      co_await checkpoint_run(run, prepared.level, std::nullopt);
    }
    co_return report.deliver(StepResult{});
  } catch (...) {
    report.fail(std::current_exception());
  }
}

// Waits for the executions of a level that suspended; false when the pass was abandoned
// meanwhile.
async::Task<bool> wait_level(std::shared_ptr<LevelWait> wait, async::CancellationToken abandon) {
  auto reg = abandon.on_cancel([wait] { async::detail::notify_on(wait); });
  while (wait->remaining > 0) {
    if (abandon.is_cancelled()) co_return false;
    co_await wait->signal.wait_until(async::detail::TimePoint::max());
  }
  co_return !abandon.is_cancelled();
}

// The level hold; false when the run was cancelled while held.
async::Task<bool> wait_hold(std::shared_ptr<RunState> run, std::size_t level) {
  HoldState& hold = *run->hold;
  struct Waker {
    explicit Waker(async::detail::Executor ex) : signal(std::move(ex)) {}
    async::detail::StrandSignal signal;
  };
  auto waker = std::make_shared<Waker>(run->strand);
  {
    std::lock_guard lock(hold.mu);
    hold.waker = [waker] { async::detail::notify_on(waker); };
  }
  auto reg = run->cancel.on_cancel([waker] { async::detail::notify_on(waker); });
  bool ok = true;
  while (hold.hold.load(std::memory_order_acquire)) {
    hold.held_at_level.store(level, std::memory_order_release);
    if (run->cancel.is_cancelled()) {
      ok = false;
      break;
    }
    co_await waker->signal.wait_until(async::detail::TimePoint::max());
  }
  hold.held_at_level.store(kNotHeld, std::memory_order_release);
  {
    std::lock_guard lock(hold.mu);
    hold.waker = nullptr;
  }
  co_return ok;
}

}  // namespace

async::Task<void> checkpoint_run(std::shared_ptr<RunState> run, std::uint64_t current_level,
                          std::optional<infra::CheckpointCyclePosition> cycle_position) {
  if (!run->services.checkpoints) co_return;
  infra::WorkflowCheckpoint checkpoint =
      assemble_checkpoint(run->run_id, *run->workflow, run->workflow_hash, run->outputs.copy_to<OutputTable>(),
                          run->skipped, run->inert_gates, *run->inputs, current_level, cycle_position);
  co_await write_checkpoint(run->services.checkpoints, std::move(checkpoint));
}

void emit_debug(const RunState& run, std::string_view message, std::vector<Field> fields) {
  (void)run;
  fields.insert(fields.begin(), Field{"message", std::string(message)});
  observability::emit(Level::Debug, kTarget, message, std::move(fields));
}

async::Task<std::optional<StepResult>> race_deadline(async::detail::Executor strand, async::Task<StepResult> work,
                                              async::detail::TimePoint deadline, async::CancellationToken abandon) {
  struct Slot {
    explicit Slot(async::detail::Executor ex) : signal(std::move(ex)) {}
    async::detail::StrandSignal signal;
    std::optional<StepResult> result;
    std::exception_ptr error;
  };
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
    if (slot->error) std::rethrow_exception(slot->error);
    if (slot->result) co_return std::move(*slot->result);
    if (async::detail::Clock::now() >= deadline) {
      abandon.cancel();
      co_return std::nullopt;
    }
    co_await slot->signal.wait_until(deadline);
  }
}

async::Task<StepResult> execute_level_pass(std::shared_ptr<RunState> run, NodeFilter filter,
                                    const std::vector<std::vector<workflow::NodeIndex>>* levels,
                                    std::optional<workflow::CycleIterationContext> cycle, bool checkpoint,
                                    async::CancellationToken abandon) {
  const workflow::Workflow& wf = *run->workflow;
  const RuntimeConfig& cfg = run->rt->config;
  const bool precedence = cycle && cycle->iteration != 0;
  std::optional<RuntimeError> level_error;
  // The token the bodies of this pass see: cancelled with the run, and when whoever awaits
  // the pass stops waiting for it.
  const async::CancellationToken body_token = run->cancel.child();
  auto abandon_bodies = abandon.on_cancel([body_token] { body_token.cancel(); });

  std::vector<PreparedNode> prepared;
  std::vector<char> done;                                    // by position in the level
  std::vector<std::pair<std::size_t, ExecReport*>> pending;  // executions that suspended
  for (std::size_t i = 0; i < levels->size(); ++i) {
    const auto& level = (*levels)[i];
    if (run->cancel.is_cancelled()) co_return unexpected(run_cancelled(*run));
    if (run->hold->hold.load(std::memory_order_acquire)) {
      if (!co_await wait_hold(run, i)) co_return unexpected(run_cancelled(*run));
    }
    if (abandon.is_cancelled()) co_return unexpected(RuntimeError::internal("abandoned"));
    if (run->debug()) {
      emit_debug(*run, "executing level",
                 {{"run_id", run->run_id}, {"level", std::to_string(i)}, {"node_count", std::to_string(level.size())}});
    }

    for (workflow::NodeIndex n : level) {
      if (!filter.admits(n)) continue;
      if (n >= wf.node_count()) {
        co_return unexpected(RuntimeError::internal(fmt::format("node index {} not found in workflow graph", n)));
      }
      const std::string_view id = wf.node_id(n).view();
      if (filter.kind != NodeFilter::Kind::OnlyRerun && run->outputs.contains(n)) {
        if (run->debug()) {
          emit_debug(*run, "skipping already-completed node (resume)",
                     {{"run_id", run->run_id}, {"node_id", std::string(id)}, {"level", std::to_string(i)}});
        }
        continue;
      }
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
      if (cfg.conditional_execution == ConditionalExecution::SkipBranches && !incoming.empty() && !declared.empty()) {
        bool missing = false;
        for (const auto& p : declared) {
          if (p.required && !inputs.contains(p.name.view())) {
            missing = true;
            break;
          }
        }
        if (missing) {
          if (run->debug()) {
            emit_debug(*run, "skipping node: missing required inputs",
                       {{"run_id", run->run_id}, {"node_id", std::string(id)}});
          }
          continue;
        }
      }
      std::optional<std::chrono::nanoseconds> time_limit = cfg.node_timeout;
      if (!cfg.node_timeouts.empty()) {
        if (auto it = cfg.node_timeouts.find(id); it != cfg.node_timeouts.end()) time_limit = it->second;
      }
      PreparedNode p{.index = n,
                     .level = i,
                     .inputs = std::move(inputs),
                     .time_limit = time_limit,
                     .checkpoint = checkpoint,
                     .token = time_limit ? body_token.child() : body_token,
                     .cycle = cycle};
      prepared.push_back(std::move(p));
    }

    // Each execution starts in turn and runs until it completes or first waits; those that
    // wait go on side by side on the strand while the next ones start.
    if (!prepared.empty()) {
      LevelOutcome outcome;
      done.assign(prepared.size(), 0);
      pending.clear();
      for (std::size_t k = 0; k < prepared.size(); ++k) {
        ExecReport* report = nullptr;
        detail::launch_inline(run->strand, execute_node(run, std::move(prepared[k]), abandon,
                                                        ExecReport{&outcome, &done[k], k, nullptr}, &report));
        if (!done[k]) pending.emplace_back(k, report);
      }
      // An execution that went on may have finished meanwhile, through a handler run inline.
      std::erase_if(pending, [&](const auto& p) { return done[p.first] != 0; });
      if (!pending.empty()) {
        auto wait = std::make_shared<LevelWait>(run->strand);
        wait->remaining = pending.size();
        for (auto& [k, report] : pending) report->wait = wait;
        auto waited = wait_level(wait, abandon);
        if (!co_await std::move(waited)) co_return unexpected(RuntimeError::internal("abandoned"));
        outcome.merge(std::move(wait->outcome));
      }
      if (outcome.error) std::rethrow_exception(outcome.error);
      if (abandon.is_cancelled()) co_return unexpected(RuntimeError::internal("abandoned"));
      if (outcome.first_failure) {
        level_error.emplace(std::move(outcome.first_failure->second));
        break;
      }
    }
    prepared.clear();
    if (checkpoint && cfg.checkpoint_policy == CheckpointPolicy::PerLevel) co_await checkpoint_run(run, i + 1, std::nullopt);
  }
  if (run->cancel.is_cancelled()) co_return unexpected(run_cancelled(*run));
  if (level_error) co_return unexpected(std::move(*level_error));
  co_return StepResult{};
}

}  // namespace verided::engine
