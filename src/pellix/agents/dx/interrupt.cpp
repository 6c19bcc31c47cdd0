#include "pellix/agents/dx/interrupt.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "async/runtime.hpp"
#include "core/poison_mutex.hpp"
#include "observability/diag.hpp"

namespace verided::pellix::agents::dx {

namespace {

constexpr std::string_view kInterruptTarget = "pellix_agents::dx::interrupt";

void warn(std::string_view message, std::vector<observability::Field> fields) {
  observability::emit(observability::Level::Warn, kInterruptTarget, message, std::move(fields));
}

async::Task<void> checkpoint_snapshot(std::shared_ptr<memory::AgentMemory> memory, CheckpointData data,
                                      executor::InterceptorHandle gate) {
  if (gate) {
    auto checking = executor::outbound_effect::check_async(gate, executor::OutboundEffect::memory("checkpoint"));
    const executor::CheckOutcome verdict = co_await std::move(checking);
    if (!verdict.allowed()) {
      warn("interrupt checkpoint memory-write blocked by governance; no keys persisted (fail-closed)",
           {{"error", verdict.error->to_string()}});
      co_return;
    }
  }
  for (auto& [key, value] : data) {
    std::string stored_key = std::string(kCheckpointKeyPrefix) + key;
    auto storing = memory->store(stored_key, std::move(value));
    auto stored = co_await std::move(storing);
    if (!stored) {
      warn("checkpoint memory-write failed to persist", {{"key", stored_key}, {"error", stored.error().to_string()}});
    }
  }
}

// A snapshot that cannot run (no thread, no runtime, a memory that throws) is skipped with
// this warning: the interrupt it belongs to still fires and nothing escapes the firing.
void warn_skipped(std::string_view reason) {
  warn("interrupt checkpoint skipped; no keys persisted", {{"error", std::string(reason)}});
}

// The body of the snapshot thread: its own runtime, driven by this thread alone, released
// here before the thread ends.
void checkpoint_job(std::shared_ptr<memory::AgentMemory> memory, CheckpointData data,
                    executor::InterceptorHandle gate) {
  auto runtime = async::Runtime::create({async::RuntimeFlavour::SingleThread, 1, "checkpoint", true});
  if (!runtime) {
    warn_skipped("checkpoint runtime could not be built: " + runtime.error().message);
    return;
  }
  (*runtime)->block_on(checkpoint_snapshot(std::move(memory), std::move(data), std::move(gate)));
  runtime->reset();
}

}  // namespace

void run_checkpoint_snapshot(std::shared_ptr<memory::AgentMemory> memory, CheckpointData data,
                             executor::InterceptorHandle interceptor) {
  std::exception_ptr failure;
  std::optional<std::thread> helper;
  try {
    helper.emplace([&] {
      try {
        checkpoint_job(std::move(memory), std::move(data), std::move(interceptor));
      } catch (...) {
        failure = std::current_exception();
      }
    });
  } catch (const std::system_error& e) {
    warn_skipped(std::string("checkpoint thread could not be started: ") + e.what());
    return;
  }
  helper->join();
  // A memory that throws is the snapshot's caller's to see.
  if (failure) std::rethrow_exception(failure);
}

// One entry of the chained list. The link that would close a loop of strong links is kept
// weak, so a loop of interrupts is freed once nothing outside the loop holds it.
struct AgentInterrupt::ChainLink {
  std::shared_ptr<State> held;
  std::weak_ptr<State> closing;

  std::shared_ptr<State> target() const { return held ? held : closing.lock(); }
};

struct AgentInterrupt::State {
  std::atomic<bool> interrupted{false};
  std::atomic<bool> fired{false};
  core::PoisonMutex<std::vector<std::function<void()>>> callbacks;
  core::PoisonMutex<std::vector<ChainLink>> chained;
  executor::InterceptorHandle interceptor;
};

// Whether `to` is reached from `from` through strong links. Each list is copied under its
// own lock and walked after the lock is released, so no two chained locks are ever held
// together. A poisoned list is never fired again and is not walked.
bool AgentInterrupt::strongly_reaches(const std::shared_ptr<State>& from, const State* to) {
  std::vector<std::shared_ptr<State>> frontier{from};
  std::vector<const State*> visited;
  while (!frontier.empty()) {
    std::shared_ptr<State> at = std::move(frontier.back());
    frontier.pop_back();
    if (at.get() == to) return true;
    if (std::find(visited.begin(), visited.end(), at.get()) != visited.end()) continue;
    visited.push_back(at.get());
    (void)at->chained.with([&](std::vector<ChainLink>& links) {
      for (const auto& link : links) {
        if (link.held) frontier.push_back(link.held);
      }
    });
  }
  return false;
}

AgentInterrupt::AgentInterrupt() : state_(std::make_shared<State>()) {}

AgentInterrupt::AgentInterrupt(executor::InterceptorHandle interceptor) : AgentInterrupt() {
  state_->interceptor = std::move(interceptor);
}

bool AgentInterrupt::is_interrupted() const { return state_->interrupted.load(std::memory_order_acquire); }

const executor::InterceptorHandle& AgentInterrupt::interceptor() const { return state_->interceptor; }

void AgentInterrupt::fire(const std::shared_ptr<State>& state) {
  state->interrupted.store(true, std::memory_order_release);
  // The one firing that arms-to-fires runs everything; the check comes before any lock,
  // which is what ends a loop of chained interrupts and keeps two of them fired from two
  // threads at once from deadlocking.
  if (state->fired.exchange(true, std::memory_order_acq_rel)) return;
  // A poisoned lock means an earlier firing failed inside: those callbacks are skipped.
  (void)state->callbacks.with([](std::vector<std::function<void()>>& callbacks) {
    for (const auto& callback : callbacks) callback();
  });
  (void)state->chained.with([](std::vector<ChainLink>& chained) {
    for (const auto& link : chained) {
      if (auto target = link.target()) fire(target);
    }
  });
}

void AgentInterrupt::request_interrupt() const { fire(state_); }

void AgentInterrupt::request_graceful_shutdown(std::chrono::nanoseconds delay) const {
  try {
    std::thread([state = state_, delay] {
      std::this_thread::sleep_for(delay);
      try {
        fire(state);
      } catch (const std::exception& e) {
        // Nobody waits for this thread: the failure can only be told.
        warn("graceful shutdown failed to fire the interrupt", {{"error", e.what()}});
      }
    }).detach();
  } catch (const std::system_error& e) {
    // Without a timer thread the shutdown cannot wait; it must not be lost either, so the
    // interrupt fires now.
    warn("graceful shutdown timer could not be started; interrupting now", {{"error", e.what()}});
    fire(state_);
  }
}

Result<void, InterruptLockPoisoned> AgentInterrupt::chain(const AgentInterrupt& other) const {
  ChainLink link;
  if (strongly_reaches(other.state_, state_.get())) {
    link.closing = other.state_;
  } else {
    link.held = other.state_;
  }
  if (!state_->chained.with([&](std::vector<ChainLink>& chained) { chained.push_back(std::move(link)); })) {
    return unexpected(InterruptLockPoisoned{kChainedLockPoisoned});
  }
  return {};
}

Result<void, InterruptLockPoisoned> AgentInterrupt::checkpoint_on_interrupt(std::shared_ptr<memory::AgentMemory> memory,
                                                                            CheckpointData data) const {
  if (state_->interrupted.load(std::memory_order_acquire) && state_->fired.load(std::memory_order_acquire)) {
    run_checkpoint_snapshot(std::move(memory), std::move(data), state_->interceptor);
    return {};
  }
  auto callback = [memory = std::move(memory), data = std::move(data), gate = state_->interceptor] {
    run_checkpoint_snapshot(memory, data, gate);
  };
  if (!state_->callbacks.with([&](std::vector<std::function<void()>>& callbacks) {
        callbacks.push_back(std::move(callback));
      })) {
    return unexpected(InterruptLockPoisoned{kCallbacksLockPoisoned});
  }
  return {};
}

void AgentInterrupt::clear() const {
  state_->fired.store(false, std::memory_order_release);
  state_->interrupted.store(false, std::memory_order_release);
}

}  // namespace verided::pellix::agents::dx
