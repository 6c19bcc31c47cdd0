// engine::Runtime: construction, the active-run table and operations on active runs, the
// runtime's extensions and services, and the drain. Runs enter through `start_run`
// (run_entry.cpp).
#include "engine/runtime.hpp"

#include <sys/random.h>

#include <algorithm>

#include <fmt/format.h>

#include "engine/internal/run_state.hpp"
#include "engine/nested_runs.hpp"
#include "engine/internal/diag_target.hpp"
#include "workflow/workflow_hash.hpp"
#include "observability/diag.hpp"

namespace verided::engine {

namespace {

namespace asio = boost::asio;
using observability::Level;

// Builds a random version 4 UUID in its usual text form: 36 characters, lower-case hex in groups
// of 8, 4, 4, 4 and 12.
std::string new_run_id() {
  unsigned char b[16];
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked for, so the loop goes on from where the last call
  // stopped until all 16 are filled.
  while (got < sizeof b) {
    ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  // The high half of byte 6 is the UUID version and the top two bits of byte 8 are its variant;
  // the rest stays random. For example 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8 becomes
  // 0xBF.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                     b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                     b[15]);
}

}  // namespace

// ---- ActiveRuns ----

bool ActiveRuns::try_insert(const std::string& run_id, ActiveRun run) {
  Shard& s = shard_of(run_id);
  std::unique_lock lock(s.mu);
  // The insertion itself is the test for a duplicate id, under the shard's exclusive lock, so of
  // two starts with the same id exactly one gets true. A refused insertion leaves the existing
  // entry as it was.
  if (!s.runs.try_emplace(run_id, std::move(run)).second) return false;
  // Counted while the shard is still locked, so the run's removal cannot subtract it before it has
  // been added.
  count_.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

void ActiveRuns::remove_if_generation(const std::string& run_id, std::uint64_t generation) {
  Shard& s = shard_of(run_id);
  std::unique_lock lock(s.mu);
  auto it = s.runs.find(run_id);
  // A run id can be used again once its entry is gone. Comparing the generation keeps a late
  // removal for an earlier run from erasing a newer one under the same id; a missing entry is
  // ignored too, so a repeated call does no harm to the count.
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
  // Returns a copy, so callers work on the run without holding the shard's lock. The copy's
  // handles still reach the run, which is how cancel, hold and signal act on it.
  return it->second;
}

// Locks one shard at a time, so this is not a picture of a single moment: a run may enter or leave
// a shard already passed while later ones are read.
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
  // Without a drain there is nobody to wake, so the usual end of a run does not touch the mutex.
  // The drain reads the table's count again after a wake, so this call is of use only once the run
  // has left the table.
  if (!draining.load(std::memory_order_acquire)) return;
  std::vector<std::function<void()>> wake;
  {
    // The wakers are copied under the lock and called after it is released, so a waker never runs
    // with `drain_mu` held and cannot block a drain that is registering or leaving.
    std::lock_guard lock(drain_mu);
    for (const auto& [id, fn] : drain_wakers) wake.push_back(fn);
  }
  for (auto& fn : wake) fn();
}

namespace {

// One drain's wait for the active-run table to empty, woken by every run that leaves it.
struct DrainWait {
  explicit DrainWait(async::Executor ex) : signal(std::move(ex)) {}
  async::StrandSignal signal;
};

// Keeps a drain's waker in the runtime's list for exactly as long as this object lives. Several
// drains may be registered at once, each under its own id, and the destructor removes only its
// own.
class DrainRegistration {
 public:
  DrainRegistration(Runtime::Impl& rt, std::shared_ptr<DrainWait> wait) : rt_(rt) {
    std::lock_guard lock(rt_.drain_mu);
    id_ = rt_.next_drain_waker++;
    // The callback shares ownership of the wait because run_left calls copies of it outside the
    // lock, possibly after this registration has been destroyed.
    rt_.drain_wakers.emplace_back(id_, [wait] { async::notify_on(wait); });
  }
  ~DrainRegistration() {
    std::lock_guard lock(rt_.drain_mu);
    std::erase_if(rt_.drain_wakers, [&](const auto& w) { return w.first == id_; });
  }
  // A copy would hold the same id, and the first one destroyed would take the waker away from the
  // other.
  DrainRegistration(const DrainRegistration&) = delete;
  DrainRegistration& operator=(const DrainRegistration&) = delete;

 private:
  Runtime::Impl& rt_;
  std::uint64_t id_ = 0;
};

// Stops admitting runs, waits for the active ones until the deadline, cancels those still
// running then as cancelled by the drain and waits for them to end; then closes the
// runtime's resources, last registered first. Runs on a strand of its own.
async::Task<DrainReport> drain(std::shared_ptr<Runtime::Impl> rt, async::TimePoint deadline) {
  rt->draining.store(true, std::memory_order_release);
  DrainReport report;
  // The signal is tied to the executor this coroutine runs on, the strand that shutdown() made for
  // it.
  auto wait = std::make_shared<DrainWait>(co_await asio::this_coro::executor);
  {
    // Registered before the table is looked at, so a run leaving in between is not missed.
    DrainRegistration registration(*rt, wait);
    while (rt->active.size() > 0 && async::Clock::now() < deadline) co_await wait->signal.wait_until(deadline);
    // The loop above ends either because the table is empty or because the deadline passed; only
    // the second case leaves runs to cancel. The wait after cancelling has no deadline, so a run
    // that does not react to its cancellation holds the shutdown up.
    if (rt->active.size() > 0) {
      for (auto& run : rt->active.snapshot()) {
        // The cause is stored before the cancellation is raised, so that a run reacting to it
        // finds the drain as the reason and not a plain request.
        run.cancel_cause->store(kCauseDrainTimeout, std::memory_order_release);
        run.cancel.cancel();
        ++report.cancelled_runs;
      }
      while (rt->active.size() > 0) co_await wait->signal.wait_until(async::TimePoint::max());
    }
  }
  // Comes after the table has emptied, so no active run loses a resource it is still using.
  co_await rt->resources->shutdown_all();
  co_return report;
}

// What releasing a runtime that still holds resources reports.
async::Task<void> report_leaked_resources(std::shared_ptr<workflow::ResourceRegistry> resources) {
  // The registry is passed by value as a shared pointer since this task can run after the Runtime
  // that spawned it is gone.
  const std::size_t remaining = resources->count();
  if (remaining == 0) co_return;
  std::string message = fmt::format(
      "Runtime dropped without calling shutdown() — {} resource(s) may leak. Call `runtime.shutdown().await` before "
      "dropping.",
      remaining);
  observability::emit(Level::Error, kRuntimeTarget, message,
                      {{"message", message}, {"remaining_resources", std::to_string(remaining)}});
}

}  // namespace

// ---- Runtime::Impl ----

const std::string& WorkflowFacts::hash(const workflow::Workflow& workflow) const {
  // Computed on first use and then kept, also when several threads ask at once. Later calls ignore
  // the argument, so one WorkflowFacts must always be asked about the same workflow.
  std::call_once(hashed_, [&] { hash_ = workflow::compute_workflow_hash(workflow); });
  return hash_;
}

std::shared_ptr<const WorkflowFacts> Runtime::Impl::workflow_facts(const std::shared_ptr<const workflow::Workflow>& workflow) {
  {
    std::lock_guard lock(facts_mu);
    auto it = facts.find(workflow.get());
    // The key is a bare address, which a new workflow can take over once the old one is freed. The
    // weak pointer exposes that: it no longer locks to the workflow asked about, and the entry is
    // treated as a miss.
    if (it != facts.end() && it->second.first.lock() == workflow) return it->second.second;
  }
  // The lock is not held between lookup and insertion, so two threads may both miss and each make
  // an object. The later insertion stays in the table, and the other caller keeps a valid object
  // of its own.
  auto made = std::make_shared<WorkflowFacts>();
  std::lock_guard lock(facts_mu);
  // A sweep starts once the table holds 1025 entries or more and drops only those whose workflow
  // is gone, so live workflows can push it past that size.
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
  // Hands out the current map without copying it. Setting an extension installs a new map, so a
  // snapshot already taken does not change under its reader.
  return extensions;
}

RunServices Runtime::Impl::run_services() const {
  // One lock covers both the services and the classification, so they belong to the same moment.
  // The map is read directly because extension_snapshot() would lock `ext_mu` a second time on
  // this thread.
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
  // The limits are checked before any of them is used to build something.
  if (auto ok = validate(config); !ok) return unexpected(ok.error());
  auto impl = std::make_shared<Impl>();
  impl->node_permits = async::PermitSemaphore::create(config.max_concurrent_nodes);
  // Without a configured limit `run_permits` is left unset. Both limits are read here, before
  // `config` is moved into the Impl below.
  if (config.max_concurrent_workflows) impl->run_permits = async::PermitSemaphore::create(*config.max_concurrent_workflows);
  impl->resources = std::make_shared<workflow::ResourceRegistry>(workflow::ResourceRegistry::DEFAULT_MAX_ENTRIES);
  impl->nested_runs = nested_runs();
  impl->config = std::move(config);
  impl->registry = std::move(registry);
  if (!async) {
    auto created = async::Runtime::create(async::RuntimeOptions{async::RuntimeFlavour::MultiThread, 0, "verided-engine"});
    // A thread runtime that fails to start is reported as a ConfigError, the one error type this
    // function returns.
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

const void* Runtime::key() const { return impl_.get(); }

async::Task<RunResult> Runtime::execute(std::shared_ptr<const workflow::Workflow> workflow, core::ValueMap inputs) {
  return execute_with_opts(std::move(workflow), std::move(inputs), ExecuteOpts{});
}

async::Task<RunResult> Runtime::execute_with_opts(std::shared_ptr<const workflow::Workflow> workflow, core::ValueMap inputs,
                                           ExecuteOpts opts) {
  return start_run(impl_, std::move(workflow), std::move(inputs), new_run_id(), opts, nullptr);
}

RunResult Runtime::run(std::shared_ptr<const workflow::Workflow> workflow, core::ValueMap inputs, ExecuteOpts opts) {
  return impl_->async->block_on(execute_with_opts(std::move(workflow), std::move(inputs), opts));
}

bool Runtime::cancel(std::string_view run_id) {
  auto run = impl_->active.get(run_id);
  if (!run) return false;
  // True means only that the run was in the table when asked; it may still be running on return.
  // The cause is left alone, unlike in the drain.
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
  // The flag is cleared before the wake, so a run that wakes and checks it again does not go back
  // to waiting.
  run->hold->hold.store(false, std::memory_order_release);
  run->hold->wake();
  return true;
}

bool Runtime::signal(std::string_view run_id, std::uint8_t value) {
  auto run = impl_->active.get(run_id);
  if (!run) return false;
  // One slot, not a queue: a second value replaces the first, whether or not it was read.
  run->signal->store(value, std::memory_order_release);
  return true;
}

std::size_t Runtime::active_run_count() const { return impl_->active.size(); }
bool Runtime::is_active(std::string_view run_id) const { return impl_->active.get(run_id).has_value(); }
bool Runtime::is_draining() const { return impl_->draining.load(std::memory_order_acquire); }

async::Task<DrainReport> Runtime::shutdown(std::optional<Duration> drain_timeout) {
  // Without a timeout the drain waits for the active runs as long as they take and cancels none.
  const auto deadline = drain_timeout ? async::deadline_after(*drain_timeout) : async::TimePoint::max();
  auto strand = asio::make_strand(impl_->executor);
  co_return co_await asio::co_spawn(strand, drain(impl_, deadline), asio::use_awaitable);
}

std::optional<std::string> Runtime::declared_tenant_id() const { return impl_->tenant(); }

void Runtime::set_termination_callbacks(std::shared_ptr<const workflow::TerminationCallbacks> callbacks) {
  std::unique_lock lock(impl_->ext_mu);
  impl_->callbacks = std::move(callbacks);
}

void Runtime::set_checkpoint_store(std::shared_ptr<infra::CheckpointStore> store) {
  // run_services() copies the services under the same mutex, so a new store reaches only the
  // copies taken after this call. The same goes for the setters below that write to `services`.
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
  // Kept outside `services`, so run_services() does not include it; it is read through
  // saga_store().
  impl_->saga_store = std::move(store);
}
std::shared_ptr<infra::SagaStore> Runtime::saga_store() const {
  std::shared_lock lock(impl_->ext_mu);
  return impl_->saga_store;
}

void Runtime::set_extension_erased(std::type_index type, std::shared_ptr<const void> value) {
  std::unique_lock lock(impl_->ext_mu);
  // Copies the map, changes the copy and then swaps it in, leaving earlier snapshots intact. The
  // exclusive lock spans all three steps, or two concurrent calls could start from the same map
  // and lose one of the values.
  auto next = std::make_shared<workflow::ExtensionMap>(*impl_->extensions);
  next->set(type, std::move(value));
  impl_->extensions = std::move(next);
}

std::shared_ptr<const void> Runtime::extension_erased(std::type_index type) const {
  return impl_->extension_snapshot()->find(type);
}

}  // namespace verided::engine
