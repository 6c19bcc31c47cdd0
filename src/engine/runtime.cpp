// engine::Runtime: construction, run entry and admission, the run phase under its time
// limit, the active-run operations and the drain.
#include "engine/runtime.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cstring>

#include <boost/asio/detached.hpp>
#include <fmt/format.h>

#include "engine/detail/run_state.hpp"
#include "engine/terminal_transition.hpp"
#include "core/time.hpp"
#include "workflow/workflow_hash.hpp"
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
constexpr std::string_view kDraining = "runtime is draining — not accepting new workflow executions";
constexpr std::string_view kAlreadyInFlight =
    "REFUSED a run whose run_id is already in flight. A derived run_id addresses exactly one execution: two "
    "concurrent runs under it cannot both be cancelled, drained, or signalled. Usual cause: two concurrent "
    "execute_with_idempotency_key calls under one key, or resuming a run that is still running";

std::atomic<std::uint64_t> g_generation{0};

std::string new_run_id() {
  unsigned char b[16];
  std::size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                     b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                     b[15]);
}

std::chrono::nanoseconds since(async::detail::TimePoint start) {
  auto d = async::detail::Clock::now() - start;
  return d.count() < 0 ? std::chrono::nanoseconds(0) : std::chrono::duration_cast<std::chrono::nanoseconds>(d);
}

void warn(std::string_view message, std::vector<Field> fields) {
  fields.insert(fields.begin(), Field{"message", std::string(message)});
  observability::emit(Level::Warn, kTarget, message, std::move(fields));
}

// The runtime's counters move first, then the process-wide recorder's, when one is installed.
void count_run_started(Runtime::Impl& rt) { rt.metrics.record_workflow_start(); }

void count_run_ended(Runtime::Impl& rt, bool ok, std::uint64_t micros) {
  if (ok) {
    rt.metrics.record_workflow_complete(micros);
  } else {
    rt.metrics.record_workflow_failed(micros);
  }
}

async::Task<infra::NodeOutputs> copy_outputs(std::shared_ptr<RunState> run) {
  infra::NodeOutputs out;
  out.reserve(run->outputs.size());
  for (auto& [id, outputs] : run->outputs.copy_to<OutputTable>()) out.emplace(id, std::move(outputs));
  co_return out;
}

struct RunLimit {
  std::chrono::nanoseconds time_limit;
  async::detail::TimePoint deadline;
};

async::Task<void> soft_limit_watchdog(std::chrono::nanoseconds limit, async::CancellationToken token) {
  co_await async::sleep_for(limit);
  token.cancel();
}

async::Task<RunResult> run_entry(std::shared_ptr<Runtime::Impl> rt, std::shared_ptr<const workflow::Workflow> wf, core::ValueMap inputs,
                          std::string run_id, std::optional<RunLimit> limit, std::optional<async::CancellationToken> soft,
                          RunServices services, EventSender events, std::shared_ptr<const ResumeSeed> seed) {
  const RuntimeConfig& cfg = rt->config;
  auto internal = [](std::string m) { return unexpected(RuntimeError::internal(std::move(m))); };

  // Admission, in order; a refusal records nothing.
  if (rt->draining.load(std::memory_order_acquire)) co_return internal(std::string(kDraining));
  if (wf->is_cyclic() && !cfg.enable_cycles) {
    co_return internal(
        "workflow contains cycles but RuntimeConfig.enable_cycles is false; set enable_cycles=true in RuntimeConfig "
        "to execute cyclic workflows");
  }
  if (cfg.max_nodes_per_workflow && wf->node_count() > *cfg.max_nodes_per_workflow) {
    co_return internal(fmt::format("workflow has {} nodes, exceeding the maximum of {}", wf->node_count(),
                                   *cfg.max_nodes_per_workflow));
  }
  async::Permit run_permit;
  if (rt->run_permits) {
    auto deadline = limit ? limit->deadline : async::detail::TimePoint::max();
    auto got = co_await rt->run_permits->acquire(nullptr, nullptr, deadline);
    if (got == async::PermitSemaphore::Outcome::TimedOut) co_return unexpected(RuntimeError::timeout(limit->time_limit));
    if (got != async::PermitSemaphore::Outcome::Acquired) co_return internal("workflow concurrency semaphore closed unexpectedly");
    run_permit = async::Permit(rt->run_permits);
    // A drain may have begun while this run waited for its permit.
    if (rt->draining.load(std::memory_order_acquire)) co_return internal(std::string(kDraining));
  }
  if (limit && async::detail::Clock::now() >= limit->deadline) co_return unexpected(RuntimeError::timeout(limit->time_limit));

  auto run = std::make_shared<RunState>();
  run->rt = rt;
  run->workflow = wf;
  run->run_id = run_id;
  run->run_id_text = core::SharedText(run_id);
  run->inputs = std::make_shared<const core::ValueMap>(std::move(inputs));
  run->extensions = rt->extension_snapshot();
  run->strand = co_await asio::this_coro::executor;
  run->cause = std::make_shared<std::atomic<std::uint8_t>>(0);
  run->hold = std::make_shared<HoldState>();
  run->signal = std::make_shared<std::atomic<std::uint8_t>>(workflow::RunSignal::kInitial);
  run->soft_limit = std::move(soft);
  run->tenant = rt->tenant();
  run->services = std::move(services);
  run->events = std::move(events);
  std::optional<infra::CheckpointCyclePosition> resume_position;
  if (seed) {
    run->skipped = seed->skipped;
    run->inert_gates = seed->inert_gates;
    resume_position = seed->cycle_position;
  }

  const std::uint64_t generation = g_generation.fetch_add(1, std::memory_order_relaxed);
  ActiveRun handle{run->cancel, run->cause, run->signal, run->hold, generation};
  if (!rt->active.try_insert(run_id, std::move(handle))) {
    observability::emit(Level::Warn, kTarget, kAlreadyInFlight,
                        {{"message", std::string(kAlreadyInFlight)}, {"run_id", run_id}});
    co_return unexpected(RuntimeError(run_errors::RunAlreadyActive{run_id}));
  }
  auto terminal_flag = std::make_shared<std::atomic<bool>>(false);
  ActiveRunGuard guard(run_id, terminal_flag, &rt->metrics, [rt, run_id, generation] {
    rt->active.remove_if_generation(run_id, generation);
    rt->run_left();
  });
  const async::detail::TimePoint start = async::detail::Clock::now();

  count_run_started(*rt);
  auto facts = rt->workflow_facts(wf);
  run->workflow_hash = facts->hash;
  run->outputs = NodeSlots<core::ValueMap>(*wf, facts);
  run->durations = NodeSlots<std::chrono::nanoseconds>(*wf, facts);
  if (seed) {
    // Resume validated every id against this workflow before the run started.
    for (const auto& [id, outputs] : seed->outputs) {
      if (auto n = wf->index_of(id)) run->outputs.set(*n, outputs);
    }
  }
  const std::string started_at = core::utc_now_rfc3339();

  // Start records, best effort.
  std::map<std::string, std::string> inherited;
  if (run->services.executions) {
    auto prior = co_await run->services.executions->get(run_id);
    if (!prior) {
      warn("execution_store.get(start) failed; the Running marker below carries no inherited search metadata, and "
           "any sticky kill marker on this run_id is not carried forward — a later resume of a pre-kill checkpoint "
           "will not be refused",
           {{"run_id", run_id}, {"operation", "get"}, {"error", prior.error().message()}});
    } else if (*prior) {
      inherited = std::move((*prior)->metadata);
      inherited.erase(std::string(kTerminalOutcomeKey));
      inherited.erase(std::string(kCheckpointPurgedKey));
    }
    infra::ExecutionRecord record;
    record.run_id = run_id;
    record.workflow_hash = run->workflow_hash;
    record.status = infra::ExecutionStatus::Running;
    record.started_at = started_at;
    record.node_count = wf->node_count();
    record.metadata = inherited;
    auto written = co_await run->services.executions->record(std::move(record));
    if (!written) {
      warn("execution_store.record(start) failed; continuing", {{"run_id", run_id}, {"error", written.error().message()}});
    }
  }
  if (run->services.history) {
    auto written = co_await run->services.history->record(
        infra::new_run_history_record(run_id, *wf, run->workflow_hash, started_at, run->tenant, std::nullopt));
    if (!written) {
      warn("history_store.record(start) failed; continuing",
           {{"run_id", run_id}, {"operation", "record"}, {"error", written.error().message()}});
    }
  }
  if (cfg.debug) {
    emit_debug(*run, "starting workflow execution",
               {{"run_id", run_id}, {"node_count", std::to_string(wf->node_count())}});
  }
  emit_execution_event(run->events, events::WorkflowStarted{run_id, wf->node_count()});

  // The run's time limit: the configured one counts from here, time_limit from the request.
  std::optional<std::chrono::nanoseconds> configured =
      cfg.max_workflow_duration ? cfg.max_workflow_duration : cfg.workflow_timeout;
  std::optional<std::chrono::nanoseconds> remainder;
  if (limit) {
    auto now = async::detail::Clock::now();
    remainder = limit->deadline > now
                    ? std::chrono::duration_cast<std::chrono::nanoseconds>(limit->deadline - now)
                    : std::chrono::nanoseconds(0);
  }
  std::optional<std::chrono::nanoseconds> timer;
  std::chrono::nanoseconds reported{0};
  if (remainder && (!configured || *remainder < *configured)) {
    timer = remainder;
    reported = limit->time_limit;
  } else if (configured) {
    timer = configured;
    reported = *configured;
  }

  async::CancellationToken abandon;
  StepResult driven;
  if (!timer) {
    driven = co_await run_levels(run, abandon, resume_position);
  } else {
    auto raced = co_await race_deadline(run->strand, run_levels(run, abandon, resume_position), async::detail::deadline_after(*timer), abandon);
    if (raced) {
      driven = std::move(*raced);
    } else if (run->cancel.is_cancelled()) {
      driven = unexpected(run_cancelled(*run));
    } else {
      driven = unexpected(RuntimeError::timeout(reported));
    }
  }
  const auto total = since(start);
  const auto micros = static_cast<std::uint64_t>(total.count() / 1000);

  const bool ok = driven.has_value();
  count_run_ended(*rt, ok, micros);

  // The terminal transition.
  TerminalServices terminal;
  terminal.dead_letters = run->services.dead_letters;
  terminal.executions = run->services.executions;
  terminal.history = run->services.history;
  terminal.checkpoints = run->services.checkpoints;
  terminal.purge_checkpoint_on_cancel = cfg.purge_checkpoint_on_cancel;
  terminal.redact_dead_letters = cfg.redact_dead_letters;
  terminal.debug = cfg.debug;
  terminal.classification = run->services.classification;
  terminal.tenant = run->tenant;
  terminal.metrics = &rt->metrics;
  TerminalContext context;
  context.run_id = run_id;
  context.workflow_hash = run->workflow_hash;
  context.started_at = started_at;
  context.inputs = *run->inputs;
  context.snapshot_outputs = [run] { return copy_outputs(run); };
  context.node_records = run->node_records;
  context.metadata = std::move(inherited);
  context.node_count = wf->node_count();
  context.duration_us = micros;
  context.outcome = ok ? TerminalOutcome::Completed : terminal_outcome(driven.error());
  if (!ok) context.error = driven.error().message();
  context.terminal_flag = terminal_flag;
  auto terminal_written = co_await record_terminal_transition(std::move(terminal), std::move(context));
  auto not_written = [&](RunOutcome outcome) {
    auto& failure = terminal_written.error();
    return RuntimeError(run_errors::TerminalRecordNotWritten{
        run_id, std::make_shared<const RunOutcome>(std::move(outcome)), failure.killed_at,
        std::make_shared<const infra::StoreError>(failure.source)});
  };

  if (!ok) {
    run->events = EventSender{};
    if (!terminal_written) co_return unexpected(not_written(RunOutcome{std::move(driven.error())}));
    co_return unexpected(std::move(driven.error()));
  }

  // Nothing writes the run tables any more: bodies left behind never record into a run.
  ExecutionResult result;
  result.results = run->outputs.take<OutputTable>();
  result.run_id = run_id;
  result.metadata.total_duration = total;
  result.metadata.node_durations = run->durations.take<DurationTable>();
  result.metadata.nodes_executed = run->executed;
  result.metadata.levels_executed = wf->levels().size();
  if (cfg.debug) {
    emit_debug(*run, "workflow execution completed",
               {{"run_id", run_id},
                {"total_duration", core::text_forms::duration_debug(total)},
                {"nodes_executed", std::to_string(run->executed)}});
  }
  emit_execution_event(run->events, events::WorkflowCompleted{run_id, total, run->executed});
  run->events = EventSender{};
  result.skipped = std::move(run->skipped);
  result.inert_gates = std::move(run->inert_gates);
  if (!terminal_written) co_return unexpected(not_written(RunOutcome{std::move(result)}));
  co_return result;
}

// Wraps a run with its lifecycle-event forwarder when the runtime has a bus; the caller gets
// the result once the forwarder has drained.
async::Task<RunResult> run_with_event_forwarder(std::shared_ptr<Runtime::Impl> rt, std::shared_ptr<const workflow::Workflow> wf,
                                         core::ValueMap inputs, std::string run_id, std::optional<RunLimit> limit,
                                         std::optional<async::CancellationToken> soft,
                                         std::shared_ptr<const ResumeSeed> seed) {
  RunServices services = rt->run_services();
  if (!services.bus) {
    co_return co_await run_entry(rt, std::move(wf), std::move(inputs), std::move(run_id), limit, std::move(soft),
                                 std::move(services), EventSender{}, std::move(seed));
  }
  LifecycleForwarder forwarder = co_await LifecycleForwarder::start(services.bus, run_id);
  EventSender sender = forwarder.sender();
  RunResult result = co_await run_entry(rt, std::move(wf), std::move(inputs), std::move(run_id), limit,
                                        std::move(soft), std::move(services), std::move(sender), std::move(seed));
  co_await forwarder.finish();
  co_return result;
}

}  // namespace

// ---- ActiveRuns ----

bool ActiveRuns::try_insert(const std::string& run_id, ActiveRun run) {
  Shard& s = shard_of(run_id);
  std::unique_lock lock(s.mu);
  if (!s.runs.try_emplace(run_id, std::move(run)).second) return false;
  count_.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

void ActiveRuns::remove_if_generation(const std::string& run_id, std::uint64_t generation) {
  Shard& s = shard_of(run_id);
  std::unique_lock lock(s.mu);
  auto it = s.runs.find(run_id);
  if (it != s.runs.end() && it->second.generation == generation) {
    s.runs.erase(it);
    count_.fetch_sub(1, std::memory_order_acq_rel);
  }
}

std::optional<ActiveRun> ActiveRuns::get(std::string_view run_id) const {
  const Shard& s = shard_of(run_id);
  std::shared_lock lock(s.mu);
  auto it = s.runs.find(run_id);
  if (it == s.runs.end()) return std::nullopt;
  return it->second;
}

std::vector<ActiveRun> ActiveRuns::snapshot() const {
  std::vector<ActiveRun> out;
  for (const auto& s : shards_) {
    std::shared_lock lock(s.mu);
    for (const auto& [id, run] : s.runs) out.push_back(run);
  }
  return out;
}

// ---- the drain ----

void Runtime::Impl::run_left() {
  if (!draining.load(std::memory_order_acquire)) return;
  std::vector<std::function<void()>> wake;
  {
    std::lock_guard lock(drain_mu);
    for (const auto& [id, fn] : drain_wakers) wake.push_back(fn);
  }
  for (auto& fn : wake) fn();
}

namespace {

// One drain's wait for the active-run table to empty, woken by every run that leaves it.
struct DrainWait {
  explicit DrainWait(async::detail::Executor ex) : signal(std::move(ex)) {}
  async::detail::StrandSignal signal;
};

class DrainRegistration {
 public:
  DrainRegistration(Runtime::Impl& rt, std::shared_ptr<DrainWait> wait) : rt_(rt) {
    std::lock_guard lock(rt_.drain_mu);
    id_ = rt_.next_drain_waker++;
    rt_.drain_wakers.emplace_back(id_, [wait] { async::detail::notify_on(wait); });
  }
  ~DrainRegistration() {
    std::lock_guard lock(rt_.drain_mu);
    std::erase_if(rt_.drain_wakers, [&](const auto& w) { return w.first == id_; });
  }
  DrainRegistration(const DrainRegistration&) = delete;
  DrainRegistration& operator=(const DrainRegistration&) = delete;

 private:
  Runtime::Impl& rt_;
  std::uint64_t id_ = 0;
};

// Stops admitting runs, waits for the active ones until the deadline, cancels those still
// running then as cancelled by the drain and waits for them to end; then closes the
// runtime's resources, last registered first. Runs on a strand of its own.
async::Task<DrainReport> drain(std::shared_ptr<Runtime::Impl> rt, async::detail::TimePoint deadline) {
  rt->draining.store(true, std::memory_order_release);
  DrainReport report;
  auto wait = std::make_shared<DrainWait>(co_await asio::this_coro::executor);
  {
    // Registered before the table is looked at, so a run leaving in between is not missed.
    DrainRegistration registration(*rt, wait);
    while (rt->active.size() > 0 && async::detail::Clock::now() < deadline) co_await wait->signal.wait_until(deadline);
    if (rt->active.size() > 0) {
      for (auto& run : rt->active.snapshot()) {
        run.cancel_cause->store(kCauseDrainTimeout, std::memory_order_release);
        run.cancel.cancel();
        ++report.cancelled_runs;
      }
      while (rt->active.size() > 0) co_await wait->signal.wait_until(async::detail::TimePoint::max());
    }
  }
  co_await rt->resources->shutdown_all();
  co_return report;
}

// What releasing a runtime that still holds resources reports.
async::Task<void> report_leaked_resources(std::shared_ptr<workflow::ResourceRegistry> resources) {
  const std::size_t remaining = resources->count();
  if (remaining == 0) co_return;
  std::string message = fmt::format(
      "Runtime dropped without calling shutdown() — {} resource(s) may leak. Call `runtime.shutdown().await` before "
      "dropping.",
      remaining);
  observability::emit(Level::Error, kTarget, message,
                      {{"message", message}, {"remaining_resources", std::to_string(remaining)}});
}

}  // namespace

// ---- Runtime::Impl ----

std::shared_ptr<const WorkflowFacts> Runtime::Impl::workflow_facts(const std::shared_ptr<const workflow::Workflow>& workflow) {
  {
    std::lock_guard lock(facts_mu);
    auto it = facts.find(workflow.get());
    if (it != facts.end() && it->second.first.lock() == workflow) return it->second.second;
  }
  auto made = std::make_shared<WorkflowFacts>();
  made->hash = workflow::compute_workflow_hash(*workflow);
  made->by_id.resize(workflow->node_count());
  for (workflow::NodeIndex n = 0; n < workflow->node_count(); ++n) made->by_id[n] = n;
  std::sort(made->by_id.begin(), made->by_id.end(),
            [&](workflow::NodeIndex a, workflow::NodeIndex b) { return workflow->node_id(a).view() < workflow->node_id(b).view(); });
  std::lock_guard lock(facts_mu);
  if (facts.size() > 1024) std::erase_if(facts, [](const auto& e) { return e.second.first.expired(); });
  facts.insert_or_assign(workflow.get(), std::make_pair(std::weak_ptr<const workflow::Workflow>(workflow), made));
  return made;
}

std::optional<std::string> Runtime::Impl::tenant() const {
  auto tenant = extension_snapshot()->get<TenantId>();
  if (!tenant) return std::nullopt;
  return tenant->value;
}

std::shared_ptr<const workflow::ExtensionMap> Runtime::Impl::extension_snapshot() const {
  std::shared_lock lock(ext_mu);
  return extensions;
}

RunServices Runtime::Impl::run_services() const {
  std::shared_lock lock(ext_mu);
  RunServices out = services;
  out.classification = extensions->get<infra::OutputClassification>();
  return out;
}

std::shared_ptr<const workflow::TerminationCallbacks> Runtime::Impl::termination_callbacks() const {
  std::shared_lock lock(ext_mu);
  return callbacks;
}

// ---- Runtime ----

Result<std::shared_ptr<Runtime>, ConfigError> Runtime::create(RuntimeConfig config,
                                                              std::shared_ptr<const workflow::NodeRegistry> registry,
                                                              std::shared_ptr<async::Runtime> async) {
  if (auto ok = validate(config); !ok) return unexpected(ok.error());
  auto impl = std::make_shared<Impl>();
  impl->node_permits = async::PermitSemaphore::create(config.max_concurrent_nodes);
  if (config.max_concurrent_workflows) impl->run_permits = async::PermitSemaphore::create(*config.max_concurrent_workflows);
  impl->resources = std::make_shared<workflow::ResourceRegistry>(workflow::ResourceRegistry::DEFAULT_MAX_ENTRIES);
  impl->config = std::move(config);
  impl->registry = std::move(registry);
  if (!async) {
    auto created = async::Runtime::create(async::RuntimeOptions{async::RuntimeFlavour::MultiThread, 0, "verided-engine"});
    if (!created) return unexpected(ConfigError{created.error().message});
    async = std::move(*created);
  }
  impl->async = std::move(async);
  impl->executor = impl->async->executor();
  return std::shared_ptr<Runtime>(new Runtime(std::move(impl)));
}

Runtime::Runtime(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Runtime::~Runtime() {
  // Released inside an async runtime: a task of that runtime checks for resources nobody
  // closed. Elsewhere nothing is checked.
  if (async::Runtime* here = async::Runtime::current()) here->spawn(report_leaked_resources(impl_->resources));
}

const RuntimeConfig& Runtime::config() const { return impl_->config; }
const std::shared_ptr<const workflow::NodeRegistry>& Runtime::registry() const { return impl_->registry; }
async::Runtime& Runtime::async_runtime() const { return *impl_->async; }
observability::RuntimeMetrics& Runtime::metrics() const { return impl_->metrics; }
const std::shared_ptr<workflow::ResourceRegistry>& Runtime::resources() const { return impl_->resources; }

async::Task<RunResult> Runtime::execute(std::shared_ptr<const workflow::Workflow> workflow, core::ValueMap inputs) {
  return execute_with_opts(std::move(workflow), std::move(inputs), ExecuteOpts{});
}

async::Task<RunResult> Runtime::execute_with_opts(std::shared_ptr<const workflow::Workflow> workflow, core::ValueMap inputs,
                                           ExecuteOpts opts) {
  return start_run(impl_, std::move(workflow), std::move(inputs), new_run_id(), opts, nullptr);
}

async::Task<RunResult> start_run(std::shared_ptr<Runtime::Impl> rt, std::shared_ptr<const workflow::Workflow> workflow,
                          core::ValueMap inputs, std::string run_id, ExecuteOpts opts,
                          std::shared_ptr<const ResumeSeed> seed) {
  std::optional<async::CancellationToken> soft;
  if (opts.soft_time_limit && opts.soft_time_limit->count() > 0) {
    soft.emplace();
    asio::co_spawn(rt->executor, soft_limit_watchdog(*opts.soft_time_limit, *soft), asio::detached);
  }
  std::optional<RunLimit> limit;
  if (opts.time_limit) limit = RunLimit{*opts.time_limit, async::detail::deadline_after(*opts.time_limit)};
  auto strand = asio::make_strand(rt->executor);
  co_return co_await asio::co_spawn(
      strand,
      run_with_event_forwarder(rt, std::move(workflow), std::move(inputs), std::move(run_id), limit, std::move(soft),
                               std::move(seed)),
      asio::use_awaitable);
}

RunResult Runtime::run(std::shared_ptr<const workflow::Workflow> workflow, core::ValueMap inputs, ExecuteOpts opts) {
  return impl_->async->block_on(execute_with_opts(std::move(workflow), std::move(inputs), opts));
}

bool Runtime::cancel(std::string_view run_id) {
  auto run = impl_->active.get(run_id);
  if (!run) return false;
  run->cancel.cancel();
  return true;
}

bool Runtime::hold(std::string_view run_id) {
  auto run = impl_->active.get(run_id);
  if (!run) return false;
  run->hold->hold.store(true, std::memory_order_release);
  return true;
}

bool Runtime::release(std::string_view run_id) {
  auto run = impl_->active.get(run_id);
  if (!run) return false;
  run->hold->hold.store(false, std::memory_order_release);
  run->hold->wake();
  return true;
}

bool Runtime::signal(std::string_view run_id, std::uint8_t value) {
  auto run = impl_->active.get(run_id);
  if (!run) return false;
  run->signal->store(value, std::memory_order_release);
  return true;
}

std::size_t Runtime::active_run_count() const { return impl_->active.size(); }
bool Runtime::is_active(std::string_view run_id) const { return impl_->active.get(run_id).has_value(); }
bool Runtime::is_draining() const { return impl_->draining.load(std::memory_order_acquire); }

async::Task<DrainReport> Runtime::shutdown(std::optional<Duration> drain_timeout) {
  const auto deadline = drain_timeout ? async::detail::deadline_after(*drain_timeout) : async::detail::TimePoint::max();
  auto strand = asio::make_strand(impl_->executor);
  co_return co_await asio::co_spawn(strand, drain(impl_, deadline), asio::use_awaitable);
}

std::optional<std::string> Runtime::declared_tenant_id() const { return impl_->tenant(); }

void Runtime::set_termination_callbacks(std::shared_ptr<const workflow::TerminationCallbacks> callbacks) {
  std::unique_lock lock(impl_->ext_mu);
  impl_->callbacks = std::move(callbacks);
}

void Runtime::set_checkpoint_store(std::shared_ptr<infra::CheckpointStore> store) {
  std::unique_lock lock(impl_->ext_mu);
  impl_->services.checkpoints = std::move(store);
}
void Runtime::set_execution_store(std::shared_ptr<infra::ExecutionStore> store) {
  std::unique_lock lock(impl_->ext_mu);
  impl_->services.executions = std::move(store);
}
void Runtime::set_history_store(std::shared_ptr<infra::HistoryStore> store) {
  std::unique_lock lock(impl_->ext_mu);
  impl_->services.history = std::move(store);
}
void Runtime::set_idempotency_store(std::shared_ptr<infra::IdempotencyStore> store) {
  std::unique_lock lock(impl_->ext_mu);
  impl_->services.idempotency = std::move(store);
}
void Runtime::set_dead_letter_queue(std::shared_ptr<infra::DeadLetterQueue> queue) {
  std::unique_lock lock(impl_->ext_mu);
  impl_->services.dead_letters = std::move(queue);
}
void Runtime::set_event_bus(std::shared_ptr<events::DomainEventBus> bus) {
  std::unique_lock lock(impl_->ext_mu);
  impl_->services.bus = std::move(bus);
}

void Runtime::set_saga_store(std::shared_ptr<infra::SagaStore> store) {
  std::unique_lock lock(impl_->ext_mu);
  impl_->saga_store = std::move(store);
}
std::shared_ptr<infra::SagaStore> Runtime::saga_store() const {
  std::shared_lock lock(impl_->ext_mu);
  return impl_->saga_store;
}

void Runtime::set_extension_erased(std::type_index type, std::shared_ptr<const void> value) {
  std::unique_lock lock(impl_->ext_mu);
  auto next = std::make_shared<workflow::ExtensionMap>(*impl_->extensions);
  next->set(type, std::move(value));
  impl_->extensions = std::move(next);
}

std::shared_ptr<const void> Runtime::extension_erased(std::type_index type) const {
  return impl_->extension_snapshot()->find(type);
}

}  // namespace verided::engine
