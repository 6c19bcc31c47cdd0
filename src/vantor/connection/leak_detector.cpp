/*
 * Records each checkout under a fresh id and, on a background task, warns about those held too
 * long. The id has to come back through checkin, otherwise its entry stays and is reported again
 * by each scan past the threshold. start spawns the scan loop and returns a Handle sharing one
 * TaskControl with it: the Handle signals the stop, the loop sees it at its next tick and calls
 * finish, and that releases a waiting shutdown.
 */
#include "vantor/connection/leak_detector.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "observability/diag.hpp"
#include "vantor/connection/internal/task_control.hpp"

namespace verided::vantor::connection {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kLeakTarget = "verided_vantor::leak_detector";

std::int64_t whole_seconds(std::chrono::steady_clock::duration d) {
  // The cast drops the fraction, so 29.9 s is logged as 29.
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

void report(const std::vector<LeakRecord>& leaks, std::chrono::steady_clock::duration threshold) {
  for (const auto& leak : leaks) {
    const auto held = whole_seconds(leak.held), limit = whole_seconds(threshold);
    observability::emit(observability::Level::Warn, kLeakTarget,
                        fmt::format("Potential connection leak detected: connection held for {}s (threshold: {}s) "
                                    "at '{}'",
                                    held, limit, leak.location),
                        {{"checkout_id", std::to_string(leak.id)},
                         {"held_secs", std::to_string(held)},
                         {"location", leak.location},
                         {"threshold_secs", std::to_string(limit)}});
  }
  if (!leaks.empty())
    observability::emit(observability::Level::Warn, kLeakTarget, "Total potential connection leaks detected",
                        {{"leak_count", std::to_string(leaks.size())}});
}

}  // namespace

std::shared_ptr<LeakDetector> LeakDetector::create(Clock::duration threshold) {
  return std::shared_ptr<LeakDetector>(new LeakDetector(threshold));
}

std::uint64_t LeakDetector::checkout(std::string_view location) {
  const std::uint64_t id = next_id_.fetch_add(1);
  checkouts_.insert(std::to_string(id), Checkout{std::string(location), Clock::now()});
  return id;
}

void LeakDetector::checkin(std::uint64_t id) { checkouts_.erase(std::to_string(id)); }

std::vector<LeakRecord> LeakDetector::check_leaks() const {
  const auto now = Clock::now();
  std::vector<LeakRecord> out;
  auto scan = checkouts_.scan([&](const std::string& key, const Checkout& c) -> std::optional<LeakRecord> {
    // `now` is read once before the scan, so a checkout added meanwhile can carry a later time; it
    // counts as held for zero time instead of a negative one.
    const auto held = now > c.since ? now - c.since : Clock::duration::zero();
    if (held < threshold_) return std::nullopt;
    return LeakRecord{std::stoull(key), c.location, held};
  });
  while (auto r = scan.next()) out.push_back(std::move(*r));
  return out;
}

// Only signals: the destructor does not wait, and a scan under way still runs to its end. Use
// shutdown() to wait for the task.
LeakDetector::Handle::~Handle() { control_->stop(); }

async::Task<void> LeakDetector::Handle::shutdown() {
  control_->stop();
  auto join = control_->join();
  co_await std::move(join);
}

async::Task<std::unique_ptr<LeakDetector::Handle>> LeakDetector::start(std::chrono::milliseconds period) {
  auto control = std::make_shared<detail::TaskControl>(period);
  auto ex = co_await asio::this_coro::executor;
  auto run = [](std::shared_ptr<LeakDetector> self, std::shared_ptr<detail::TaskControl> control) -> async::Task<void> {
    // The first tick completes at once and is used up here, so the first scan comes one period
    // after the start.
    auto first = control->next_tick();
    co_await std::move(first);
    for (;;) {
      auto tick = control->next_tick();
      if (!co_await std::move(tick)) {
        observability::emit(observability::Level::Debug, kLeakTarget,
                            "LeakDetector background task received shutdown signal");
        break;
      }
      report(self->check_leaks(), self->threshold_);
    }
    control->finish();
  };
  // The coroutine owns references to the detector and the control, so both outlive the Handle if
  // the loop is still running.
  asio::co_spawn(ex, run(shared_from_this(), control), asio::detached);
  co_return std::make_unique<Handle>(control);
}

}  // namespace verided::vantor::connection
