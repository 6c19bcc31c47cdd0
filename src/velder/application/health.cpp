/*
 * Runs registered health checks in passes, folds their results into one report and keeps a bounded
 * history of reports. A pass can be asked for directly through check_now or repeated by a
 * background coroutine that start spawns and stop ends. Checks, history and the current loop's
 * stop flag each have their own lock, and a poisoned lock comes back as an error text, except in
 * history_len. The loop holds the monitor only weakly, so it ends by itself once the monitor is
 * gone.
 */
#include "velder/application/health.hpp"

#include <algorithm>

#include "async/runtime.hpp"
#include "async/task.hpp"

namespace verided::velder {

namespace {

constexpr const char* kChecksPoisoned = "health checks lock poisoned";
constexpr const char* kHistoryPoisoned = "health history lock poisoned";
constexpr const char* kTaskPoisoned = "task handle lock poisoned";
// The loop looks at its flags at least this often while it pauses, so that `stop` ends it
// soon after the call rather than after a whole interval.
constexpr std::chrono::milliseconds kPauseSlice{50};

// Overall status: the worst one, with the reason of the first component reaching it.
void fold_status(HealthStatus& overall, const HealthStatus& component) {
  // Strictly greater, so among equally bad components the first keeps its reason. This relies on
  // the kinds being ordered from best to worst.
  if (component.kind() > overall.kind()) overall = component;
}

ComponentHealth failed_component(const HealthCheck& check, const std::string& error,
                                 std::chrono::steady_clock::time_point started) {
  ComponentHealth c;
  c.status = HealthStatus::unhealthy(error);
  c.name = check.name();
  c.details = error;
  c.check_duration = std::chrono::steady_clock::now() - started;
  c.last_checked = std::chrono::system_clock::now();
  return c;
}

// Sleeps in slices and rechecks both flags between them: 120 ms becomes 50, 50 and 20. The flags
// are shared pointers because the monitor may be destroyed during the sleep.
async::Task<void> pause(std::chrono::nanoseconds interval, std::shared_ptr<std::atomic<bool>> running,
                        std::shared_ptr<std::atomic<bool>> stopped) {
  while (interval > std::chrono::nanoseconds::zero() && running->load() && !stopped->load()) {
    const auto step = std::min<std::chrono::nanoseconds>(interval, kPauseSlice);
    auto sleeping = async::sleep_for(step);
    co_await std::move(sleeping);
    interval -= step;
  }
}

async::Task<void> monitor_loop(std::weak_ptr<HealthMonitor> weak, std::shared_ptr<std::atomic<bool>> running,
                               std::shared_ptr<std::atomic<bool>> stopped, std::chrono::nanoseconds interval) {
  // Two flags are needed because running is shared by successive loops. After a quick stop and
  // start it is true again, and only the old loop's own stopped flag still ends it.
  while (running->load() && !stopped->load()) {
    {
      // The strong reference lives only for this block; held across the pause, it would keep the
      // monitor alive for the whole interval.
      auto monitor = weak.lock();
      if (!monitor) co_return;
      (void)monitor->check_now();
    }
    auto pausing = pause(interval, running, stopped);
    co_await std::move(pausing);
  }
}

}  // namespace

std::chrono::nanoseconds check_interval(const HealthMonitorConfig& config) {
  // The largest whole second that fits in 64-bit nanoseconds is 9223372036; taking one off gives
  // 9223372035 and leaves room for a nanosecond part below one second.
  constexpr auto kMaxSecs = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds::max()).count() - 1);
  if (config.check_interval_secs > kMaxSecs) return std::chrono::nanoseconds::max();
  return std::chrono::seconds(static_cast<std::int64_t>(config.check_interval_secs)) +
         std::chrono::nanoseconds(config.check_interval_nanos);
}

std::string_view HealthStatus::word() const {
  switch (kind_) {
    case Kind::Healthy: return "healthy";
    case Kind::Degraded: return "degraded";
    case Kind::Unhealthy: return "unhealthy";
  }
  return {};
}

HealthMonitor::HealthMonitor(HealthMonitorConfig config) : config_(config) {}

std::shared_ptr<HealthMonitor> HealthMonitor::create(HealthMonitorConfig config) {
  return std::shared_ptr<HealthMonitor>(new HealthMonitor(config));
}

void HealthMonitor::add_check(std::shared_ptr<HealthCheck> check) {
  (void)checks_.with([&](auto& checks) { checks.push_back(std::move(check)); });
}

Result<HealthReport, std::string> HealthMonitor::run_pass() {
  // The lock is held for the whole pass, so a slow check delays add_check.
  auto report = checks_.with([&](auto& checks) {
    HealthReport r;
    for (const auto& check : checks) {
      const auto started = std::chrono::steady_clock::now();
      auto result = check->check();
      // A check that fails becomes an unhealthy component and the pass goes on to the next one.
      ComponentHealth component = result ? std::move(*result) : failed_component(*check, result.error(), started);
      fold_status(r.overall, component.status);
      // Copied out first, because the component that owns the name is moved in the next statement.
      std::string name = component.name;
      // A later component of the same name replaces the earlier one, but both were already folded,
      // so the overall status can be worse than any component listed.
      r.components.insert_or_assign(std::move(name), std::move(component));
    }
    r.uptime = std::chrono::steady_clock::now() - created_;
    r.made_at = std::chrono::system_clock::now();
    return r;
  });
  if (!report) return std::unexpected(std::string(kChecksPoisoned));
  return std::move(*report);
}

Result<HealthReport, std::string> HealthMonitor::check_now() {
  // The pass finishes before the history lock is taken, so slow checks do not block readers of the
  // history.
  auto report = run_pass();
  if (!report) return report;
  auto kept = history_.with([&](auto& history) {
    // Appends, then trims from the oldest end: with a size of 3, a fourth report drops the first.
    // A size of 0 leaves the history empty.
    history.push_back(*report);
    while (history.size() > config_.history_size) history.pop_front();
  });
  if (!kept) return std::unexpected(std::string(kHistoryPoisoned));
  return report;
}

Result<std::optional<HealthReport>, std::string> HealthMonitor::latest() {
  auto newest = history_.with([](auto& history) -> std::optional<HealthReport> {
    if (history.empty()) return std::nullopt;
    return history.back();
  });
  if (!newest) return std::unexpected(std::string(kHistoryPoisoned));
  return std::move(*newest);
}

Result<std::vector<HealthReport>, std::string> HealthMonitor::history() {
  auto all = history_.with([](auto& history) { return std::vector<HealthReport>(history.begin(), history.end()); });
  if (!all) return std::unexpected(std::string(kHistoryPoisoned));
  return std::move(*all);
}

// A poisoned lock reads as 0 here, the same as an empty history.
std::size_t HealthMonitor::history_len() {
  return history_.with([](auto& history) { return history.size(); }).value_or(0);
}

Result<void, std::string> HealthMonitor::start(async::Runtime* runtime) {
  // The atomic exchange lets one caller through; a start while already running succeeds without
  // spawning a second loop.
  if (running_->exchange(true)) return {};
  if (runtime == nullptr) {
    // Undoes the claim, so a later start with a runtime is not mistaken for a repeat.
    running_->store(false);
    return std::unexpected(std::string("no asynchronous runtime to run the health monitor on"));
  }
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  // Stored before the spawn, so stop can already reach the loop when it begins.
  auto stored = task_slot_.with([&](auto& slot) { slot = stopped; });
  if (!stored) {
    running_->store(false);
    return std::unexpected(std::string(kTaskPoisoned));
  }
  // Needs a monitor owned by a shared_ptr, as create returns; otherwise the weak pointer is empty
  // and the loop ends at once.
  runtime->spawn(monitor_loop(weak_from_this(), running_, std::move(stopped), check_interval(config_)));
  return {};
}

Result<void, std::string> HealthMonitor::stop() {
  // Cleared first, so the loop is told to end even if the slot's lock is poisoned. Nothing here
  // waits for a pass in progress.
  running_->store(false);
  // Empties the slot, so a second stop finds null and still succeeds.
  auto taken = task_slot_.with([](auto& slot) { return std::exchange(slot, nullptr); });
  if (!taken) return std::unexpected(std::string(kTaskPoisoned));
  if (*taken) (*taken)->store(true);
  return {};
}

}  // namespace verided::velder
