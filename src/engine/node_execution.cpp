// One node's execution as a pipeline of steps: the node permit, the start of its history and
// lifecycle events, the idempotency lookup, the check of unknown inputs, the body raced
// against its time limit, the records of its end (history, events, idempotency), its
// outputs in the run tables and the per-node checkpoint.
//
// A step that has nothing to wait for is a plain function. A step that may wait hands back
// the task to await, or nothing when the run has no use for it (no store, a free permit),
// so a node body that completes without suspending in a run without stores or bus costs
// no spawn, post, timer or extra coroutine frame.
#include <algorithm>
#include <cassert>
#include <random>
#include <span>

#include "engine/internal/input_gathering.hpp"
#include "engine/internal/node_execution.hpp"
#include "core/text_forms.hpp"
#include "core/time.hpp"
#include "observability/diag.hpp"
#include "workflow/engine_scans.hpp"

namespace verided::engine {

namespace {

using Clock = async::Clock;

constexpr std::uint64_t kIdempotencyTtlSecs = 86'400;

// Work a step left to wait for; nothing when the step is done.
using Pending = std::optional<async::Task<void>>;

// A step whose common case is a few checks that find nothing to do: inlined into both
// pipelines, so that a node with nothing to record pays for the checks and not for calls.
#define VERIDED_STEP [[gnu::always_inline]] inline

// One node's execution as its steps share it: views of the execution's own arguments and
// what the steps learn on the way. Lives in the execution's frame; steps that suspend take
// the parts they need by value.
struct NodeRun {
  NodeRun(const std::shared_ptr<RunState>& r, PreparedNode& p, const async::CancellationToken& a)
      : run(r),
        prepared(p),
        abandon(a),
        node_id(r->workflow->node_id(p.index).view()) {}

  const std::shared_ptr<RunState>& run;
  PreparedNode& prepared;
  const async::CancellationToken& abandon;
  std::string_view node_id;    // the workflow's own, alive with the run
  std::string started_at;      // set only when the run has a history store
  async::TimePoint start;
  std::optional<std::string> idempotency_key;

  const workflow::Node& node() const { return run->workflow->node(prepared.index); }
  // The node's own, alive with the run's workflow.
  std::string_view type_name() const { return node().type_name(); }
  const RuntimeConfig& config() const { return run->rt->config; }
  const async::CancellationToken& token() const { return prepared.token(); }
  bool abandoned() const { return abandon.is_cancelled(); }
};

StepResult abandoned() { return unexpected(RuntimeError::internal("abandoned")); }

std::uint64_t whole_micros(std::chrono::nanoseconds d) { return static_cast<std::uint64_t>(d.count() / 1000); }

bool coin() {
  thread_local std::minstd_rand bits(std::random_device{}());
  return (bits() & 1u) != 0;
}

// ---- permits ----

// A free node permit, taken without suspending; nothing when the execution must wait in line.
std::optional<async::Permit> take_free_permit(const NodeRun& x) {
  const auto& permits = x.run->node_permits;
  if (!permits->try_acquire()) return std::nullopt;
  return async::Permit(permits);
}

// Waits in line for a node permit. The permit is empty when the node or the pass was
// cancelled meanwhile; a closed semaphore is an internal error.
async::Task<Result<async::Permit, RuntimeError>> wait_for_permit(std::shared_ptr<async::PermitSemaphore> permits,
                                                                 async::CancellationToken node_token,
                                                                 async::CancellationToken abandon) {
  auto acquiring = permits->acquire(&node_token, &abandon);
  const auto outcome = co_await std::move(acquiring);
  if (outcome == async::PermitSemaphore::Outcome::Closed) {
    co_return unexpected(RuntimeError::internal("semaphore closed unexpectedly"));
  }
  if (outcome != async::PermitSemaphore::Outcome::Acquired) co_return async::Permit();
  co_return async::Permit(std::move(permits));
}

// The error that ends an execution nobody wants any more: the pass was abandoned, the run
// or the node was cancelled. Nothing while it is still wanted.
VERIDED_STEP std::optional<StepResult> refuse_unwanted(const NodeRun& x) {
  if (x.abandoned()) return abandoned();
  if (!x.token().is_cancelled()) return std::nullopt;
  if (x.run->cancel.is_cancelled()) return unexpected(run_cancelled(*x.run));
  return unexpected(RuntimeError::node_failed(std::string(x.node_id), workflow::NodeError::cancelled()));
}

// ---- history and lifecycle events ----

infra::NodeHistoryRecord history_record(const NodeRun& x, infra::NodeRunStatus status) {
  infra::NodeHistoryRecord record;
  record.node_id = std::string(x.node_id);
  record.node_type = std::string(x.type_name());
  record.status = status;
  record.started_at = x.started_at;
  return record;
}

infra::NodeHistoryRecord ended_record(const NodeRun& x, infra::NodeRunStatus status, std::chrono::nanoseconds duration) {
  infra::NodeHistoryRecord record = history_record(x, status);
  record.completed_at = core::utc_now_rfc3339();
  record.duration_us = whole_micros(duration);
  return record;
}

// Appends the record to the history store, best effort.
async::Task<void> append_history(std::shared_ptr<RunState> run, infra::NodeHistoryRecord record, std::string_view message) {
  std::string node_id = record.node_id;
  auto appending = run->services.history->append_node(run->run_id, std::move(record));
  auto appended = co_await std::move(appending);
  if (!appended) {
    emit_warning(message, {{"run_id", run->run_id},
                   {"node_id", std::move(node_id)},
                   {"operation", "append_node"},
                   {"error", appended.error().message()}});
  }
}

// Appends the record of the node's end to the history store, then keeps it in the run's node
// records with the redaction tallies of its outputs.
async::Task<void> record_history_end(std::shared_ptr<RunState> run, infra::NodeHistoryRecord record,
                                     infra::RedactionTallies tallies, std::string_view message) {
  auto appending = append_history(run, record, message);
  co_await std::move(appending);
  run->node_records->upsert(std::move(record), tallies);
}

// The node has started: a debug record, the NodeStarted event, and the start record in the
// history store when the run has one.
VERIDED_STEP Pending announce_start(NodeRun& x) {
  RunState& run = *x.run;
  if (run.debug()) emit_debug(run, "executing node", {{"run_id", run.run_id}, {"node_id", std::string(x.node_id)}});
  if (run.events.has_channel()) {
    emit_execution_event(run.events, events::NodeStarted{std::string(x.node_id), std::string(x.type_name())});
  }
  if (!run.services.history) return std::nullopt;
  x.started_at = core::utc_now_rfc3339();
  return append_history(x.run, history_record(x, infra::NodeRunStatus::Running),
                        "history_store.append_node(start) failed; continuing");
}

// A failed node: counted, announced with NodeFailed and recorded in the history store.
Pending record_failure(const NodeRun& x, const RuntimeError& failure, std::chrono::nanoseconds duration) {
  RunState& run = *x.run;
  run.rt->metrics.record_node_failed();
  if (!run.events.has_channel() && !run.services.history) return std::nullopt;
  const std::string error_text = failure.message();
  if (run.events.has_channel()) {
    emit_execution_event(run.events, events::NodeFailed{std::string(x.node_id), std::string(x.type_name()), error_text});
  }
  if (!run.services.history) return std::nullopt;
  const auto status = failure.is<run_errors::Cancelled>() ? infra::NodeRunStatus::Cancelled : infra::NodeRunStatus::Failed;
  infra::NodeHistoryRecord record = ended_record(x, status, duration);
  record.error = error_text;
  return record_history_end(x.run, std::move(record), {}, "history_store.append_node(failed) failed; continuing");
}

// A completed node: a debug record, the NodeCompleted event, and its record with its
// outputs, redacted, in the history store.
VERIDED_STEP Pending record_completion(const NodeRun& x, const core::ValueMap& outputs, std::chrono::nanoseconds duration) {
  RunState& run = *x.run;
  if (run.debug()) {
    emit_debug(run, "node completed",
               {{"run_id", run.run_id},
                {"node_id", std::string(x.node_id)},
                {"duration", core::text_forms::duration_debug(duration)}});
  }
  if (run.events.has_channel()) {
    emit_execution_event(run.events, events::NodeCompleted{std::string(x.node_id), std::string(x.type_name()), duration});
  }
  if (!run.services.history) return std::nullopt;
  infra::NodeHistoryRecord record = ended_record(x, infra::NodeRunStatus::Completed, duration);
  core::ValueMap copy = outputs;
  infra::RedactionTallies tallies = infra::redact_outputs(run.services.classification.get(), copy);
  record.outputs = std::move(copy);
  return record_history_end(x.run, std::move(record), tallies, "history_store.append_node(complete) failed; continuing");
}

// ---- the node's context ----

// What the node's body is lent for this execution.
workflow::ExecutionContext make_context(NodeRun& x) {
  RunState& run = *x.run;
  return workflow::ExecutionContext{.run_id = run.run_id_text,
                                    .node_id = run.workflow->node_id(x.prepared.index),
                                    .cycle = std::move(x.prepared.cycle),
                                    .extensions = run.extensions,
                                    .workflow_inputs = run.inputs,
                                    .debug = run.debug(),
                                    .cancellation = x.token(),
                                    .soft_limit = run.soft_limit,
                                    .resources = run.rt->resources,
                                    .signal = workflow::RunSignal(run.signal),
                                    .nested_runs = run.rt->nested_runs,
                                    .nested_skipped = run.nested_skipped,
                                    .runtime_key = run.rt.get()};
}

// ---- idempotency ----

// The node's idempotency key: derived only under a caching strategy for a type not exempt.
// An untenanted refusal is warned about and gives no key.
VERIDED_STEP std::optional<std::string> derive_idempotency_key(const NodeRun& x) {
  const RuntimeConfig& cfg = x.config();
  if (cfg.idempotency_strategy.kind() == infra::idempotency::IdempotencyKeyStrategy::Kind::None ||
      cfg.idempotency_exempt_node_types.contains(x.type_name())) {
    return std::nullopt;
  }
  const RunState& run = *x.run;
  auto key = infra::idempotency::generate_key(cfg.idempotency_strategy,
                                              run.tenant ? std::optional<std::string_view>(*run.tenant) : std::nullopt,
                                              run.workflow_hash(), run.run_id, x.node_id, x.prepared.inputs,
                                              run.workflow->node_config(x.prepared.index));
  if (key.kind == infra::idempotency::KeyOutcome::Kind::Refused) {
    emit_warning(infra::idempotency::kUntenantedRefusalWarning,
         {{"run_id", run.run_id},
          {"node_id", std::string(x.node_id)},
          {"strategy", std::string(cfg.idempotency_strategy.text())}});
  }
  if (key.kind != infra::idempotency::KeyOutcome::Kind::Key) return std::nullopt;
  return std::move(key.key);
}

// The outputs cached under the key; nothing when none are, or the store cannot say.
async::Task<std::optional<core::ValueMap>> lookup_cached_outputs(std::shared_ptr<infra::IdempotencyStore> store,
                                                                 std::string key) {
  auto getting = store->get(std::move(key));
  auto cached = co_await std::move(getting);
  if (!cached || !*cached) co_return std::nullopt;
  co_return std::move(**cached);
}

// Keeps the node's outputs and duration in the run tables and counts it as executed.
VERIDED_STEP void keep_outputs(const NodeRun& x, core::ValueMap&& outputs, std::chrono::nanoseconds duration) {
  RunState& run = *x.run;
  run.durations.set(x.prepared.index, duration);
  run.outputs.set(x.prepared.index, std::move(outputs));
  ++run.executed;
  run.rt->metrics.record_node_executed();
}

// A node completed from the idempotency cache: announced, kept, not run.
StepResult complete_from_cache(const NodeRun& x, core::ValueMap cached) {
  RunState& run = *x.run;
  if (run.debug()) {
    emit_debug(run, "idempotency hit: using cached result",
               {{"run_id", run.run_id}, {"node_id", std::string(x.node_id)}, {"idempotency_key", *x.idempotency_key}});
  }
  const auto elapsed = elapsed_since(x.start);
  if (run.events.has_channel()) {
    emit_execution_event(run.events, events::NodeCompleted{std::string(x.node_id), std::string(x.type_name()), elapsed});
  }
  keep_outputs(x, std::move(cached), elapsed);
  return StepResult{};
}

async::Task<void> put_idempotent_result(std::shared_ptr<RunState> run, std::string key, std::string node_id,
                                        core::ValueMap outputs) {
  auto putting = run->services.idempotency->put(key, node_id, run->workflow_hash(), std::move(outputs), kIdempotencyTtlSecs);
  auto put = co_await std::move(putting);
  if (!put) {
    emit_warning("failed to store idempotency result (best-effort, continuing)",
         {{"run_id", run->run_id}, {"node_id", std::move(node_id)}, {"idempotency_key", std::move(key)},
          {"error", put.error().message()}});
  }
}

// Stores the node's outputs under its idempotency key, best effort.
VERIDED_STEP Pending record_idempotent_result(const NodeRun& x, const core::ValueMap& outputs) {
  if (!x.idempotency_key || !x.run->services.idempotency) return std::nullopt;
  return put_idempotent_result(x.run, *x.idempotency_key, std::string(x.node_id), outputs);
}

// ---- inputs ----

// Refuses inputs the node does not declare, for a node that declares inputs and whose type
// does not take any key, unless its configuration opts out of the key check. The node's configuration is among its inputs, so a
// configuration key its type declares passes too; a misspelt one is refused with the declared
// name nearest it. A node nothing feeds also receives the run's inputs, which are meant for
// any of the workflow's first nodes: only its own configuration is checked then (the run's
// inputs are held to the first nodes' declarations together, when the run starts), so a
// misspelt key is refused the same whether or not the node is connected.
VERIDED_STEP std::optional<StepResult> refuse_unknown_inputs(const NodeRun& x) {
  if (!x.config().reject_unknown_inputs || x.run->workflow->node_takes_any_key(x.prepared.index)) return std::nullopt;
  const core::ValueMap& node_config = x.run->workflow->node_config(x.prepared.index);
  if (workflow::opts_out_of_key_check(node_config)) return std::nullopt;
  auto incoming = x.run->workflow->incoming(x.prepared.index);
  const core::ValueMap& checked = incoming.empty() ? node_config : x.prepared.inputs;
  if (checked.empty()) return std::nullopt;
  const auto& declared = x.node().input_params();
  if (declared.empty()) return std::nullopt;
  const auto& config = x.run->workflow->node_config_params(x.prepared.index);
  workflow::AcceptedInputNames accepted;
  for (const auto& conn : incoming) accepted.insert(conn.target_input);
  auto scan = workflow::unknown_input_keys(checked, declared, config, accepted);
  std::vector<std::string> unknown;
  while (auto key = scan.next()) unknown.push_back(std::move(*key));
  if (unknown.empty()) return std::nullopt;
  return unexpected(RuntimeError::node_failed(std::string(x.node_id),
                                              undeclared_keys(x.type_name(), std::move(unknown), declared, config)));
}

// ---- the body and its time limit ----

// What a node body ended with: its result, or the exception it threw.
struct BodyOutcome {
  std::optional<workflow::NodeResult> result;
  std::exception_ptr error;
  bool done() const { return result.has_value() || error != nullptr; }
  void clear() {
    result.reset();
    error = nullptr;
  }
};

// Where a body that suspended reports, shared with the execution waiting for it: a body that
// outlives its waiter writes into a slot nobody reads.
struct BodyWait {
  explicit BodyWait(async::Executor ex) : signal(std::move(ex)) {}
  async::StrandSignal signal;
  BodyOutcome outcome;
};

// Lives in the body's entry frame. Until the body first suspends it reports into the
// execution's frame (`sync`); the execution hands it `wait`, and the workflow to keep alive,
// before it lets the strand run anything else, so a body resumed later always finds them.
struct BodyReport {
  BodyOutcome* sync = nullptr;
  std::shared_ptr<BodyWait> wait;
  // Keeps the node alive once its body has suspended: a body the run stopped waiting for may
  // finish on its own.
  std::shared_ptr<const workflow::Workflow> workflow;

  BodyOutcome& outcome() { return wait ? wait->outcome : *sync; }
  void settle(workflow::NodeResult result) { outcome().result.emplace(std::move(result)); }
  void fail(std::exception_ptr error) { outcome().error = std::move(error); }
  void delivered() {
    if (wait) wait->signal.notify();
  }
};

// The body as the execution follows it: done in `sync` when it never suspended, reporting
// into `wait` otherwise. Lives in the execution's frame and never moves.
struct BodyRun {
  BodyOutcome sync;
  std::shared_ptr<BodyWait> wait;
  BodyOutcome& outcome() { return wait ? wait->outcome : sync; }
};

// How the wait for a body that suspended ended.
enum class BodyEnd { Settled, TimedOut, Abandoned };

// The node's body with its inputs and context, which go straight into the body's own frame.
async::Task<workflow::NodeResult> body_task(NodeRun& x) {
  return x.node().execute(std::move(x.prepared.inputs), make_context(x));
}

// A node body as a thread of its own on the run's strand. It reads `x` only to start the
// body, before it first suspends, while `start_body` is still waiting for the launch: the
// inputs and the context go straight into the body's own frame.
internal::EntryPoint run_body(NodeRun& x, BodyOutcome* sync, BodyReport** report_out) {
  BodyReport report{sync, nullptr, nullptr};
  *report_out = &report;
  try {
    auto task = body_task(x);
    report.settle(co_await std::move(task));
  } catch (...) {
    report.fail(std::current_exception());
  }
  report.delivered();
}

// Starts the body with its context at once on this strand. One that completes without
// suspending is done on return; one that suspends goes on as a thread of its own, and
// `body.wait` is where it reports from then on.
void start_body(NodeRun& x, BodyRun& body) {
  BodyReport* report = nullptr;
  internal::launch_inline(x.run->strand, run_body(x, &body.sync, &report));
  if (body.sync.done()) return;
  body.wait = std::make_shared<BodyWait>(x.run->strand);
  report->wait = body.wait;
  report->workflow = x.run->workflow;
}

// Waits for a body that suspended until it reports, its node is cancelled, its time limit
// passes or the pass is abandoned, whichever comes first. A body that overran its limit is
// told so through its token.
async::Task<BodyEnd> race_time_limit(std::shared_ptr<BodyWait> wait, async::CancellationToken node_token,
                                     async::CancellationToken abandon, std::optional<std::chrono::nanoseconds> time_limit) {
  auto wake = [wait] { async::notify_on(wait); };
  auto on_node = node_token.on_cancel(wake);
  auto on_abandon = abandon.on_cancel(wake);
  const async::TimePoint deadline =
      time_limit ? async::deadline_after(*time_limit) : async::TimePoint::max();
  for (;;) {
    if (abandon.is_cancelled()) co_return BodyEnd::Abandoned;
    if (wait->outcome.done() || node_token.is_cancelled()) co_return BodyEnd::Settled;
    if (deadline != async::TimePoint::max() && Clock::now() >= deadline) {
      node_token.cancel();
      co_return BodyEnd::TimedOut;
    }
    auto waiting = wait->signal.wait_until(deadline);
    co_await std::move(waiting);
  }
}

// The node's outputs, or the failure its execution ends with. When the body's result and the
// node's cancellation are both there, a coin decides which counts. An exception the body
// threw is thrown on.
VERIDED_STEP Result<core::ValueMap, RuntimeError> judge_body(const NodeRun& x, BodyRun& body, BodyEnd end) {
  if (end == BodyEnd::TimedOut) {
    return unexpected(
        RuntimeError::node_failed(std::string(x.node_id), workflow::NodeError::timeout(*x.prepared.time_limit)));
  }
  BodyOutcome& outcome = body.outcome();
  if (outcome.error) std::rethrow_exception(outcome.error);
  if (x.token().is_cancelled() && (!outcome.result || coin())) {
    return unexpected(x.run->cancel.is_cancelled() ? run_cancelled(*x.run)
                                                   : RuntimeError::node_failed(std::string(x.node_id), workflow::NodeError::cancelled()));
  }
  workflow::NodeResult& result = *outcome.result;
  if (!result) return unexpected(RuntimeError::node_failed(std::string(x.node_id), std::move(result.error())));
  return std::move(*result);
}

// ---- checkpoint ----

// Whether the run writes a checkpoint after each node of this pass.
bool checkpoints_each_node(const RunState& run, bool pass_checkpoints) {
  return pass_checkpoints && run.rt->config.checkpoint_policy == CheckpointPolicy::PerNode && run.services.checkpoints;
}

// The checkpoint after each node, under the per-node policy; the run's strand keeps the
// per-node checkpoints of one run one at a time.
VERIDED_STEP Pending checkpoint_after_node(const NodeRun& x) {
  if (!checkpoints_each_node(*x.run, x.prepared.checkpoint)) return std::nullopt;
  return checkpoint_run(x.run, x.prepared.level, std::nullopt);
}

// ---- a quiet run ----

// A step of a quiet run, which has nothing to wait for.
void done_at_once([[maybe_unused]] Pending pending) { assert(!pending && "a step of a quiet run waited"); }

// The time from `from` to `to`; zero when `to` reads earlier.
std::chrono::nanoseconds between(async::TimePoint from, async::TimePoint to) {
  return to < from ? std::chrono::nanoseconds(0) : std::chrono::duration_cast<std::chrono::nanoseconds>(to - from);
}

// Whether a node's end can be the next node's start: no debug record or event is emitted
// between them, which the next node's time would count.
bool hands_clock_on(const RunState& run) { return !run.debug() && !run.events.has_channel(); }

// How long a node permit goes from node to node in a quiet pass before it is given back and
// taken anew: a run waiting in line for one waits at most this long more than for one node.
constexpr std::chrono::microseconds kPermitHandOnLimit{20};

// The node permit a node of a quiet pass holds: given back when dropped, unless passed on.
class HeldPermit {
 public:
  HeldPermit() = default;
  // The permit the previous node handed on, or a free one; empty when none is free.
  static HeldPermit take(async::PermitSemaphore& permits, QuietHandover& handover) {
    if (handover.permits != nullptr) {
      return HeldPermit(std::exchange(handover.permits, nullptr), handover.permit_taken_at);
    }
    if (!permits.try_acquire()) return HeldPermit(nullptr, QuietHandover::kNone);
    return HeldPermit(&permits, QuietHandover::kNone);
  }
  HeldPermit(HeldPermit&& other) noexcept
      : permits_(std::exchange(other.permits_, nullptr)), taken_at_(other.taken_at_) {}
  HeldPermit& operator=(HeldPermit&& other) noexcept {
    if (this != &other) {
      give_back();
      permits_ = std::exchange(other.permits_, nullptr);
      taken_at_ = other.taken_at_;
    }
    return *this;
  }
  ~HeldPermit() { give_back(); }
  explicit operator bool() const { return permits_ != nullptr; }

  // Dates a permit just taken: its age counts from the start of the first node that held it.
  void date(async::TimePoint start) {
    if (taken_at_ == QuietHandover::kNone) taken_at_ = start;
  }
  // Hands the permit on to the next node of the pass, unless it is older than the limit at
  // `now`: then it is given back.
  void hand_on(QuietHandover& handover, async::TimePoint now) {
    if (taken_at_ == QuietHandover::kNone || now - taken_at_ >= kPermitHandOnLimit) return;
    handover.permits = std::exchange(permits_, nullptr);
    handover.permit_taken_at = taken_at_;
  }
  // The permit as one that `owner` (its semaphore) takes back when dropped.
  async::Permit keep(std::shared_ptr<async::PermitSemaphore> owner) {
    permits_ = nullptr;
    return async::Permit(std::move(owner));
  }

 private:
  HeldPermit(async::PermitSemaphore* permits, async::TimePoint taken_at)
      : permits_(permits), taken_at_(taken_at) {}
  void give_back() {
    if (permits_ != nullptr) std::exchange(permits_, nullptr)->release();
  }
  async::PermitSemaphore* permits_ = nullptr;
  async::TimePoint taken_at_ = QuietHandover::kNone;
};

// The steps before the body in a quiet run, its clock started at `started_at` when the
// previous node handed that on: the failure the execution ends with when it ends before its
// body.
std::optional<StepResult> open_quietly(NodeRun& x, async::TimePoint started_at) {
  if (auto refused = refuse_unwanted(x)) return refused;
  done_at_once(announce_start(x));
  x.start = started_at != QuietHandover::kNone ? started_at : Clock::now();
  x.idempotency_key = derive_idempotency_key(x);  // for its warning: there is no store to look in
  return refuse_unknown_inputs(x);
}

// The steps after the body in a quiet run, its clock stopped at `now`, and how the execution
// ends.
StepResult close_quietly(NodeRun& x, BodyRun& body, BodyEnd end, async::TimePoint now) {
  if (end == BodyEnd::Abandoned) return abandoned();
  Result<core::ValueMap, RuntimeError> outputs = judge_body(x, body, end);
  const auto duration = between(x.start, now);
  if (x.abandoned()) return abandoned();
  if (!outputs) {
    done_at_once(record_failure(x, outputs.error(), duration));
    return unexpected(std::move(outputs.error()));
  }
  done_at_once(record_completion(x, *outputs, duration));
  done_at_once(record_idempotent_result(x, *outputs));
  keep_outputs(x, std::move(*outputs), duration);
  done_at_once(checkpoint_after_node(x));
  return StepResult{};
}

// The rest of a quiet run's execution whose body suspended, as a thread of its own: it waits
// for the body as the pipeline does, then closes. It owns what the start lent it.
internal::EntryPoint finish_quietly(std::shared_ptr<RunState> run, PreparedNode prepared, async::CancellationToken abandon,
                                  async::Permit permit, async::TimePoint start, std::shared_ptr<BodyWait> wait,
                                  ExecReport report_start, ExecReport** report_out) {
  ExecReport report = std::move(report_start);
  *report_out = &report;
  try {
    NodeRun x(run, prepared, abandon);
    x.start = start;
    BodyRun body;
    body.wait = std::move(wait);
    auto racing = race_time_limit(body.wait, x.token(), x.abandon, x.prepared.time_limit);
    const BodyEnd end = co_await std::move(racing);
    co_return report.deliver(close_quietly(x, body, end, Clock::now()));
  } catch (...) {
    report.fail(std::current_exception());
  }
}

// The nodes of a quiet pass from a given position on, as one thread of bodies starts them:
// each in turn, its body on the thread the previous body completed on, so that a body that
// completes without suspending costs no thread of its own. The thread stops before a node
// for which no permit is free; when a body suspends, the thread is that body's alone and
// the pass starts a new one for the nodes after it. Lives in `start_quietly`'s frame; the
// thread touches it only while the pass waits for the launch.
class QuietBatch {
 public:
  QuietBatch(const std::shared_ptr<RunState>& run, const PassLevel& level, std::span<DecidedNode> decided,
             std::size_t from, const async::CancellationToken& abandon, LevelStarts& starts, QuietHandover& handover)
      : run_(run), level_(level), decided_(decided), abandon_(abandon), starts_(starts), handover_(handover), next_(from) {}
  QuietBatch(const QuietBatch&) = delete;
  QuietBatch& operator=(const QuietBatch&) = delete;

  // The next node to get to its body, with the steps before the body done; the nodes that
  // ended before their body are reported on the way. Nothing when no node is left, or when
  // no permit is free for the next one.
  NodeRun* open_next() {
    while (next_ < decided_.size()) {
      const auto started_at = std::exchange(handover_.ended_at, QuietHandover::kNone);
      HeldPermit permit = HeldPermit::take(*run_->node_permits, handover_);
      if (!permit) return nullptr;
      at_ = next_++;
      try {
        prepared_.emplace(level_, std::move(decided_[at_]));
        current_.emplace(run_, *prepared_, abandon_);
        if (auto ended = open_quietly(*current_, started_at)) {
          report().deliver(std::move(*ended));
          end_current();
          continue;
        }
        permit.date(current_->start);
        permit_ = std::move(permit);
        body_.sync.clear();
        return &*current_;
      } catch (...) {
        report().fail(std::current_exception());
        end_current();
      }
    }
    return nullptr;
  }
  // Where the body of the node just opened reports until it suspends.
  BodyOutcome* body_outcome() { return &body_.sync; }
  void body_reports_at(BodyReport* report) { body_report_ = report; }

  // The steps after the body of a node whose body completed on the thread.
  void close_current() {
    try {
      const auto now = Clock::now();
      report().deliver(close_quietly(*current_, body_, BodyEnd::Settled, now));
      if (hands_clock_on(*run_)) handover_.ended_at = now;
      permit_.hand_on(handover_, now);
    } catch (...) {
      report().fail(std::current_exception());
    }
    end_current();
  }

  // Whether the thread stopped in the body of the node it opened last.
  bool suspended() const { return current_.has_value(); }
  // The rest of that node's execution goes on as a thread of its own, waiting for the body,
  // which reports to it from now on.
  void detach_suspended() {
    ExecReport* out = nullptr;
    try {
      auto wait = std::make_shared<BodyWait>(run_->strand);
      body_report_->wait = wait;
      body_report_->workflow = run_->workflow;
      internal::launch_inline(run_->strand, finish_quietly(run_, std::move(*prepared_).kept(), abandon_,
                                                         permit_.keep(run_->node_permits), current_->start,
                                                         std::move(wait), report(), &out));
      starts_.started(at_, out);
    } catch (...) {
      report().fail(std::current_exception());
    }
    end_current();
  }
  // The position of the first node not started.
  std::size_t next_position() const { return next_; }

 private:
  ExecReport report() { return starts_.report_of(at_); }
  void end_current() {
    permit_ = HeldPermit();
    current_.reset();
    prepared_.reset();
  }

  const std::shared_ptr<RunState>& run_;
  const PassLevel& level_;
  std::span<DecidedNode> decided_;
  const async::CancellationToken& abandon_;
  LevelStarts& starts_;
  QuietHandover& handover_;
  std::size_t next_;
  std::size_t at_ = 0;                  // the position of the node opened last
  std::optional<PreparedNode> prepared_;  // that node's execution, from its opening to its close
  std::optional<NodeRun> current_;
  HeldPermit permit_;                // its permit
  BodyRun body_;
  BodyReport* body_report_ = nullptr;  // in the thread's frame while its body runs
};

// The bodies of a quiet batch, in turn, as one thread. Once a body suspends, the thread
// reads nothing of the batch any more: the pass has gone on, and the body reports to the
// wait the pass handed it.
internal::EntryPoint run_quiet_bodies(QuietBatch& batch) {
  while (NodeRun* x = batch.open_next()) {
    BodyReport report{batch.body_outcome(), nullptr, nullptr};
    batch.body_reports_at(&report);
    try {
      auto task = body_task(*x);
      report.settle(co_await std::move(task));
    } catch (...) {
      report.fail(std::current_exception());
    }
    if (report.wait) {
      report.delivered();
      co_return;
    }
    batch.close_current();
  }
}

}  // namespace

bool quiet_run(const RunState& run, bool pass_checkpoints) {
  const bool caches = run.services.idempotency &&
                      run.rt->config.idempotency_strategy.kind() != infra::idempotency::IdempotencyKeyStrategy::Kind::None;
  return !run.services.history && !caches && !checkpoints_each_node(run, pass_checkpoints);
}

QuietHandover::~QuietHandover() {
  if (permits != nullptr) permits->release();
}

std::size_t start_quietly(const std::shared_ptr<RunState>& run, const PassLevel& level, std::span<DecidedNode> decided,
                          std::size_t from, const async::CancellationToken& abandon, LevelStarts& starts,
                          QuietHandover& handover) {
  QuietBatch batch(run, level, decided, from, abandon, starts, handover);
  for (;;) {
    internal::launch_inline(run->strand, run_quiet_bodies(batch));
    if (!batch.suspended()) return batch.next_position();
    batch.detach_suspended();
  }
}

internal::EntryPoint execute_node(std::shared_ptr<RunState> run, PreparedNode prepared, async::CancellationToken abandon,
                                ExecReport start, ExecReport** report_out) {
  ExecReport report = std::move(start);
  *report_out = &report;
  try {
    NodeRun x(run, prepared, abandon);

    std::optional<async::Permit> permit = take_free_permit(x);
    if (!permit) {
      auto waiting = wait_for_permit(x.run->node_permits, x.token(), x.abandon);
      auto waited = co_await std::move(waiting);
      if (!waited) co_return report.deliver(unexpected(std::move(waited.error())));
      permit.emplace(std::move(*waited));
    }
    if (auto refused = refuse_unwanted(x)) co_return report.deliver(std::move(*refused));

    if (auto recording = announce_start(x)) co_await std::move(*recording);
    x.start = Clock::now();

    x.idempotency_key = derive_idempotency_key(x);
    if (x.idempotency_key && x.run->services.idempotency) {
      auto looking = lookup_cached_outputs(x.run->services.idempotency, *x.idempotency_key);
      std::optional<core::ValueMap> cached = co_await std::move(looking);
      if (x.abandoned()) co_return report.deliver(abandoned());
      if (cached) co_return report.deliver(complete_from_cache(x, std::move(*cached)));
    }
    if (auto refused = refuse_unknown_inputs(x)) co_return report.deliver(std::move(*refused));

    BodyRun body;
    start_body(x, body);
    BodyEnd end = BodyEnd::Settled;
    if (body.wait) {
      auto racing = race_time_limit(body.wait, x.token(), x.abandon, x.prepared.time_limit);
      end = co_await std::move(racing);
    }
    if (end == BodyEnd::Abandoned) co_return report.deliver(abandoned());
    Result<core::ValueMap, RuntimeError> outputs = judge_body(x, body, end);
    const auto duration = elapsed_since(x.start);
    if (x.abandoned()) co_return report.deliver(abandoned());

    if (!outputs) {
      if (auto recording = record_failure(x, outputs.error(), duration)) co_await std::move(*recording);
      co_return report.deliver(unexpected(std::move(outputs.error())));
    }
    if (auto recording = record_completion(x, *outputs, duration)) co_await std::move(*recording);
    if (auto storing = record_idempotent_result(x, *outputs)) co_await std::move(*storing);
    if (x.abandoned()) co_return report.deliver(abandoned());
    keep_outputs(x, std::move(*outputs), duration);
    if (auto writing = checkpoint_after_node(x)) co_await std::move(*writing);
    co_return report.deliver(StepResult{});
  } catch (...) {
    report.fail(std::current_exception());
  }
}

}  // namespace verided::engine

#undef VERIDED_STEP
