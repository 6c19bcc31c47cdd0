#include "engine/watchdog.hpp"

#include <atomic>
#include <limits>
#include <mutex>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/saturating.hpp"
#include "observability/diag.hpp"

namespace verided::engine {

namespace asio = boost::asio;
namespace obs = verided::observability;
using std::chrono::nanoseconds;
using Clock = std::chrono::steady_clock;

// The task's side shared with its handle. The timer pointer is only touched on the
// task's strand: the task sets and clears it there, and an abort posts its cancel there.
struct WatchdogHandle::State {
  std::mutex mu;
  bool aborted = false;
  std::optional<asio::any_io_executor> strand;  // set once the task runs
  std::atomic<bool> finished{false};
  asio::steady_timer* timer = nullptr;
};

namespace {

constexpr std::string_view kWatchdogTarget = "verided_core::watchdog";

std::string whole_ms(nanoseconds d) {
  return fmt::format("{}", std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

bool is_aborted(const std::shared_ptr<WatchdogHandle::State>& state) {
  if (!state) return false;
  std::lock_guard lock(state->mu);
  return state->aborted;
}

// Marks the task ended when the last reference goes: with the task's frame, whether the
// task returned, was destroyed with its runtime, or was discarded before it ever ran.
struct FinishedMark {
  std::shared_ptr<WatchdogHandle::State> state;
  ~FinishedMark() { state->finished.store(true); }
};

// Forgets the timer and the strand when the watch's frame goes, so that a later abort
// posts nothing to a runtime that may be gone.
struct TaskSlot {
  std::shared_ptr<WatchdogHandle::State> state;
  ~TaskSlot() {
    if (!state) return;
    std::lock_guard lock(state->mu);
    state->timer = nullptr;
    state->strand.reset();
  }
};

async::Task<void> watch(WatchdogConfig config, std::shared_ptr<WatchdogHandle::State> state) {
  TaskSlot slot{state};
  asio::any_io_executor executor = co_await asio::this_coro::executor;
  if (state) {
    std::lock_guard lock(state->mu);
    if (state->aborted) co_return;
    state->strand = executor;
  }
  asio::steady_timer timer(executor);
  if (state) state->timer = &timer;

  const nanoseconds interval = std::max(config.check_interval, kMinCheckInterval);
  const Clock::time_point start = Clock::now();
  obs::emit(obs::Level::Info, kWatchdogTarget, "fabric.watchdog.started",
            {{"check_interval_ms", whole_ms(interval)},
             {"warn_threshold_ms", whole_ms(config.warn_threshold)},
             {"error_threshold_ms", whole_ms(config.error_threshold)},
             {"startup_grace_ms", whole_ms(config.startup_grace)}});

  for (;;) {
    const Clock::time_point reference = Clock::now();
    timer.expires_after(interval);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (is_aborted(state)) co_return;
    const Clock::time_point now = Clock::now();

    const nanoseconds actual = std::max(nanoseconds(now - reference), nanoseconds::zero());
    const nanoseconds lateness = std::max(actual - interval, nanoseconds::zero());
    const nanoseconds elapsed = std::max(nanoseconds(now - start), nanoseconds::zero());
    switch (watchdog_verdict(config, elapsed, lateness)) {
      case WatchdogVerdict::Quiet:
        break;
      case WatchdogVerdict::Slip:
        obs::emit(obs::Level::Warn, kWatchdogTarget, "fabric.watchdog.loop_slip",
                  {{"delta_ms", whole_ms(lateness)},
                   {"expected_ms", whole_ms(interval)},
                   {"actual_ms", whole_ms(actual)}});
        break;
      case WatchdogVerdict::Freeze:
        obs::emit(obs::Level::Error, kWatchdogTarget, "fabric.watchdog.loop_freeze",
                  {{"delta_ms", whole_ms(lateness)},
                   {"expected_ms", whole_ms(interval)},
                   {"actual_ms", whole_ms(actual)}});
        break;
    }
  }
}

// Runs the watch on a strand of its own, so that an abort's cancel never races the
// task's use of its timer.
async::Task<void> watch_on_strand(WatchdogConfig config, std::shared_ptr<WatchdogHandle::State> state,
                           std::shared_ptr<FinishedMark> /*mark*/) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_await asio::co_spawn(strand, watch(config, state), asio::use_awaitable);
}

}  // namespace

WatchdogConfig WatchdogConfig::from_millis(uint64_t check_interval_ms, uint64_t warn_threshold_ms,
                                           uint64_t error_threshold_ms,
                                           uint64_t startup_grace_ms) {
  return WatchdogConfig{core::saturating_millis(check_interval_ms), core::saturating_millis(warn_threshold_ms),
                        core::saturating_millis(error_threshold_ms), core::saturating_millis(startup_grace_ms)};
}

WatchdogVerdict watchdog_verdict(const WatchdogConfig& config, nanoseconds elapsed,
                                 nanoseconds lateness) {
  if (elapsed < config.startup_grace) return WatchdogVerdict::Quiet;
  if (lateness >= config.error_threshold) return WatchdogVerdict::Freeze;
  if (lateness >= config.warn_threshold) return WatchdogVerdict::Slip;
  return WatchdogVerdict::Quiet;
}

void WatchdogHandle::abort() const {
  std::lock_guard lock(state_->mu);
  if (state_->aborted) return;
  state_->aborted = true;
  if (state_->strand) {
    asio::post(*state_->strand, [state = state_] {
      if (state->timer) state->timer->cancel();
    });
  }
}

bool WatchdogHandle::is_running() const { return !state_->finished.load(); }

Result<WatchdogHandle, WatchdogSpawnError> EventLoopWatchdog::spawn(WatchdogConfig config) {
  async::Runtime* runtime = async::Runtime::current();
  if (runtime == nullptr) return unexpected(WatchdogSpawnError{});
  return spawn(*runtime, config);
}

WatchdogHandle EventLoopWatchdog::spawn(async::Runtime& runtime, WatchdogConfig config) {
  auto state = std::make_shared<WatchdogHandle::State>();
  runtime.spawn(watch_on_strand(config, state, std::make_shared<FinishedMark>(state)));
  return WatchdogHandle(std::move(state));
}

async::Task<void> EventLoopWatchdog::run(WatchdogConfig config) { return watch(config, nullptr); }

}  // namespace verided::engine
