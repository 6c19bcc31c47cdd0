// The run entry as a pipeline of named steps: admission (drain, cycles, size), the run
// permit, the run's state and its entry in the active-run table, the start records, the
// levels driven under the run's time limit, the terminal transition and the result. Also
// `start_run`, which puts a run on a strand of its own with its soft limit and its
// lifecycle-event forwarder.
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "core/result_try.hpp"
#include "engine/internal/input_gathering.hpp"
#include "engine/internal/run_state.hpp"
#include "engine/terminal_transition.hpp"
#include "engine/internal/diag_target.hpp"
#include "core/text_forms.hpp"
#include "core/time.hpp"
#include "observability/diag.hpp"

namespace verided::engine {

namespace {

namespace asio = boost::asio;
using observability::Level;
using Clock = async::Clock;
using Metadata = std::map<std::string, std::string>;

constexpr std::string_view kDraining = "runtime is draining — not accepting new workflow executions";
constexpr std::string_view kAlreadyInFlight =
    "REFUSED a run whose run_id is already in flight. A derived run_id addresses exactly one execution: two "
    "concurrent runs under it cannot both be cancelled, drained, or signalled. Usual cause: two concurrent "
    "execute_with_idempotency_key calls under one key, or resuming a run that is still running";

std::atomic<std::uint64_t> g_generation{0};

// The time limit a request set: its length and the deadline counted from the request.
struct RunLimit {
  std::chrono::nanoseconds time_limit;
  async::TimePoint deadline;
};

// The timer a run is driven under and the limit a time-out reports.
struct RunTimer {
  std::chrono::nanoseconds after;
  std::chrono::nanoseconds reported;
};

// What the run entry takes over from `start_run`.
struct RunRequest {
  std::shared_ptr<const workflow::Workflow> workflow;
  core::ValueMap inputs;
  std::string run_id;
  std::optional<RunLimit> limit;
  std::optional<async::CancellationToken> soft;
  RunServices services;
  EventSender events;
  std::shared_ptr<const ResumeSeed> seed;
  bool on_callers_permit = false;
  bool inputs_checked = false;
};

RuntimeError internal(std::string message) { return RuntimeError::internal(std::move(message)); }

// ---- admission ----

// Refuses a run the runtime does not admit, in order: a drain, cycles it is not configured
// for, more nodes than it allows. A refusal records nothing.
std::optional<RuntimeError> refuse_admission(const Runtime::Impl& rt, const workflow::Workflow& wf) {
  const RuntimeConfig& cfg = rt.config;
  if (rt.draining.load(std::memory_order_acquire)) return internal(std::string(kDraining));
  if (wf.is_cyclic() && !cfg.enable_cycles) {
    return internal(
        "workflow contains cycles but RuntimeConfig.enable_cycles is false; set enable_cycles=true in RuntimeConfig "
        "to execute cyclic workflows");
  }
  if (cfg.max_nodes_per_workflow && wf.node_count() > *cfg.max_nodes_per_workflow) {
    return internal(
        fmt::format("workflow has {} nodes, exceeding the maximum of {}", wf.node_count(), *cfg.max_nodes_per_workflow));
  }
  return std::nullopt;
}

// Waits in line for a run permit until the request's deadline; refused when the deadline
// passes, the semaphore closes or a drain began meanwhile.
async::Task<Result<async::Permit, RuntimeError>> take_run_permit(std::shared_ptr<Runtime::Impl> rt,
                                                                 std::optional<RunLimit> limit) {
  const auto deadline = limit ? limit->deadline : async::TimePoint::max();
  auto acquiring = rt->run_permits->acquire(nullptr, nullptr, deadline);
  const auto got = co_await std::move(acquiring);
  if (got == async::PermitSemaphore::Outcome::TimedOut) co_return unexpected(RuntimeError::timeout(limit->time_limit));
  if (got != async::PermitSemaphore::Outcome::Acquired) {
    co_return unexpected(internal("workflow concurrency semaphore closed unexpectedly"));
  }
  async::Permit permit(rt->run_permits);
  if (rt->draining.load(std::memory_order_acquire)) co_return unexpected(internal(std::string(kDraining)));
  co_return permit;
}

// A request whose deadline passed before the run could start.
std::optional<RuntimeError> refuse_expired(const std::optional<RunLimit>& limit) {
  if (!limit || Clock::now() < limit->deadline) return std::nullopt;
  return RuntimeError::timeout(limit->time_limit);
}

// ---- the run's state ----

// The run's state on `strand`, with a resumed run's skip and gate tables.
std::shared_ptr<RunState> make_run_state(std::shared_ptr<Runtime::Impl> rt, RunRequest& request,
                                         async::Executor strand) {
  auto run = std::make_shared<RunState>();
  run->rt = std::move(rt);
  run->node_permits = request.on_callers_permit ? async::PermitSemaphore::create(1) : run->rt->node_permits;
  run->workflow = request.workflow;
  run->run_id = request.run_id;
  run->run_id_text = core::SharedText(request.run_id);
  run->inputs = std::make_shared<const core::ValueMap>(std::move(request.inputs));
  run->extensions = run->rt->extension_snapshot();
  run->strand = std::move(strand);
  run->cause = std::make_shared<std::atomic<std::uint8_t>>(0);
  run->hold = std::make_shared<HoldState>();
  run->signal = std::make_shared<std::atomic<std::uint8_t>>(workflow::RunSignal::kInitial);
  run->soft_limit = std::move(request.soft);
  run->tenant = run->rt->tenant();
  run->services = std::move(request.services);
  run->events = std::move(request.events);
  if (request.seed) {
    run->skipped = request.seed->skipped;
    run->inert_gates = request.seed->inert_gates;
  }
  return run;
}

// Enters the run in the active-run table under its id; refused, with a warning, while
// another run holds that id.
std::optional<RuntimeError> register_active_run(const RunState& run, std::uint64_t generation) {
  ActiveRun handle{run.cancel, run.cause, run.signal, run.hold, generation};
  if (run.rt->active.try_insert(run.run_id, std::move(handle))) return std::nullopt;
  observability::emit(Level::Warn, kRuntimeTarget, kAlreadyInFlight,
                      {{"message", std::string(kAlreadyInFlight)}, {"run_id", run.run_id}});
  return RuntimeError(run_errors::RunAlreadyActive{run.run_id});
}

// Sets up the run's output and duration tables, with a resumed run's recorded outputs.
void set_up_run_tables(RunState& run, const ResumeSeed* seed) {
  run.facts = run.rt->workflow_facts(run.workflow);
  run.outputs = NodeSlots<core::ValueMap>(*run.workflow);
  run.durations = NodeSlots<std::chrono::nanoseconds>(*run.workflow);
  if (!seed) return;
  // Resume validated every id against this workflow before the run started.
  for (const auto& [id, outputs] : seed->outputs) {
    if (auto n = run.workflow->index_of(id)) run.outputs.set(*n, outputs);
  }
}

// ---- start records ----

// Writes the Running execution record, carrying over the search metadata of an earlier
// record under the same run id (without its terminal markers), and returns that metadata.
async::Task<Metadata> record_running(std::shared_ptr<RunState> run, std::string started_at) {
  Metadata inherited;
  auto getting = run->services.executions->get(run->run_id);
  auto prior = co_await std::move(getting);
  if (!prior) {
    emit_warning("execution_store.get(start) failed; the Running marker below carries no inherited search metadata, and "
                 "any sticky kill marker on this run_id is not carried forward — a later resume of a pre-kill checkpoint "
                 "will not be refused",
                 {{"run_id", run->run_id}, {"operation", "get"}, {"error", prior.error().message()}});
  } else if (*prior) {
    inherited = std::move((*prior)->metadata);
    inherited.erase(std::string(kTerminalOutcomeKey));
    inherited.erase(std::string(kCheckpointPurgedKey));
  }
  infra::ExecutionRecord record;
  record.run_id = run->run_id;
  record.workflow_hash = run->workflow_hash();
  record.status = infra::ExecutionStatus::Running;
  record.started_at = std::move(started_at);
  record.node_count = run->workflow->node_count();
  record.metadata = inherited;
  auto recording = run->services.executions->record(std::move(record));
  auto written = co_await std::move(recording);
  if (!written) {
    emit_warning("execution_store.record(start) failed; continuing",
                 {{"run_id", run->run_id}, {"error", written.error().message()}});
  }
  co_return inherited;
}

// Writes the run's history record, best effort.
async::Task<void> record_history_start(std::shared_ptr<RunState> run, std::string started_at) {
  auto recording = run->services.history->record(infra::new_run_history_record(
      run->run_id, *run->workflow, run->workflow_hash(), std::move(started_at), run->tenant, std::nullopt));
  auto written = co_await std::move(recording);
  if (!written) {
    emit_warning("history_store.record(start) failed; continuing",
                 {{"run_id", run->run_id}, {"operation", "record"}, {"error", written.error().message()}});
  }
}

// The run has started: a debug record and the WorkflowStarted event.
void announce_run_start(const RunState& run) {
  if (run.debug()) {
    emit_debug(run, "starting workflow execution",
               {{"run_id", run.run_id}, {"node_count", std::to_string(run.workflow->node_count())}});
  }
  emit_execution_event(run.events, events::WorkflowStarted{run.run_id, run.workflow->node_count()});
}

// ---- the run's time limit ----

// The timer of the run: the configured limit counts from now, the request's from the
// request; the shorter one wins and is the one a time-out reports. None without either.
std::optional<RunTimer> run_timer(const RuntimeConfig& cfg, const std::optional<RunLimit>& limit) {
  const std::optional<std::chrono::nanoseconds> configured =
      cfg.max_workflow_duration ? cfg.max_workflow_duration : cfg.workflow_timeout;
  if (limit) {
    const auto now = Clock::now();
    const auto remainder = limit->deadline > now
                               ? std::chrono::duration_cast<std::chrono::nanoseconds>(limit->deadline - now)
                               : std::chrono::nanoseconds(0);
    if (!configured || remainder < *configured) return RunTimer{remainder, limit->time_limit};
  }
  if (configured) return RunTimer{*configured, *configured};
  return std::nullopt;
}

// Drives the run's levels, raced against its timer when it has one. A run that overran its
// timer ends as timed out (cancelled when it was cancelled meanwhile); its levels are
// abandoned, never awaited again.
async::Task<StepResult> drive_levels(std::shared_ptr<RunState> run, std::optional<RunTimer> timer,
                                     std::optional<infra::CheckpointCyclePosition> resume) {
  async::CancellationToken abandon;
  auto driving = run_levels(run, abandon, std::move(resume));
  if (!timer) co_return co_await std::move(driving);
  auto racing = race_deadline(run->strand, std::move(driving), async::deadline_after(timer->after), abandon);
  auto raced = co_await std::move(racing);
  if (raced) co_return std::move(*raced);
  if (run->cancel.is_cancelled()) co_return unexpected(run_cancelled(*run));
  co_return unexpected(RuntimeError::timeout(timer->reported));
}

// ---- the end of the run ----

async::Task<infra::NodeOutputs> copy_outputs(std::shared_ptr<RunState> run) {
  infra::NodeOutputs out;
  out.reserve(run->outputs.size());
  for (auto& [id, outputs] : run->outputs.copy_to<OutputTable>()) out.emplace(id, std::move(outputs));
  co_return out;
}

// The runtime's counters move first, then the process-wide recorder's, when one is installed.
void count_run_ended(Runtime::Impl& rt, bool ok, std::uint64_t micros) {
  if (ok) {
    rt.metrics.record_workflow_complete(micros);
  } else {
    rt.metrics.record_workflow_failed(micros);
  }
}

TerminalServices terminal_services(const RunState& run) {
  const RuntimeConfig& cfg = run.rt->config;
  TerminalServices terminal;
  terminal.dead_letters = run.services.dead_letters;
  terminal.executions = run.services.executions;
  terminal.history = run.services.history;
  terminal.checkpoints = run.services.checkpoints;
  terminal.purge_checkpoint_on_cancel = cfg.purge_checkpoint_on_cancel;
  terminal.redact_dead_letters = cfg.redact_dead_letters;
  terminal.debug = cfg.debug;
  terminal.classification = run.services.classification;
  terminal.tenant = run.tenant;
  terminal.metrics = &run.rt->metrics;
  return terminal;
}

// How the run ended, as the terminal transition records it.
TerminalContext terminal_context(const std::shared_ptr<RunState>& run, const StepResult& driven, std::string started_at,
                                 Metadata metadata, std::uint64_t micros, std::shared_ptr<std::atomic<bool>> terminal_flag) {
  TerminalContext context;
  context.run_id = run->run_id;
  // Only the dead letter, execution and history records carry the hash.
  if (run->services.dead_letters || run->services.executions || run->services.history)
    context.workflow_hash = run->workflow_hash();
  context.started_at = std::move(started_at);
  context.inputs = *run->inputs;
  context.snapshot_outputs = [run] { return copy_outputs(run); };
  context.node_records = run->node_records;
  context.metadata = std::move(metadata);
  context.node_count = run->workflow->node_count();
  context.duration_us = micros;
  context.outcome = driven ? TerminalOutcome::Completed : terminal_outcome(driven.error());
  if (!driven) context.error = driven.error().message();
  context.terminal_flag = std::move(terminal_flag);
  return context;
}

// The run's result: its outputs and metadata, or the error it ended with, either wrapped in
// TerminalRecordNotWritten when the execution store refused the terminal record. A completed
// run is announced (debug record, WorkflowCompleted); either way its event channel closes.
RunResult finish_run(RunState& run, StepResult driven, const Result<void, TerminalRecordFailure>& terminal_written,
                     std::chrono::nanoseconds total) {
  auto not_written = [&](RunOutcome outcome) {
    const auto& failure = terminal_written.error();
    return RuntimeError(run_errors::TerminalRecordNotWritten{run.run_id, std::make_shared<const RunOutcome>(std::move(outcome)),
                                                             failure.killed_at,
                                                             std::make_shared<const infra::StoreError>(failure.source)});
  };
  if (!driven) {
    run.events = EventSender{};
    if (!terminal_written) return unexpected(not_written(RunOutcome{std::move(driven.error())}));
    return unexpected(std::move(driven.error()));
  }
  // Nothing writes the run tables any more: bodies left behind never record into a run.
  ExecutionResult result;
  result.results = run.outputs.take();
  result.run_id = run.run_id;
  result.metadata.total_duration = total;
  result.metadata.node_durations = run.durations.take();
  result.metadata.nodes_executed = run.executed;
  result.metadata.levels_executed = run.workflow->levels().size();
  if (run.debug()) {
    emit_debug(run, "workflow execution completed",
               {{"run_id", run.run_id},
                {"total_duration", core::text_forms::duration_debug(total)},
                {"nodes_executed", std::to_string(run.executed)}});
  }
  emit_execution_event(run.events, events::WorkflowCompleted{run.run_id, total, run.executed});
  run.events = EventSender{};
  result.skipped = std::move(run.skipped);
  result.missing_inputs = std::move(run.missing_inputs);
  result.nested_skipped = run.nested_skipped->take();
  result.inert_gates = std::move(run.inert_gates);
  result.checkpoint_failures = std::move(run.checkpoint_failures);
  if (!terminal_written) return unexpected(not_written(RunOutcome{std::move(result)}));
  return result;
}

// ---- the pipeline ----

// Refuses a run input no first node takes, before anything is recorded: left alone it would
// leave the setting it misspells at its default.
std::optional<RuntimeError> refuse_run_inputs(const Runtime::Impl& rt, const RunRequest& request) {
  if (!rt.config.reject_unknown_inputs || request.inputs_checked) return std::nullopt;
  return refuse_undeclared_run_inputs(*request.workflow, request.inputs);
}

async::Task<RunResult> run_entry(std::shared_ptr<Runtime::Impl> rt, RunRequest request) {
  if (auto refused = refuse_admission(*rt, *request.workflow)) co_return unexpected(std::move(*refused));
  if (auto refused = refuse_run_inputs(*rt, request)) co_return unexpected(std::move(*refused));
  async::Permit run_permit;
  // A run on its caller's permit runs inside the caller's run, which holds a run permit.
  if (rt->run_permits && !request.on_callers_permit) {
    auto waiting = take_run_permit(rt, request.limit);
    VERIDED_CO_TRY(taken, co_await std::move(waiting));
    run_permit = std::move(*taken);
  }
  if (auto refused = refuse_expired(request.limit)) co_return unexpected(std::move(*refused));

  auto strand = co_await asio::this_coro::executor;
  std::shared_ptr<RunState> run = make_run_state(rt, request, std::move(strand));
  const std::uint64_t generation = g_generation.fetch_add(1, std::memory_order_relaxed);
  if (auto refused = register_active_run(*run, generation)) co_return unexpected(std::move(*refused));
  auto terminal_flag = std::make_shared<std::atomic<bool>>(false);
  ActiveRunGuard guard(run->run_id, terminal_flag, &rt->metrics, [rt, run_id = run->run_id, generation] {
    rt->active.remove_if_generation(run_id, generation);
    rt->run_left();
  });
  const async::TimePoint start = Clock::now();
  rt->metrics.record_workflow_start();
  set_up_run_tables(*run, request.seed.get());
  const std::string started_at = core::utc_now_rfc3339();

  Metadata inherited;
  if (run->services.executions) {
    auto recording = record_running(run, started_at);
    inherited = co_await std::move(recording);
  }
  if (run->services.history) {
    auto recording = record_history_start(run, started_at);
    co_await std::move(recording);
  }
  announce_run_start(*run);

  auto driving = drive_levels(run, run_timer(rt->config, request.limit),
                              request.seed ? request.seed->cycle_position : std::nullopt);
  StepResult driven = co_await std::move(driving);
  const auto total = elapsed_since(start);
  const auto micros = static_cast<std::uint64_t>(total.count() / 1000);
  count_run_ended(*rt, driven.has_value(), micros);

  auto recording = record_terminal_transition(
      terminal_services(*run), terminal_context(run, driven, started_at, std::move(inherited), micros, terminal_flag));
  const auto terminal_written = co_await std::move(recording);
  co_return finish_run(*run, std::move(driven), terminal_written, total);
}

// Wraps a run with its lifecycle-event forwarder when the runtime has a bus; the caller gets
// the result once the forwarder has drained.
async::Task<RunResult> run_with_event_forwarder(std::shared_ptr<Runtime::Impl> rt, RunRequest request) {
  request.services = rt->run_services();
  if (!request.services.bus) {
    auto running = run_entry(rt, std::move(request));
    co_return co_await std::move(running);
  }
  auto starting = LifecycleForwarder::start(request.services.bus, request.run_id);
  LifecycleForwarder forwarder = co_await std::move(starting);
  request.events = forwarder.sender();
  auto running = run_entry(rt, std::move(request));
  RunResult result = co_await std::move(running);
  auto finishing = forwarder.finish();
  co_await std::move(finishing);
  co_return result;
}

// The executor under the run's strand, which serialises the run's steps. A caller already
// on the engine's runtime lends its own executor when it is no strand: a thread blocking on
// the run then drives the run's steps that need no other thread itself, and the clearance
// verdict its call carries goes with every step. A caller elsewhere, or on a strand (a run
// nested in another run), gets the engine's runtime carrying that verdict, so a nested run
// goes on beside its caller's other work.
async::Executor run_executor(const async::Executor& engine, async::Executor current) {
  const bool same_runtime =
      &asio::query(current, asio::execution::context) == &asio::query(engine, asio::execution::context);
  const bool strand = current.target<asio::strand<async::Executor>>() != nullptr ||
                      current.target<asio::strand<asio::io_context::executor_type>>() != nullptr;
  if (same_runtime && !strand) return current;
  return async::with_verdict_of(current, engine);
}

async::Task<void> soft_limit_watchdog(std::chrono::nanoseconds limit, async::CancellationToken token) {
  co_await async::sleep_for(limit);
  token.cancel();
}

}  // namespace

async::Task<RunResult> start_run(std::shared_ptr<Runtime::Impl> rt, std::shared_ptr<const workflow::Workflow> workflow,
                                 core::ValueMap inputs, std::string run_id, ExecuteOpts opts,
                                 std::shared_ptr<const ResumeSeed> seed) {
  RunRequest request{.workflow = std::move(workflow), .inputs = std::move(inputs), .run_id = std::move(run_id),
                     .seed = std::move(seed), .on_callers_permit = opts.on_callers_permit,
                     .inputs_checked = opts.inputs_checked};
  if (opts.soft_time_limit && opts.soft_time_limit->count() > 0) {
    request.soft.emplace();
    asio::co_spawn(rt->executor, soft_limit_watchdog(*opts.soft_time_limit, *request.soft), asio::detached);
  }
  if (opts.time_limit) request.limit = RunLimit{*opts.time_limit, async::deadline_after(*opts.time_limit)};
  auto strand = asio::make_strand(run_executor(rt->executor, co_await asio::this_coro::executor));
  auto running = asio::co_spawn(strand, run_with_event_forwarder(rt, std::move(request)), asio::use_awaitable);
  co_return co_await std::move(running);
}

}  // namespace verided::engine
